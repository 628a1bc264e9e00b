#include "io/WorkFolder.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace {

const QString kLockName = QStringLiteral("session.lock");
const QString kThumbnails = QStringLiteral("thumbnails");

// Further sessions of one file each take the next free number; a handful is plenty.
constexpr int kCacheFolders = 16;

// Creates `path` and locks it, with a writable "thumbnails" folder inside. Null
// when any of that fails or another session holds the folder.
std::unique_ptr<QLockFile> lockFolder(const QString &path)
{
    const QFileInfo info(path);
    // A link could lead the session's files into someone else's folder.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return nullptr;
    if (!QDir().mkpath(path))
        return nullptr;
    std::unique_ptr<QLockFile> lock(new QLockFile(path + QLatin1Char('/') + kLockName));
    // A session stays open for hours: only a lock whose program has ended is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    const QString thumbnails = path + QLatin1Char('/') + kThumbnails;
    QDir().mkpath(thumbnails);
    const QFileInfo thumbs(thumbnails);
    if (!thumbs.isDir() || thumbs.isSymLink() || !thumbs.isWritable() || !QFileInfo(path).isWritable())
        return nullptr; // the lock goes with the object
    return lock;
}

} // namespace

QString WorkFolder::besideFolder(const QString &filePath)
{
    const QFileInfo info(filePath);
    QString folder = info.dir().path();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QLatin1Char('.') + info.fileName();
}

std::unique_ptr<WorkFolder> WorkFolder::acquire(const QString &filePath)
{
    const QString beside = besideFolder(filePath);
    if (std::unique_ptr<QLockFile> lock = lockFolder(beside))
        return std::unique_ptr<WorkFolder>(new WorkFolder(beside, std::move(lock)));

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty()) {
        // Named after the file for whoever looks, and after its whole path so that
        // files of one name in different folders stay apart.
        const QString absolute = QFileInfo(filePath).absoluteFilePath();
        const QByteArray hash =
            QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
        const QString base = cache + QStringLiteral("/work/") + QFileInfo(filePath).fileName().left(64)
                             + QLatin1Char('-') + QString::fromLatin1(hash);
        for (int n = 1; n <= kCacheFolders; ++n) {
            const QString candidate = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
            if (std::unique_ptr<QLockFile> lock = lockFolder(candidate)) {
                qDebug().noquote() << "Work folder of " + filePath + ": " + candidate;
                return std::unique_ptr<WorkFolder>(new WorkFolder(candidate, std::move(lock)));
            }
        }
    }
    qWarning().noquote() << "No work folder can be had for " + filePath;
    return nullptr;
}

WorkFolder::WorkFolder(const QString &path, std::unique_ptr<QLockFile> lock) : m_path(path), m_lock(std::move(lock))
{
}

WorkFolder::~WorkFolder() = default;

QString WorkFolder::thumbnailPath() const
{
    return m_path + QDir::separator() + kThumbnails;
}

QString WorkFolder::databasePath() const
{
    return m_path + QDir::separator() + QStringLiteral("scene.db");
}
