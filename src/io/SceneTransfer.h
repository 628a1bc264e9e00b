#pragma once
// The part of a scene that a model reader fills (node tree, meshes, materials,
// texture paths, counters), written as one compact binary record and read back
// into another scene. It carries a load from the reading process back to the
// program: geometry travels as raw arrays, strings as raw UTF-16, matrices and
// boxes as their bytes, links as indices. Both ends are built from the same sources
// in the same build (the reading process is a fork of the program or the reader
// program built beside it), so raw record layouts match.
//
// Reading it back rebuilds exactly the records the reader left: same ids, names,
// matrices, geometry, materials, texture paths, counters, node-mesh links in the
// same order, and pointers that point into the target scene.

#include <QByteArray>
#include <QString>
#include <QVector3D>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace TVK_SCENE {
class Scene;
}

namespace SceneTransfer {

// A mesh's large arrays as the reader itself holds them, written straight from
// there: the reading child sends them without first copying them into the
// mesh record. The reader's memory must live until the record is written.
struct MeshSource
{
    const void *vertices = nullptr; // vertexCount packed (x, y, z) floats, or null: the record's own
    const void *normals = nullptr;  // normalCount packed (x, y, z) floats, or null: the record's own
    // Faces flat: three indices per face into `out`, for faces [begin, end).
    // Empty: the record's own face list.
    std::function<void(size_t begin, size_t end, int32_t *out)> faces;
};

// A mesh's points (or normals) that the reading child wrote into the shared
// file while the reader was still at work (the reader's last step reorders
// faces only), so that the program copies them meanwhile. A record names such
// an array instead of holding it, and only where the array it was made from is
// still the mesh's final one.
struct EarlyArray
{
    uint32_t mesh = 0;
    uint32_t kind = 0;          // 0 points, 1 normals
    uint32_t count = 0;         // of (x, y, z) floats
    uint64_t offset = 0;        // in the shared file
    const void *from = nullptr; // the writing side only: the reader's array
};
using EarlyArrays = std::vector<EarlyArray>;

// What the loader object itself keeps after a load, beside the scene.
struct LoaderState
{
    bool ok = false;
    QString error;
    double unitScale = 1.0;
    float hierarchyStep = 0.f;
    // The writing side only, one entry per mesh of the scene's list (or none);
    // not part of the record.
    std::vector<MeshSource> sources;
    // The writing side only: the arrays already in the shared file.
    EarlyArrays early;
    // What the reader no longer needs but must not spend its time on freeing
    // before its records are sent; a forked reader never frees it.
    std::shared_ptr<void> leftovers;
};

// The sizes of the meshes a reader is about to convert, known as soon as the
// file is parsed: the receiving side makes room for them meanwhile. Face counts
// are upper bounds (faces that are not triangles are dropped later).
struct MeshShape
{
    uint32_t vertices = 0;
    uint32_t normals = 0;
    uint32_t faces = 0;
};
using Shape = std::vector<MeshShape>;

// Whether a shape is large enough for making room in advance to pay.
bool worthPreparing(const Shape &shape);
// The arrays of the large meshes of `shape` worth writing early, from the
// reader's own arrays (`arrays`, one entry per mesh: points and normals).
EarlyArrays planEarly(const Shape &shape, const std::vector<MeshSource> &arrays);
// Writes `arrays` into the regular file `fd` from its start, setting their
// offsets; `end` receives where the written part ends (page-aligned, so that a
// record can follow there). False when the file could not take them.
bool writeEarly(int fd, EarlyArrays &arrays, uint64_t &end);
QByteArray encodeEarly(const EarlyArrays &arrays);
bool decodeEarly(const char *data, size_t size, EarlyArrays &arrays);
QByteArray encodeShape(const Shape &shape);
bool decodeShape(const char *data, size_t size, Shape &shape);

// Room made in advance for a record of a given shape: the vertex and normal
// arrays and the face corners of the large meshes, allocated on other threads
// while the reader still converts and writes. `read` fills them in place.
class Prepared
{
public:
    explicit Prepared(const Shape &shape);
    ~Prepared(); // waits for the allocating threads
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;

    struct Mesh
    {
        QVector<QVector3D> vertices;
        QVector<QVector3D> normals;
        QVector<int> faces; // three corners a face, values still to come
    };
    // Waits for the allocation; null for a mesh without room made (small, or
    // the allocation failed).
    Mesh *take(size_t mesh);
    // Copies the early arrays from `data` (the shared file's first `size`
    // bytes, which must stay mapped until this object ends or take() is
    // called) into the room on other threads.
    void copyEarly(const char *data, size_t size, const EarlyArrays &arrays);
    // An early array copied into the room (waiting for the copy), or null.
    QVector<QVector3D> *early(size_t mesh, uint32_t kind);

private:
    void wait();
    void waitEarly();

    Shape m_shape;
    std::vector<Mesh> m_meshes;
    std::vector<bool> m_ready;
    std::vector<uint8_t> m_early; // per mesh: bit 0 points copied, bit 1 normals
    std::thread m_worker;
    std::thread m_earlyWorker;
};

// Writes the reader-filled part of `scene` and `state` to the file descriptor
// `fd`; a mesh with a source in `state.sources` is written from there. A
// regular file is written from its start and keeps what lies past the record
// (room for the next one); `length` receives the record's length. False when a
// write failed. A regular file may take the record at `base` instead (past
// early arrays); a mesh whose source array is still the one in `state.early`
// names it instead of holding it.
bool write(int fd, const TVK_SCENE::Scene &scene, const LoaderState &state, uint64_t *length = nullptr,
           uint64_t base = 0);

// Reads a record written by `write` from `data` into `scene` (replacing the
// reader-filled part) and `state`. False, with `scene` untouched, when the record
// is cut short or inconsistent.
// Arrays for which `prepared` made room are filled there. Arrays the record
// names as written early are taken from `prepared` when copied there, else
// from `early` (the shared file's first `earlySize` bytes).
bool read(const char *data, size_t size, TVK_SCENE::Scene &scene, LoaderState &state,
          Prepared *prepared = nullptr, const char *early = nullptr, size_t earlySize = 0);

// When the code that writes and reads these records was built: a reader program
// of another build may lay them out differently.
const char *buildStamp();

} // namespace SceneTransfer
