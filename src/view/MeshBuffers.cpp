#include "view/MeshBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

static_assert(sizeof(QVector3D) == 3 * sizeof(float), "QVector3D must be three packed floats");

namespace {

QByteArray rawCopy(const QVector<QVector3D> &v, int count)
{
    return QByteArray(reinterpret_cast<const char *>(v.constData()), count * int(sizeof(QVector3D)));
}

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Qt3D takes an entity's bounding volume, and so the picking ray's tests, from every
// position in the buffer: one NaN or infinite corner spoils the volume and clicks on
// the whole node go unanswered. Such corners get a finite stand-in (the mesh's first
// finite corner) and are marked, so that the faces using them are left out below.
// Returns an empty mask when every corner is finite, the usual case.
std::vector<bool> replaceBrokenCorners(QByteArray &positions, int n)
{
    auto *p = reinterpret_cast<QVector3D *>(positions.data());
    int firstBroken = 0;
    while (firstBroken < n && isFinite(p[firstBroken]))
        ++firstBroken;
    if (firstBroken == n)
        return {};
    QVector3D standIn;
    for (int i = 0; i < n; ++i) {
        if (isFinite(p[i])) {
            standIn = p[i];
            break;
        }
    }
    std::vector<bool> broken(size_t(n), false);
    for (int i = firstBroken; i < n; ++i) {
        if (!isFinite(p[i])) {
            broken[size_t(i)] = true;
            p[i] = standIn;
        }
    }
    return broken;
}

} // namespace

MeshBuffers MeshBuffers::build(const TVK_SCENE::Mesh &mesh)
{
    MeshBuffers out;
    const int n = int(std::min<qint64>(mesh.vertexCount, mesh.vertices.size()));
    const int faceCount = int(std::min<qint64>(mesh.faceCount, mesh.faces.size()));
    out.vertexCount = n;
    std::vector<bool> broken;
    if (n > 0) {
        out.positions = rawCopy(mesh.vertices, n);
        broken = replaceBrokenCorners(out.positions, n);
    }

    // One linear pass over the faces' flat corners, written straight into the final buffer.
    out.indices.resize(faceCount * 3 * int(sizeof(uint32_t)));
    auto *dst = reinterpret_cast<uint32_t *>(out.indices.data());
    uint32_t *const begin = dst;
    const TVK_SCENE::FaceList &faces = mesh.faces;
    const int *corners = faces.triangleData();
    const bool allTriangles = faces.allTriangles();
    const uint32_t limit = uint32_t(n);
    for (int f = 0; f < faceCount; ++f) {
        if (!allTriangles && faces.at(f).size() < 3)
            continue;
        const int *idx = corners + 3 * f;
        const uint32_t a = uint32_t(idx[0]), b = uint32_t(idx[1]), c = uint32_t(idx[2]);
        // Negative indices wrap to huge values, so one unsigned test covers both ends.
        if (a >= limit || b >= limit || c >= limit)
            continue;
        if (!broken.empty() && (broken[a] || broken[b] || broken[c]))
            continue;
        dst[0] = a;
        dst[1] = b;
        dst[2] = c;
        dst += 3;
    }
    out.indexCount = int(dst - begin);
    out.indices.resize(out.indexCount * int(sizeof(uint32_t)));

    if (n > 0 && mesh.normalCount > 0) {
        if (mesh.normalCount == mesh.vertexCount && mesh.normals.size() >= n) {
            out.normals = rawCopy(mesh.normals, n);
        } else if (mesh.normalCount == mesh.faceCount && mesh.normals.size() >= faceCount) {
            QVector<QVector3D> sum(n, QVector3D());
            for (int f = 0; f < faceCount; ++f) {
                const auto face = faces[f];
                const QVector3D fn = mesh.normals.at(f);
                for (int i : face) {
                    if (uint32_t(i) < limit)
                        sum[i] += fn;
                }
            }
            for (QVector3D &v : sum)
                v.normalize();
            out.normals = rawCopy(sum, n);
        }
    }

    // Several channels are stored one after the other; the first one is drawn.
    if (n > 0 && mesh.uvCount >= mesh.vertexCount && mesh.uvs.size() >= n)
        out.uvs = rawCopy(mesh.uvs, n);
    return out;
}
