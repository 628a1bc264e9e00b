/*
 * Implements the helpers behind the scene's value records: a node destructor that tears down deep
 * trees without recursion, local file URL escaping, and bounding-box geometry (corners, octant
 * centres, transforms and unions). It also holds mesh copying, the plain colour material, and the
 * MeshManager operations on one mesh. Boxes flow from BoxUnion::addMesh through boundingBox, then
 * transformBox, then transformPoints. Mesh removal deletes the thumbnail, unlinks the nodes and
 * then releases the geometry, in that order.
 */
#include "scene/SceneRecords.h"

#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>
#include <vector>

namespace TVK_SCENE {

Node::~Node()
{
    // The descendants log their own line as they go.
    qDebug().noquote().nospace() << "Node::~Node() removed id: " << id;
    if (children.isEmpty())
        return;
    // Left to the member destructors, a deep chain would be torn down by one
    // nested call per level and run out of stack. The child lists are taken out
    // level by level instead, so every node dies without children of its own.
    // A list still shared with a copy only drops a reference and is left alone.
    std::vector<QVector<Node>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        // Each list popped here is destroyed at the end of its iteration, after its nodes' child
        // lists were moved out, so every ~Node it triggers returns at the empty check.
        QVector<Node> list = std::move(pending.back());
        pending.pop_back();
        if (!list.isDetached())
            continue;
        for (int i = 0; i < list.size(); ++i) {
            Node &n = list[i];
            if (!n.children.isEmpty())
                pending.push_back(std::move(n.children));
        }
    }
}

QString localFileUrl(const QString &path)
{
    // Each "%", "#" and "?" is replaced by its escape and every other character is kept, e.g.
    // "/t/a#1/50%.png" gives "file:/t/a%231/50%25.png". Escaping "%" keeps a literal percent sign
    // from being read as the start of an escape.
    QString url = QStringLiteral("file:");
    // Only a lower bound; each escaped character adds two more.
    url.reserve(url.size() + path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('%'))
            url += QLatin1String("%25");
        else if (c == QLatin1Char('#'))
            url += QLatin1String("%23");
        else if (c == QLatin1Char('?'))
            url += QLatin1String("%3F");
        else
            url += c;
    }
    return url;
}

QVector<QVector3D> BoundingBox::corners(const BoundingBox &box)
{
    const QVector3D &a = box.min;
    const QVector3D &b = box.max;
    return {QVector3D(a.x(), a.y(), a.z()), QVector3D(b.x(), a.y(), a.z()), QVector3D(b.x(), b.y(), a.z()),
            QVector3D(a.x(), b.y(), a.z()), QVector3D(a.x(), a.y(), b.z()), QVector3D(b.x(), a.y(), b.z()),
            QVector3D(b.x(), b.y(), b.z()), QVector3D(a.x(), b.y(), b.z())};
}

QVector<QVector3D> BoundingBox::octantCenters(const BoundingBox &box)
{
    // Each point lies halfway between the stored centre and its corner: for min (0,0,0), max
    // (2,2,2) and centre (1,1,1), the first point is (0.5,0.5,0.5). The centre is used as stored,
    // not recomputed.
    QVector<QVector3D> result = corners(box);
    for (QVector3D &p : result)
        p = (box.center + p) * 0.5f;
    return result;
}

void transformBox(BoundingBox &box, const QMatrix4x4 &m)
{
    // Mapping only the two extreme corners breaks under rotation (min may end up
    // above max); the eight mapped corners always enclose the transformed box.
    const QVector<QVector3D> mapped = MeshManager::transformPoints(BoundingBox::corners(box), m);
    // Seeded from the first mapped corner, so no sentinel is needed. For example, the unit box
    // rotated 90° about z maps (1,0,0) to (0,1,0) and (0,1,0) to (-1,0,0), which refits x to -1..0
    // and y to 0..1.
    QVector3D lo = mapped.first();
    QVector3D hi = lo;
    for (const QVector3D &p : mapped) {
        lo = QVector3D(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()), std::min(lo.z(), p.z()));
        hi = QVector3D(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()), std::max(hi.z(), p.z()));
    }
    box.min = lo;
    box.max = hi;
    box.center = (lo + hi) / 2.f;
    // length is the diagonal from min to max.
    box.length = hi.distanceToPoint(lo);
}

BoxUnion::BoxUnion()
{
    // Inverted start (lo at the largest float, hi at its negative), so the first add sets both
    // sides outright.
    const float big = std::numeric_limits<float>::max();
    for (int k = 0; k < 3; ++k) {
        m_lo[k] = big;
        m_hi[k] = -big;
    }
}

void BoxUnion::add(const BoundingBox &box)
{
    // Both points are folded in per axis, so each axis of the union covers every value it has been
    // given.
    for (const QVector3D &p : {box.min, box.max}) {
        for (int k = 0; k < 3; ++k) {
            m_lo[k] = std::min(m_lo[k], p[k]);
            m_hi[k] = std::max(m_hi[k], p[k]);
        }
    }
    m_any = true;
}

void BoxUnion::addMesh(const Mesh &mesh, const QMatrix4x4 &world)
{
    // Skipped because the box of an empty vertex list has min at the largest float; adding that
    // point would push the union's hi up to float max.
    if (mesh.vertices.isEmpty())
        return;
    BoundingBox mb = MeshManager::boundingBox(mesh);
    transformBox(mb, world);
    add(mb);
}

BoundingBox BoxUnion::box() const
{
    BoundingBox box;
    // An empty union returns the default box, all zero, rather than the inverted sentinels.
    if (m_any) {
        box.min = QVector3D(m_lo[0], m_lo[1], m_lo[2]);
        box.max = QVector3D(m_hi[0], m_hi[1], m_hi[2]);
        box.center = (box.min + box.max) / 2.f;
        box.length = box.max.distanceToPoint(box.min);
    }
    return box;
}

void copyMesh(Mesh &target, const Mesh &source)
{
    target.scene = source.scene;
    // Asks the source's scene for a new id, which advances that scene's mesh counter; a mesh
    // without a scene gets id 0.
    target.id = source.scene ? source.scene->nextMeshId() : 0;
    target.name = QStringLiteral("copy of ") + source.name;
    target.materialId = source.materialId;

    // Each count, then its list with the capacity reserved to the source's length.
    auto copyList = [](uint32_t &count, QVector<QVector3D> &list, uint32_t sourceCount,
                       const QVector<QVector3D> &sourceList) {
        count = sourceCount;
        list.clear();
        list.reserve(sourceList.size());
        list.append(sourceList);
    };
    // The target's node links, flags, volume and thumbnail URL are not touched.
    copyList(target.vertexCount, target.vertices, source.vertexCount, source.vertices);
    target.faceCount = source.faceCount;
    // Faces are copied inline the same way, because FaceList is not a QVector<QVector3D>.
    target.faces.clear();
    target.faces.reserve(source.faces.size());
    target.faces.append(source.faces);
    copyList(target.normalCount, target.normals, source.normalCount, source.normals);
    copyList(target.uvCount, target.uvs, source.uvCount, source.uvs);
    copyList(target.tangentCount, target.tangents, source.tangentCount, source.tangents);
    copyList(target.bitangentCount, target.bitangents, source.bitangentCount, source.bitangents);
}

Material colorMaterial(uint32_t id, const QString &name, const QVector3D &color)
{
    // Fields not set here, such as the other colours and the texture indices, keep the Material
    // defaults of -1.
    Material material;
    material.id = id;
    material.name = name;
    material.type = 0;
    material.diffuseColor = color;
    material.ambientColor = QVector3D(0.4f, 0.4f, 0.4f);
    material.wireframe = false;
    material.twosided = true;
    material.opacity = 1.0f;
    material.shininess = 0.5f;
    material.shininessStrength = 1.0f;
    material.reflective = 0.5f;
    material.refracti = 0.0f;
    material.shadingModel = QStringLiteral("phong");
    material.blendFunc = QStringLiteral("default");
    return material;
}

namespace MeshManager {

BoundingBox boundingBox(const Mesh &mesh)
{
    const float big = std::numeric_limits<float>::max();
    float lo[3] = {big, big, big};
    float hi[3] = {-big, -big, -big};
    // For an empty vertex list nothing narrows the sentinels, so min stays at the largest float
    // and max at its negative.
    for (const QVector3D &v : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            const float c = v[k];
            if (lo[k] > c)
                lo[k] = c;
            if (hi[k] < c)
                hi[k] = c;
        }
    }
    BoundingBox box;
    box.min = QVector3D(lo[0], lo[1], lo[2]);
    box.max = QVector3D(hi[0], hi[1], hi[2]);
    box.center = (box.max + box.min) * 0.5f;
    box.length = box.max.distanceToPoint(box.min);
    return box;
}

QString thumbnailPath(const Mesh &mesh)
{
    const QString dir = mesh.scene ? mesh.scene->thumbnailDir : QString();
    // For example, folder "/t" and id 7 give "/t/mesh_7.png" where the separator is "/". Without a
    // scene, the folder part is empty.
    return dir + QDir::separator() + QStringLiteral("mesh_") + QString::number(mesh.id) + QStringLiteral(".png");
}

bool thumbnailExists(const Mesh &mesh)
{
    // Without a thumbnail folder the path would point at the file-system root.
    if (!mesh.scene || mesh.scene->thumbnailDir.isEmpty())
        return false;
    return QFile::exists(thumbnailPath(mesh));
}

bool deleteThumbnail(const Mesh &mesh)
{
    // Nothing to delete counts as success.
    if (!thumbnailExists(mesh))
        return true;
    return QFile::remove(thumbnailPath(mesh));
}

bool Remove(Mesh &mesh, bool skipNodeRef)
{
    qDebug().noquote().nospace() << "TVK_SCENE::MeshManager::Remove() mesh ID: " << mesh.id
                                 << "\t skipNodeRef: " << skipNodeRef;
    // The thumbnail is handled first, so a failed delete returns false before any node or geometry
    // is touched.
    if (thumbnailExists(mesh) && !deleteThumbnail(mesh)) {
        qDebug().noquote() << "TVK_NODE::Mesh::remove ERROR IN DELETING THUMBNAIL!";
        return false;
    }
    if (!skipNodeRef) {
        // The first node is unlinked before it is dropped from the list, so a failed unlink
        // returns false with that node and the later ones still listed. Null entries are dropped
        // without a call.
        while (!mesh.nodes.isEmpty()) {
            if (mesh.nodes.first() && !NodeManager::RemoveMesh(mesh.nodes.first(), &mesh, true))
                return false;
            mesh.nodes.removeFirst();
        }
    }
    // Assigning empty containers releases their buffers rather than keeping capacity; the count
    // fields are left as they were, and the node list is emptied even when skipNodeRef is set.
    mesh.nodes = QVector<Node *>();
    mesh.faces = FaceList();
    mesh.vertices = QVector<QVector3D>();
    mesh.normals = QVector<QVector3D>();
    mesh.tangents = QVector<QVector3D>();
    mesh.bitangents = QVector<QVector3D>();
    mesh.uvs = QVector<QVector3D>();
    return true;
}

bool bakeTransform(Mesh &mesh, const QMatrix4x4 &m)
{
    mesh.vertices = transformPoints(mesh.vertices, m);
    return true;
}

QVector<QVector3D> transformPoints(const QVector<QVector3D> &points, const QMatrix4x4 &m)
{
    // QMatrix4x4 stores column-major: element (row r, column c) is d[4c + r].
    const float *d = m.constData();
    // The upper 3x3 block and the translation column. A pure translation by (1,2,3) has m03, m13
    // and m23 equal to 1, 2 and 3, and maps the origin to (1,2,3).
    const float m00 = d[0], m10 = d[1], m20 = d[2];
    const float m01 = d[4], m11 = d[5], m21 = d[6];
    const float m02 = d[8], m12 = d[9], m22 = d[10];
    const float m03 = d[12], m13 = d[13], m23 = d[14];
    QVector<QVector3D> out;
    // Presized and filled through a raw pointer, one write per input point, in input order.
    out.resize(points.size());
    QVector3D *o = out.data();
    for (const QVector3D &p : points) {
        const float x = p.x(), y = p.y(), z = p.z();
        *o++ = QVector3D(m00 * x + m01 * y + m02 * z + m03, m10 * x + m11 * y + m12 * z + m13,
                         m20 * x + m21 * y + m22 * z + m23);
    }
    return out;
}

} // namespace MeshManager

} // namespace TVK_SCENE
