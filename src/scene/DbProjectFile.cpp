#include "scene/DbManager.h"

#include "scene/DbManagerInternals.h"
#include "scene/ParallelDeflate.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <limits>
#include <vector>
#include <zlib.h>

using namespace DbDetail;

namespace {

// What `streamBytes` bytes of a project stream may unpack to.
quint64 unpackLimit(quint64 streamBytes)
{
    return DbManager::kFreeUnpackBytes + streamBytes * DbManager::kMaxUnpackRatio;
}

// Project files from this size on are tried on all cores, up to a declared size that
// bounds what a hostile file can make the runs take in memory.
constexpr quint64 kParallelInflateMin = quint64(1) << 20;
constexpr quint64 kParallelInflateMax = quint64(256) << 20;

} // namespace

// ---------------------------------------------------------------------------
// Project file container

QByteArray DbManager::compressProjectData(const QByteArray &database)
{
    // Level 9 over a large database takes seconds on one core; the blocks of the
    // parallel pass join into the same kind of stream, read by qUncompress alike.
    if (size_t(database.size()) <= ParallelDeflate::kDefaultBlockSize)
        return qCompress(database, 9);
    const size_t size = size_t(database.size());
    const std::vector<unsigned char> stream = ParallelDeflate::compress(
        reinterpret_cast<const unsigned char *>(database.constData()), size, 9, ParallelDeflate::blockSizeFor(size));
    if (stream.empty())
        return QByteArray();
    QByteArray out(int(stream.size()) + 4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(database.size()), out.data());
    std::memcpy(out.data() + 4, stream.data(), stream.size());
    return out;
}

namespace {

using Extract = DbManager::Extract;

// A container that does not check out: `target` is left empty, *reason says why.
Extract rejectContainer(QFile &target, QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    target.resize(0);
    target.seek(0);
    return Extract::Invalid;
}

// Tries the stream written with restart spots (see ParallelDeflate) on all cores.
// True when that settled the outcome in *result; false when the single pass must
// read it from the start of the stream, `target` emptied again.
bool inflateOnAllCores(QFile &file, QFile &target, quint64 payload, quint64 expected,
                       const DbManager::ExtractProgress &progress, QString *reason, Extract *result)
{
    // Every thread reads its own run through a handle of its own.
    const QString name = file.fileName();
    const auto read = [name](size_t offset, size_t length, unsigned char *into) {
        QFile part(name);
        return part.open(QIODevice::ReadOnly) && part.seek(qint64(4 + offset))
            && part.read(reinterpret_cast<char *>(into), qint64(length)) == qint64(length);
    };
    // The runs must end exactly at the end of the file, so the declared length,
    // bounded by the file's size above, bounds the output.
    bool writeFailed = false;
    quint64 delivered = 0;
    const auto sink = [&](const unsigned char *bytes, size_t length) {
        writeFailed = target.write(reinterpret_cast<const char *>(bytes), qint64(length)) != qint64(length);
        delivered += length;
        if (progress && !writeFailed)
            progress(delivered, expected);
        return !writeFailed;
    };
    if (ParallelDeflate::inflateParallel(read, size_t(payload), size_t(expected), sink)) {
        *result = target.flush() ? Extract::Ok : Extract::WriteFailed;
        return true;
    }
    if (writeFailed || !target.resize(0) || !target.seek(0)) {
        *result = Extract::WriteFailed;
        return true;
    }
    if (!file.seek(4)) {
        *result = rejectContainer(target, reason, QStringLiteral("the file cannot be read again"));
        return true;
    }
    return false;
}

// One pass over the stream in bounded pieces. The output may exceed neither the
// declared length nor the ratio to the stream bytes read so far.
Extract inflateInOnePass(QIODevice &source, QFile &target, quint64 expected,
                         const DbManager::ExtractProgress &progress, QString *reason)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        return rejectContainer(target, reason, QStringLiteral("the decompressor cannot start"));
    struct InflateEnd
    {
        z_stream &zs;
        ~InflateEnd() { inflateEnd(&zs); }
    } inflateEndGuard{zs};

    constexpr int kChunk = 1 << 20;
    QByteArray in(kChunk, Qt::Uninitialized);
    QByteArray out(kChunk, Qt::Uninitialized);
    quint64 written = 0;
    bool finished = false;
    while (!finished) {
        if (zs.avail_in == 0) {
            const qint64 got = source.read(in.data(), kChunk);
            if (got <= 0)
                return rejectContainer(target, reason, QStringLiteral("the compressed data is truncated"));
            zs.next_in = reinterpret_cast<Bytef *>(in.data());
            zs.avail_in = uInt(got);
        }
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(kChunk);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END)
            finished = true;
        else if (ret != Z_OK && ret != Z_BUF_ERROR)
            return rejectContainer(target, reason, QStringLiteral("the compressed data is corrupt"));
        const quint64 produced = quint64(kChunk) - zs.avail_out;
        written += produced;
        if (written > expected)
            return rejectContainer(target, reason,
                                   QStringLiteral("the data is larger than its declared size %1").arg(expected));
        // Only the stream read so far counts, not what the file holds behind it.
        if (written > unpackLimit(zs.total_in))
            return rejectContainer(
                target, reason,
                QStringLiteral("its data expands out of proportion, %1 bytes from %2 compressed bytes")
                    .arg(written)
                    .arg(quint64(zs.total_in)));
        if (produced > 0 && target.write(out.constData(), qint64(produced)) != qint64(produced))
            return Extract::WriteFailed;
        if (progress && produced > 0)
            progress(written, expected);
    }
    if (!target.flush())
        return Extract::WriteFailed;
    return Extract::Ok;
}

} // namespace

DbManager::Extract DbManager::extractProjectData(QIODevice &source, QFile &target, QString *reason,
                                                const ExtractProgress &progress)
{
    auto invalid = [&](const QString &why) { return rejectContainer(target, reason, why); };

    const qint64 total = source.size();
    if (total < 4)
        return invalid(QStringLiteral("the file is too short to be a project file"));
    char header[4];
    if (source.read(header, 4) != 4)
        return invalid(QStringLiteral("the file header cannot be read"));
    const quint64 expected = getU32(header);
    const quint64 payload = quint64(total - 4);
    if (payload == 0) {
        if (expected == 0)
            return Extract::Ok;
        return invalid(QStringLiteral("the file holds no compressed data"));
    }
    // Refuse a length out of proportion to the compressed bytes before any output is
    // produced: a file of a few MB cannot hold a database of GBs.
    if (expected > unpackLimit(payload))
        return invalid(QStringLiteral("its declared size of %1 bytes is out of proportion to its %2 bytes of "
                                      "compressed data")
                           .arg(expected)
                           .arg(payload));

    // A stream written with restart spots is inflated on all cores; any other, or one
    // that does not check out, in the single pass.
    QFile *file = qobject_cast<QFile *>(&source);
    Extract result = Extract::Ok;
    if (file && payload >= kParallelInflateMin && expected <= kParallelInflateMax
        && inflateOnAllCores(*file, target, payload, expected, progress, reason, &result))
        return result;
    return inflateInOnePass(source, target, expected, progress, reason);
}

bool DbManager::writeProjectFile(const QString &databasePath, const QString &projectPath, QString *error)
{
    QSaveFile out(projectPath);
    if (!out.open(QIODevice::WriteOnly)) {
        appendError(error, QStringLiteral("Error in opening output file to save!"));
        return false;
    }
    qDebug().noquote() << "FILE NAME: " + QFileInfo(projectPath).fileName();

    QFile db(databasePath);
    if (!db.open(QIODevice::ReadOnly)) {
        appendError(error, QStringLiteral("Error in reading temporary db file!"));
        return false; // QSaveFile discards its temporary file; the old project stays
    }
    // The database is compressed straight from the page cache through a mapping;
    // where the file cannot be mapped it is read whole.
    const qint64 size = db.size();
    if (size > qint64(std::numeric_limits<quint32>::max())) {
        appendError(error, QStringLiteral("Error in reading temporary db file!"));
        return false;
    }
    QByteArray bytes;
    const uchar *data = size > 0 ? db.map(0, size) : nullptr;
    if (!data) {
        bytes = db.readAll();
        if (bytes.size() != size) {
            appendError(error, QStringLiteral("Error in reading temporary db file!"));
            return false;
        }
        data = reinterpret_cast<const uchar *>(bytes.constData());
    }

    showProgress(QStringLiteral("Compress scene data ..."), 0.58f);
    // Same bytes as compressProjectData; the blocks are written as they are done.
    char length[4];
    qToBigEndian<quint32>(quint32(size), length);
    bool written = out.write(length, 4) == 4;
    const auto sink = [&out](const unsigned char *piece, size_t pieceSize) {
        return out.write(reinterpret_cast<const char *>(piece), qint64(pieceSize)) == qint64(pieceSize);
    };
    written = written
        && ParallelDeflate::compressTo(data, size_t(size), 9, sink, ParallelDeflate::blockSizeFor(size_t(size)));
    db.close(); // drops the mapping
    bytes = QByteArray();

    showProgress(QStringLiteral("Writing project file ..."), 0.8f);
    if (!written || !out.commit()) {
        appendError(error, QStringLiteral("Error in writing project file!"));
        return false;
    }
    return true;
}
