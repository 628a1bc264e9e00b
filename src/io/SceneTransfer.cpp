#include "io/SceneTransfer.h"

#include "io/FaceLists.h"
#include "scene/Scene.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <system_error>
#include <cstring>
#include <type_traits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using TVK_SCENE::FaceList;
using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace SceneTransfer {

namespace {

const uint32_t kMagic = 0x4f525652; // "ORVR"
// In place of an array's length: the array lies in the shared file's early part.
const uint32_t kEarlyMark = 0xffffffffu;

// Pointers in the records become small codes: none, the record they belong to
// (the scene being read into, the node's own tree parent), or something else,
// which the receiving side cannot know and leaves empty.
enum : uint8_t { kNone = 0, kOwn = 1, kForeign = 2 };

// Writes the record from the start of its file. A regular file (the shared
// file of a reading child) is written through a mapping of it: into pages an
// earlier record left that is a plain memory copy, several times cheaper than
// writing it, so the file keeps its pages past the record for the next one.
// Large arrays are copied on all cores. Anything else is written in chunks.
class Writer
{
public:
    explicit Writer(int fd, uint64_t base = 0) : m_fd(fd), m_used(size_t(base)), m_base(size_t(base))
    {
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && map(std::max({size_t(info.st_size), kWindow, m_base + kWindow}))) {
            m_mapped = true;
        } else {
            m_ok = ::lseek(fd, off_t(base), SEEK_SET) == off_t(base) || (base == 0 && errno == ESPIPE);
            m_buffer.reserve(kChunk);
        }
    }
    ~Writer() { unmap(); }

    template <typename T> void pod(const T &value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "raw values only");
        bytes(&value, sizeof(T));
    }
    void u8(uint8_t v) { pod(v); }
    void u32(uint32_t v) { pod(v); }
    void string(const QString &s)
    {
        u32(uint32_t(s.size()));
        bytes(s.constData(), size_t(s.size()) * sizeof(QChar));
    }
    template <typename T> void array(const QVector<T> &list)
    {
        u32(uint32_t(list.size()));
        bytes(list.constData(), size_t(list.size()) * sizeof(T));
    }
    // What array() writes for a list of `count` values of `size` bytes at `data`.
    void rawArray(const void *data, uint32_t count, size_t size)
    {
        u32(count);
        bytes(data, size_t(count) * size);
    }
    void bytes(const void *data, size_t size)
    {
        if (m_mapped) {
            if (char *out = span(size)) {
                const char *in = static_cast<const char *>(data);
                forRanges(size, size_t(1) << 24, [&](size_t begin, size_t end) {
                    populate(out + begin, end - begin);
                    std::memcpy(out + begin, in + begin, end - begin);
                });
            }
            return;
        }
        if (size >= kChunk) { // large arrays go straight to the file
            flush();
            put(data, size);
            m_used += size;
            return;
        }
        if (m_buffer.size() + size > kChunk)
            flush();
        const char *p = static_cast<const char *>(data);
        m_buffer.insert(m_buffer.end(), p, p + size);
        m_used += size;
    }
    // Room for the next `size` bytes, to be filled by the caller (who may call
    // populate() on parts of it first); null when the file is not mapped (then
    // bytes() takes them) or cannot grow.
    char *span(size_t size)
    {
        if (!m_mapped || !m_ok)
            return nullptr;
        if (m_used + size > m_capacity && !map(std::max(m_capacity * 2, m_used + size))) {
            m_ok = false;
            return nullptr;
        }
        char *out = m_map + m_used;
        m_used += size;
        return out;
    }
    // Makes the pages of a large range of the mapping present in one go, which
    // costs far less than a fault per page.
    static void populate(char *from, size_t size)
    {
        if (size < (size_t(1) << 16))
            return;
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t begin = (uintptr_t(from) + page - 1) & ~(page - 1);
        const uintptr_t end = (uintptr_t(from) + size) & ~(page - 1);
        if (begin < end)
            ::madvise(reinterpret_cast<void *>(begin), end - begin, kPopulateWrite); // a hint: errors are harmless
    }
    bool mapped() const { return m_mapped; }
    // The record's length when all went well.
    bool finish(uint64_t &length)
    {
        if (!m_mapped)
            flush();
        unmap();
        length = m_used - m_base;
        return m_ok;
    }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    static constexpr size_t kWindow = size_t(1) << 23; // mapped at first; the file grows sparsely
#ifdef MADV_POPULATE_WRITE
    static constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
    static constexpr int kPopulateWrite = 23;
#endif

    bool map(size_t capacity)
    {
        unmap();
        struct stat info;
        if (::fstat(m_fd, &info) != 0)
            return false;
        if (size_t(info.st_size) < capacity && ::ftruncate(m_fd, off_t(capacity)) != 0)
            return false;
        void *p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (p == MAP_FAILED)
            return false;
        m_map = static_cast<char *>(p);
        m_capacity = capacity;
        return true;
    }
    void unmap()
    {
        if (m_map)
            ::munmap(m_map, m_capacity);
        m_map = nullptr;
    }
    void flush()
    {
        put(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    void put(const void *data, size_t size)
    {
        const char *p = static_cast<const char *>(data);
        while (m_ok && size > 0) {
            const ssize_t n = ::write(m_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                return;
            }
            p += n;
            size -= size_t(n);
        }
    }

    int m_fd;
    bool m_ok = true;
    bool m_mapped = false;
    char *m_map = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
    size_t m_base = 0;
    std::vector<char> m_buffer;
};

class Reader
{
public:
    Reader(const char *data, size_t size) : m_p(data), m_end(data + size) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_p == m_end; }

    template <typename T> T pod()
    {
        static_assert(std::is_trivially_copyable<T>::value, "raw values only");
        T value{};
        take(&value, sizeof(T));
        return value;
    }
    uint8_t u8() { return pod<uint8_t>(); }
    uint32_t u32() { return pod<uint32_t>(); }
    QString string()
    {
        const uint32_t n = u32();
        if (!fits(size_t(n) * sizeof(QChar)))
            return QString();
        QString s(int(n), Qt::Uninitialized);
        take(s.data(), size_t(n) * sizeof(QChar));
        return s;
    }
    template <typename T> QVector<T> array() { return arrayOf<T>(u32()); }
    // An array whose length was already read.
    template <typename T> QVector<T> arrayOf(uint32_t n)
    {
        if (!fits(size_t(n) * sizeof(T)) || n > uint32_t(std::numeric_limits<int>::max()))
            return QVector<T>();
        QVector<T> list;
        list.resize(int(n));
        take(list.data(), size_t(n) * sizeof(T));
        return list;
    }
    // A view of `count` raw values, or null when the record is shorter.
    template <typename T> const char *view(size_t count)
    {
        const size_t size = count * sizeof(T);
        if (count > (size_t(1) << 40) || !fits(size))
            return nullptr;
        const char *p = m_p;
        m_p += size;
        return p;
    }

private:
    bool fits(size_t size)
    {
        if (!m_ok || size_t(m_end - m_p) < size)
            m_ok = false;
        return m_ok;
    }
    void take(void *out, size_t size)
    {
        if (!fits(size))
            return;
        std::memcpy(out, m_p, size);
        m_p += size;
    }

    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

void writeFaces(Writer &w, const FaceList &faces)
{
    const int n = faces.size();
    w.u32(uint32_t(n));
    const bool triangles = faces.allTriangles();
    w.u8(triangles ? 1 : 0);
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

// Fills `target` from `count` raw values at `raw`, on all cores for large arrays:
// its room was made in advance, so this is a plain copy.
template <typename T> void fillFrom(QVector<T> &target, const char *raw, size_t count)
{
    char *out = reinterpret_cast<char *>(target.data());
    forRanges(count * sizeof(T), size_t(1) << 24, [&](size_t begin, size_t end) {
        std::memcpy(out + begin, raw + begin, end - begin);
    });
}

// A mesh's points or normals: in the record, or named there as written early.
bool readPoints(Reader &r, QVector<QVector3D> &target, QVector<QVector3D> *roomArray, Prepared *prepared,
                uint32_t mesh, uint32_t kind, const char *early, size_t earlySize)
{
    const uint32_t n = r.u32();
    if (n != kEarlyMark) {
        if (!roomArray || uint32_t(roomArray->size()) != n || n == 0) {
            target = r.template arrayOf<QVector3D>(n);
            return r.ok();
        }
        const char *raw = r.template view<QVector3D>(n);
        if (!raw)
            return false;
        target = std::move(*roomArray);
        fillFrom(target, raw, n);
        return true;
    }
    const uint64_t offset = r.pod<uint64_t>();
    const uint32_t count = r.u32();
    if (!r.ok() || count > uint32_t(std::numeric_limits<int>::max()) / sizeof(QVector3D))
        return false;
    if (QVector<QVector3D> *copied = prepared ? prepared->early(mesh, kind) : nullptr) {
        if (uint32_t(copied->size()) == count) {
            target = std::move(*copied);
            return true;
        }
    }
    const uint64_t bytes = uint64_t(count) * sizeof(QVector3D);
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

bool readFaces(Reader &r, FaceList &faces, QVector<int> *prepared)
{
    const uint32_t n = r.u32();
    const bool triangles = r.u8() != 0;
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
            std::memcpy(&size, sizes + i, sizeof(size));
            if (size < 0)
                return false;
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
        corners.resize(int(3 * n));
        fillFrom(corners, raw, size_t(3) * n);
        faces.setTriangles(std::move(corners));
        return true;
    }
    faces.clear();
    faces.reserve(int(n));
    const char *p = raw;
    QVector<int> face;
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

// Links to other records travel as their indices in the transfer (-1: a record
// that is not in it); the reader resolves them once every record is placed.
template <typename T>
void writeLinks(Writer &w, const QVector<T *> &items, const QHash<const T *, int> &index)
{
    std::vector<int32_t> links;
    links.reserve(size_t(items.size()));
    for (const T *item : items)
        links.push_back(index.value(item, -1));
    w.u32(uint32_t(links.size()));
    w.bytes(links.data(), links.size() * sizeof(int32_t));
}

bool readLinks(Reader &r, std::vector<int32_t> &links)
{
    const uint32_t count = r.u32();
    const char *raw = r.view<int32_t>(count);
    if (!raw)
        return false;
    links.resize(count);
    std::memcpy(links.data(), raw, size_t(count) * sizeof(int32_t));
    return true;
}

// One node as read, with its links still as indices.
struct NodeRecord
{
    Node fields; // every plain field; children, meshes and pointers empty
    uint32_t childCount = 0;
    uint8_t parentKind = kNone;
    uint8_t sceneKind = kNone;
    std::vector<int32_t> meshes;
};

void writeNodeFields(Writer &w, const Node &n, const Node *treeParent, const Scene &scene,
                     const QHash<const Mesh *, int> &meshIndex)
{
    w.u32(uint32_t(n.children.size()));
    w.u32(n.id);
    w.string(n.name);
    w.pod(n.transformation);
    w.u32(n.parentId);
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

bool readNodeFields(Reader &r, NodeRecord &rec, int meshCount)
{
    Node &n = rec.fields;
    rec.childCount = r.u32();
    n.id = r.u32();
    n.name = r.string();
    n.transformation = r.pod<QMatrix4x4>();
    n.parentId = r.u32();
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
        if (index < -1 || index >= meshCount)
            return false;
    }
    return r.ok();
}

// Every plain field of a node record, links excepted.
void assignFields(Node &target, const Node &source)
{
    target.id = source.id;
    target.name = source.name;
    target.transformation = source.transformation;
    target.parentId = source.parentId;
    target.level = source.level;
    target.checked = source.checked;
    target.expanded = source.expanded;
    target.highlighted = source.highlighted;
    target.vertexCount = source.vertexCount;
    target.faceCount = source.faceCount;
    target.normalCount = source.normalCount;
    target.volumeSum = source.volumeSum;
    target.worldValid = source.worldValid;
    target.worldTransformation = source.worldTransformation;
    target.boxValid = source.boxValid;
    target.box = source.box;
    target.thumbnailUrl = source.thumbnailUrl;
}

} // namespace

bool write(int fd, const Scene &scene, const LoaderState &state, uint64_t *length, uint64_t base)
{
    Writer w(fd, base);
    // An early array stands for the mesh's own only while it is the very array
    // the mesh ends with, of the same length.
    const auto earlyOf = [&state](int mesh, uint32_t kind, const void *array, uint32_t count) -> const EarlyArray * {
        for (const EarlyArray &e : state.early)
            if (e.mesh == uint32_t(mesh) && e.kind == kind)
                return array && e.from == array && e.count == count ? &e : nullptr;
        return nullptr;
    };
    // A mesh's points or normals: from the reader's array when the record's own
    // is empty, and named only when that array went early.
    const auto points = [&](int mesh, uint32_t kind, const void *raw, uint32_t count, const QVector<QVector3D> &own) {
        if (!raw || !own.isEmpty()) {
            w.array(own);
        } else if (const EarlyArray *e = earlyOf(mesh, kind, raw, count)) {
            w.u32(kEarlyMark);
            w.pod(e->offset);
            w.u32(e->count);
        } else {
            w.rawArray(raw, count, sizeof(QVector3D));
        }
    };
    w.u32(kMagic);
    w.u8(state.ok);
    w.string(state.error);
    w.pod(state.unitScale);
    w.pod(state.hierarchyStep);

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

    // Nodes in pre-order; meshes name them by that position.
    std::vector<std::pair<const Node *, const Node *>> order; // node, tree parent
    {
        std::vector<std::pair<const Node *, const Node *>> stack{{&scene.root, nullptr}};
        while (!stack.empty()) {
            const auto item = stack.back();
            stack.pop_back();
            order.push_back(item);
            const Node *n = item.first;
            for (int i = n->children.size() - 1; i >= 0; --i)
                stack.push_back({&n->children.at(i), n});
        }
    }
    QHash<const Node *, int> nodeIndex;
    nodeIndex.reserve(int(order.size()));
    for (size_t i = 0; i < order.size(); ++i)
        nodeIndex.insert(order[i].first, int(i));
    QHash<const Mesh *, int> meshIndex;
    meshIndex.reserve(scene.meshes.size());
    for (int i = 0; i < scene.meshes.size(); ++i)
        meshIndex.insert(&scene.meshes.at(i), i);

    w.u32(uint32_t(scene.meshes.size()));
    for (int i = 0; i < scene.meshes.size(); ++i) {
        const Mesh &m = scene.meshes.at(i);
        w.u32(m.id);
        w.string(m.name);
        w.u32(m.materialId);
        w.u32(m.faceCount);
        const MeshSource *source = size_t(i) < state.sources.size() ? &state.sources[size_t(i)] : nullptr;
        if (source && source->faces && m.faces.isEmpty()) {
            // Flat from the reader: straight into the mapped file, on all cores
            // for large meshes, or in slices through the buffer.
            w.u32(m.faceCount);
            w.u8(1);
            const size_t bytes = size_t(m.faceCount) * 3 * sizeof(int32_t);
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
        } else {
            writeFaces(w, m.faces);
        }
        w.u32(m.vertexCount);
        points(i, 0, source ? source->vertices : nullptr, m.vertexCount, m.vertices);
        w.u32(m.normalCount);
        points(i, 1, source ? source->normals : nullptr, m.normalCount, m.normals);
        w.u32(m.tangentCount);
        w.array(m.tangents);
        w.u32(m.bitangentCount);
        w.array(m.bitangents);
        w.u32(m.uvCount);
        w.array(m.uvs);
        w.u8(!m.scene ? kNone : (m.scene == &scene ? kOwn : kForeign));
        w.u8(m.marked);
        w.u8(m.combined);
        w.pod(m.volume);
        w.string(m.thumbnailUrl);
        writeLinks(w, m.nodes, nodeIndex);
    }

    w.u32(uint32_t(order.size()));
    for (const auto &item : order)
        writeNodeFields(w, *item.first, item.second, scene, meshIndex);
    w.u32(kMagic);
    uint64_t written = 0;
    const bool ok = w.finish(written);
    if (length)
        *length = written;
    return ok;
}

bool read(const char *data, size_t size, Scene &scene, LoaderState &state, Prepared *prepared, const char *early,
          size_t earlySize)
{
    Reader r(data, size);
    if (r.u32() != kMagic)
        return false;
    LoaderState s;
    s.ok = r.u8() != 0;
    s.error = r.string();
    s.unitScale = r.pod<double>();
    s.hierarchyStep = r.pod<float>();

    uint32_t counters[10];
    for (uint32_t &v : counters)
        v = r.u32();

    const uint32_t pathCount = r.u32();
    if (!r.ok() || pathCount > size)
        return false;
    QVector<QString> paths;
    paths.reserve(int(pathCount));
    for (uint32_t i = 0; i < pathCount && r.ok(); ++i)
        paths.append(r.string());

    const uint32_t materialCount = r.u32();
    if (!r.ok() || materialCount > size)
        return false;
    QVector<Material> materials;
    materials.resize(int(materialCount));
    for (Material &m : materials)
        readMaterial(r, m);

    const uint32_t meshCount = r.u32();
    if (!r.ok() || meshCount > size)
        return false;
    QVector<Mesh> meshes;
    meshes.resize(int(meshCount));
    std::vector<std::vector<int32_t>> meshNodes(meshCount);
    std::vector<uint8_t> meshSceneKind(meshCount);
    for (uint32_t i = 0; i < meshCount && r.ok(); ++i) {
        Mesh &m = meshes[int(i)];
        m.id = r.u32();
        m.name = r.string();
        m.materialId = r.u32();
        m.faceCount = r.u32();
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
        m.tangents = r.array<QVector3D>();
        m.bitangentCount = r.u32();
        m.bitangents = r.array<QVector3D>();
        m.uvCount = r.u32();
        m.uvs = r.array<QVector3D>();
        meshSceneKind[i] = r.u8();
        m.marked = r.u8() != 0;
        m.combined = r.u8() != 0;
        m.volume = r.pod<float>();
        m.thumbnailUrl = r.string();
        if (!readLinks(r, meshNodes[i]))
            return false;
    }

    const uint32_t nodeCount = r.u32();
    if (!r.ok() || nodeCount == 0 || nodeCount > size)
        return false;
    std::vector<NodeRecord> nodes(nodeCount);
    // The child counts must describe one pre-order tree of exactly these nodes.
    uint64_t open = 1;
    for (uint32_t i = 0; i < nodeCount; ++i) {
        if (open == 0 || !readNodeFields(r, nodes[i], int(meshCount)))
            return false;
        open = open - 1 + nodes[i].childCount;
    }
    if (open != 0 || r.u32() != kMagic || !r.ok() || !r.atEnd())
        return false;
    for (const std::vector<int32_t> &links : meshNodes)
        for (int32_t index : links)
            if (index < -1 || index >= int64_t(nodeCount))
                return false;

    // Everything checked: replace the reader-filled part of the scene.
    scene.nodeCount = counters[0];
    scene.meshCount = counters[1];
    scene.materialCount = counters[2];
    scene.textureCount = counters[3];
    scene.lightCount = counters[4];
    scene.cameraCount = counters[5];
    scene.animationCount = counters[6];
    scene.nodeIdCounter = counters[7];
    scene.meshIdCounter = counters[8];
    scene.materialIdCounter = counters[9];
    scene.texturePaths = std::move(paths);
    scene.materials = std::move(materials);
    scene.meshes = std::move(meshes);
    Mesh *meshData = scene.meshes.data();
    for (uint32_t i = 0; i < meshCount; ++i)
        meshData[i].scene = meshSceneKind[i] == kOwn ? &scene : nullptr;

    std::vector<Node *> placed(nodeCount, nullptr);
    auto fill = [&](Node &target, const NodeRecord &rec, Node *treeParent) {
        assignFields(target, rec.fields);
        target.parent = rec.parentKind == kOwn ? treeParent : nullptr;
        target.scene = rec.sceneKind == kOwn ? &scene : nullptr;
        target.meshes.clear();
        target.meshes.reserve(int(rec.meshes.size()));
        for (int32_t index : rec.meshes)
            if (index >= 0)
                target.meshes.append(meshData + index);
        target.children.clear();
        target.children.resize(int(rec.childCount));
    };
    fill(scene.root, nodes[0], nullptr);
    placed[0] = &scene.root;
    struct Open
    {
        Node *node;
        int next;
    };
    std::vector<Open> stack{{&scene.root, 0}};
    uint32_t next = 1;
    while (!stack.empty()) {
        Open &top = stack.back();
        if (top.next >= top.node->children.size()) {
            stack.pop_back();
            continue;
        }
        Node *parent = top.node;
        Node *child = parent->children.data() + top.next++;
        fill(*child, nodes[next], parent);
        placed[next] = child;
        ++next;
        if (!child->children.isEmpty())
            stack.push_back({child, 0});
    }

    for (uint32_t i = 0; i < meshCount; ++i) {
        QVector<Node *> &links = meshData[i].nodes;
        links.clear();
        links.reserve(int(meshNodes[i].size()));
        for (int32_t index : meshNodes[i])
            if (index >= 0)
                links.append(placed[size_t(index)]);
    }
    state = s;
    return true;
}

namespace {

// Meshes smaller than this are made at the end like any other record.
constexpr uint32_t kPrepareFrom = 1 << 12;

bool isLarge(const MeshShape &m)
{
    return m.faces >= kPrepareFrom || m.vertices >= kPrepareFrom;
}

// Lists past what one allocation of a list can hold are not prepared.
bool fitsLists(const MeshShape &m)
{
    const uint64_t limit = (uint64_t(1) << 31) - 4096;
    return uint64_t(m.vertices) * sizeof(QVector3D) < limit && uint64_t(m.normals) * sizeof(QVector3D) < limit
           && uint64_t(m.faces) * 3 * sizeof(int) < limit;
}

} // namespace

bool worthPreparing(const Shape &shape)
{
    uint64_t total = 0;
    for (const MeshShape &m : shape)
        if (isLarge(m))
            total += uint64_t(m.faces) + m.vertices;
    return total >= (uint64_t(1) << 17);
}

EarlyArrays planEarly(const Shape &shape, const std::vector<MeshSource> &arrays)
{
    EarlyArrays plan;
    for (size_t i = 0; i < shape.size() && i < arrays.size(); ++i) {
        if (!isLarge(shape[i]) || !fitsLists(shape[i]))
            continue;
        const void *from[2] = {arrays[i].vertices, arrays[i].normals};
        const uint32_t counts[2] = {shape[i].vertices, shape[i].normals};
        for (uint32_t kind = 0; kind < 2; ++kind) {
            if (!from[kind] || counts[kind] == 0)
                continue;
            EarlyArray e;
            e.mesh = uint32_t(i);
            e.kind = kind;
            e.count = counts[kind];
            e.from = from[kind];
            plan.push_back(e);
        }
    }
    return plan;
}

bool writeEarly(int fd, EarlyArrays &arrays, uint64_t &end)
{
    end = 0;
    if (arrays.empty())
        return true;
    uint64_t total = 0;
    for (EarlyArray &e : arrays) {
        e.offset = total;
        total += uint64_t(e.count) * sizeof(QVector3D);
    }
    Writer w(fd);
    if (!w.mapped())
        return false;
    for (const EarlyArray &e : arrays)
        w.bytes(e.from, size_t(e.count) * sizeof(QVector3D));
    uint64_t written = 0;
    if (!w.finish(written) || written != total)
        return false;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    end = (total + page - 1) / page * page;
    return true;
}

QByteArray encodeEarly(const EarlyArrays &arrays)
{
    QByteArray out;
    const uint32_t n = uint32_t(arrays.size());
    out.append(reinterpret_cast<const char *>(&n), sizeof(n));
    for (const EarlyArray &e : arrays) {
        out.append(reinterpret_cast<const char *>(&e.mesh), sizeof(e.mesh));
        out.append(reinterpret_cast<const char *>(&e.kind), sizeof(e.kind));
        out.append(reinterpret_cast<const char *>(&e.count), sizeof(e.count));
        out.append(reinterpret_cast<const char *>(&e.offset), sizeof(e.offset));
    }
    return out;
}

bool decodeEarly(const char *data, size_t size, EarlyArrays &arrays)
{
    constexpr size_t kEntry = 3 * sizeof(uint32_t) + sizeof(uint64_t);
    uint32_t n = 0;
    if (size < sizeof(n))
        return false;
    std::memcpy(&n, data, sizeof(n));
    if ((size - sizeof(n)) % kEntry != 0 || (size - sizeof(n)) / kEntry != n)
        return false;
    arrays.assign(n, EarlyArray());
    const char *p = data + sizeof(n);
    for (EarlyArray &e : arrays) {
        std::memcpy(&e.mesh, p, 4);
        std::memcpy(&e.kind, p + 4, 4);
        std::memcpy(&e.count, p + 8, 4);
        std::memcpy(&e.offset, p + 12, 8);
        p += kEntry;
    }
    return true;
}

QByteArray encodeShape(const Shape &shape)
{
    static_assert(sizeof(MeshShape) == 3 * sizeof(uint32_t), "packed counts");
    QByteArray out;
    const uint32_t n = uint32_t(shape.size());
    out.append(reinterpret_cast<const char *>(&n), sizeof(n));
    out.append(reinterpret_cast<const char *>(shape.data()), int(shape.size() * sizeof(MeshShape)));
    return out;
}

bool decodeShape(const char *data, size_t size, Shape &shape)
{
    uint32_t n = 0;
    if (size < sizeof(n))
        return false;
    std::memcpy(&n, data, sizeof(n));
    if ((size - sizeof(n)) / sizeof(MeshShape) != n || (size - sizeof(n)) % sizeof(MeshShape) != 0)
        return false;
    shape.resize(n);
    std::memcpy(shape.data(), data + sizeof(n), size_t(n) * sizeof(MeshShape));
    return true;
}

Prepared::Prepared(const Shape &shape)
    : m_shape(shape)
    , m_meshes(shape.size())
    , m_ready(shape.size(), false)
    , m_early(shape.size(), 0)
{
    // Room is made for the large meshes only; a failed allocation leaves none.
    const auto eachLarge = [this](const std::function<void(size_t, const MeshShape &)> &make) {
        for (size_t i = 0; i < m_shape.size(); ++i) {
            if (isLarge(m_shape[i]) && fitsLists(m_shape[i])) {
                try {
                    make(i, m_shape[i]);
                } catch (const std::bad_alloc &) {
                }
            }
        }
    };
    const auto arrays = [this, eachLarge] {
        eachLarge([this](size_t i, const MeshShape &m) {
            m_meshes[i].vertices.resize(int(m.vertices));
            m_meshes[i].normals.resize(int(m.normals));
        });
    };
    const auto faces = [this, eachLarge] {
        eachLarge([this](size_t i, const MeshShape &m) {
            m_meshes[i].faces.resize(int(3 * m.faces));
            m_ready[i] = true;
        });
    };
    // The point arrays on one thread, the face corners on another; without
    // threads to be had, no room is made (the records are made at the end).
    try {
        m_worker = std::thread([arrays, faces] {
            std::thread side;
            try {
                side = std::thread(arrays);
            } catch (const std::system_error &) {
                arrays();
            }
            faces();
            if (side.joinable())
                side.join();
        });
    } catch (const std::system_error &) {
    }
}

Prepared::~Prepared()
{
    waitEarly();
    wait();
}

void Prepared::waitEarly()
{
    if (m_earlyWorker.joinable())
        m_earlyWorker.join();
}

void Prepared::copyEarly(const char *data, size_t size, const EarlyArrays &arrays)
{
    if (m_earlyWorker.joinable())
        return;
    const auto copy = [this, data, size, arrays] {
        wait();
        for (const EarlyArray &e : arrays) {
            if (e.mesh >= m_meshes.size() || !m_ready[e.mesh] || e.kind > 1)
                continue;
            QVector<QVector3D> &into = e.kind == 0 ? m_meshes[e.mesh].vertices : m_meshes[e.mesh].normals;
            const uint64_t bytes = uint64_t(e.count) * sizeof(QVector3D);
            if (uint32_t(into.size()) != e.count || e.count == 0 || e.offset > size || bytes > size - e.offset)
                continue;
            fillFrom(into, data + e.offset, e.count);
            m_early[e.mesh] |= uint8_t(1u << e.kind);
        }
    };
    try {
        m_earlyWorker = std::thread(copy);
    } catch (const std::system_error &) { // then the record's reader copies them
    }
}

QVector<QVector3D> *Prepared::early(size_t mesh, uint32_t kind)
{
    waitEarly();
    if (mesh >= m_meshes.size() || kind > 1 || !(m_early[mesh] & (1u << kind)))
        return nullptr;
    return kind == 0 ? &m_meshes[mesh].vertices : &m_meshes[mesh].normals;
}

void Prepared::wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

Prepared::Mesh *Prepared::take(size_t mesh)
{
    waitEarly();
    wait();
    return mesh < m_meshes.size() && m_ready[mesh] ? &m_meshes[mesh] : nullptr;
}

const char *buildStamp()
{
    return __DATE__ " " __TIME__;
}

} // namespace SceneTransfer

