#pragma once
// What is wrong with an update package's entry, in words. The unzip library answers
// with bare numbers, and refuses every disagreement between an entry's own header and
// the archive's directory with one and the same code; the user needs the reason.

#include <QString>

class QuaZip;

namespace updatepackage {

// Stored and deflated: the packing methods the unzip library can undo. Anything else
// (bzip2, LZMA, WinZip's AES with method 99) would be handed on still packed.
bool isUnpackableMethod(int method);

// Why the current entry of `zip`, read from the file `packagePath`, cannot be opened:
// its own header is set against its record in the directory. `zipError` is the
// library's answer, used when the headers show nothing wrong. The text follows the
// entry's quoted name: "has a broken header." and the like.
QString whyEntryCannotBeOpened(QuaZip &zip, const QString &packagePath, int zipError);

// The library's error codes as words: "its packed data ends early".
QString zipErrorText(int zipError);

} // namespace updatepackage
