/*
 * Checks and carries out an update on disk. checkFolders runs first; install then deletes what the
 * update's removal list names, walks every regular file of the update folder and copies it to the
 * same relative place below the installation, replacing any file already there. Each failed file
 * adds a block of text to the result instead of stopping the run. The update folder is deleted
 * only when no block was written.
 */
#include "updater/UpdateInstaller.h"

#include "core/UpdateFiles.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace updateinstaller {

namespace {

// True when path is root or lies below it, compared after both are made canonical, which resolves
// links and "." or ".." parts. A path that does not exist canonicalises to empty and counts as
// outside.
bool isInsideOrSame(const QString &path, const QString &root)
{
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString r = QFileInfo(root).canonicalFilePath();
    if (p.isEmpty() || r.isEmpty())
        return false;
    // The appended slash keeps "/opt/app2" from counting as inside "/opt/app"; a root that already
    // ends in a slash, such as "/", is used as it is.
    return p == r || p.startsWith(r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/'));
}

void applyRemovalList(const QString &updateDir, const QString &installDir)
{
    QFile list(updateDir + QDir::separator() + QStringLiteral("remove.txt"));
    // With no list, or one that cannot be opened, nothing is removed and nothing is reported.
    if (!list.exists() || !list.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&list);
    while (!in.atEnd()) {
        QString line = in.readLine();
        // A blank line, an absolute path or one climbing out with ".." would name the
        // installation itself or something outside it.
        if (!updatefiles::isSafeRelativePath(line)) {
            qDebug() << "skipping removal outside the installation:" << line;
            continue;
        }
        line.replace(QLatin1Char('\\'), QDir::separator());
        line.replace(QLatin1Char('/'), QDir::separator());
        const QString target = installDir + QDir::separator() + line;
        const QFileInfo info(target);
        // exists() is false for a link whose target is gone, so the link test keeps such dangling
        // links removable.
        if (!info.exists() && !info.isSymLink())
            continue;
        if (!updatefiles::isInsideFolder(target, installDir)) {
            qDebug() << "skipping removal outside the installation:" << line;
            continue;
        }
        updatefiles::removePath(target);
    }
}

} // namespace

QString checkFolders(const QString &updateDir, const QString &installDir)
{
    if (updateDir.isEmpty() || installDir.isEmpty())
        return QStringLiteral("The update folder and the installation folder must both be given.");
    const QFileInfo update(updateDir);
    const QFileInfo install(installDir);
    if (!update.isDir())
        return QStringLiteral("The update folder does not exist: ") + updateDir;
    if (!install.isDir())
        return QStringLiteral("The installation folder does not exist: ") + installDir;
    if (update.isSymLink())
        return QStringLiteral("The update folder is a link: ") + updateDir;
    // Tested both ways round: the update inside the installation and the installation inside the
    // update are both refused.
    if (isInsideOrSame(updateDir, installDir) || isInsideOrSame(installDir, updateDir))
        return QStringLiteral("The update folder and the installation folder overlap.");
    return QString();
}

Result install(const QString &updateDir, const QString &installDir)
{
    Result result;
    // Checked at start, but six seconds have passed: a program started meanwhile may have
    // replaced the update with a new download, and an empty copy must not read as a
    // successful update.
    if (!QFileInfo(updateDir).isDir()) {
        result.messages = QStringLiteral("The update folder does not exist: ") + updateDir + QStringLiteral("\n");
        return result;
    }
    // Removals run before any copy, so a file both listed and shipped ends up as the shipped copy;
    // skipped lines add no message.
    applyRemovalList(updateDir, installDir);

    // Matched by file name at any depth, so a file with one of these names in a subfolder is
    // skipped too.
    const QSet<QString> skipped{QStringLiteral("remove.txt"), QStringLiteral("OrvantileUpdateHelper"),
                                QStringLiteral("OrvantileUpdateHelper.exe")};
    const QDir base(updateDir);
    QDirIterator it(updateDir, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        // The update is unpacked without links; one found here did not come from us.
        if (entry.isSymLink() || !entry.isFile() || skipped.contains(entry.fileName()))
            continue;
        // For example "<update>/bin/tool" gives "bin/tool", copied to "<install>/bin/tool".
        const QString relative = base.relativeFilePath(entry.absoluteFilePath());
        if (!updatefiles::isSafeRelativePath(relative))
            continue;
        QString source = entry.absoluteFilePath();
        updatefiles::normalizeSeparators(source);
        QString target = installDir + QDir::separator() + relative;
        updatefiles::normalizeSeparators(target);
        const QString targetFolder = QFileInfo(target).absolutePath();

        if (!updatefiles::isInsideFolder(target, installDir)) {
            result.messages += QStringLiteral("error in updating file: ") + target + QStringLiteral(" ") +
                               QStringLiteral("outside the installation") + QStringLiteral("\n");
            continue;
        }
        if (!QDir(targetFolder).exists())
            QDir().mkpath(targetFolder);

        QFile existing(target);
        // QFile::copy refuses to overwrite an existing file, so the old file, or a link in its
        // place, is removed first; if that fails the file is reported and left as it was.
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            if (!existing.remove()) {
                result.messages += QStringLiteral("error in updating file: ") + target + QStringLiteral(" ") +
                                   existing.errorString() + QStringLiteral("\n");
                continue;
            }
        }
        // Opened only to tell an unreadable source apart from a failed copy; it is closed again
        // before copying.
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            result.messages += QStringLiteral("error in opening file to copy: ") + source + QStringLiteral("\n");
            continue;
        }
        in.close();
        // QFile::copy carries the permissions over, so programs stay executable.
        if (!in.copy(target)) {
            result.messages += QStringLiteral("error in copying file: ") + source + QStringLiteral(" To ") + target +
                               QStringLiteral("\n") + installDir + QStringLiteral("\n") + in.errorString() +
                               QStringLiteral("\n");
        }
    }

    // Any message at all, including one for a file outside the installation, keeps the update
    // folder.
    if (result.messages.isEmpty()) {
        updatefiles::removePath(updateDir);
    } else {
        result.updateDirKept = true;
        result.messages += QStringLiteral("The update was kept in ") + updateDir +
                           QStringLiteral(" so that it can be installed again.\n");
    }
    return result;
}

} // namespace updateinstaller
