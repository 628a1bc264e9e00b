#pragma once
// Measures and geometry operations on a single mesh record (logged as
// TVK_SCENE::MeshManager): volume, face density, quality level, the tetrahedra
// measure used to compare nodes, reset, geometry replacement, normals, centring
// and the Eigen matrix forms used by the matrix-based operations.

#include "scene/SceneRecords.h"

#include <Eigen/Core>

#include <vector>

namespace TVK_SCENE {
namespace MeshManager {

// Vertex matrix: one row per vertex, columns x, y, z. Face matrix: one row per
// face, its first three vertex indices.
using VertexMatrix = Eigen::MatrixXd;
using FaceMatrix = Eigen::MatrixXi;

// Absolute enclosed volume, cached in mesh.volume (values below 1e-7 are stored
// as 0). Computed when not cached or when `force`; a non-finite result is stored
// as 0 so it stays cached.
float volume(Mesh &mesh, bool force = false);
// faceCount / volume, capped at the largest float.
float faceDensity(Mesh &mesh);
// 1..5 by face density in five equal bands of the scene's density range.
int qualityLevel(Mesh &mesh);
// |sum of signed tetrahedra volumes against the origin|; nothing cached.
double computeMeshMeasure(const Mesh &mesh);
// Every field reset to a default record. Always true.
bool clear(Mesh &mesh);
// Vertices and faces replaced, counts set; the rest kept. Always true.
bool setGeometry(Mesh &mesh, const QVector<QVector3D> &vertices, const FaceList &faces);
void setFromEigen(Mesh &mesh, const VertexMatrix &V, const FaceMatrix &F);
void toEigen(const Mesh &mesh, VertexMatrix &V, FaceMatrix &F);
// Angle-weighted per-vertex normals; degenerate faces contribute nothing.
void generateNormals(Mesh &mesh);
// The same from the faces' first three indices as a flat list (three per face,
// in face order), for callers that have them at hand.
void generateNormals(Mesh &mesh, const int *corners, size_t faceCount);
// Moves the box centre to the origin; returns the matrix that moves it back.
QMatrix4x4 centerToOrigin(Mesh &mesh);

VertexMatrix toVertexMatrix(const QVector<QVector3D> &vertices);
// Faces with fewer than three indices give a row of zeros.
FaceMatrix toFaceMatrix(const FaceList &faces);
QVector<QVector3D> fromVertexMatrix(const VertexMatrix &V);
FaceList fromFaceMatrix(const FaceMatrix &F);

} // namespace MeshManager

using MeshManager::centerToOrigin;
using MeshManager::computeMeshMeasure;
using MeshManager::faceDensity;
using MeshManager::fromFaceMatrix;
using MeshManager::fromVertexMatrix;
using MeshManager::generateNormals;
using MeshManager::qualityLevel;
using MeshManager::setFromEigen;
using MeshManager::setGeometry;
using MeshManager::toEigen;
using MeshManager::toFaceMatrix;
using MeshManager::toVertexMatrix;
using MeshManager::volume;

} // namespace TVK_SCENE
