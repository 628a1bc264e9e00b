#pragma once
// The update helper's work: check its two folders, apply the update's removal list,
// copy the update's files over the installation, and clean up.

#include <QString>

namespace updateinstaller {

// Empty when the two folders may be used; otherwise why not. Both must be existing
// folders, different, and neither may lie inside the other, because the update folder
// is deleted afterwards and everything below the installation may be overwritten.
QString checkFolders(const QString &updateDir, const QString &installDir);

struct Result
{
    QString messages;        // one block per failed file; empty on success
    bool updateDirKept = false; // kept after a failure so that the update can be retried
};

// Deletes what "remove.txt" names (only below installDir), copies every file of
// updateDir to the same relative place below installDir (never the list itself nor
// the helper), then deletes updateDir when everything was copied. Both paths are
// taken as given (normalise them first).
Result install(const QString &updateDir, const QString &installDir);

} // namespace updateinstaller
