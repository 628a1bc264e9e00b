#include "app/AppUpdate.h"

#include "app/AppUpdatePackage.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "core/Platform.h"
#include "core/UpdateFiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>

namespace {

const char kDefaultServiceUrl[] = "https://update.kelvaron.com";
const char kServiceUrlEnv[] = "ORVANTILE_UPDATE_URL";
const char kServiceUrlKey[] = "update/baseUrl";
const char kInstallationIdKey[] = "update/installationId";
const char kMachineIdKey[] = "update/machineId";

const char kCheckAction[] = "AppUpdateClass.checkForUpdate();";
const char kInstallAction[] = "AppUpdateClass.installUpdate();";
// Ends the application when the interface evaluates it.
const char kQuitAction[] = "Qt.quit();";
const char kDownloadTitle[] = "Downloading update ...";

QString quitAction()
{
    return QString::fromLatin1(kQuitAction);
}

void showProgress(const QString &title, float progress, const QString &desc)
{
    // The dialog's "ABORT" is the download's cancel; the quit action is kept as the
    // cancel action the dialog stores.
    if (!progressBar)
        return;
    if (progress > 0.f)
        progressBar->showProgressBar(title, progress, desc, quitAction(), true);
    else // the facade pauses at exactly 0, which would stall a download reporting no total
        emit progressBar->show(title, progress, desc, quitAction(), true);
}

void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

// A random identifier made once for this installation and kept in the settings: it
// tells the service that two checks come from the same installation, and nothing more.
QString persistentId(const char *key)
{
    QSettings settings;
    QString id = settings.value(QLatin1String(key)).toString();
    if (!id.isEmpty())
        return id;
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(QLatin1String(key), id);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QString();
    return id;
}

QNetworkRequest serviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", "Mozilla Firefox");
    return request;
}

// Removes a cache folder; a link in its place is removed, never followed.
void clearFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        updatefiles::removePath(path);
}

} // namespace

AppUpdate::AppUpdate(QObject *parent) : QObject(parent)
{
    const QString base = serviceBaseUrl();
    updateCheckUrl = base + QStringLiteral("/public/api/updateCheck");
    updateDownloadUrl = base + QStringLiteral("/public/api/updateDownload/?p=");
    const QString configDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).absolutePath();
    const QString sep = QDir::separator();
    packagePath = configDir + sep + QStringLiteral("update.pkg");
    updateCachePath = configDir + sep + QStringLiteral("update_cache");
    updaterCachePath = configDir + sep + QStringLiteral("updater_cache");
    updaterExecutable = platform::executableName(QStringLiteral("OrvantileUpdateHelper"));
    if (!QDir(configDir).exists())
        QDir().mkpath(configDir);

    normalizeSeparators(packagePath);
    normalizeSeparators(updateCachePath);
    normalizeSeparators(updaterCachePath);

    // Only the copy of the helper goes: an update that the helper could not install
    // stays until a later install succeeds or a newer update replaces it.
    clearFolder(updaterCachePath);
}

AppUpdate::~AppUpdate() = default;

void AppUpdate::setUnsavedWorkCheck(std::function<bool()> check)
{
    m_unsavedWorkCheck = std::move(check);
}

QString AppUpdate::serviceBaseUrl()
{
    QString url = qEnvironmentVariable(kServiceUrlEnv);
    if (url.isEmpty())
        url = QSettings().value(QLatin1String(kServiceUrlKey)).toString();
    // Updates are programs that will be run: only ever fetch them over verified TLS.
    if (!url.isEmpty() && QUrl(url).scheme() != QLatin1String("https")) {
        qWarning() << "AppUpdate: ignoring update service address that is not https:" << url;
        url.clear();
    }
    if (url.isEmpty())
        url = QString::fromLatin1(kDefaultServiceUrl);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString AppUpdate::installationId()
{
    return persistentId(kInstallationIdKey);
}

QString AppUpdate::machineId()
{
    return persistentId(kMachineIdKey);
}

QString AppUpdate::sizeText(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    qint64 remainder = 0;
    qint64 value = bytes < 0 ? 0 : bytes;
    while (value >= 1024 && unit < 3) {
        remainder = value % 1024;
        value /= 1024;
        ++unit;
    }
    const double shown = std::round((double(value) + double(remainder) / 1024.0) * 100.0) / 100.0;
    QString text = QString::number(shown, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void AppUpdate::normalizeSeparators(QString &path)
{
    updatefiles::normalizeSeparators(path);
}

bool AppUpdate::checkForUpdate()
{
    if (updateChecked)
        return true;
    // The interface stays live while the service answers; a second request would
    // append its package name to the first one's.
    if (m_checking)
        return false;
    qDebug().noquote() << "AppUpdate::checkForUpdate()";

    const QString firstId = installationId();
    const QString secondId = machineId();
    if (firstId.isEmpty() || secondId.isEmpty()) {
        qDebug().noquote() << "AppUpdate::checkForUpdate() - no installation identifier, check skipped";
        return false;
    }

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("installationId"), firstId);
    form.addQueryItem(QStringLiteral("machineId"), secondId);
    form.addQueryItem(QStringLiteral("build"), buildNumber);
    form.addQueryItem(QStringLiteral("os"), platform::osName());
    const QByteArray body = form.query(QUrl::FullyEncoded).remove(QLatin1Char('?')).toUtf8();

    auto *manager = new QNetworkAccessManager(this);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

    QNetworkReply *reply = manager->post(serviceRequest(QUrl(updateCheckUrl)), body);
    timer.start(10000);
    m_checking = true;
    loop.exec();
    m_checking = false;
    if (!reply) {
        qDebug().noquote() << "AppUpdate::checkForUpdate() - Error in validating update check request (NULL response). "
                    "\nPlease check your network connection.";
        manager->deleteLater();
        return false;
    }
    if (!reply->isFinished())
        reply->abort(); // timed out: an unfinished reply must not linger
    reply->deleteLater();
    manager->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "AppUpdate::checkForUpdate() - Error in validating update check request (" +
                        reply->errorString() + "). \nPlease check your network connection or try again later.";
        return false;
    }

    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (answer.value(QStringLiteral("status")).toString() != QLatin1String("OK")) {
        qDebug().noquote() << "AppUpdate::checkForUpdate() - " + answer.value(QStringLiteral("msg")).toString();
        return false;
    }

    updateChecked = 1;
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    const int build = result.value(QStringLiteral("build")).toInt();
    if (buildNumber.toInt() < build) {
        const QString version = result.value(QStringLiteral("version")).toString();
        const QString release = result.value(QStringLiteral("release")).toString();
        const QString changeLog = result.value(QStringLiteral("changeLog")).toString();
        const int forceUpdate = result.value(QStringLiteral("forceUpdate")).toInt();
        qDebug().noquote() << "AppUpdate::checkForUpdate() - Build: " + QString::number(build) + "\n version: " + version +
                        "\n release: " + release + "\n changeLog: " + changeLog +
                        "\n forceUpdate: " + QString::number(forceUpdate);
        packageFile += result.value(QStringLiteral("packageFile")).toString();
        if (forceUpdate < 1) {
            emit showUpdateDialog(build, version, release, changeLog);
        } else {
            m_forced = true;
            updateApp();
        }
    } else {
        qDebug().noquote() << "AppUpdate::checkForUpdate() - Latest version!";
    }
    return true;
}

bool AppUpdate::updateApp()
{
    // The interface stays live during the download; a second start would write the
    // same package file from two replies.
    if (m_updating) {
        qDebug().noquote() << "AppUpdate::updateApp() - a download is already running";
        return false;
    }
    m_updating = true;
    struct Done
    {
        bool &flag;
        ~Done() { flag = false; }
    } done{m_updating};
    if (progressBar)
        progressBar->showProgressBar(QString::fromLatin1(kDownloadTitle), 0.f, QString(), quitAction(), true);
    m_readyToInstall = false;
    if (!updateChecked) {
        downloadFinishedByError(QStringLiteral("Please check for update first."), QString());
        return false;
    }
    if (packageFile.isEmpty()) {
        downloadFinishedByError(QStringLiteral("Package file is empty."), QString());
        return false;
    }

    // The package streams straight into its file, so its size never has to fit in memory.
    QFile package(packagePath);
    if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        downloadFinishedByError(QStringLiteral("Could not open local file for write downloaded package data."),
                                quitAction());
        return false;
    }

    auto *manager = new QNetworkAccessManager(this);
    QEventLoop loop;
    connect(manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    // A real time-out: the download is given up when no data arrives for a while,
    // however long the whole package takes.
    QTimer stall;
    stall.setSingleShot(true);
    bool timedOut = false;
    connect(&stall, &QTimer::timeout, this, [this, &timedOut]() {
        timedOut = true;
        if (m_download)
            m_download->abort();
    });
    m_stallTimer = &stall;
    m_cancelled = false;

    // The package name comes from the service; encoded, it can only ever be the value of "p".
    const QUrl url(updateDownloadUrl + QString::fromLatin1(QUrl::toPercentEncoding(packageFile)));
    QNetworkRequest request = serviceRequest(url);
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager->get(request);
    m_download = reply;
    QMetaObject::Connection abortConnection;
    if (progressBar)
        abortConnection = connect(progressBar, &ProgressBar::abort, this, &AppUpdate::cancelDownload);
    connect(reply, &QNetworkReply::downloadProgress, this, &AppUpdate::downloadProgress);
    // A write that fails (a full disk) ends the download: what is on disk is not the package.
    QString writeError;
    auto store = [reply, &package, &writeError]() {
        const QByteArray data = reply->readAll();
        if (writeError.isEmpty() && !updatepackage::writeAll(package, data.constData(), data.size())) {
            writeError = package.errorString();
            reply->abort();
        }
    };
    connect(reply, &QIODevice::readyRead, this, store);
    stall.start(m_stallTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // The loop was ended from outside (the program is quitting): what arrived so far
        // is not the package.
        m_cancelled = true;
        reply->abort();
    }
    stall.stop();
    m_stallTimer = nullptr;
    m_download = nullptr;
    disconnect(abortConnection);
    if (reply->isOpen())
        store();
    package.close();
    if (writeError.isEmpty() && package.error() != QFileDevice::NoError)
        writeError = package.errorString();
    reply->deleteLater();
    manager->deleteLater();

    if (m_cancelled) {
        qDebug().noquote() << "AppUpdate::updateApp() - download cancelled";
        QFile::remove(packagePath);
        hideProgress();
        return false;
    }
    if (!writeError.isEmpty()) {
        QFile::remove(packagePath);
        downloadFinishedByError(QStringLiteral("Could not write downloaded package data (") + writeError +
                                    QStringLiteral(")."),
                                quitAction());
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        QFile::remove(packagePath);
        const QString why = timedOut ? QStringLiteral("no data received for %1 s").arg(m_stallTimeoutMs / 1000.0)
                                     : reply->errorString();
        downloadFinishedByError(QStringLiteral("Error in validating update check request (") + why +
                                    QStringLiteral("). \nPlease check your network connection or try again later."),
                                QString::fromLatin1(kCheckAction));
        return false;
    }
    qDebug().noquote() << "AppUpdate::updateApp() - Download Finished!";
    hideProgress();

    // An empty download is refused with the other packages that cannot be unpacked,
    // and goes with them.
    QString refusal;
    if (!unpackPackage(refusal)) {
        downloadFinishedByError(refusal, quitAction());
        return false;
    }
    if (!copyUpdaterFiles()) {
        // Without its helper the unpacked update can never be installed.
        clearFolder(updaterCachePath);
        clearFolder(updateCachePath);
        return false;
    }

    m_readyToInstall = true;
    const bool unsaved = m_unsavedWorkCheck ? m_unsavedWorkCheck() : currentScene != nullptr;
    if (m_forced || unsaved) {
        // A forced update was downloaded without asking, and quitting now would lose
        // open work: the downloaded helper runs only once the user agrees.
        QString question = m_forced ? QStringLiteral("A required update of Orvantile has been downloaded. ")
                                    : QStringLiteral("The update has been downloaded. ");
        question += QStringLiteral("Orvantile closes to install it");
        question += unsaved ? QStringLiteral("; unsaved changes will be lost. Save your work first.")
                            : QStringLiteral(".");
        if (progressBar)
            progressBar->showMessage(question, 2, QStringLiteral("INSTALL"), QString::fromLatin1(kInstallAction),
                                     QStringLiteral("LATER"), QString());
        return true;
    }
    return installUpdate();
}

bool AppUpdate::installUpdate()
{
    if (!m_readyToInstall || !QFileInfo(updateCachePath).isDir()) {
        qDebug().noquote() << "AppUpdate::installUpdate() - no prepared update";
        return false;
    }
    const QString helper = updaterCachePath + QDir::separator() + updaterExecutable;
    if (!QProcess::startDetached(helper, {updateCachePath, QCoreApplication::applicationDirPath()})) {
        downloadFinishedByError(QStringLiteral("Cannot run updater app!"), quitAction());
        return false;
    }
    m_readyToInstall = false;
    // Leave through the event loop so that every object closes in order; the helper
    // waits for this process to be gone before it touches the installation.
    QCoreApplication::exit(1);
    return true;
}

void AppUpdate::cancelDownload()
{
    if (!m_download)
        return;
    m_cancelled = true;
    m_download->abort();
}

bool AppUpdate::unpackPackage(QString &error)
{
    const bool ok =
        updatepackage::unpack(packagePath, updateCachePath, error, updatepackage::Limits(), updaterExecutable);
    QFile::remove(packagePath);
    return ok;
}

bool AppUpdate::copyUpdaterFiles()
{
    // A helper left from an earlier attempt in this run would make every copy refuse.
    clearFolder(updaterCachePath);
    QDir().mkpath(updaterCachePath);
    const QString sep = QDir::separator();
    QString destination = updaterCachePath + sep;
    QString source = QCoreApplication::applicationDirPath() + sep + QStringLiteral("updater") + sep;
    normalizeSeparators(destination);
    normalizeSeparators(source);

    auto copy = [this](const QString &from, const QString &to) {
        if (QFile::copy(from, to))
            return true;
        downloadFinishedByError(QStringLiteral("Error in copying: ") + from + QStringLiteral(" TO: ") + to,
                                quitAction());
        return false;
    };

    if (!copy(updateCachePath + sep + updaterExecutable, destination + updaterExecutable))
        return false;
    for (const QString &file : platform::updaterRuntimeFiles()) {
        if (!copy(source + file, destination + file))
            return false;
    }
    const QStringList plugins = platform::updaterPlatformPlugins();
    if (plugins.isEmpty())
        return true;
    source += QStringLiteral("platforms") + sep;
    destination += QStringLiteral("platforms") + sep;
    normalizeSeparators(source);
    normalizeSeparators(destination);
    if (!QDir(destination).exists())
        QDir().mkpath(destination);
    for (const QString &file : plugins) {
        if (!copy(source + file, destination + file))
            return false;
    }
    return true;
}

void AppUpdate::downloadFinishedByError(const QString &message, const QString &action)
{
    qDebug().noquote() << "AppUpdate::downloadFinishedByError() - " + message;
    hideProgress();
    if (progressBar)
        progressBar->showMessage(message, 3, QStringLiteral("QUIT"), action);
}

void AppUpdate::downloadProgress(qlonglong ist, qlonglong max)
{
    if (m_stallTimer)
        m_stallTimer->start(m_stallTimeoutMs);
    // The total is unknown (-1) or zero when the server sends no length, and it is wrong
    // when more arrives than it announced (a compressed transfer counts the bytes it
    // sent): then only what arrived is shown, and the bar stays full.
    const bool totalKnown = max > 0 && ist <= max;
    const float progress = max > 0 ? qBound(0.f, float(ist) / float(max), 1.f) : 0.f;
    const QString desc = totalKnown ? sizeText(ist) + QStringLiteral(" of ") + sizeText(max) : sizeText(ist);
    showProgress(QString::fromLatin1(kDownloadTitle), progress, desc);
}
