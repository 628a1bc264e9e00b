#pragma once
// Shared steps of the mesh-operation workers: checking a mesh record before it is
// converted, and keeping the record's per-vertex lists in step with its vertices.

#include "geometry/VcgMesh.h"
#include "scene/SceneRecords.h"

#include <QString>

#include <functional>
#include <vector>

namespace WorkerSupport {

// Throws std::invalid_argument (with the reason) when the record cannot be
// worked on safely: null, list sizes that disagree with their counts, a face
// with fewer than three indices or an index outside the vertex list. Workers
// call it inside their guarded block, so a damaged record is logged and left
// unchanged instead of being half converted.
void requireConsistentMesh(const TVK_SCENE::Mesh *mesh);

// Throws as requireConsistentMesh does when a list disagrees with its count or a
// face has fewer than three indices; returns whether some face holds more than
// three. The corners themselves are not looked at.
bool requireWholeFaces(const TVK_SCENE::Mesh &mesh);

// Checks the record's flat face corners (the first three indices of every face)
// on all cores for large meshes, so that they can be read in place. Throws exactly
// as requireConsistentMesh does when the record cannot be worked on. *longFaces
// (when given) tells whether some face holds more than three indices (the workers
// write every face back as a triangle).
void requireValidCorners(const TVK_SCENE::Mesh &mesh, bool *longFaces = nullptr);

// Cuts every face of the record with more than three indices down to its first three.
void truncateLongFaces(TVK_SCENE::Mesh &mesh);

// True when the record carries one normal per vertex (how the bridge decides).
bool hasVertexNormals(const TVK_SCENE::Mesh &mesh);
// True when the record carries one normal per face and not one per vertex.
bool hasOnlyFaceNormals(const TVK_SCENE::Mesh &mesh);

// Indices of the live vertices of `m`, in order: entry k is the old index of
// the vertex that becomes vertex k when the mesh is written back.
std::vector<int> liveVertexIndices(const VcgMesh &m);

// After vertices were dropped or reordered (`kept` as from liveVertexIndices,
// `oldVertexCount` the count before), remaps the uvs, tangents and bitangents
// that had one entry per old vertex; a list that had any other length can no
// longer be matched to the vertices and is cleared with its count.
void remapPerVertexLists(TVK_SCENE::Mesh &mesh, const std::vector<int> &kept, int oldVertexCount);

// Rewinds faces of the mesh record in place: face normals from the incoming
// vertex normals (or the incoming face normals when the mesh brought only
// those), then `turn` changes the winding; normals of turned faces turn with
// them and the vertex normals are smoothed from the face normals and aligned to
// the new winding. Throws like requireConsistentMesh.
void rewind(TVK_SCENE::Mesh *mesh, const std::function<void(VcgMesh &)> &turn);

// Writes `text` to the debug log exactly as given (no quotes, no extra spaces).
void log(const QString &text);

} // namespace WorkerSupport
