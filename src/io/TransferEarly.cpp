/*
 * Puts the point arrays of large meshes into the early part of the shared file and carries the
 * small tables that describe them and the mesh counts. planEarly picks one entry per vertex or
 * normal list of each large mesh that fits, and writeEarly gives each entry its offset and writes
 * them back to back through a mapped Writer. Because encodeEarly sends those offsets, it must run
 * after writeEarly. decodeEarly and decodeShape accept only a buffer whose length matches its
 * count exactly.
 */
#include "io/TransferInternals.h"

#include <unistd.h>

namespace SceneTransfer {

namespace detail {

// Meshes smaller than this are made at the end like any other record.
constexpr uint32_t kPrepareFrom = 1 << 12;

// Either count alone is enough: a mesh with 100 faces and 5000 vertices is large.
bool isLarge(const MeshShape &m)
{
    return m.faces >= kPrepareFrom || m.vertices >= kPrepareFrom;
}

bool fitsLists(const MeshShape &m)
{
    // Each list's byte size must stay under 2^31 - 4096; faces count three int corners each, so
    // 200,000,000 faces (2.4e9 bytes) fail while 100,000,000 pass.
    const uint64_t limit = (uint64_t(1) << 31) - 4096;
    return uint64_t(m.vertices) * sizeof(QVector3D) < limit && uint64_t(m.normals) * sizeof(QVector3D) < limit
           && uint64_t(m.faces) * 3 * sizeof(int) < limit;
}

} // namespace detail

using namespace detail;

// Only large meshes add to the sum, so many small meshes never make a shape worth preparing.
bool worthPreparing(const Shape &shape)
{
    uint64_t total = 0;
    for (const MeshShape &m : shape)
        if (isLarge(m))
            total += uint64_t(m.faces) + m.vertices;
    // 2^17 is 131072: two large meshes of 40000 faces and 30000 vertices give 140000 and qualify.
    return total >= (uint64_t(1) << 17);
}

EarlyArrays planEarly(const Shape &shape, const std::vector<MeshSource> &arrays)
{
    EarlyArrays plan;
    // Bounded by both lists, so meshes past the end of `arrays` get no entry.
    for (size_t i = 0; i < shape.size() && i < arrays.size(); ++i) {
        if (!isLarge(shape[i]) || !fitsLists(shape[i]))
            continue;
        const void *from[2] = {arrays[i].vertices, arrays[i].normals};
        const uint32_t counts[2] = {shape[i].vertices, shape[i].normals};
        for (uint32_t kind = 0; kind < 2; ++kind) {
            // A null source or a zero count drops only that kind; the mesh's other list can still
            // go early.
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
    // Offsets are running sums in plan order with no gaps: 5000 vertices then 4000 normals give
    // offsets 0 and 60000.
    for (EarlyArray &e : arrays) {
        e.offset = total;
        total += uint64_t(e.count) * sizeof(QVector3D);
    }
    Writer w(fd);
    // A file the Writer cannot map is refused, so early arrays are written only through a mapping.
    if (!w.mapped())
        return false;
    for (const EarlyArray &e : arrays)
        w.bytes(e.from, size_t(e.count) * sizeof(QVector3D));
    uint64_t written = 0;
    if (!w.finish(written) || written != total)
        return false;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to a whole page, e.g. 60000 bytes with 4096-byte pages gives 61440, so what
    // follows can start on a page.
    end = (total + page - 1) / page * page;
    return true;
}

QByteArray encodeEarly(const EarlyArrays &arrays)
{
    QByteArray out;
    // Layout: the entry count, then per entry mesh, kind and count as four bytes each and the
    // offset as eight, in native byte order.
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
    // The length must match the count exactly: two entries need 4 + 2 * 20 = 44 bytes.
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
    // The counts travel as a raw copy of the vector, which needs MeshShape to be three packed
    // uint32_t.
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

} // namespace SceneTransfer
