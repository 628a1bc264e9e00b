/*
 * Converts geometry between the scene's Mesh records and VcgMesh. toVcgMesh appends a record's
 * vertices, triangles and normals to a VcgMesh. fromVcgMesh replaces a record's vertices, faces
 * and normals with the VcgMesh's live elements, dropping deleted ones and renumbering the rest.
 * Normals go per face or per vertex, as the counts or the face-normal flag show; tangents,
 * bitangents and UVs are carried in neither direction.
 */
#include "scene/VcgBridge.h"

#include <algorithm>

namespace {
inline geom::Point3f toPoint(const QVector3D &v)
{
    return {v.x(), v.y(), v.z()};
}
inline QVector3D toVector(const geom::Point3f &p)
{
    return {p.x, p.y, p.z};
}
} // namespace

void toVcgMesh(const TVK_SCENE::Mesh &mesh, VcgMesh &m)
{
    // Counts are clamped to the list lengths, so a count larger than its list never indexes past
    // the list.
    const int vertexCount = int(std::min<uint32_t>(mesh.vertexCount, uint32_t(mesh.vertices.size())));
    const int faceCount = int(std::min<uint32_t>(mesh.faceCount, uint32_t(mesh.faces.size())));
    // The layout follows which count the normal count equals; when the vertex and face counts are
    // also equal, both layouts are written.
    const bool perFace = mesh.faceCount == mesh.normalCount && mesh.normals.size() >= faceCount;
    const bool perVertex = mesh.vertexCount == mesh.normalCount && mesh.normals.size() >= vertexCount;

    if (perFace)
        m.enableFaceNormals();

    // Vertices are appended after any already in m, so the face indices below are offset by
    // firstVertex.
    const int firstVertex = m.addVertices(vertexCount);
    for (int i = 0; i < vertexCount; ++i) {
        VcgVertex &v = m.vert[size_t(firstVertex + i)];
        v.P = toPoint(mesh.vertices[i]);
        if (perVertex)
            v.N = toPoint(mesh.normals[i]);
    }

    int valid = 0;
    // The first pass only counts the faces that can be kept, so addFaces is called once with the
    // exact number.
    for (int j = 0; j < faceCount; ++j) {
        const auto f = mesh.faces[j];
        if (f.size() >= 3 && f[0] >= 0 && f[1] >= 0 && f[2] >= 0 && f[0] < vertexCount && f[1] < vertexCount &&
            f[2] < vertexCount)
            ++valid;
    }
    const int firstFace = m.addFaces(valid);
    int out = firstFace;
    for (int j = 0; j < faceCount; ++j) {
        const auto f = mesh.faces[j];
        if (!(f.size() >= 3 && f[0] >= 0 && f[1] >= 0 && f[2] >= 0 && f[0] < vertexCount && f[1] < vertexCount &&
              f[2] < vertexCount))
            continue;
        VcgFace &face = m.face[size_t(out)];
        // Only the first three indices of a face are used. The normal comes from source face j,
        // while out counts kept faces only: with face 1 skipped, source faces 0 and 2 fill slots
        // firstFace and firstFace+1.
        face.V = {{firstVertex + f[0], firstVertex + f[1], firstVertex + f[2]}};
        if (perFace)
            m.faceNormal[size_t(out)] = toPoint(mesh.normals[j]);
        ++out;
    }
}

void fromVcgMesh(const VcgMesh &m, TVK_SCENE::Mesh &mesh)
{
    const bool perFace = m.hasFaceNormals();

    mesh.vertices.clear();
    mesh.faces.clear();
    mesh.normals.clear();
    mesh.vertices.reserve(int(m.vert.size()));
    mesh.faces.reserve(int(m.face.size()));
    mesh.normals.reserve(int(perFace ? m.face.size() : m.vert.size()));

    // Old index -> new index of each live vertex.
    std::vector<int> newIndex(m.vert.size(), -1);
    int next = 0;
    for (size_t i = 0; i < m.vert.size(); ++i) {
        const VcgVertex &v = m.vert[i];
        if (v.deleted)
            continue;
        // For example, vertex 0 live, 1 deleted and 2 live give newIndex {0, -1, 1}, so a face on
        // vertices 0 and 2 is renumbered to 0 and 1.
        newIndex[i] = next++;
        mesh.vertices.append(toVector(v.P));
        // Vertex normals are read only when there are no face normals, which keeps one normal per
        // kept vertex.
        if (!perFace)
            mesh.normals.append(toVector(v.N));
    }

    for (size_t j = 0; j < m.face.size(); ++j) {
        const VcgFace &f = m.face[j];
        if (f.deleted)
            continue;
        int a = -1, b = -1, c = -1;
        // Negative or out-of-range indices stay -1 like deleted vertices, so the face is dropped
        // below.
        if (f.V[0] >= 0 && size_t(f.V[0]) < newIndex.size())
            a = newIndex[size_t(f.V[0])];
        if (f.V[1] >= 0 && size_t(f.V[1]) < newIndex.size())
            b = newIndex[size_t(f.V[1])];
        if (f.V[2] >= 0 && size_t(f.V[2]) < newIndex.size())
            c = newIndex[size_t(f.V[2])];
        if (a < 0 || b < 0 || c < 0)
            continue; // a live face on a deleted vertex has no place in the record
        mesh.faces.appendTriangle(a, b, c);
        if (perFace)
            mesh.normals.append(toVector(m.faceNormal[j]));
    }

    // Counts are set from the rebuilt lists, so each one matches its list.
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    mesh.normalCount = uint32_t(mesh.normals.size());
}
