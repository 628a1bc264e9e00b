/*
 * Applies the update path rules: normalizeSeparators and isSafeRelativePath judge a name by its
 * text alone, isInsideFolder resolves the existing folders on disk before comparing with the root,
 * and removePath deletes without following a link at the end of the path.
 */
#include "core/UpdateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace updatefiles {

void normalizeSeparators(QString &path)
{
    path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    const QChar sep = QDir::separator();
    path.replace(QLatin1Char('\\'), sep);
    path.replace(QLatin1Char('/'), sep);
}

bool isSafeRelativePath(const QString &relative)
{
    if (relative.isEmpty() || relative.contains(QChar(0)))
        return false;
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return false;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(relative).hasMatch())
        return false;
    bool namesSomething = false;
    // Both separators split, so "a\..\b" is rejected just like "a/../b".
    const auto parts = relative.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
        // Empty, "." and all-space components do not count, so "./" and "./ /" fail while "./a"
        // passes.
        if (!part.isEmpty() && part != QLatin1String(".") && !part.trimmed().isEmpty())
            namesSomething = true;
    }
    return namesSomething;
}

bool isInsideFolder(const QString &path, const QString &root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    const QFileInfo info(path);
    // Resolve the nearest existing folder above the last component.
    QString parent = info.absolutePath();
    QString tail = info.fileName();
    // Example: with root /data/u and path /data/u/new/x.txt where new is missing, /data/u/new does
    // not exist, so tail becomes new/x.txt and parent becomes /data/u, whose canonical path equals
    // the root and passes.
    while (!QFileInfo::exists(parent)) {
        const QFileInfo up(parent);
        tail = up.fileName() + QLatin1Char('/') + tail;
        const QString next = up.absolutePath();
        // Reaching the top with no existing folder means the path cannot be placed under the root.
        if (next == parent)
            return false;
        parent = next;
    }
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty() || tail.isEmpty())
        return false;
    if (canonicalParent == canonicalRoot)
        return true;
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot
                                                                    : canonicalRoot + QLatin1Char('/');
    return canonicalParent.startsWith(prefix);
}

bool removePath(const QString &path)
{
    const QFileInfo info(path);
    // isDir follows links, so the link test comes first: a link to a folder is removed as a file
    // and its target stays.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(info.absoluteFilePath());
    return QDir(info.absoluteFilePath()).removeRecursively();
}

} // namespace updatefiles
