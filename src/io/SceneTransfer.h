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

#include <cstdint>
#include <memory>
#include <vector>

namespace TVK_SCENE {
class Scene;
}

namespace SceneTransfer {

// Face lists kept flat (three indices per face), one entry per mesh of the
// scene's list: the reading child leaves the assimp meshes' faces in this form,
// as making a small list per face only to flatten it again would double the work.
using FlatFaces = std::vector<std::vector<int32_t>>;

// What the loader object itself keeps after a load, beside the scene.
struct LoaderState
{
    bool ok = false;
    QString error;
    double unitScale = 1.0;
    float hierarchyStep = 0.f;
    FlatFaces flatFaces; // the writing side only; not part of the record
    // What the reader no longer needs but must not spend its time on freeing
    // before its records are sent; a forked reader never frees it.
    std::shared_ptr<void> leftovers;
};

// Writes the reader-filled part of `scene` and `state` to the file descriptor
// `fd`; a mesh whose faces are in `state.flatFaces` is written with those.
// False when a write failed.
bool write(int fd, const TVK_SCENE::Scene &scene, const LoaderState &state);

// Reads a record written by `write` from `data` into `scene` (replacing the
// reader-filled part) and `state`. False, with `scene` untouched, when the record
// is cut short or inconsistent.
bool read(const char *data, size_t size, TVK_SCENE::Scene &scene, LoaderState &state);

} // namespace SceneTransfer
