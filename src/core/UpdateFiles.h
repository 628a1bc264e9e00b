#pragma once
// Path rules shared by the main program (unpacking an update package) and the update
// helper (installing it): an update may only ever touch files below the folder it was
// given, whatever its archive entries or removal list say.

#include <QString>

namespace updatefiles {

// In place: "\\" becomes "\", "//" becomes "/", then every "\" and "/" becomes the
// native separator (each one left-to-right pass).
void normalizeSeparators(QString &path);

// True for a path that stays below the folder it is relative to: not empty, not
// absolute, no drive letter, no ".." component, and naming something other than
// the folder itself. Both "/" and "\" count as separators.
bool isSafeRelativePath(const QString &relative);

// True when path lies strictly inside root once links in the folders above path are
// resolved (the last component is not followed, so a link itself stays inside).
bool isInsideFolder(const QString &path, const QString &root);

// Deletes a file, a link (never what it points to) or a folder with its content.
bool removePath(const QString &path);

} // namespace updatefiles
