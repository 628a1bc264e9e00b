#pragma once
// Mesh-level combination operations the optimiser builds on (logged as
// TVK_SCENE::MeshManager): merging one mesh into another when the two intersect
// (boolean union of closed meshes or concatenation), merging a list of meshes into
// one, and the transform that places one mesh onto another of the same shape.
// They run on the caller's thread and lock nothing.
//
// Coordinates: every mesh is taken in its own local coordinates, as stored; node
// matrices are not consulted. Callers that need world placement kept bake the
// node matrices into the meshes first (resetting transformations).

#include "scene/SceneRecords.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <QMatrix4x4>
#include <QString>
#include <QVector>

#include <map>

namespace TVK_SCENE {
namespace MeshManager {

// Per-mesh matrix caches owned by the caller, keyed by mesh id. An entry holds the
// mesh's own (local) vertex or face matrix and stays valid while the mesh is only
// changed through COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION.
using VertexCache = std::map<unsigned int, Eigen::MatrixXd>;
using FaceCache = std::map<unsigned int, Eigen::MatrixXi>;

// Merges B into A when a face of A touches a face of B. Both closed (every edge
// used equally often in both directions): boolean union unless mode 0. At least
// one open: concatenation unless mode 1 (mode 2 does both kinds). Missing cache
// entries of A and B are added first; on success A's entries are removed, A's
// geometry and counts replaced, its combined flag set and its cached volume
// invalidated (-1); normals, uvs, tangents and the thumbnail stay for the caller.
// Every false result leaves A and B unchanged (the caches may have grown). The
// debug lines name the outcome ("SKIP COMBINE", "SKIP UNION", the failed-union
// line, "error in checkin intersection.", "error in combine after checking
// intersection.").
bool COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(Mesh &A, Mesh &B, VertexCache &vertexCache,
                                                         FaceCache &faceCache, int mode);

// A's geometry becomes VA followed by VB, faces FA then FB shifted by VA's row
// count; counts updated, combined flag set, cached volume invalidated. Always true.
bool appendMesh(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                const Eigen::MatrixXi &FB, Mesh &A);

// Concatenates the meshes, in list order, into `target` (which may itself be the
// first entry; its own geometry is then read first). The target adopts the scene
// of the first mesh when it has none, takes the scene's next mesh id when its id
// is 0, is named "combined mesh <id>" when unnamed and takes the first mesh's
// material when its material id is 0. Result: vertices, faces (first three
// indices; faces with fewer or out-of-range indices are dropped) and one normal per
// vertex (the mesh's per-vertex normals where it has them, else zero), counts set,
// cached volume invalidated. Null entries are skipped. Linear in the total size.
// An empty list appends "meshes is empty to combine." and returns false.
bool combineMeshes(const QVector<Mesh *> &meshes, Mesh *target, QString &error);

// The matrix that carries B's vertices onto A's, vertex for vertex (the meshes
// must have equal vertex counts; the order pairs the points): rotation from the
// affine fit, uniform scale maxEdgeLength(A) / maxEdgeLength(B) (1 when either is
// 0 or undefined), translation from B's centroid to A's. So result * b_i ~ a_i
// also for rotated copies. Throws the FIND_3DAFFINE_TRANSFORM mismatch text for
// unequal vertex counts. Identical vertex lists give exactly the identity, as do
// meshes without vertices or with non-finite coordinates; the result never holds NaN.
QMatrix4x4 findInstanceTransform(const Mesh &A, const Mesh &B);

// Rotation that best maps the source points onto the target points (3 x N, one
// point per column) after both are centred and scaled to the same path length
// (sum of distances between consecutive columns); reflections are excluded.
// Identity for N <= 1, zero path lengths or non-finite input. Throws
// std::runtime_error("TVK_NODE::MeshManager::FIND_3DAFFINE_TRANSFORM(): input data
// mis-match") when the column counts differ or a non-empty matrix does not have
// 3 rows.
Eigen::Quaterniond FIND_3DAFFINE_TRANSFORM(Eigen::MatrixXd source, Eigen::MatrixXd target);

// Longest edge over all faces (faces with invalid indices are skipped); 0 without faces.
float maxEdgeLength(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F);

} // namespace MeshManager

using MeshManager::appendMesh;
using MeshManager::combineMeshes;
using MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION;
using MeshManager::FIND_3DAFFINE_TRANSFORM;
using MeshManager::findInstanceTransform;
using MeshManager::maxEdgeLength;

} // namespace TVK_SCENE
