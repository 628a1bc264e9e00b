#include "app/AppUpdatePackage.h"

#include "app/AppUpdate.h"
#include "app/AppUpdateZipFaults.h"
#include "core/UpdateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QVector>

#include <algorithm>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

namespace updatepackage {

namespace {

const char kRefused[] = "The update package is refused: ";
const char kDamaged[] = "The update package is damaged: ";
const char kNotUnpacked[] = "The update cannot be unpacked: ";
const char kDirectoryChanged[] = "its directory changed while it was unpacked.";
const qint64 kBlockBytes = qint64(1) << 20;
const qint64 kDiskBlock = 4096;

// Unix permissions stored with an archive entry, when the archive was made on a system
// that records them; zero otherwise.
quint32 unixMode(const QuaZipFileInfo64 &info)
{
    return (info.externalAttr >> 16) & 0xFFFFu;
}

bool isFolderName(const QString &name)
{
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
}

// The folder entry "./" that tar-made archives start with names the update folder
// itself: there is nothing to unpack for it, and nothing unsafe about it.
bool isTopFolderEntry(const QString &name)
{
    if (!name.startsWith(QLatin1Char('.')) || !isFolderName(name))
        return false;
    for (const QChar c : name) {
        if (c != QLatin1Char('.') && c != QLatin1Char('/') && c != QLatin1Char('\\'))
            return false;
    }
    return !name.contains(QLatin1String(".."));
}

// The place an entry takes below the update folder, spelled one way: "a\b", "./a/b" and
// "a//b/" all name "a/b". Only for names that passed the safety check.
QString placeOf(const QString &name)
{
    QString place = name;
    place.replace(QLatin1Char('\\'), QLatin1Char('/'));
    place = QDir::cleanPath(place);
    while (place.startsWith(QLatin1String("./")))
        place.remove(0, 2);
    return place;
}

struct Entry
{
    QString name;  // as the archive has it, for messages and to find it again
    QString place; // see placeOf
    bool folder = false;
    qint64 size = 0;
    QFile::Permissions permissions;
    bool permissionsRecorded = false;
};

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString directoryError(int zipError)
{
    return kRefused + QStringLiteral("its directory cannot be read (") + zipErrorText(zipError) + QStringLiteral(").");
}

// Reads the archive's directory and refuses what must never be unpacked: names leaving
// the folder, links, a name given twice, a name that is a file and a folder at once,
// sizes beyond the limits or beyond the free disk space.
bool checkEntries(QuaZip &zip, const QString &folder, const Limits &limits, QVector<Entry> &entries,
                  QString &error)
{
    QHash<QString, QString> files;   // place -> entry name
    QHash<QString, QString> folders; // every folder an entry names or lies in
    qint64 total = 0;
    qint64 onDisk = 0;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info)) {
            error = kRefused + QStringLiteral("its directory cannot be read.");
            return false;
        }
        if (isTopFolderEntry(info.name))
            continue;
        if (!updatefiles::isSafeRelativePath(info.name) || info.isSymbolicLink()) {
            error = kRefused + QStringLiteral("its entry ") + quoted(info.name) +
                    QStringLiteral(" would be written outside the update folder.");
            return false;
        }
        Entry entry;
        entry.name = info.name;
        entry.place = placeOf(info.name);
        entry.folder = isFolderName(info.name);
        entry.permissionsRecorded = unixMode(info) != 0;
        entry.permissions = info.getPermissions();
        if (!entry.folder) {
            if (!isUnpackableMethod(info.method)) {
                error = kDamaged + QStringLiteral("its entry ") + quoted(info.name) +
                        QStringLiteral(" is packed with a method that cannot be unpacked (method %1).")
                            .arg(info.method);
                return false;
            }
            if (info.uncompressedSize > quint64(limits.maxEntryBytes)) {
                error = kRefused + QStringLiteral("its entry ") + quoted(info.name) +
                        QStringLiteral(" is larger than ") + AppUpdate::sizeText(limits.maxEntryBytes) +
                        QStringLiteral(".");
                return false;
            }
            entry.size = qint64(info.uncompressedSize);
            total += entry.size;
            onDisk += (entry.size + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
            if (total > limits.maxTotalBytes) {
                error = kRefused + QStringLiteral("its content is larger than ") +
                        AppUpdate::sizeText(limits.maxTotalBytes) + QStringLiteral(".");
                return false;
            }
            // Two entries for one file: whichever came last would silently win.
            const auto known = files.constFind(entry.place);
            if (known != files.constEnd()) {
                error = kRefused + QStringLiteral("its entries ") + quoted(known.value()) + QStringLiteral(" and ") +
                        quoted(info.name) + QStringLiteral(" name the same file.");
                return false;
            }
            files.insert(entry.place, info.name);
        } else {
            folders.insert(entry.place, info.name);
        }
        for (int cut = entry.place.lastIndexOf(QLatin1Char('/')); cut > 0;
             cut = entry.place.lastIndexOf(QLatin1Char('/'), cut - 1)) {
            const QString above = entry.place.left(cut);
            if (folders.contains(above))
                break; // and so are the folders above it
            folders.insert(above, info.name);
        }
        entries.append(entry);
    }
    if (zip.getZipError() != UNZ_OK) {
        error = directoryError(zip.getZipError());
        return false;
    }
    // A file whose name is also a folder of the package: one of the two would be lost.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto clash = folders.constFind(it.key());
        if (clash != folders.constEnd()) {
            error = kRefused + QStringLiteral("its entry ") + quoted(it.value()) +
                    QStringLiteral(" is a file, but ") + quoted(clash.value()) +
                    QStringLiteral(" makes it a folder.");
            return false;
        }
    }

    QString existing = folder;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    const qint64 available = QStorageInfo(existing).bytesAvailable();
    if (available >= 0 && onDisk > available) {
        error = kNotUnpacked + QStringLiteral("it needs ") + AppUpdate::sizeText(onDisk) +
                QStringLiteral(" of free disk space, only ") + AppUpdate::sizeText(available) +
                QStringLiteral(" are free.");
        return false;
    }
    return true;
}

QString writeError(const QString &path, const QString &why)
{
    return kNotUnpacked + QStringLiteral("error in writing ") + quoted(path) + QStringLiteral(": ") + why + QStringLiteral(".");
}

bool makeFolder(const QString &path, QString &error)
{
    if (QDir().mkpath(path))
        return true;
    error = writeError(path, QStringLiteral("the folder cannot be made"));
    return false;
}

// Streams the current entry of `zip` into a new file at `target`: never more than the
// entry declares, and only kept when all of it arrived with a matching checksum.
bool unpackFile(QuaZip &zip, const QString &packagePath, const Entry &entry, const QString &target, QByteArray &block,
                QString &error)
{
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly)) {
        error = kDamaged + QStringLiteral("its entry ") + quoted(entry.name) + QLatin1Char(' ') +
                whyEntryCannotBeOpened(zip, packagePath, in.getZipError());
        return false;
    }
    QFile out(target);
    // The folder is new and every place unique: an existing file here is not ours.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        error = writeError(target, out.errorString());
        return false;
    }
    qint64 written = 0;
    bool damaged = false;
    int zipError = UNZ_OK;
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got == 0)
            break;
        if (got < 0 || written + got > entry.size) {
            damaged = true;
            zipError = in.getZipError(); // closing forgets it
            break;
        }
        if (!writeAll(out, block.constData(), got)) {
            error = writeError(target, out.errorString());
            return false;
        }
        written += got;
    }
    in.close();
    if (zipError == UNZ_OK)
        zipError = in.getZipError();
    if (damaged || zipError != UNZ_OK || written != entry.size) {
        const QString why = zipError != UNZ_OK ? zipErrorText(zipError) : QStringLiteral("its size does not match");
        error = kRefused + QStringLiteral("its entry ") + quoted(entry.name) + QStringLiteral(" is damaged (") + why +
                QStringLiteral(").");
        return false;
    }
    // close() reports what the last flush or the system's close found (a full disk).
    out.close();
    if (out.error() != QFileDevice::NoError) {
        error = writeError(target, out.errorString());
        return false;
    }
    if (!out.setPermissions(filePermissions(entry.permissions, entry.permissionsRecorded))) {
        error = writeError(target, out.errorString());
        return false;
    }
    return true;
}

// Why a package that the archive reader cannot open is no archive: an archive
// starts with an entry and ends with its directory, so one that starts right but
// lacks the directory was cut short.
QString whyNotAnArchive(const QString &packagePath)
{
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (") + package.errorString() + QStringLiteral(").");
    if (package.size() == 0)
        return QStringLiteral("it is empty.");
    const QByteArray start = package.read(4);
    if (start == QByteArray("PK\x03\x04", 4))
        return QStringLiteral("it is truncated (its directory is missing).");
    if (start == QByteArray("PK\x05\x06", 4)) // the directory's end, and nothing before it
        return QStringLiteral("it holds no files.");
    return QStringLiteral("it is not a zip archive.");
}

} // namespace

bool writeAll(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

QFile::Permissions filePermissions(QFile::Permissions stored, bool recorded)
{
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (!recorded)
        return owner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions kept =
        QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    return owner | (stored & kept);
}

bool unpack(const QString &packagePath, const QString &folder, QString &error, const Limits &limits,
            const QString &requiredFile)
{
    updatefiles::removePath(folder);
    QuaZip zip(packagePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        error = kDamaged + whyNotAnArchive(packagePath);
        return false;
    }
    if (zip.getEntriesCount() == 0) {
        zip.close();
        error = kDamaged + QStringLiteral("it holds no files.");
        return false;
    }

    QVector<Entry> entries;
    if (!checkEntries(zip, folder, limits, entries, error)) {
        zip.close();
        return false;
    }
    if (std::none_of(entries.cbegin(), entries.cend(), [](const Entry &e) { return !e.folder; })) {
        zip.close();
        error = kDamaged + QStringLiteral("it holds no files.");
        return false;
    }
    if (!requiredFile.isEmpty() && std::none_of(entries.cbegin(), entries.cend(), [&](const Entry &e) {
            return !e.folder && e.place == requiredFile;
        })) {
        zip.close();
        error = kDamaged + QStringLiteral("it is incomplete (") + quoted(requiredFile) +
                QStringLiteral(" is missing).");
        return false;
    }

    auto fail = [&]() {
        zip.close();
        updatefiles::removePath(folder);
        return false;
    };
    if (!makeFolder(folder, error))
        return fail();
    // Only this user reaches the update while it is written; the modes of the files
    // themselves are set once each is complete.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                      QFile::WriteUser | QFile::ExeUser);
    const QString root = folder + QDir::separator();
    QByteArray block(int(kBlockBytes), Qt::Uninitialized);
    int index = 0;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info)) {
            error = kRefused + QStringLiteral("its directory cannot be read.");
            return fail();
        }
        if (isTopFolderEntry(info.name))
            continue;
        // The same directory in the same order as checked above.
        if (index >= entries.size() || entries.at(index).name != info.name) {
            error = kRefused + QString::fromLatin1(kDirectoryChanged);
            return fail();
        }
        const Entry &entry = entries.at(index++);
        QString target = root + entry.place;
        updatefiles::normalizeSeparators(target);
        if (entry.folder) {
            if (!makeFolder(target, error))
                return fail();
            continue;
        }
        if (!makeFolder(QFileInfo(target).absolutePath(), error) ||
            !unpackFile(zip, packagePath, entry, target, block, error))
            return fail();
    }
    if (zip.getZipError() != UNZ_OK) {
        error = directoryError(zip.getZipError());
        return fail();
    }
    if (index != entries.size()) {
        error = kRefused + QString::fromLatin1(kDirectoryChanged);
        return fail();
    }
    zip.close();
    return true;
}

} // namespace updatepackage
