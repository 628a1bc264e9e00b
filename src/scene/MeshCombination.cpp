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

#include <cmath>
#include <stdexcept>

namespace TVK_SCENE {
namespace MeshManager {

namespace {

const char *const kMismatch = "TVK_NODE::MeshManager::FIND_3DAFFINE_TRANSFORM(): input data mis-match";

// World matrix of a node, read only: workers of disjoint meshes may share
// ancestors, so nothing is cached back here. Uses a node's valid cached world
// matrix where there is one, and trusts a parent pointer only when it carries the
// recorded parent id.
QMatrix4x4 worldOf(const Node *node)
{
    QMatrix4x4 w;
    const Node *n = node;
    for (int guard = 0; n && guard < 100000; ++guard) {
        if (n->worldValid)
            return n->worldTransformation * w;
        if (n->id != 0)
            w = n->transformation * w;
        if (n->parentId == 0 || n->parentId == n->id)
            break;
        const Node *p = n->parent;
        if (!p || p->id != n->parentId)
            p = n->scene ? n->scene->getNode(int(n->parentId)) : nullptr;
        n = p;
    }
    return w;
}

// The frame a mesh is shown in: the world matrix of its first node.
bool frameOf(const Mesh &mesh, QMatrix4x4 &frame)
{
    for (const Node *n : mesh.nodes)
        if (n) {
            frame = worldOf(n);
            return true;
        }
    return false;
}

bool fuzzyEqual(const QMatrix4x4 &a, const QMatrix4x4 &b)
{
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.constData()[i] - b.constData()[i]) > 1e-6f * (1.f + std::fabs(a.constData()[i])))
            return false;
    return true;
}

// The matrix carrying `from`'s local coordinates into `to`'s; false when none is
// needed (same or unknown frames) or when `to`'s frame cannot be inverted.
bool frameChange(const Mesh &to, const Mesh &from, QMatrix4x4 &m)
{
    QMatrix4x4 wTo, wFrom;
    if (!frameOf(to, wTo) || !frameOf(from, wFrom) || fuzzyEqual(wTo, wFrom))
        return false;
    bool invertible = false;
    const QMatrix4x4 inv = wTo.inverted(&invertible);
    if (!invertible)
        return false;
    m = inv * wFrom;
    return true;
}

Eigen::MatrixXd transformed(const Eigen::MatrixXd &V, const QMatrix4x4 &m)
{
    Eigen::Matrix4d M;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            M(r, c) = double(m(r, c));
    Eigen::MatrixXd out(V.rows(), 3);
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        out.row(i) = (M.topLeftCorner<3, 3>() * V.row(i).transpose() + M.topRightCorner<3, 1>()).transpose();
    return out;
}

void writeGeometry(Mesh &mesh, const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    setFromEigen(mesh, V, F);
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    mesh.volume = -1.f; // the cached volume belonged to the old geometry
}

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

    if (vertexCache.find(A.id) == vertexCache.end())
        vertexCache[A.id] = toVertexMatrix(A.vertices);
    if (faceCache.find(A.id) == faceCache.end())
        faceCache[A.id] = toFaceMatrix(A.faces);
    if (vertexCache.find(B.id) == vertexCache.end())
        vertexCache[B.id] = toVertexMatrix(B.vertices);
    if (faceCache.find(B.id) == faceCache.end())
        faceCache[B.id] = toFaceMatrix(B.faces);
    // References stay valid: entries are only removed below, after the last use.
    const Eigen::MatrixXd &VA = vertexCache[A.id];
    const Eigen::MatrixXi &FA = faceCache[A.id];
    const Eigen::MatrixXi &FB = faceCache[B.id];
    QMatrix4x4 change;
    Eigen::MatrixXd movedB;
    if (frameChange(A, B, change))
        movedB = transformed(vertexCache[B.id], change);
    const Eigen::MatrixXd &VB = movedB.rows() > 0 ? movedB : vertexCache[B.id];

    try {
        if (!geom::meshesIntersect(VA, FA, VB, FB))
            return false;
    } catch (...) {
        qDebug() << "error in checkin intersection.";
        return false;
    }

    lap(timer);
    try {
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
            appendMesh(VA, FA, VB, FB, A);
            qDebug().noquote().nospace()
                << "COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION() COMBINE_MESHES\t\t" << lap(timer);
        }
    } catch (...) {
        qDebug() << "error in combine after checking intersection.";
        return false;
    }

    vertexCache.erase(A.id);
    faceCache.erase(A.id);
    A.combined = true;
    qDebug().noquote().nospace() << "COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION() DONE!\t\t" << lap(timer);
    return true;
}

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

    int totalVertices = 0, totalFaces = 0;
    for (const Mesh *m : meshes)
        if (m) {
            totalVertices += m->vertices.size();
            totalFaces += m->faces.size();
        }
    QVector<QVector3D> vertices, normals;
    QVector<QVector<int>> faces;
    vertices.reserve(totalVertices);
    normals.reserve(totalVertices);
    faces.reserve(totalFaces);

    // The frame everything is expressed in: the target's, else the first shown mesh's.
    const Mesh *frameMesh = target->nodes.isEmpty() ? nullptr : target;
    for (int i = 0; !frameMesh && i < meshes.size(); ++i)
        if (meshes[i] && !meshes[i]->nodes.isEmpty())
            frameMesh = meshes[i];

    for (Mesh *m : meshes) {
        if (!m)
            continue;
        if (!target->scene)
            target->scene = m->scene;
        if (target->id == 0 && target->scene)
            target->id = target->scene->nextMeshId();
        if (target->name.isEmpty())
            target->name = QStringLiteral("combined mesh ") + QString::number(target->id);
        if (target->materialId == 0)
            target->materialId = m->materialId;

        QMatrix4x4 change;
        const bool move = frameMesh && frameChange(*frameMesh, *m, change);
        const QMatrix3x3 normalMatrix = change.normalMatrix();
        const int offset = vertices.size();
        const int nv = m->vertices.size();
        const bool perVertexNormals = int(m->normalCount) == nv && m->normals.size() == nv;
        for (int i = 0; i < nv; ++i) {
            vertices.append(move ? change.map(m->vertices[i]) : m->vertices[i]);
            QVector3D n;
            if (perVertexNormals) {
                n = m->normals[i];
                if (move) {
                    const float *k = normalMatrix.constData(); // column-major
                    n = QVector3D(k[0] * n.x() + k[3] * n.y() + k[6] * n.z(),
                                  k[1] * n.x() + k[4] * n.y() + k[7] * n.z(),
                                  k[2] * n.x() + k[5] * n.y() + k[8] * n.z())
                            .normalized();
                }
            }
            normals.append(n);
        }
        for (const QVector<int> &f : m->faces) {
            if (f.size() < 3 || f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= nv || f[1] >= nv || f[2] >= nv)
                continue;
            faces.append({f[0] + offset, f[1] + offset, f[2] + offset});
        }
    }

    target->vertices = std::move(vertices);
    target->faces = std::move(faces);
    target->normals = std::move(normals);
    target->vertexCount = uint32_t(target->vertices.size());
    target->faceCount = uint32_t(target->faces.size());
    target->normalCount = uint32_t(target->normals.size());
    target->volume = -1.f;
    return true;
}

Eigen::Quaterniond FIND_3DAFFINE_TRANSFORM(Eigen::MatrixXd source, Eigen::MatrixXd target)
{
    if (source.cols() != target.cols()
        || (source.cols() > 0 && (source.rows() != 3 || target.rows() != 3)))
        throw std::runtime_error(kMismatch);
    const Eigen::Quaterniond identity(1.0, 0.0, 0.0, 0.0);
    const Eigen::Index n = source.cols();
    if (n <= 1 || !source.allFinite() || !target.allFinite())
        return identity;

    double dS = 0.0, dT = 0.0;
    for (Eigen::Index i = 0; i + 1 < n; ++i) {
        dS += (source.col(i + 1) - source.col(i)).norm();
        dT += (target.col(i + 1) - target.col(i)).norm();
    }
    if (!(dS > 0.0) || !(dT > 0.0) || !std::isfinite(dS) || !std::isfinite(dT))
        return identity;
    target /= dT / dS;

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
    const Eigen::Quaterniond q = FIND_3DAFFINE_TRANSFORM(VB.transpose(), VA.transpose());
    if (VA.rows() == 0 || !VA.allFinite() || !VB.allFinite())
        return QMatrix4x4();

    const double edgeA = maxEdgeLength(VA, FA), edgeB = maxEdgeLength(VB, FB);
    double scale = edgeA / edgeB;
    if (!(edgeA > 0.0) || !(edgeB > 0.0) || !std::isfinite(scale))
        scale = 1.0;

    const Eigen::Vector3d cA = VA.colwise().mean().transpose();
    const Eigen::Vector3d cB = VB.colwise().mean().transpose();
    Eigen::Matrix3d linear = scale * q.toRotationMatrix();
    const Eigen::Vector3d shift = cA - linear * cB;
    if (!linear.allFinite() || !shift.allFinite())
        return QMatrix4x4();

    return QMatrix4x4(float(linear(0, 0)), float(linear(0, 1)), float(linear(0, 2)), float(shift.x()),
                      float(linear(1, 0)), float(linear(1, 1)), float(linear(1, 2)), float(shift.y()),
                      float(linear(2, 0)), float(linear(2, 1)), float(linear(2, 2)), float(shift.z()),
                      0.f, 0.f, 0.f, 1.f);
}

} // namespace MeshManager
} // namespace TVK_SCENE
