/*
 * Writes the reader-filled part of a scene as one record, and reads such a record back. write
 * sends the header, the meshes, the node links and a closing kMagic through a Writer. read first
 * requires a kMagic value at the record's start. It then parses everything into an Incoming, and
 * only after every part checks out does it touch the target scene.
 */
#include "io/SceneTransfer.h"

#include "io/TransferInternals.h"

namespace SceneTransfer {

using namespace detail;

bool write(int fd, const Scene &scene, const LoaderState &state, uint64_t *length, uint64_t base)
{
    Writer w(fd, base);
    writeHeader(w, scene, state);
    // The link tables give each node's and mesh's index and the order in which nodes are written.
    const LinkTables links = linkTables(scene);
    w.u32(uint32_t(scene.meshes.size()));
    for (int i = 0; i < scene.meshes.size(); ++i)
        writeMesh(w, scene, state, i, links.nodeIndex);
    w.u32(uint32_t(links.order.size()));
    for (const auto &item : links.order)
        writeNodeFields(w, *item.first, item.second, scene, links.meshIndex);
    w.u32(kMagic);
    uint64_t written = 0;
    const bool ok = w.finish(written);
    // The written length is optional; it is reported even when the write failed.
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
    Incoming in;
    // The checks stop at the first failing part, with `scene` still untouched.
    if (!readHeader(r, size, in) || !readMeshes(r, size, in, prepared, early, earlySize) || !readNodes(r, size, in))
        return false;
    // Everything checked: replace the reader-filled part of the scene.
    place(scene, in);
    state = in.state;
    return true;
}

const char *buildStamp()
{
    return __DATE__ " " __TIME__;
}

} // namespace SceneTransfer
