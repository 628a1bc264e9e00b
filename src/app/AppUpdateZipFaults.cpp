/*
 * Turns the unzip library's numeric error codes into words. When the library refuses an entry as a
 * bad zip file, it reads the package's raw bytes to find which field of the entry's own header
 * disagrees with its directory record. whyEntryCannotBeOpened reads the directory record at the
 * offset the library holds for the current entry. It follows that record's local-header offset to
 * the entry's own header, then compares method, sizes, checksum and name length in that order. The
 * first mismatch becomes the message; otherwise the library's code is given in words.
 */
#include "app/AppUpdateZipFaults.h"

#include <QFile>
#include <QtEndian>

#include <quazip.h>
#include <unzip.h>

namespace updatepackage {

namespace {

// Record signatures and fixed record lengths of the zip format: the directory record has 46 bytes
// before its name, the entry's own header 30.
const quint32 kCentralSignature = 0x02014b50;
const quint32 kLocalSignature = 0x04034b50;
const int kCentralBytes = 46;
const int kLocalBytes = 30;
// A 32-bit size or offset equal to this mark means the real value stands in the zip64 extra field,
// the extra block with tag 0x0001.
const quint32 kZip64Mark = 0xFFFFFFFFu;
const quint16 kZip64Extra = 0x0001;
const quint16 kDataDescriptor = 0x0008; // sizes and checksum follow the data instead

// Little-endian readers at byte offset `at`; callers keep `at` plus the width within the array.
quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(b.constData() + at));
}

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}

quint64 u64(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint64>(reinterpret_cast<const uchar *>(b.constData() + at));
}

// The fields of one header that the library holds against each other.
struct Header
{
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    // 64 bits wide so that readRecord can replace a 32-bit mark with the zip64 value in place.
    quint64 packed = 0;
    quint64 size = 0;
    quint16 nameLength = 0;
};

// An empty array when the seek fails, a short one when the file ends early; callers check the
// length.
QByteArray readAt(QFile &file, qint64 at, qint64 bytes)
{
    return file.seek(at) ? file.read(bytes) : QByteArray();
}

// The entry's record in the directory, at `at` (where the unzip library found it;
// an archive behind a prefix, as a self-extractor, has it elsewhere and is then
// explained by the library's code alone), and where its own header starts. Sizes
// and the header's place may stand in the record's zip64 extra field.
bool readRecord(QFile &file, qint64 at, Header &record, quint64 &local)
{
    // An incomplete record or a wrong signature means the offset does not point at a record, and
    // the caller falls back to the library's code.
    const QByteArray fixed = readAt(file, at, kCentralBytes);
    if (fixed.size() != kCentralBytes || u32(fixed, 0) != kCentralSignature)
        return false;
    // Directory record offsets: flags 8, method 10, checksum 16, packed size 20, size 24, name
    // length 28; the extra length is at 30 and the local-header offset at 42.
    record = {u16(fixed, 8), u16(fixed, 10), u32(fixed, 16), u32(fixed, 20), u32(fixed, 24), u16(fixed, 28)};
    local = u32(fixed, 42);
    // The extra field follows the name directly, so it starts after the fixed part plus the name
    // length.
    const QByteArray extra = readAt(file, at + kCentralBytes + record.nameLength, u16(fixed, 30));
    // Each extra block is a 2-byte tag and a 2-byte length followed by that many bytes; e.g. a
    // zip64 block of length 16 moves pos from 0 to 20.
    for (int pos = 0; pos + 4 <= extra.size(); pos += 4 + u16(extra, pos + 2)) {
        if (u16(extra, pos) != kZip64Extra)
            continue;
        int value = pos + 4;
        const int end = value + u16(extra, pos + 2);
        // The zip64 block holds only the marked values, in the fixed order size, packed size,
        // header offset; if only the offset is marked, its 8 bytes come first.
        for (quint64 *field : {&record.size, &record.packed, &local}) {
            if (*field != kZip64Mark)
                continue;
            // A block too short for the marked values makes the record unusable, so the caller
            // falls back.
            if (value + 8 > end || value + 8 > extra.size())
                return false;
            *field = u64(extra, value);
            value += 8;
        }
    }
    return true;
}

} // namespace

bool isUnpackableMethod(int method)
{
    return method == 0 || method == Z_DEFLATED;
}

QString whyEntryCannotBeOpened(QuaZip &zip, const QString &packagePath, int zipError)
{
    // The library's code in words, used whenever the headers cannot be read or show no
    // disagreement.
    const QString fallback = QStringLiteral("cannot be read (") + zipErrorText(zipError) + QStringLiteral(").");
    // Only UNZ_BADZIPFILE is examined further; any other code is reported as it is.
    if (zipError != UNZ_BADZIPFILE)
        return fallback;
    QFile file(packagePath);
    Header record;
    quint64 localAt = 0;
    if (!file.open(QIODevice::ReadOnly) || !readRecord(file, qint64(unzGetOffset64(zip.getUnzFile())), record, localAt))
        return fallback;
    const QByteArray fixed = readAt(file, qint64(localAt), kLocalBytes);
    // The offset taken from the directory does not land on a local header signature.
    if (fixed.size() != kLocalBytes || u32(fixed, 0) != kLocalSignature)
        return QStringLiteral("has a broken header: it is not where the archive's directory places it.");
    // Local header offsets: flags 6, method 8, checksum 14, packed size 18, size 22, name length
    // 26.
    const Header own{u16(fixed, 6), u16(fixed, 8), u32(fixed, 14), u32(fixed, 18), u32(fixed, 22), u16(fixed, 26)};
    if (own.method != record.method)
        return QStringLiteral("has a broken header: it gives packing method %1, the archive's directory %2.")
            .arg(own.method)
            .arg(record.method);
    // With a data descriptor the header leaves sizes and checksum open.
    if (!(own.flags & kDataDescriptor)) {
        // A local size equal to the zip64 mark is left uncompared; the directory side may already
        // hold the 64-bit value that readRecord read.
        if (own.packed != kZip64Mark && own.packed != record.packed)
            return QStringLiteral("holds %1 packed bytes by its own header, but %2 by the archive's directory.")
                .arg(own.packed)
                .arg(record.packed);
        if (own.size != kZip64Mark && own.size != record.size)
            return QStringLiteral("unpacks to %1 bytes by its own header, but to %2 by the archive's directory.")
                .arg(own.size)
                .arg(record.size);
        if (own.crc != record.crc)
            return QStringLiteral("has a broken header: its checksum differs from the archive's directory.");
    }
    // Only the lengths are compared, so names that differ but have equal length reach the
    // fallback.
    if (own.nameLength != record.nameLength)
        return QStringLiteral("has a broken header: its name differs from the archive's directory.");
    return fallback;
}

QString zipErrorText(int zipError)
{
    switch (zipError) {
    case UNZ_ERRNO:
        return QStringLiteral("the file cannot be read");
    case Z_STREAM_ERROR:
    case Z_DATA_ERROR:
        return QStringLiteral("its packed data is corrupt");
    case Z_MEM_ERROR:
        return QStringLiteral("there is not enough memory to unpack it");
    case Z_BUF_ERROR:
        return QStringLiteral("its packed data ends early");
    case UNZ_END_OF_LIST_OF_FILE:
        return QStringLiteral("the archive's directory ends early");
    case UNZ_BADZIPFILE:
        return QStringLiteral("it does not match the archive's directory");
    case UNZ_CRCERROR:
        return QStringLiteral("CRC error");
    // A code not listed keeps its number in the text.
    default:
        return QStringLiteral("the unzip library failed with code %1").arg(zipError);
    }
}

} // namespace updatepackage
