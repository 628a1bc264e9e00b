/*
 * Writes the scene record that TransferRead decodes, field for field in the same order: header,
 * then each mesh, then each node's fields. Faces come either from a mesh's FaceList or, when that
 * is empty, from its MeshSource. Points are written inline, copied raw from the source, or named
 * as an early-block array by offset and count. Mesh-node links become indices through the callers'
 * hash maps, and parent and scene pointers become kind bytes.
 */
#include "io/TransferInternals.h"

#include <algorithm>

namespace SceneTransfer {
namespace detail {

namespace {

void writeFaces(Writer &w, const FaceList &faces)
{
    const int n = faces.size();
    w.u32(uint32_t(n));
    const bool triangles = faces.allTriangles();
    w.u8(triangles ? 1 : 0);
    w.align(sizeof(int32_t));
    // Triangle lists are written as 3n indices; otherwise all n sizes go first, then the indices.
    if (triangles) {
        // The record's corners are already the flat list.
        w.bytes(faces.triangleData(), size_t(n) * 3 * sizeof(int32_t));
        return;
    }
    std::vector<int32_t> flat;
    flat.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        flat.push_back(faces[i].size());
    w.bytes(flat.data(), flat.size() * sizeof(int32_t));
    // In slices, so a large mesh needs no second copy of its whole index list.
    const int slice = 1 << 16;
    flat.clear();
    flat.reserve(size_t(slice) * 3);
    for (int start = 0; start < n; start += slice) {
        flat.clear();
        const int end = std::min(n, start + slice);
        for (int i = start; i < end; ++i)
            for (int v : faces.at(i))
                flat.push_back(v);
        w.bytes(flat.data(), flat.size() * sizeof(int32_t));
    }
}

// Faces flat from the reader: straight into the mapped file, on all cores for
// large meshes, or in slices through the buffer.
void writeSourceFaces(Writer &w, const Mesh &m, const MeshSource *source)
{
    w.u32(m.faceCount);
    // Source faces are always written as triangles.
    w.u8(1);
    w.align(sizeof(int32_t)); // the source stores indices through an int32_t pointer
    const size_t bytes = size_t(m.faceCount) * 3 * sizeof(int32_t);
    // In the mapped case the source fills the span directly, 65536 faces per range at 12 bytes per
    // face.
    if (char *out = w.mapped() ? w.span(bytes) : nullptr) {
        int32_t *flat = reinterpret_cast<int32_t *>(out);
        forRanges(m.faceCount, size_t(1) << 16, [&](size_t begin, size_t end) {
            Writer::populate(reinterpret_cast<char *>(flat + begin * 3), (end - begin) * 12);
            source->faces(begin, end, flat + begin * 3);
        });
    } else if (!w.mapped()) {
        const size_t slice = size_t(1) << 16;
        std::vector<int32_t> flat(std::min<size_t>(slice, m.faceCount) * 3);
        for (size_t start = 0; start < m.faceCount; start += slice) {
            const size_t end = std::min<size_t>(m.faceCount, start + slice);
            source->faces(start, end, flat.data());
            w.bytes(flat.data(), (end - start) * 3 * sizeof(int32_t));
        }
    }
}

// An early array stands for the mesh's own only while it is the very array
// the mesh ends with, of the same length.
const EarlyArray *earlyOf(const EarlyArrays &early, int mesh, uint32_t kind, const void *array, uint32_t count)
{
    // The first entry for this mesh and kind decides; if it no longer matches, no other entry is
    // searched.
    for (const EarlyArray &e : early)
        if (e.mesh == uint32_t(mesh) && e.kind == kind)
            return array && e.from == array && e.count == count ? &e : nullptr;
    return nullptr;
}

// A mesh's points or normals: from the reader's array when the record's own
// is empty, and named only when that array went early.
void writePoints(Writer &w, const EarlyArrays &early, int mesh, uint32_t kind, const void *raw, uint32_t count,
                 const QVector<QVector3D> &own)
{
    // The record's own points win; the source array is written as an early reference when one
    // still matches and is copied raw otherwise.
    if (!raw || !own.isEmpty()) {
        w.array(own);
    } else if (const EarlyArray *e = earlyOf(early, mesh, kind, raw, count)) {
        w.u32(kEarlyMark);
        w.pod(e->offset);
        w.u32(e->count);
    } else {
        w.rawArray(raw, count, sizeof(QVector3D));
    }
}

// Field order must match readMaterial.
void writeMaterial(Writer &w, const Material &m)
{
    w.u32(m.id);
    w.pod(m.type);
    w.string(m.name);
    for (const QVector3D *c : {&m.diffuseColor, &m.specularColor, &m.ambientColor, &m.emissiveColor,
                               &m.transparentColor, &m.reflectiveColor})
        w.pod(*c);
    w.u8(m.wireframe);
    w.u8(m.twosided);
    w.string(m.shadingModel);
    w.string(m.blendFunc);
    for (float v : {m.opacity, m.shininess, m.shininessStrength, m.reflective, m.refracti})
        w.pod(v);
    for (int32_t v : {m.diffuseTexture, m.ambientTexture, m.specularTexture, m.emissiveTexture, m.normalsTexture,
                      m.opacityTexture, m.reflectionTexture, m.heightTexture, m.displacementTexture,
                      m.shininessTexture})
        w.pod(v);
}

} // namespace

void writeHeader(Writer &w, const Scene &scene, const LoaderState &state)
{
    // Magic value first; readHeader expects the caller to have consumed it.
    w.u32(kMagic);
    w.u8(state.ok);
    w.string(state.error);
    w.pod(state.unitScale);
    w.pod(state.hierarchyStep);

    // Ten counters, matching in.counters on the reading side.
    for (uint32_t v : {scene.nodeCount, scene.meshCount, scene.materialCount, scene.textureCount, scene.lightCount,
                       scene.cameraCount, scene.animationCount, scene.nodeIdCounter, scene.meshIdCounter,
                       scene.materialIdCounter})
        w.u32(v);

    w.u32(uint32_t(scene.texturePaths.size()));
    for (const QString &p : scene.texturePaths)
        w.string(p);

    w.u32(uint32_t(scene.materials.size()));
    for (const Material &m : scene.materials)
        writeMaterial(w, m);
}

void writeMesh(Writer &w, const Scene &scene, const LoaderState &state, int i,
               const QHash<const Node *, int> &nodeIndex)
{
    const Mesh &m = scene.meshes.at(i);
    w.u32(m.id);
    w.string(m.name);
    w.u32(m.materialId);
    w.u32(m.faceCount);
    // Sources are optional and are looked up by mesh index.
    const MeshSource *source = size_t(i) < state.sources.size() ? &state.sources[size_t(i)] : nullptr;
    if (source && source->faces && m.faces.isEmpty()) {
        writeSourceFaces(w, m, source);
    } else {
        writeFaces(w, m.faces);
    }
    w.u32(m.vertexCount);
    writePoints(w, state.early, i, 0, source ? source->vertices : nullptr, m.vertexCount, m.vertices);
    w.u32(m.normalCount);
    writePoints(w, state.early, i, 1, source ? source->normals : nullptr, m.normalCount, m.normals);
    w.u32(m.tangentCount);
    w.array(m.tangents);
    w.u32(m.bitangentCount);
    w.array(m.bitangents);
    w.u32(m.uvCount);
    w.array(m.uvs);
    // The scene pointer becomes none, own (this scene) or foreign.
    w.u8(!m.scene ? kNone : (m.scene == &scene ? kOwn : kForeign));
    w.u8(m.marked);
    w.u8(m.combined);
    w.pod(m.volume);
    w.string(m.thumbnailUrl);
    // Node pointers become indices through nodeIndex; readNodes range-checks them.
    writeLinks(w, m.nodes, nodeIndex);
}

void writeNodeFields(Writer &w, const Node &n, const Node *treeParent, const Scene &scene,
                     const QHash<const Mesh *, int> &meshIndex)
{
    // The child count comes first, because readNodes uses it to rebuild and check the pre-order
    // tree.
    w.u32(uint32_t(n.children.size()));
    w.u32(n.id);
    w.string(n.name);
    w.pod(n.transformation);
    w.u32(n.parentId);
    // The parent counts as own only when it equals the tree parent the caller passes.
    w.u8(!n.parent ? kNone : (n.parent == treeParent ? kOwn : kForeign));
    w.u32(n.level);
    w.u8(!n.scene ? kNone : (n.scene == &scene ? kOwn : kForeign));
    w.u8(n.checked);
    w.u8(n.expanded);
    w.u8(n.highlighted);
    w.pod(n.vertexCount);
    w.pod(n.faceCount);
    w.pod(n.normalCount);
    w.pod(n.volumeSum);
    w.u8(n.worldValid);
    w.pod(n.worldTransformation);
    w.u8(n.boxValid);
    w.pod(n.box);
    w.string(n.thumbnailUrl);
    writeLinks(w, n.meshes, meshIndex);
}

} // namespace detail
} // namespace SceneTransfer
