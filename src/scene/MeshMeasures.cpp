/*
 * Computes measures of a single mesh and converts it to and from Eigen matrices. The volume is
 * computed through a VcgMesh and cached in mesh.volume, where any value above -1 counts as valid;
 * density, faceDensity and qualityLevel all read that cache through density(), which fills it
 * first when needed. computeMeshMeasure flattens the mesh into plain vectors and caches nothing.
 * Every face conversion reads the faces as a flat list of three corners per face, with short faces
 * zeroed.
 */
#include "scene/MeshMeasures.h"

#include "geometry/Normals.h"
#include "geometry/Parallel.h"
#include "geometry/Weld.h"
#include "geometry/Volume.h"
#include "scene/Scene.h"
#include "scene/VcgBridge.h"

#include <cmath>
#include <limits>

namespace TVK_SCENE {
namespace MeshManager {

// generateNormals reinterprets the QVector3D buffers as geom::Point3f arrays, so the two types
// must have the same layout size.
static_assert(sizeof(QVector3D) == sizeof(geom::Point3f), "positions are read in place as three floats");

namespace {
constexpr float kMaxFloat = std::numeric_limits<float>::max();

float computeVolume(Mesh &mesh)
{
    VcgMesh m;
    toVcgMesh(mesh, m);
    m.enableFaceNormals();
    float v = float(std::fabs(geom::inertiaVolume(m)));
    // Zero, tiny and non-finite results are all stored as 0, which stays above -1 and so is not
    // recomputed.
    if (!std::isfinite(v) || v < 1e-7f)
        v = 0.f;
    mesh.volume = v;
    return v;
}

float density(Mesh &mesh)
{
    // The negated comparison also treats a NaN volume as invalid, not only the -1 invalidation
    // marker.
    if (!(mesh.volume > -1.f))
        computeVolume(mesh);
    // For example, 12 faces over a volume of 0.5 give 24. A zero volume with faces gives +inf,
    // which is capped below; 0 faces over a zero volume give NaN.
    const float d = float(mesh.faceCount) / mesh.volume;
    if (std::isnan(d))
        return d; // 0 / 0: no defined density
    return d > kMaxFloat ? kMaxFloat : d;
}

void flatten(const Mesh &mesh, std::vector<double> &V, std::vector<int> &F)
{
    V.resize(size_t(mesh.vertices.size()) * 3);
    for (int i = 0; i < mesh.vertices.size(); ++i) {
        V[3 * size_t(i)] = mesh.vertices[i].x();
        V[3 * size_t(i) + 1] = mesh.vertices[i].y();
        V[3 * size_t(i) + 2] = mesh.vertices[i].z();
    }
    const QVector<int> corners = mesh.faces.cornersWithShortFacesZeroed();
    F.assign(corners.constBegin(), corners.constEnd());
}
} // namespace

float volume(Mesh &mesh, bool force)
{
    if (mesh.volume > -1.f && !force)
        return mesh.volume;
    return computeVolume(mesh);
}

float faceDensity(Mesh &mesh)
{
    const float d = density(mesh);
    // Maps the undefined 0/0 case to the largest float, so a faceless, volumeless mesh counts as
    // densest.
    return std::isnan(d) ? kMaxFloat : d;
}

int qualityLevel(Mesh &mesh)
{
    float minDensity = 0.f, maxDensity = 0.f;
    if (mesh.scene) {
        minDensity = mesh.scene->minFaceDensity;
        maxDensity = mesh.scene->maxFaceDensity;
    }
    const double r = double(maxDensity) - double(minDensity);
    // Without a scene both bounds are 0, so every mesh falls in level 1.
    if (r <= 1e-12)
        return 1;
    // For example, min 0 and max 100 give w = 20, so a density of 45 lies in (40, 60] and gives
    // level 3. The bands are multiples of w counted from 0.
    const double w = r / 5.0;
    const float d = density(mesh);
    if (std::isnan(d))
        return 5; // no faces and no volume: no defined density
    if (d >= 0 && d <= w)
        return 1;
    if (d > w && d <= 2 * w)
        return 2;
    if (d > 2 * w && d <= 3 * w)
        return 3;
    if (d > 3 * w && d <= 4 * w)
        return 4;
    return 5;
}

double computeMeshMeasure(const Mesh &mesh)
{
    std::vector<double> V;
    std::vector<int> F;
    flatten(mesh, V, F);
    const double origin[3] = {0.0, 0.0, 0.0};
    // The absolute value makes the result independent of face orientation.
    return std::fabs(geom::signedTetrahedraVolume(V, F, origin));
}

bool clear(Mesh &mesh)
{
    mesh = Mesh();
    return true;
}

bool setGeometry(Mesh &mesh, const QVector<QVector3D> &vertices, const FaceList &faces)
{
    mesh.vertices = vertices;
    mesh.faces = faces;
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    return true;
}

void setFromEigen(Mesh &mesh, const VertexMatrix &V, const FaceMatrix &F)
{
    mesh.vertices = fromVertexMatrix(V);
    mesh.faces = fromFaceMatrix(F);
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
}

void toEigen(const Mesh &mesh, VertexMatrix &V, FaceMatrix &F)
{
    V = toVertexMatrix(mesh.vertices);
    F = toFaceMatrix(mesh.faces);
}

void generateNormals(Mesh &mesh)
{
    // Angle-weighted normals of the face normals, in double precision as the matrix
    // form computes them, read straight from the record's flat corners.
    const QVector<int> corners = mesh.faces.cornersWithShortFacesZeroed();
    // The count passed is the number of faces; corners holds three entries for each.
    generateNormals(mesh, corners.constData(), size_t(mesh.faces.size()));
}

void generateNormals(Mesh &mesh, const int *corners, size_t faceCount)
{
    // Default-constructed vectors are zero, so a vertex that no usable face touches keeps a zero
    // normal.
    QVector<QVector3D> normals(mesh.vertices.size());
    geom::vertexNormalsAngleWeighted(reinterpret_cast<const geom::Point3f *>(mesh.vertices.constData()),
                                     size_t(mesh.vertices.size()), corners, faceCount,
                                     reinterpret_cast<geom::Point3f *>(normals.data()));
    mesh.normals = std::move(normals);
    mesh.normalCount = uint32_t(mesh.normals.size());
}

QMatrix4x4 centerToOrigin(Mesh &mesh)
{
    // For example, a box centre of (2,0,0) shifts each vertex by -2 in x, and the returned matrix
    // translates by +2. Normals are not transformed.
    const BoundingBox b = boundingBox(mesh);
    QMatrix4x4 back;
    back.translate(b.center);
    QMatrix4x4 toOrigin;
    toOrigin.translate(-b.center);
    mesh.vertices = transformPoints(mesh.vertices, toOrigin);
    return back;
}

VertexMatrix toVertexMatrix(const QVector<QVector3D> &vertices)
{
    VertexMatrix V(vertices.size(), 3);
    for (int i = 0; i < vertices.size(); ++i) {
        V(i, 0) = vertices[i].x();
        V(i, 1) = vertices[i].y();
        V(i, 2) = vertices[i].z();
    }
    return V;
}

FaceMatrix toFaceMatrix(const FaceList &faces)
{
    const QVector<int> corners = faces.cornersWithShortFacesZeroed();
    FaceMatrix F(faces.size(), 3);
    const int *c = corners.constData();
    for (int j = 0; j < faces.size(); ++j)
        for (int k = 0; k < 3; ++k)
            F(j, k) = c[3 * j + k];
    return F;
}

QVector<QVector3D> fromVertexMatrix(const VertexMatrix &V)
{
    QVector<QVector3D> out;
    out.reserve(int(V.rows()));
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        out.append(QVector3D(float(V(i, 0)), float(V(i, 1)), float(V(i, 2))));
    return out;
}

FaceList fromFaceMatrix(const FaceMatrix &F)
{
    QVector<int> corners;
    corners.reserve(int(F.rows() * 3));
    for (Eigen::Index j = 0; j < F.rows(); ++j) {
        corners.append(F(j, 0));
        corners.append(F(j, 1));
        corners.append(F(j, 2));
    }
    return FaceList::fromTriangles(std::move(corners));
}

} // namespace MeshManager
} // namespace TVK_SCENE
