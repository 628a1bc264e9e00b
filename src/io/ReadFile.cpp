/*
 * Fills a scene from a model file or a project file, with progress going out through loadStatus.
 * The public loads call readModel or readProject and pass the result through keepOnlyIfLoaded,
 * which gives back the work folder when a load fails. Both read paths start with prepare, which
 * checks the path, takes the work folder and records the file's name and size. Models then go
 * through ModelLoader and a bounding-box pass. Projects are unpacked on a separate thread by
 * runAside, then loaded through DbManager. Progress runs from 0 to 0.07 in preparation, then 0.07
 * to 0.8 for a model or 0.07 to 0.6 for unpacking, and ends at 1.
 */
#include "io/ReadFile.h"

#include "io/LocalPath.h"
#include "io/ModelLoader.h"
#include "io/WorkFolder.h"
#include "scene/DbManager.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <functional>

ReadFile::ReadFile(QObject *parent) : QObject(parent) {}

ReadFile::~ReadFile()
{
    qDebug() << "ReadFile::~ReadFile() called!";
}

void ReadFile::relayLoadStatus(float progress, QString text, QString description)
{
    // Maps the loader's 0..1 range onto 0.07..0.8, so 0 becomes 0.07, 1 becomes 0.8 and 0.5
    // becomes 0.435.
    emit loadStatus(progress * 0.73f + 0.07f, text, description);
}

QString ReadFile::fileSizeText(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    qint64 count = bytes;
    qint64 remainder = 0;
    int unit = 0;
    // Each step divides by 1024 and keeps only the last remainder. Stopping at unit 3 means
    // terabyte sizes stay in GB.
    while (count >= 1024 && unit < 3) {
        remainder = count % 1024;
        count >>= 10;
        ++unit;
    }
    // For 1536 bytes the loop leaves count 1 and remainder 512, so the value is 1.5 and the text
    // is "1.5 KB". For 1048575 bytes it leaves 1023 + 1023/1024, which rounds to 1024, so the text
    // is "1024 KB".
    double value = double(count) + double(remainder) / 1024.0;
    // Rounds half up to two decimals. QTextStream's default formatting then drops trailing zeros,
    // so the result reads "1.5" rather than "1.50".
    value = std::floor(value * 100.0 + 0.5) / 100.0;
    QString text;
    QTextStream stream(&text);
    stream << value << ' ' << units[unit];
    stream.flush();
    return text;
}

std::unique_ptr<WorkFolder> ReadFile::takeWorkFolder()
{
    // Moves ownership to the caller, so a second call returns null until the next load.
    return std::move(m_workFolder);
}

bool ReadFile::prepare(QString &path, TVK_SCENE::Scene *scene, QString &error, const QString &notAFile)
{
    qDebug().noquote() << "File path: " + path;
    emit loadStatus(0.f, QStringLiteral("Initializing ..."), QString());

    path = toLocalFilePath(path);
    if (path.isEmpty()) {
        error.append(QStringLiteral("Error: file path is empty."));
        return false;
    }
    if (!scene) {
        error.append(QStringLiteral("Error: no scene to load into."));
        return false;
    }
    // Checked before any folder is made for it: a missing file or a folder would
    // otherwise leave a work folder beside it (at "/" even one at the top).
    if (!QFileInfo(path).isFile()) {
        error.append(notAFile.isEmpty() ? missingFileText(path) : notAFile);
        return false;
    }

    emit loadStatus(0.02f, QStringLiteral("Preparing temporary dir ..."), path);
    // A folder of this file's own, never one that another open file uses. Without
    // one the scene has no thumbnails and a project cannot be opened or saved.
    m_workFolder.reset();
    m_workFolder = WorkFolder::acquire(path);
    // Both directories stay empty when no folder could be had.
    scene->workDir = m_workFolder ? m_workFolder->path() : QString();
    scene->thumbnailDir = m_workFolder ? m_workFolder->thumbnailPath() : QString();

    emit loadStatus(0.05f, QStringLiteral("Loading file info ..."), path);
    const QFileInfo info(path);
    scene->fileName = info.fileName();
    scene->fileSize = info.size();
    scene->fileSizeText = fileSizeText(scene->fileSize);
    return true;
}

QString ReadFile::missingFileText(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("Error in loading file: \"") + path + QStringLiteral("\" is a folder, not a file.");
    if (info.exists())
        return QStringLiteral("Error in loading file: \"") + path + QStringLiteral("\" is not a regular file.");
    return QStringLiteral("Error in loading file: the file \"") + path + QStringLiteral("\" does not exist.");
}

bool ReadFile::loadModel(QString path, TVK_SCENE::Scene *scene, QString &error)
{
    return keepOnlyIfLoaded(readModel(path, scene, error), scene);
}

bool ReadFile::loadProject(QString path, TVK_SCENE::Scene *scene, QString &error)
{
    return keepOnlyIfLoaded(readProject(path, scene, error), scene);
}

bool ReadFile::keepOnlyIfLoaded(bool loaded, TVK_SCENE::Scene *scene)
{
    // Also clears the scene's directories, so the scene does not name a folder that was just
    // discarded.
    if (!loaded && m_workFolder) {
        m_workFolder->discard();
        m_workFolder.reset();
        if (scene) {
            scene->workDir.clear();
            scene->thumbnailDir.clear();
        }
    }
    return loaded;
}

bool ReadFile::readModel(QString &path, TVK_SCENE::Scene *scene, QString &error)
{
    if (!prepare(path, scene, error))
        return false;

    emit loadStatus(0.07f, QStringLiteral("Loading model ..."), QString());
    auto *loader = new ModelLoader(this);
    connect(loader, &ModelLoader::loadStatus, this, &ReadFile::relayLoadStatus);
    // Arguments: load materials, no texture coordinates, no tangents, verbose.
    if (!loader->Load(path, scene, error, true, false, false, true)) {
        qDebug().noquote() << "Error in loading model (" + error + ")";
        return false;
    }
    qDebug() << "MODEL LOADED!";
    emit loadStatus(0.8f, QStringLiteral("calculating bounding boxes ..."), QString());
    // Runs only after a successful load, over the whole tree from the root.
    TVK_SCENE::NodeManager::boundingBox(&scene->root);
    qDebug() << "Bounding box calculated!";
    emit loadStatus(1.f, QStringLiteral("Scene loaded"), QString());
    return true;
}

namespace {

// Projects from this declared size on show how far the unpacking is.
constexpr quint64 kShowUnpackFrom = quint64(8) << 20;

// Runs `work` on a thread of its own while this thread goes on handling events, so
// the interface stays responsive; `tick` runs here every 100 ms meanwhile. Where no
// thread can be started, the work runs here.
void runAside(const std::function<void()> &work, const std::function<void()> &tick)
{
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create(work));
    // finished is emitted in the worker thread, so the quit is queued into this loop. If the work
    // ends before exec starts, the queued quit is still delivered once the loop runs, and the loop
    // does not wait forever.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &loop, tick);
    thread->start();
    // When the thread could not start, the work runs here synchronously and no ticks are sent.
    if (!thread->isRunning() && !thread->isFinished()) {
        work();
        return;
    }
    timer.start();
    loop.exec();
    // The work captures this function's locals by reference, so the thread must have fully ended
    // before they go out of scope.
    thread->wait();
}

} // namespace

bool ReadFile::unpackProject(const QString &path, const QString &databasePath, QString &error)
{
    DbManager::Extract extracted = DbManager::Extract::Invalid;
    QString reason;
    bool opened = false;
    bool created = false;
    // Atomics because the worker writes them while the tick reads them on this thread.
    std::atomic<quint64> written{0}, declared{0};
    runAside(
        [&]() {
            QFile file(path);
            qDebug().noquote() << "FILE NAME: " + file.fileName();
            if (!(opened = file.open(QIODevice::ReadOnly)))
                return;
            QFile database(databasePath);
            if (!(created = database.open(QIODevice::WriteOnly | QIODevice::Truncate)))
                return;
            extracted = DbManager::extractProjectData(file, database, &reason, [&](quint64 done, quint64 total) {
                written = done;
                declared = total;
            });
        },
        [&]() {
            const quint64 total = declared;
            // A total of 0 means no size has been declared yet, and nothing is shown. From 8 MiB
            // up, progress spans 0.07 to 0.6; half written gives 0.335.
            if (total >= kShowUnpackFrom)
                emit loadStatus(0.07f + 0.53f * float(double(written) / double(total)),
                                QStringLiteral("Loading project data ..."), QString());
        });
    // The flags are read only after runAside has waited for the worker, so they are final here.
    if (!opened) {
        error.append(QStringLiteral("Error in opening project file!"));
        return false;
    }
    if (!created) {
        error.append(QStringLiteral("Error in opening temporary file to write!"));
        return false;
    }
    // Only a write failure gets its own message. Other results that are not Ok fall through to
    // "not a valid project file" with the extractor's reason.
    if (extracted == DbManager::Extract::WriteFailed) {
        error.append(QStringLiteral("Error in writing temporary file!"));
        return false;
    }
    if (extracted == DbManager::Extract::Ok) {
        // Every scene database starts with SQLite's header; anything else would only
        // fail later as a missing table.
        QFile database(databasePath);
        // Compares the 16-byte header including its terminating zero byte.
        if (database.open(QIODevice::ReadOnly) && database.read(16) == QByteArray("SQLite format 3", 16))
            return true;
        reason = QStringLiteral("it holds no scene database");
    }
    qWarning().noquote() << "ReadFile::loadProject - not a valid project file: " + reason;
    error.append(QStringLiteral("not a valid project file: ") + reason + QLatin1Char('.'));
    return false;
}

bool ReadFile::readProject(QString &path, TVK_SCENE::Scene *scene, QString &error)
{
    // A project path that names no file gets this fixed message instead of missingFileText.
    if (!prepare(path, scene, error, QStringLiteral("Error in opening project file!")))
        return false;

    // Set before anything can fail, so it stays in the scene even after a failed load.
    scene->filePath = path;
    emit loadStatus(0.07f, QStringLiteral("Loading project data ..."), QString());
    if (!m_workFolder) {
        error.append(QStringLiteral("Error in opening temporary file to write!"));
        return false;
    }

    // The temporary database goes on every failure too: a refused file may have
    // left up to the unpacking bound in it.
    const QString databasePath = m_workFolder->databasePath();
    // Removes the database on every return path. The reference stays valid because databasePath is
    // declared earlier and outlives this guard.
    struct RemoveDatabase
    {
        const QString &path;
        ~RemoveDatabase()
        {
            if (QFileInfo(path).isFile())
                QFile::remove(path);
        }
    } removeDatabase{databasePath};

    if (!unpackProject(path, databasePath, error))
        return false;

    emit loadStatus(0.6f, QStringLiteral("Loading scene data ..."), QString());
    auto *db = new DbManager(this);
    QString *errorText = &error;
    // DbManager appends its messages to the caller's error through this pointer.
    if (!db->openDatabase(databasePath, errorText) || !db->loadSceneFromDb(scene, errorText)) {
        db->closeDatabase(); // release the file before it is removed
        return false;
    }
    if (!db->closeDatabase()) {
        error.append(QStringLiteral("error in closing scene db connection."));
        return false;
    }
    // An explicit removal on success, so that a failure to remove is reported. The guard then
    // finds no file to remove.
    if (!QFile::remove(databasePath)) {
        error.append(QStringLiteral("error in removing temporary scene files."));
        return false;
    }
    emit loadStatus(1.f, QStringLiteral("Scene loaded"), QString());
    return true;
}
