#include "scene/DbManager.h"

#include "scene/DbManagerInternals.h"

#include <QMap>

#include <cstring>

using TVK_SCENE::FaceList;
using namespace DbDetail;

namespace {

// 32-bit words between host order and big-endian; either side may be unaligned.
// Written as plain loads and stores so the compiler turns it into vector shuffles.
void swapWords(const char *in, char *out, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        quint32 w;
        std::memcpy(&w, in + 4 * i, 4);
        w = qToBigEndian(w);
        std::memcpy(out + 4 * i, &w, 4);
    }
}

// `count` groups of three 32-bit words (vectors or faces) between host order and
// big-endian, on several threads when there are many.
void swapTriples(const char *in, char *out, size_t count)
{
    forCodecChunks(count, [&](size_t begin, size_t end) { swapWords(in + 12 * begin, out + 12 * begin, 3 * (end - begin)); });
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

// ---------------------------------------------------------------------------
// BLOB codecs: the same bytes QDataStream writes in its default big-endian order with
// single-precision floats, built directly into a buffer sized once.

QByteArray DbManager::matrixToBlob(const QMatrix4x4 &matrix)
{
    if (matrix.isIdentity())
        return QByteArray();
    char bytes[64];
    char *p = bytes;
    const float *values = matrix.constData(); // column by column
    for (int i = 0; i < 16; ++i)
        putFloat(p, values[i]);
    return QByteArray(bytes, 64);
}

QMatrix4x4 DbManager::matrixFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    QMatrix4x4 matrix;
    if (blob.isEmpty())
        return matrix;
    if (blob.size() < 64) {
        setOk(ok, false);
        return matrix;
    }
    float *values = matrix.data();
    const char *p = blob.constData();
    for (int i = 0; i < 16; ++i)
        values[i] = getFloat(p + 4 * i);
    matrix.optimize();
    return matrix;
}

QByteArray DbManager::vector3DToBlob(const QVector3D &vector)
{
    char bytes[12];
    char *p = bytes;
    putVector(p, vector);
    return QByteArray(bytes, 12);
}

QVector3D DbManager::vector3DFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    if (blob.isEmpty())
        return QVector3D(0.f, 0.f, 0.f);
    if (blob.size() < 12) {
        setOk(ok, false);
        return QVector3D(0.f, 0.f, 0.f);
    }
    return getVector(blob.constData());
}

QByteArray DbManager::vectorsToBlob(const QVector<QVector3D> &vectors)
{
    if (vectors.isEmpty())
        return QByteArray();
    const qint64 bytes = 4 + 12 * qint64(vectors.size());
    if (bytes > kMaxBlobBytes)
        return QByteArray();
    QByteArray blob(int(bytes), Qt::Uninitialized);
    char *p = blob.data();
    putU32(p, quint32(vectors.size()));
    static_assert(sizeof(QVector3D) == 12, "QVector3D holds three packed floats");
    const char *in = reinterpret_cast<const char *>(vectors.constData());
    swapTriples(in, p, size_t(vectors.size()));
    return blob;
}

QVector<QVector3D> DbManager::vectorsFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    QVector<QVector3D> vectors;
    if (blob.isEmpty())
        return vectors;
    const char *p = blob.constData();
    const qint64 count = blob.size() >= 4 ? qint32(getU32(p)) : -1;
    // The count must be backed by the BLOB itself before anything is allocated.
    if (count < 0 || count > (blob.size() - 4) / 12) {
        setOk(ok, false);
        return vectors;
    }
    vectors.resize(int(count));
    char *out = reinterpret_cast<char *>(vectors.data());
    p += 4;
    swapTriples(p, out, size_t(count));
    return vectors;
}

QByteArray DbManager::facesToBlob(const FaceList &faces)
{
    if (faces.isEmpty())
        return QByteArray();
    const qint64 bytes = 4 + 12 * qint64(faces.size());
    if (bytes > kMaxBlobBytes)
        return QByteArray();
    QByteArray blob(int(bytes), Qt::Uninitialized);
    char *start = blob.data();
    putU32(start, quint32(3 * faces.size()));
    // Only triangles are stored: the first three indices of every face, which the
    // list keeps flat.
    const char *in = reinterpret_cast<const char *>(faces.triangleData());
    swapTriples(in, start, size_t(faces.size()));
    if (!faces.allTriangles()) {
        // A face short of three indices repeats its last one (0 when it has none).
        const QMap<int, int> odd = faces.oddFaces();
        for (auto it = odd.constBegin(); it != odd.constEnd(); ++it) {
            if (it.value() >= 3)
                continue;
            const FaceList::ConstFace face = faces.at(it.key());
            const int n = face.size();
            const int a = n > 0 ? face[0] : 0;
            const int b = n > 1 ? face[1] : a;
            const int c = n > 2 ? face[2] : b;
            char *p = start + 12 * qsizetype(it.key());
            putU32(p, quint32(a));
            putU32(p, quint32(b));
            putU32(p, quint32(c));
        }
    }
    return blob;
}

FaceList DbManager::facesFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    if (blob.isEmpty())
        return FaceList();
    const char *p = blob.constData();
    const qint64 indices = blob.size() >= 4 ? qint32(getU32(p)) : -1;
    const qint64 count = indices / 3; // a trailing partial face is ignored
    if (indices < 0 || count > (blob.size() - 4) / 12) {
        setOk(ok, false);
        return FaceList();
    }
    QVector<int> corners;
    corners.resize(int(3 * count));
    char *out = reinterpret_cast<char *>(corners.data());
    p += 4;
    swapTriples(p, out, size_t(count));
    return FaceList::fromTriangles(std::move(corners));
}
