/*
 * Checks mesh records before conversion and keeps them in step after it. The checks go from
 * cheapest to dearest: requireWholeFaces compares list sizes with counts and looks only at faces
 * that are not triangles, and requireValidCorners then scans the flat corner array in parallel
 * chunks. Both fall back to requireConsistentMesh whenever they find a fault, so every exception
 * carries the same description. rewind is the shared path of the winding workers: check, convert,
 * prepare face normals, run the caller's turn, carry the normals across and write back.
 */
#include "optimizer/workers/WorkerSupport.h"

#include "geometry/Normals.h"
#include "geometry/Orientation.h"
#include "geometry/Parallel.h"
#include "scene/VcgBridge.h"

#include <QDebug>

#include <stdexcept>
#include <string>

namespace WorkerSupport {

void requireConsistentMesh(const TVK_SCENE::Mesh *mesh)
{
    if (!mesh)
        throw std::invalid_argument("no mesh");
    if (uint32_t(mesh->vertices.size()) != mesh->vertexCount)
        throw std::invalid_argument("vertex count does not match the vertex list");
    if (uint32_t(mesh->faces.size()) != mesh->faceCount)
        throw std::invalid_argument("face count does not match the face list");
    const int n = mesh->vertices.size();
    for (int j = 0; j < mesh->faces.size(); ++j) {
        const auto f = mesh->faces[j];
        if (f.size() < 3)
            throw std::invalid_argument("face " + std::to_string(j) + " has fewer than three indices");
        // Only the first three indices of each face are tested, the same corners
        // requireValidCorners scans.
        for (int k = 0; k < 3; ++k)
            if (f[k] < 0 || f[k] >= n)
                throw std::invalid_argument("face " + std::to_string(j) + " indexes outside the vertex list");
    }
}

bool requireWholeFaces(const TVK_SCENE::Mesh &mesh)
{
    // The size test is cheap; on a mismatch the full check runs only to throw its described
    // exception.
    if (uint32_t(mesh.vertices.size()) != mesh.vertexCount || uint32_t(mesh.faces.size()) != mesh.faceCount)
        requireConsistentMesh(&mesh);
    bool anyLong = false;
    if (!mesh.faces.allTriangles()) {
        const QMap<int, int> odd = mesh.faces.oddFaces();
        // oddFaces maps face index to size for the non-triangles: {7: 2} sends it to the full
        // check, which throws, while {7: 4} only sets anyLong.
        for (int size : odd) {
            if (size < 3)
                requireConsistentMesh(&mesh); // throws with the first fault's description
            anyLong = anyLong || size > 3;
        }
    }
    return anyLong;
}

void requireValidCorners(const TVK_SCENE::Mesh &mesh, bool *longFaces)
{
    const bool anyLong = requireWholeFaces(mesh);
    const size_t faceCount = size_t(mesh.faces.size());
    const unsigned n = unsigned(mesh.vertices.size());
    // Corners are flat, three ints per face, so faces [begin, end) of a chunk cover corners 3 *
    // begin up to 3 * end.
    const int *corners = mesh.faces.triangleData();
    const int chunks = geom::Parallel::chunkCount(faceCount);
    // There is one flag per chunk, so chunks on different threads never write the same byte; each
    // chunk stops at its first bad corner.
    std::vector<unsigned char> bad(size_t(chunks), 0);
    geom::Parallel::forChunks(faceCount, chunks, [&](int c, size_t begin, size_t end) {
        for (size_t k = 3 * begin; k < 3 * end; ++k) {
            // The unsigned cast folds a negative index into a huge value, so one compare catches
            // both ends: -1 becomes 4294967295, which is never below n.
            if (unsigned(corners[k]) >= n) {
                bad[size_t(c)] = 1;
                return;
            }
        }
    });
    // Any flagged chunk reruns the full check, which throws with the first face at fault.
    for (int c = 0; c < chunks; ++c)
        if (bad[size_t(c)])
            requireConsistentMesh(&mesh); // throws with the first fault's description
    if (longFaces)
        *longFaces = anyLong;
}

void truncateLongFaces(TVK_SCENE::Mesh &mesh)
{
    mesh.faces.truncateLongFaces();
}

bool hasVertexNormals(const TVK_SCENE::Mesh &mesh)
{
    // Both counts can match at once, e.g. 8 vertices, 8 faces and 8 normals; that record reads as
    // per-vertex, so hasOnlyFaceNormals rejects it.
    return mesh.normalCount == mesh.vertexCount && uint32_t(mesh.normals.size()) >= mesh.vertexCount;
}

bool hasOnlyFaceNormals(const TVK_SCENE::Mesh &mesh)
{
    return !hasVertexNormals(mesh) && mesh.normalCount == mesh.faceCount &&
           uint32_t(mesh.normals.size()) >= mesh.faceCount;
}

std::vector<int> liveVertexIndices(const VcgMesh &m)
{
    std::vector<int> kept;
    kept.reserve(size_t(m.vn));
    for (size_t i = 0; i < m.vert.size(); ++i)
        if (!m.vert[i].deleted)
            kept.push_back(int(i));
    return kept;
}

namespace {
void remapList(QVector<QVector3D> &list, uint32_t &count, const std::vector<int> &kept, int oldVertexCount)
{
    if (list.isEmpty() && count == 0)
        return;
    if (list.size() != oldVertexCount || count != uint32_t(oldVertexCount)) {
        list.clear();
        list.squeeze();
        count = 0;
        return;
    }
    // Entry k takes the old entry kept[k]: with kept {0, 2, 3} and four old vertices, out becomes
    // {src[0], src[2], src[3]} and the count becomes 3.
    QVector<QVector3D> out(static_cast<int>(kept.size()));
    QVector3D *dst = out.data();
    const QVector3D *src = list.constData();
    geom::Parallel::forChunks(kept.size(), geom::Parallel::chunkCount(kept.size()),
                              [&](int, size_t begin, size_t end) {
                                  for (size_t k = begin; k < end; ++k)
                                      dst[k] = src[kept[k]];
                              });
    list = std::move(out);
    count = uint32_t(list.size());
}
} // namespace

void remapPerVertexLists(TVK_SCENE::Mesh &mesh, const std::vector<int> &kept, int oldVertexCount)
{
    remapList(mesh.uvs, mesh.uvCount, kept, oldVertexCount);
    remapList(mesh.tangents, mesh.tangentCount, kept, oldVertexCount);
    remapList(mesh.bitangents, mesh.bitangentCount, kept, oldVertexCount);
}

void log(const QString &text)
{
    qDebug().noquote() << text;
}

void rewind(TVK_SCENE::Mesh *mesh, const std::function<void(VcgMesh &)> &turn)
{
    requireConsistentMesh(mesh);
    // This is decided from the record before conversion, while its normal counts are still those
    // it came with.
    const bool faceNormalsOnly = hasOnlyFaceNormals(*mesh);
    VcgMesh m;
    toVcgMesh(*mesh, m);
    m.enableFaceNormals();
    // A mesh that brought only face normals keeps those instead of getting zeros
    // from absent vertex ones.
    if (!faceNormalsOnly)
        geom::UpdateNormal::PerFaceFromVertex(m);
    geom::UpdateNormal::NormalizePerFace(m);
    // The corners are taken before turn runs, so NegateNormalsOfFlippedFaces can compare old and
    // new winding face by face.
    const auto corners = geom::Orientation::FaceCorners(m);
    turn(m);
    // Face normals turn with their faces, so the smoothed vertex normals come out
    // on the new front; the alignment only catches incoming normals that
    // disagreed with the old winding, or were missing.
    geom::Orientation::NegateNormalsOfFlippedFaces(m, corners);
    geom::UpdateNormal::PerVertexFromCurrentFaceNormal(m);
    geom::UpdateNormal::NormalizePerVertex(m);
    geom::Orientation::AlignVertexNormalsToWinding(m);
    m.disableFaceNormals();
    fromVcgMesh(m, *mesh);
}

} // namespace WorkerSupport
