/*
 * Merges mesh records and fits transforms between them.
 * COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION turns two meshes into Eigen matrices held in
 * caller-owned caches keyed by mesh id. If the two meshes intersect, it writes either their
 * boolean union or B appended after A into A, then drops A's cache entries because A's geometry
 * has changed. combineMeshes builds one target from many meshes, shifting each mesh's face indices
 * by the vertices already gathered. FIND_3DAFFINE_TRANSFORM and findInstanceTransform estimate the
 * rotation, scale and shift that carry B's vertices onto A's.
 */
#include "scene/MeshCombination.h"

#include "geometry/Boolean.h"
#include "geometry/Concatenate.h"
#include "geometry/Intersection.h"
#include "geometry/WindingNumber.h"
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"

#include <Eigen/SVD>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TVK_SCENE {
namespace MeshManager {

namespace {

// Thrown by FIND_3DAFFINE_TRANSFORM when the two point sets differ in column count or, when they
// have columns, either one does not have exactly three rows.
const char *const kMismatch = "TVK_NODE::MeshManager::FIND_3DAFFINE_TRANSFORM(): input data mis-match";

// Replaces A's lists with the matrices and reads the counts back from the lists just written, so
// the counts always match them.
void writeGeometry(Mesh &mesh, const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    setFromEigen(mesh, V, F);
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    mesh.volume = -1.f; // the cached volume belonged to the old geometry
}

// B's geometry after A's own, written into A's lists, which grow by doubling: a
// mesh that keeps taking in others is not built anew for every merge. VA and FA
// are A's own matrices (the caches' promise); faces of another size than three
// become triangles, as the matrices have them.
void appendToOwnLists(Mesh &A, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB, const Eigen::MatrixXi &FB)
{
    // B's vertex k becomes A's vertex k + offset; with 100 vertices in A, B's face (0, 1, 2) is
    // stored as (100, 101, 102).
    const int offset = A.vertices.size();
    const int vertices = offset + int(VB.rows());
    // Reserving max(vertices, 2 * offset) with offset 100 and 10 new vertices gives room for 200,
    // so the next few small merges need no new allocation.
    if (A.vertices.capacity() < vertices)
        A.vertices.reserve(std::max(vertices, 2 * offset));
    for (Eigen::Index i = 0; i < VB.rows(); ++i)
        A.vertices.append(QVector3D(float(VB(i, 0)), float(VB(i, 1)), float(VB(i, 2))));
    // A list holding faces of another size is rebuilt from FA, so every stored face is the
    // triangle the matrices hold before B's triangles are added behind them.
    if (!A.faces.allTriangles())
        A.faces = fromFaceMatrix(FA);
    for (Eigen::Index j = 0; j < FB.rows(); ++j)
        A.faces.appendTriangle(FB(j, 0) + offset, FB(j, 1) + offset, FB(j, 2) + offset);
    A.vertexCount = uint32_t(A.vertices.size());
    A.faceCount = uint32_t(A.faces.size());
    A.volume = -1.f;
    A.combined = true;
}

// Returns the milliseconds since the previous start or lap and restarts the timer, so each log
// line times only its own step.
qint64 lap(QElapsedTimer &timer)
{
    return timer.restart();
}

} // namespace

bool COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(Mesh &A, Mesh &B, VertexCache &vertexCache,
                                                         FaceCache &faceCache, int mode)
{
    QElapsedTimer timer;
    timer.start();

    // Matrices are built only for ids not yet cached, so a mesh tested against many others is
    // converted once, as long as its entries stay in the caches.
    if (vertexCache.find(A.id) == vertexCache.end())
        vertexCache[A.id] = toVertexMatrix(A.vertices);
    if (faceCache.find(A.id) == faceCache.end())
        faceCache[A.id] = toFaceMatrix(A.faces);
    if (vertexCache.find(B.id) == vertexCache.end())
        vertexCache[B.id] = toVertexMatrix(B.vertices);
    if (faceCache.find(B.id) == faceCache.end())
        faceCache[B.id] = toFaceMatrix(B.faces);
    // References stay valid: entries are only removed below, after the last use.
    // Both meshes are taken in their own local coordinates, as stored.
    const Eigen::MatrixXd &VA = vertexCache[A.id];
    const Eigen::MatrixXi &FA = faceCache[A.id];
    const Eigen::MatrixXd &VB = vertexCache[B.id];
    const Eigen::MatrixXi &FB = faceCache[B.id];

    // Any exception from the intersection test counts as no intersection, and A is left unchanged.
    try {
        if (!geom::meshesIntersect(VA, FA, VB, FB))
            return false;
    } catch (...) {
        qDebug() << "error in checkin intersection.";
        return false;
    }

    lap(timer);
    try {
        // The union is taken only when both face sets pass the winding test; otherwise B is
        // appended. Mode 0 refuses the union and mode 1 refuses the append, each returning false
        // before A is touched; any other mode takes whichever branch applies.
        if (geom::isPiecewiseConstantWindingNumber(FA) && geom::isPiecewiseConstantWindingNumber(FB)) {
            if (mode == 0) {
                qDebug() << "SKIP COMBINE";
                return false;
            }
            Eigen::MatrixXd V;
            Eigen::MatrixXi F;
            if (!geom::meshUnion(VA, FA, VB, FB, V, F)) {
                qDebug() << "TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION - igl "
                            "boolean operation failed!";
                return false;
            }
            writeGeometry(A, V, F);
            qDebug().noquote().nospace() << "COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION() UNION_MESHES\t\t"
                                         << lap(timer);
        } else {
            if (mode == 1) {
                qDebug() << "SKIP UNION";
                return false;
            }
            // Appending in place is used only while A's list sizes still equal its cached
            // matrices' row counts; otherwise the two meshes' matrices are concatenated and
            // written over A's lists.
            if (A.vertices.size() == VA.rows() && A.faces.size() == FA.rows())
                appendToOwnLists(A, FA, VB, FB);
            else
                appendMesh(VA, FA, VB, FB, A);
            qDebug().noquote().nospace()
                << "COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION() COMBINE_MESHES\t\t" << lap(timer);
        }
    } catch (...) {
        qDebug() << "error in combine after checking intersection.";
        return false;
    }

    // Only A's entries are dropped, since only A changed; B's matrices stay cached, and A's are
    // rebuilt from its new lists on the next call.
    vertexCache.erase(A.id);
    faceCache.erase(A.id);
    A.combined = true;
    qDebug().noquote().nospace() << "COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION() DONE!\t\t" << lap(timer);
    return true;
}

// Writes the concatenation of the two meshes' matrices into A, replacing its lists and cached
// volume; returns true whenever it returns.
bool appendMesh(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                const Eigen::MatrixXi &FB, Mesh &A)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    geom::concatenate(VA, FA, VB, FB, V, F);
    writeGeometry(A, V, F);
    A.combined = true;
    return true;
}

bool combineMeshes(const QVector<Mesh *> &meshes, Mesh *target, QString &error)
{
    if (meshes.isEmpty()) {
        error.append(QStringLiteral("meshes is empty to combine."));
        return false;
    }
    if (!target) {
        error.append(QStringLiteral("target mesh is missing to combine."));
        return false;
    }

    // Sizes are summed first so that the three output lists are reserved once; null entries are
    // skipped here and in the loop below.
    int totalVertices = 0, totalFaces = 0;
    for (const Mesh *m : meshes)
        if (m) {
            totalVertices += m->vertices.size();
            totalFaces += m->faces.size();
        }
    QVector<QVector3D> vertices, normals;
    FaceList faces;
    vertices.reserve(totalVertices);
    normals.reserve(totalVertices);
    faces.reserve(totalFaces);

    for (Mesh *m : meshes) {
        if (!m)
            continue;
        // Target fields are taken from the first non-null mesh only while they are unset; an id of
        // 0 counts as unset and is replaced only once a scene is known, and the name is then built
        // from that id.
        if (!target->scene)
            target->scene = m->scene;
        if (target->id == 0 && target->scene)
            target->id = target->scene->nextMeshId();
        if (target->name.isEmpty())
            target->name = QStringLiteral("combined mesh ") + QString::number(target->id);
        if (target->materialId == 0)
            target->materialId = m->materialId;

        // Local coordinates as stored: the caller has baked the node matrices
        // (or chose to keep them, and with them the local coordinates).
        const int offset = vertices.size();
        const int nv = m->vertices.size();
        // Normals are copied only when both the count field and the list hold one per vertex;
        // otherwise zero vectors keep normal i paired with vertex i.
        const bool perVertexNormals = int(m->normalCount) == nv && m->normals.size() == nv;
        vertices.append(m->vertices);
        if (perVertexNormals)
            normals.append(m->normals);
        else
            normals.resize(normals.size() + nv); // vertices without normals get (0, 0, 0)
        // Faces with fewer than three indices, or with any of the first three indices outside the
        // mesh's own vertices, are dropped; longer faces keep their first three, so with offset 8,
        // face (0, 1, 2, 3) becomes (8, 9, 10).
        for (const auto &f : m->faces) {
            if (f.size() < 3 || f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= nv || f[1] >= nv || f[2] >= nv)
                continue;
            faces.appendTriangle(f[0] + offset, f[1] + offset, f[2] + offset);
        }
    }

    // The target's previous geometry is wholly replaced; if every entry was null, it ends up empty
    // and the call still returns true.
    target->vertices = std::move(vertices);
    target->faces = std::move(faces);
    target->normals = std::move(normals);
    target->vertexCount = uint32_t(target->vertices.size());
    target->faceCount = uint32_t(target->faces.size());
    target->normalCount = uint32_t(target->normals.size());
    target->volume = -1.f;
    return true;
}

// Source and target are 3×n point sets paired column by column; the result rotates the source onto
// the target. Fewer than two points, non-finite values or zero total length give the identity.
Eigen::Quaterniond FIND_3DAFFINE_TRANSFORM(Eigen::MatrixXd source, Eigen::MatrixXd target)
{
    if (source.cols() != target.cols()
        || (source.cols() > 0 && (source.rows() != 3 || target.rows() != 3)))
        throw std::runtime_error(kMismatch);
    const Eigen::Quaterniond identity(1.0, 0.0, 0.0, 0.0);
    const Eigen::Index n = source.cols();
    if (n <= 1 || !source.allFinite() || !target.allFinite())
        return identity;

    // dS and dT are the lengths of the polylines through the points in column order; dividing
    // target by dT / dS gives both sets the same length, so a target twice as long is halved.
    double dS = 0.0, dT = 0.0;
    for (Eigen::Index i = 0; i + 1 < n; ++i) {
        dS += (source.col(i + 1) - source.col(i)).norm();
        dT += (target.col(i + 1) - target.col(i)).norm();
    }
    if (!(dS > 0.0) || !(dT > 0.0) || !std::isfinite(dS) || !std::isfinite(dT))
        return identity;
    target /= dT / dS;

    // Centring each set on its mean removes translation, leaving C as the cross-covariance of the
    // two sets.
    source.colwise() -= source.rowwise().mean();
    target.colwise() -= target.rowwise().mean();
    const Eigen::Matrix3d C = source * target.transpose();
    // Full U and V: the matrix is square, and thin factors need a dynamic column count.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(C, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d U = svd.matrixU();
    const Eigen::Matrix3d V = svd.matrixV();
    // Singular values come sorted, so the flip goes on the weakest direction.
    const double d = (V * U.transpose()).determinant() > 0.0 ? 1.0 : -1.0;
    const Eigen::Matrix3d R = V * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * U.transpose();
    if (!R.allFinite())
        return identity;
    Eigen::Quaterniond q(R);
    q.normalize();
    return q;
}

// Returns the longest edge over the faces whose three indices all lie in range, or 0 when there is
// no such face.
float maxEdgeLength(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    double longest = 0.0;
    const Eigen::Index n = V.rows();
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        bool valid = true;
        for (int c = 0; c < 3; ++c)
            valid = valid && F(f, c) >= 0 && F(f, c) < n;
        if (!valid)
            continue;
        for (int c = 0; c < 3; ++c) {
            const double l = (V.row(F(f, c)) - V.row(F(f, (c + 1) % 3))).norm();
            if (l > longest)
                longest = l;
        }
    }
    return float(longest);
}

QMatrix4x4 findInstanceTransform(const Mesh &A, const Mesh &B)
{
    const Eigen::MatrixXd VA = toVertexMatrix(A.vertices);
    const Eigen::MatrixXd VB = toVertexMatrix(B.vertices);
    const Eigen::MatrixXi FA = toFaceMatrix(A.faces);
    const Eigen::MatrixXi FB = toFaceMatrix(B.faces);
    // B is the source and A the target, so q turns B toward A; vertices are paired by row, so the
    // fit relies on both meshes listing their vertices in the same order.
    const Eigen::Quaterniond q = FIND_3DAFFINE_TRANSFORM(VB.transpose(), VA.transpose());
    // Identical geometry: the identity itself, not one carrying the fit's rounding noise.
    if (VA.rows() == 0 || !VA.allFinite() || !VB.allFinite() || VA == VB)
        return QMatrix4x4();

    const double edgeA = maxEdgeLength(VA, FA), edgeB = maxEdgeLength(VB, FB);
    // The ratio of the longest edges sets the scale: edges of 4 in A and 2 in B give 2. A zero or
    // non-finite value falls back to 1.
    double scale = edgeA / edgeB;
    if (!(edgeA > 0.0) || !(edgeB > 0.0) || !std::isfinite(scale))
        scale = 1.0;

    const Eigen::Vector3d cA = VA.colwise().mean().transpose();
    const Eigen::Vector3d cB = VB.colwise().mean().transpose();
    Eigen::Matrix3d linear = scale * q.toRotationMatrix();
    // The shift makes B's centroid land on A's centroid, since linear·cB + shift = cA.
    const Eigen::Vector3d shift = cA - linear * cB;
    if (!linear.allFinite() || !shift.allFinite())
        return QMatrix4x4();

    // QMatrix4x4 takes its values row by row, so linear fills the upper-left 3×3 block and shift
    // the last column, mapping a point p of B to linear·p + shift.
    return QMatrix4x4(float(linear(0, 0)), float(linear(0, 1)), float(linear(0, 2)), float(shift.x()),
                      float(linear(1, 0)), float(linear(1, 1)), float(linear(1, 2)), float(shift.y()),
                      float(linear(2, 0)), float(linear(2, 1)), float(linear(2, 2)), float(shift.z()),
                      0.f, 0.f, 0.f, 1.f);
}

} // namespace MeshManager
} // namespace TVK_SCENE
