#pragma once
// AppUpdate: asks the vendor's update service for a newer build, tells the interface,
// and on request downloads the update package, unpacks it into the update cache,
// prepares the update helper and hands over to it. Published to QML as
// "AppUpdateClass"; everything runs on the GUI thread with local event loops.
//
// The service's base address comes from the environment variable
// ORVANTILE_UPDATE_URL, else the settings key "update/baseUrl", else the vendor host.

#include <QObject>
#include <QString>
#include <functional>

class QNetworkReply;
class QTimer;

class AppUpdate : public QObject
{
    Q_OBJECT
public:
    explicit AppUpdate(QObject *parent = nullptr);
    ~AppUpdate() override;

    // Answers whether quitting now would lose work; asked before the hand-off
    // quits the program. Without one, an open scene counts as unsaved work.
    void setUnsavedWorkCheck(std::function<bool()> check);

    // The base address in use (scheme and host, no trailing slash).
    static QString serviceBaseUrl();
    // The two random identifiers of this installation, made once and kept in the settings.
    static QString installationId();
    static QString machineId();
    // "1.5 KB", "1 MB", "500 B".
    static QString sizeText(qint64 bytes);
    // Changes a path text in place: collapses doubled separators, then uses the native one.
    static void normalizeSeparators(QString &path);

    // Milliseconds without any data before a download is given up (default 60 s).
    void setDownloadStallTimeout(int ms) { m_stallTimeoutMs = ms; }

signals:
    void showUpdateDialog(int build, QString version, QString releaseDate, QString changeLog);

public slots:
    bool checkForUpdate();
    bool updateApp();

private slots:
    void downloadProgress(qlonglong ist, qlonglong max);

public slots:
    // Hands the prepared update to the helper and quits; run by the interface when the
    // user agrees in the question that updateApp shows.
    bool installUpdate();
    // Stops a running download (the progress dialog's "ABORT").
    void cancelDownload();

private:
    QString updateCheckUrl;
    QString updateDownloadUrl;
    QString packageFile;
    QString packagePath;
    QString updateCachePath;
    QString updaterCachePath;
    QString updaterExecutable;

    void downloadFinishedByError(const QString &message, const QString &action);
    bool copyUpdaterFiles();
    // Unpacks the downloaded package into the update folder and deletes the package;
    // false with the reason when it was refused, lacks the helper or could not be
    // written whole.
    bool unpackPackage(QString &error);

    std::function<bool()> m_unsavedWorkCheck;
    bool m_forced = false;
    bool m_readyToInstall = false;
    bool m_cancelled = false;
    bool m_updating = false;
    bool m_checking = false;
    int m_stallTimeoutMs = 60000;
    QNetworkReply *m_download = nullptr;
    QTimer *m_stallTimer = nullptr;
};
