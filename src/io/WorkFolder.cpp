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

// Creates `path` with the parents it lacks, adding each folder it made to `made`,
// outermost first. False when it is not a folder afterwards.
bool makeFolders(const QString &path, QStringList &made)
{
    QStringList missing;
    for (QString p = QDir::cleanPath(path); !QFileInfo::exists(p);) {
        missing.prepend(p);
        const QString up = QFileInfo(p).path();
        if (up == p)
            break;
        p = up;
    }
    for (const QString &p : missing) {
        if (QDir().mkdir(p))
            made.append(p);
        else if (!QFileInfo(p).isDir()) // made by someone else meanwhile is fine
            return false;
    }
    return QFileInfo(path).isDir();
}

// Lets the locked folder `path` go and removes the folders of `made` that are still
// empty, innermost first; a folder something was put into stays. The folders inside
// go while the lock is still held: once it is released another program may take the
// folder, and it would then lose the thumbnails folder it found there.
void releaseFolder(const QString &path, std::unique_ptr<QLockFile> &lock, QStringList &made)
{
    const QString inside = QDir::cleanPath(path) + QLatin1Char('/');
    while (!made.isEmpty() && made.last().startsWith(inside))
        QDir().rmdir(made.takeLast());
    lock.reset(); // removes the lock file, so the folder itself can go
    while (!made.isEmpty())
        QDir().rmdir(made.takeLast());
}

// Creates `path` and locks it, with a writable "thumbnails" folder inside, adding
// the folders it made to `made`. Null when any of that fails or another session
// holds the folder; whatever it made on the way is gone again then.
std::unique_ptr<QLockFile> lockFolder(const QString &path, QStringList &made)
{
    const QFileInfo info(path);
    // A link could lead the session's files into someone else's folder.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return nullptr;
    QStringList mine;
    std::unique_ptr<QLockFile> lock;
    const auto fail = [&]() {
        releaseFolder(path, lock, mine);
        return nullptr;
    };
    if (!makeFolders(path, mine))
        return fail();
    lock.reset(new QLockFile(path + QLatin1Char('/') + kLockName));
    // A session stays open for hours: only a lock whose program has ended is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return fail();
    const QString thumbnails = path + QLatin1Char('/') + kThumbnails;
    makeFolders(thumbnails, mine);
    const QFileInfo thumbs(thumbnails);
    if (!thumbs.isDir() || thumbs.isSymLink() || !thumbs.isWritable() || !QFileInfo(path).isWritable())
        return fail();
    made = mine;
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
    // A folder path ("/", "dir/") names no file to work for.
    if (QFileInfo(filePath).fileName().isEmpty())
        return nullptr;
    QStringList made;
    const QString beside = besideFolder(filePath);
    if (std::unique_ptr<QLockFile> lock = lockFolder(beside, made))
        return std::unique_ptr<WorkFolder>(new WorkFolder(filePath, beside, std::move(lock), made));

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
            if (std::unique_ptr<QLockFile> lock = lockFolder(candidate, made)) {
                qDebug().noquote() << "Work folder of " + filePath + ": " + candidate;
                return std::unique_ptr<WorkFolder>(new WorkFolder(filePath, candidate, std::move(lock), made));
            }
        }
    }
    qWarning().noquote() << "No work folder can be had for " + filePath;
    return nullptr;
}

WorkFolder::WorkFolder(const QString &filePath, const QString &path, std::unique_ptr<QLockFile> lock,
                       const QStringList &made)
    : m_filePath(filePath), m_path(path), m_lock(std::move(lock)), m_made(made)
{
}

WorkFolder::~WorkFolder() = default;

void WorkFolder::discard()
{
    releaseFolder(m_path, m_lock, m_made);
}

bool WorkFolder::moveBesideFile()
{
    const QString beside = besideFolder(m_filePath);
    if (m_path == beside)
        return true;
    QStringList made;
    std::unique_ptr<QLockFile> lock = lockFolder(beside, made);
    if (!lock)
        return false;
    releaseFolder(m_path, m_lock, m_made);
    m_path = beside;
    m_lock = std::move(lock);
    m_made = made;
    return true;
}

QString WorkFolder::thumbnailPath() const
{
    return m_path + QDir::separator() + kThumbnails;
}

QString WorkFolder::databasePath() const
{
    return m_path + QDir::separator() + QStringLiteral("scene.db");
}
