/*
 * Decodes the binary scene record into an Incoming structure in a fixed order: header, then
 * meshes, then nodes. Each reader returns false as soon as a count, index or length does not fit.
 * readHeader fills the loader state, counters, texture paths and materials. readMeshes reads each
 * mesh; its faces, points and normals may reuse room prepared in advance or arrays held in a
 * separate early block named by offset. readNodes reads the pre-order node tree last, checks the
 * closing magic value and the end of input, and only then checks the mesh-to-node links against
 * the node count.
 */
#include "io/TransferInternals.h"

namespace SceneTransfer {
namespace detail {

namespace {

// A mesh's points or normals: in the record, or named there as written early.
bool readPoints(Reader &r, QVector<QVector3D> &target, QVector<QVector3D> *roomArray, Prepared *prepared,
                uint32_t mesh, uint32_t kind, const char *early, size_t earlySize)
{
    // n is either the number of inline points or kEarlyMark, in which case an offset into the
    // early block and a count follow.
    const uint32_t n = r.u32();
    if (n != kEarlyMark) {
        // Prepared room is reused only when its size equals n and n is nonzero; otherwise arrayOf
        // allocates, and the reader's state decides the result.
        if (!roomArray || uint32_t(roomArray->size()) != n || n == 0) {
            target = r.template arrayOf<QVector3D>(n);
            return r.ok();
        }
        const char *raw = r.template view<QVector3D>(n);
        // A null view means the record lacks the bytes for n points.
        if (!raw)
            return false;
        // Moving the prepared array in keeps its storage; fillFrom only overwrites the values.
        target = std::move(*roomArray);
        fillFrom(target, raw, n);
        return true;
    }
    const uint64_t offset = r.pod<uint64_t>();
    const uint32_t count = r.u32();
    // The cap keeps count * sizeof(QVector3D) within int range for QVector; with the usual 12-byte
    // vector it is 2147483647 / 12 = 178956970.
    if (!r.ok() || count > uint32_t(std::numeric_limits<int>::max()) / sizeof(QVector3D))
        return false;
    // A copy already taken from the early block for this mesh and kind (0 vertices, 1 normals) is
    // used whole when its length agrees; otherwise the block is read below.
    if (QVector<QVector3D> *copied = prepared ? prepared->early(mesh, kind) : nullptr) {
        if (uint32_t(copied->size()) == count) {
            target = std::move(*copied);
            return true;
        }
    }
    const uint64_t bytes = uint64_t(count) * sizeof(QVector3D);
    // Checking offset first and then comparing bytes with earlySize - offset means offset + bytes
    // is never computed and cannot wrap; with earlySize 100, offset 90 and count 1, 12 bytes
    // exceed the 10 left.
    if (!early || offset > earlySize || bytes > earlySize - offset)
        return false;
    if (roomArray && uint32_t(roomArray->size()) == count && count > 0) {
        target = std::move(*roomArray);
    } else {
        target.clear();
        target.resize(int(count));
    }
    fillFrom(target, early + offset, count);
    return true;
}

// Faces arrive as a count, an all-triangles flag and padding to 4 bytes, followed either by 3n
// indices or by n face sizes and then the indices of all faces.
bool readFaces(Reader &r, FaceList &faces, QVector<int> *prepared)
{
    const uint32_t n = r.u32();
    const bool triangles = r.u8() != 0;
    r.align(sizeof(int32_t));
    // Keeping n at or below INT_MAX / 3 keeps 3 * n within int for the resize below.
    if (!r.ok() || n > uint32_t(std::numeric_limits<int>::max() / 3))
        return false;
    const int32_t *sizes = nullptr;
    size_t total = size_t(n) * 3;
    if (!triangles) {
        sizes = reinterpret_cast<const int32_t *>(r.view<int32_t>(n));
        if (!sizes)
            return false;
        total = 0;
        for (uint32_t i = 0; i < n; ++i) {
            int32_t size = 0;
            // memcpy reads each size without depending on the record pointer's alignment for
            // int32_t.
            std::memcpy(&size, sizes + i, sizeof(size));
            if (size < 0)
                return false;
            // Sizes 3 and 4, for example, give a total of 7 indices, all of which must be present
            // before any face is built.
            total += size_t(size);
        }
    }
    const char *raw = r.view<int32_t>(total);
    if (!raw)
        return false;
    if (!sizes) {
        // Room made in advance is used when it fits: only the values are new.
        QVector<int> corners;
        if (prepared && uint32_t(prepared->size()) >= 3 * n)
            corners = std::move(*prepared);
        // A larger prepared vector is trimmed to exactly 3n here, so its extra room never shows as
        // faces.
        corners.resize(int(3 * n));
        fillFrom(corners, raw, size_t(3) * n);
        faces.setTriangles(std::move(corners));
        return true;
    }
    faces.clear();
    faces.reserve(int(n));
    const char *p = raw;
    QVector<int> face;
    // p walks through the index bytes in face order, and face is refilled for each face.
    for (uint32_t i = 0; i < n; ++i) {
        int32_t size = 3;
        std::memcpy(&size, sizes + i, sizeof(size));
        face.resize(size);
        std::memcpy(face.data(), p, size_t(size) * sizeof(int32_t));
        p += size_t(size) * sizeof(int32_t);
        faces.append(face);
    }
    return true;
}

// Must mirror writeMaterial field for field: six colours, two flags, two strings, five floats and
// ten texture indices.
void readMaterial(Reader &r, Material &m)
{
    m.id = r.u32();
    m.type = r.pod<int32_t>();
    m.name = r.string();
    for (QVector3D *c : {&m.diffuseColor, &m.specularColor, &m.ambientColor, &m.emissiveColor, &m.transparentColor,
                         &m.reflectiveColor})
        *c = r.pod<QVector3D>();
    m.wireframe = r.u8() != 0;
    m.twosided = r.u8() != 0;
    m.shadingModel = r.string();
    m.blendFunc = r.string();
    for (float *v : {&m.opacity, &m.shininess, &m.shininessStrength, &m.reflective, &m.refracti})
        *v = r.pod<float>();
    for (int32_t *v : {&m.diffuseTexture, &m.ambientTexture, &m.specularTexture, &m.emissiveTexture,
                       &m.normalsTexture, &m.opacityTexture, &m.reflectionTexture, &m.heightTexture,
                       &m.displacementTexture, &m.shininessTexture})
        *v = r.pod<int32_t>();
}

bool readNodeFields(Reader &r, NodeRecord &rec, int meshCount)
{
    Node &n = rec.fields;
    rec.childCount = r.u32();
    n.id = r.u32();
    n.name = r.string();
    n.transformation = r.pod<QMatrix4x4>();
    n.parentId = r.u32();
    // Pointers are carried only as kind bytes (none, own, foreign) kept in the record rather than
    // in the Node.
    rec.parentKind = r.u8();
    n.level = r.u32();
    rec.sceneKind = r.u8();
    n.checked = r.u8() != 0;
    n.expanded = r.u8() != 0;
    n.highlighted = r.u8() != 0;
    n.vertexCount = r.pod<int32_t>();
    n.faceCount = r.pod<int32_t>();
    n.normalCount = r.pod<int32_t>();
    n.volumeSum = r.pod<float>();
    n.worldValid = r.u8() != 0;
    n.worldTransformation = r.pod<QMatrix4x4>();
    n.boxValid = r.u8() != 0;
    n.box = r.pod<TVK_SCENE::BoundingBox>();
    n.thumbnailUrl = r.string();
    if (!readLinks(r, rec.meshes))
        return false;
    for (int32_t index : rec.meshes) {
        // Each link may be -1 or a valid mesh index; with meshCount 2, the values -1, 0 and 1 pass
        // and 2 fails.
        if (index < -1 || index >= meshCount)
            return false;
    }
    return r.ok();
}

bool readMesh(Reader &r, uint32_t i, Incoming &in, Prepared *prepared, const char *early, size_t earlySize)
{
    Mesh &m = in.meshes[int(i)];
    m.id = r.u32();
    m.name = r.string();
    m.materialId = r.u32();
    m.faceCount = r.u32();
    // Early copies are consulted only when take returns room for this mesh, because prepared is
    // otherwise passed on as null.
    Prepared::Mesh *room = prepared ? prepared->take(i) : nullptr;
    if (!readFaces(r, m.faces, room ? &room->faces : nullptr))
        return false;
    m.vertexCount = r.u32();
    if (!readPoints(r, m.vertices, room ? &room->vertices : nullptr, room ? prepared : nullptr, i, 0, early,
                    earlySize))
        return false;
    m.normalCount = r.u32();
    if (!readPoints(r, m.normals, room ? &room->normals : nullptr, room ? prepared : nullptr, i, 1, early,
                    earlySize))
        return false;
    m.tangentCount = r.u32();
    // Tangents, bitangents and uvs are always inline, with no early or prepared path.
    m.tangents = r.array<QVector3D>();
    m.bitangentCount = r.u32();
    m.bitangents = r.array<QVector3D>();
    m.uvCount = r.u32();
    m.uvs = r.array<QVector3D>();
    in.meshSceneKind[i] = r.u8();
    m.marked = r.u8() != 0;
    m.combined = r.u8() != 0;
    m.volume = r.pod<float>();
    m.thumbnailUrl = r.string();
    // The mesh's node links cannot be range-checked yet because the node count is unknown;
    // readNodes checks them.
    return readLinks(r, in.meshNodes[i]);
}

} // namespace

// The leading magic value that writeHeader writes is not read here, so the caller consumes it
// before this call.
bool readHeader(Reader &r, size_t size, Incoming &in)
{
    LoaderState &s = in.state;
    s.ok = r.u8() != 0;
    s.error = r.string();
    s.unitScale = r.pod<double>();
    s.hierarchyStep = r.pod<float>();

    // Receives the ten counters in writeHeader's order.
    for (uint32_t &v : in.counters)
        v = r.u32();

    const uint32_t pathCount = r.u32();
    // Counts above the record size are rejected before they size any storage.
    if (!r.ok() || pathCount > size)
        return false;
    in.paths.reserve(int(pathCount));
    for (uint32_t i = 0; i < pathCount && r.ok(); ++i)
        in.paths.append(r.string());

    const uint32_t materialCount = r.u32();
    if (!r.ok() || materialCount > size)
        return false;
    in.materials.resize(int(materialCount));
    for (Material &m : in.materials)
        readMaterial(r, m);
    return true;
}

bool readMeshes(Reader &r, size_t size, Incoming &in, Prepared *prepared, const char *early, size_t earlySize)
{
    const uint32_t meshCount = r.u32();
    if (!r.ok() || meshCount > size)
        return false;
    in.meshes.resize(int(meshCount));
    // meshNodes and meshSceneKind are sized together with meshes so that readMesh can index them
    // by i.
    in.meshNodes.resize(meshCount);
    in.meshSceneKind.resize(meshCount);
    for (uint32_t i = 0; i < meshCount && r.ok(); ++i) {
        if (!readMesh(r, i, in, prepared, early, earlySize))
            return false;
    }
    return true;
}

bool readNodes(Reader &r, size_t size, Incoming &in)
{
    // Must run after readMeshes, whose result bounds the nodes' mesh links.
    const uint32_t meshCount = uint32_t(in.meshes.size());
    const uint32_t nodeCount = r.u32();
    if (!r.ok() || nodeCount == 0 || nodeCount > size)
        return false;
    std::vector<NodeRecord> &nodes = in.nodes;
    nodes.resize(nodeCount);
    // The child counts must describe one pre-order tree of exactly these nodes.
    uint64_t open = 1;
    // open counts the nodes still expected, starting at 1 for the root; each node fills one slot
    // and opens childCount more. Child counts 2, 0, 0 take open from 1 to 2 to 1 to 0; open
    // reaching 0 before the last node means surplus nodes.
    for (uint32_t i = 0; i < nodeCount; ++i) {
        if (open == 0 || !readNodeFields(r, nodes[i], int(meshCount)))
            return false;
        open = open - 1 + nodes[i].childCount;
    }
    // A tree left unfinished, a missing trailing magic value or leftover bytes all reject the
    // record.
    if (open != 0 || r.u32() != kMagic || !r.ok() || !r.atEnd())
        return false;
    for (const std::vector<int32_t> &links : in.meshNodes)
        for (int32_t index : links)
            if (index < -1 || index >= int64_t(nodeCount))
                return false;
    return true;
}

} // namespace detail
} // namespace SceneTransfer
