#pragma once
// What the files of a scene transfer share: the byte streams a record is written
// to and read from (TransferStreams.cpp), the writing of a record's parts
// (TransferWrite.cpp), their reading back (TransferRead.cpp) and the link tables
// between nodes and meshes (TransferLinks.cpp). SceneTransfer.cpp ties them into
// one record each way. The early arrays and shapes (TransferEarly.cpp) and the
// room made in advance (TransferPrepared.cpp) use the streams and the size rules.
// Nothing outside these files uses it.

#include "io/FaceLists.h"
#include "io/SceneTransfer.h"
#include "scene/Scene.h"

#include <QHash>

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace SceneTransfer {
namespace detail {

using TVK_SCENE::FaceList;
using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

// ---- The record's marks ----

const uint32_t kMagic = 0x4f525652; // "ORVR"
// In place of an array's length: the array lies in the shared file's early part.
const uint32_t kEarlyMark = 0xffffffffu;

// Pointers in the records become small codes: none, the record they belong to
// (the scene being read into, the node's own tree parent), or something else,
// which the receiving side cannot know and leaves empty.
enum : uint8_t { kNone = 0, kOwn = 1, kForeign = 2 };

// ---- The byte streams (TransferStreams.cpp) ----

// Writes the record from the start of its file. A regular file (the shared
// file of a reading child) is written through a mapping of it: into pages an
// earlier record left that is a plain memory copy, several times cheaper than
// writing it, so the file keeps its pages past the record for the next one.
// Large arrays are copied on all cores. Anything else is written in chunks.
class Writer
{
public:
    explicit Writer(int fd, uint64_t base = 0);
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
    void bytes(const void *data, size_t size);
    // Zero bytes up to the next multiple of `to` from the record's start. A record
    // starts at a page of its file, so an array after this lies aligned in the
    // mapping and can be filled through a typed pointer.
    void align(size_t to)
    {
        static const char zeros[16] = {};
        bytes(zeros, (to - (m_used - m_base) % to) % to);
    }
    // Room for the next `size` bytes, to be filled by the caller (who may call
    // populate() on parts of it first); null when the file is not mapped (then
    // bytes() takes them) or cannot grow.
    char *span(size_t size);
    // Makes the pages of a large range of the mapping present in one go, which
    // costs far less than a fault per page.
    static void populate(char *from, size_t size);
    bool mapped() const { return m_mapped; }
    // The record's length when all went well.
    bool finish(uint64_t &length);

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    static constexpr size_t kWindow = size_t(1) << 23; // mapped at first; the file grows sparsely

    bool map(size_t capacity);
    void unmap();
    void flush();
    void put(const void *data, size_t size);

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
    Reader(const char *data, size_t size) : m_start(data), m_p(data), m_end(data + size) {}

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
    // Skips what Writer::align() wrote.
    void align(size_t to) { view<char>((to - size_t(m_p - m_start) % to) % to); }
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
        if (size == 0 || !fits(size))
            return;
        std::memcpy(out, m_p, size);
        m_p += size;
    }

    const char *m_start;
    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

// Fills `target` from `count` raw values at `raw`, on all cores for large arrays:
// its room was made in advance, so this is a plain copy.
template <typename T> void fillFrom(QVector<T> &target, const char *raw, size_t count)
{
    char *out = reinterpret_cast<char *>(target.data());
    forRanges(count * sizeof(T), size_t(1) << 24, [&](size_t begin, size_t end) {
        std::memcpy(out + begin, raw + begin, end - begin);
    });
}

// ---- Writing a record's parts (TransferWrite.cpp) ----

// The record's mark, the result of the read, the counters, the texture paths and
// the materials.
void writeHeader(Writer &w, const Scene &scene, const LoaderState &state);
// Mesh `i` of the scene, from its source in `state` where it has one; its node
// links by their positions in `nodeIndex`.
void writeMesh(Writer &w, const Scene &scene, const LoaderState &state, int i,
               const QHash<const Node *, int> &nodeIndex);
void writeNodeFields(Writer &w, const Node &n, const Node *treeParent, const Scene &scene,
                     const QHash<const Mesh *, int> &meshIndex);

// ---- Reading them back (TransferRead.cpp) ----

// One node as read, with its links still as indices.
struct NodeRecord
{
    Node fields; // every plain field; children, meshes and pointers empty
    uint32_t childCount = 0;
    uint8_t parentKind = kNone;
    uint8_t sceneKind = kNone;
    std::vector<int32_t> meshes;
};

// What a record holds, read and checked, before it replaces anything in the
// target scene.
struct Incoming
{
    LoaderState state;
    uint32_t counters[10];
    QVector<QString> paths;
    QVector<Material> materials;
    QVector<Mesh> meshes;
    std::vector<std::vector<int32_t>> meshNodes;
    std::vector<uint8_t> meshSceneKind;
    std::vector<NodeRecord> nodes;
};

// Each false when the record is cut short or inconsistent; `size` is the
// record's, an upper bound for any count in it.
bool readHeader(Reader &r, size_t size, Incoming &in);
bool readMeshes(Reader &r, size_t size, Incoming &in, Prepared *prepared, const char *early, size_t earlySize);
bool readNodes(Reader &r, size_t size, Incoming &in);

// ---- The link tables (TransferLinks.cpp) ----

// The nodes in pre-order with their tree parents (meshes name nodes by that
// position), and the positions of nodes and meshes.
struct LinkTables
{
    std::vector<std::pair<const Node *, const Node *>> order; // node, tree parent
    QHash<const Node *, int> nodeIndex;
    QHash<const Mesh *, int> meshIndex;
};
LinkTables linkTables(const Scene &scene);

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

bool readLinks(Reader &r, std::vector<int32_t> &links);

// Moves what `in` holds into `scene`, replacing its reader-filled part, and
// resolves every link into it.
void place(Scene &scene, Incoming &in);

// ---- The size rules of room made in advance (TransferEarly.cpp) ----

bool isLarge(const MeshShape &m);
// Lists past what one allocation of a list can hold are not prepared.
bool fitsLists(const MeshShape &m);

} // namespace detail
} // namespace SceneTransfer
