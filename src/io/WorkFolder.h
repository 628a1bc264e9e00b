#pragma once
// WorkFolder: the hidden folder that one open file works in. It holds the file's
// thumbnails ("thumbnails") and, while a project is being saved or opened, the
// temporary database ("scene.db").
//
// Every open file has a folder of its own, locked for as long as the object lives,
// so no two sessions (in one program or in two) ever share a database or thumbnails:
// - first choice: "." followed by the complete file name, beside the file
//   ("a.v1.cbt" and "a.v2.cbt" get ".a.v1.cbt" and ".a.v2.cbt");
// - where that folder cannot be written (read-only or shared folder, no rights
//   there), is a link, or is held by another session: a folder of the current user
//   under the standard cache location, named after the file and a hash of its path,
//   with "-2", "-3", ... for further sessions of the same file.
// Older versions used "." followed by the name up to its first dot; such folders are
// left alone (project files never refer to them).
//
// The lock is a QLockFile inside the folder: a lock left by a program that ended
// without releasing it (a crash) is taken over, one of a running program never.
//
// A folder is made only when it is needed; which folders were made for a session is
// remembered, so that a load that fails can take back exactly those (discard) and
// leave the file's folder as it found it.

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

class WorkFolder
{
public:
    // Creates and locks a work folder for the file at `filePath` (an absolute path;
    // the file itself need not exist). Null when no folder can be had anywhere.
    static std::unique_ptr<WorkFolder> acquire(const QString &filePath);

    // The folder beside the file, whether or not it is the one in use.
    static QString besideFolder(const QString &filePath);

    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    const QString &path() const { return m_path; }
    // "<folder>/thumbnails", which exists and is writable.
    QString thumbnailPath() const;
    // "<folder>/scene.db", the temporary database of a save or an open.
    QString databasePath() const;

    // Lets the folder go and removes what acquire made for it: the lock and the
    // folders it created, as long as nothing else has been put into them. What was
    // there before is never touched. For a load that failed, whose session never
    // opens.
    void discard();

    // A folder taken elsewhere because the one beside the file was held (by the
    // session of the same file that this one replaces) moves there once it is free:
    // this folder is let go as discard does, and the one beside the file is locked
    // in its place. Meant for a session that has put nothing into its folder yet.
    // True when the folder in use is the one beside the file.
    bool moveBesideFile();

private:
    WorkFolder(const QString &filePath, const QString &path, std::unique_ptr<QLockFile> lock,
               const QStringList &made);

    QString m_filePath;
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QStringList m_made; // folders acquire created, outermost first
};
