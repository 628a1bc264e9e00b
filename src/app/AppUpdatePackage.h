#pragma once
// Unpacking a downloaded update package into the update folder that the update helper
// installs from. A package is taken whole or not at all: everything is checked that can
// be checked before writing (names, sizes, free space), every entry is streamed to disk
// and verified against its checksum, and any failure leaves no update folder behind, so
// that nothing half-written is ever handed to the helper.

#include <QFile>
#include <QString>

namespace updatepackage {

struct Limits
{
    // No file of an update comes near these; a package beyond them is damaged or hostile.
    qint64 maxEntryBytes = qint64(1) << 30;
    qint64 maxTotalBytes = qint64(4) << 30;
};

// Unpacks the package at `packagePath` into `folder`, which is made anew (what was there
// goes first). On a refusal or a failed write returns false with the reason in `error`
// and removes `folder`. A package that is no archive (empty, cut short, anything else),
// an archive without a file or without `requiredFile` (a path at its top, when given),
// or one whose entries cannot be read is damaged: "The update package is damaged: " and
// the reason in words.
bool unpack(const QString &packagePath, const QString &folder, QString &error, const Limits &limits = Limits(),
            const QString &requiredFile = QString());

// The permissions an unpacked file gets from the ones its entry records (`recorded` is
// false for archives made where there are none): readable and writable by the owner,
// readable by others as recorded, the executable bits as recorded, never writable by
// group or others. Set-id bits have no place in QFile's permissions and are never set.
QFile::Permissions filePermissions(QFile::Permissions stored, bool recorded);

// Writes all of `data` to `file`, which should be open unbuffered: a short write (the
// disk filled meanwhile) is retried, so that a failure carries the system's reason in
// the file's error string. True when everything was written.
bool writeAll(QFile &file, const char *data, qint64 size);

} // namespace updatepackage
