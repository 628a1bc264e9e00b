/*
 * Makes room for the lists of a shape's large meshes on background threads, so a record's reader
 * can fill them without allocating. It can also copy early arrays from the shared file into that
 * room. The constructor starts m_worker, and copyEarly starts m_earlyWorker, which waits for
 * m_worker first. early() and take() join these threads before answering, and the destructor joins
 * both.
 */
#include "io/TransferInternals.h"

#include <functional>
#include <new>
#include <system_error>

namespace SceneTransfer {

using namespace detail;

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
                    // A failed allocation skips only that mesh; its vertex lists may already be
                    // sized while its faces are not.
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
            // Set only after the faces are sized, so a mesh whose face allocation failed is never
            // handed out.
            m_ready[i] = true;
        });
    };
    // The point arrays on one thread, the face corners on another; without
    // threads to be had, no room is made (the records are made at the end).
    try {
        // If no thread can be started, m_ready stays false everywhere and take() returns null for
        // every mesh.
        m_worker = std::thread([arrays, faces] {
            std::thread side;
            try {
                side = std::thread(arrays);
            } catch (const std::system_error &) {
                // Without a second thread, the point arrays are made first on the worker, then the
                // faces.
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
    // A copy still running or not yet joined makes a second call do nothing.
    if (m_earlyWorker.joinable())
        return;
    // The thread reads `data` later, so it must stay valid until early(), take() or the destructor
    // has joined it.
    const auto copy = [this, data, size, arrays] {
        wait();
        for (const EarlyArray &e : arrays) {
            if (e.mesh >= m_meshes.size() || !m_ready[e.mesh] || e.kind > 1)
                continue;
            QVector<QVector3D> &into = e.kind == 0 ? m_meshes[e.mesh].vertices : m_meshes[e.mesh].normals;
            const uint64_t bytes = uint64_t(e.count) * sizeof(QVector3D);
            // An entry is used only when its list has exactly `count` values and its bytes lie
            // within `size`: offset 60000 and 4000 values need a size of at least 108000.
            if (uint32_t(into.size()) != e.count || e.count == 0 || e.offset > size || bytes > size - e.offset)
                continue;
            fillFrom(into, data + e.offset, e.count);
            // Bit 0 marks the vertices as copied and bit 1 the normals.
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
    // Null means that kind was not copied here, so the caller must fill it itself.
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
    // The pointer stays valid only as long as this Prepared lives.
    return mesh < m_meshes.size() && m_ready[mesh] ? &m_meshes[mesh] : nullptr;
}

} // namespace SceneTransfer
