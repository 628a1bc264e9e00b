#pragma once
// The value records every scene is built from: node, mesh, material, duplicate
// group and bounding box, plus the operations on a single mesh record.
//
// Records live by value in Qt vectors (nodes in their parent's child list, meshes
// and materials in the scene's lists). Every Node* or Mesh* kept anywhere is a
// cache: it stays valid only until the list holding the record changes length.
// Operations that change a list finish with Scene::updateNodeMeshesRefrence, and
// work that continues after a list change looks its records up again by id.

#include "scene/FaceList.h"

#include <QMatrix4x4>
#include <QString>
#include <QtGlobal>
#include <QVector>
#include <QVector3D>
#include <atomic>
#include <cstdint>

namespace TVK_SCENE {

class Scene;
struct Mesh;
struct Node;

struct BoundingBox
{
    QVector3D min;
    QVector3D max;
    QVector3D center;
    float length = 0.f;

    // The eight corners: (x,y,z)=min, (X,y,z), (X,Y,z), (x,Y,z), (x,y,Z), (X,y,Z),
    // (X,Y,Z)=max, (x,Y,Z) - capital letters are maximum coordinates.
    static QVector<QVector3D> corners(const BoundingBox &box);
    // Midpoints between the centre and each corner, in the order of corners().
    static QVector<QVector3D> octantCenters(const BoundingBox &box);
};

// Free spelling of BoundingBox::octantCenters.
inline QVector<QVector3D> octantCenters(const BoundingBox &box)
{
    return BoundingBox::octantCenters(box);
}

// Maps the box through `m` in place. All eight corners are transformed and the
// box is refitted around them, so a rotated box stays a valid box (min <= max).
void transformBox(BoundingBox &box, const QMatrix4x4 &m);

// A box grown piece by piece from other boxes: empty at first, and then box()
// is the all-zero box (the box of a subtree without geometry).
class BoxUnion
{
public:
    BoxUnion();
    void add(const BoundingBox &box);
    // The mesh's box mapped through `world`; a mesh without vertices adds nothing.
    void addMesh(const Mesh &mesh, const QMatrix4x4 &world);
    bool isEmpty() const { return !m_any; }
    BoundingBox box() const;

private:
    float m_lo[3];
    float m_hi[3];
    bool m_any = false;
};

namespace detail {
// Counts every construction, assignment and destruction of a node record in the
// process. A child list cannot gain, lose or shift a record without one of them,
// so while the count stands still every node record is where it was: the scene's
// id index hands out its node pointers only then (Scene::getNode).
struct NodeRecordEvents
{
    NodeRecordEvents() noexcept { tick(); }
    NodeRecordEvents(const NodeRecordEvents &) noexcept { tick(); }
    NodeRecordEvents(NodeRecordEvents &&) noexcept { tick(); }
    NodeRecordEvents &operator=(const NodeRecordEvents &) noexcept
    {
        tick();
        return *this;
    }
    NodeRecordEvents &operator=(NodeRecordEvents &&) noexcept
    {
        tick();
        return *this;
    }
    ~NodeRecordEvents() { tick(); }

    static void tick() noexcept { counter().fetch_add(1, std::memory_order_relaxed); }
    static quint64 count() noexcept { return counter().load(std::memory_order_relaxed); }

private:
    static std::atomic<quint64> &counter() noexcept
    {
        static std::atomic<quint64> events{0};
        return events;
    }
};
} // namespace detail

struct Node : private detail::NodeRecordEvents
{
    uint32_t id = 0;
    QString name;
    QMatrix4x4 transformation;
    QVector<Mesh *> meshes;
    QVector<Node> children;
    uint32_t parentId = 0;
    Node *parent = nullptr;
    uint32_t level = 0;
    Scene *scene = nullptr;
    bool checked = false;
    bool expanded = true;
    bool highlighted = false;
    int32_t vertexCount = -1;
    int32_t faceCount = -1;
    int32_t normalCount = -1;
    float volumeSum = -1.f;
    bool worldValid = false;
    QMatrix4x4 worldTransformation;
    bool boxValid = false;
    BoundingBox box;
    QString thumbnailUrl;

    Node() = default;
    Node(const Node &) = default;
    Node(Node &&) = default;
    Node &operator=(const Node &) = default;
    Node &operator=(Node &&) = default;
    ~Node();
};

struct Mesh
{
    uint32_t id = 0;
    QString name;
    uint32_t materialId = 0;
    uint32_t faceCount = 0;
    FaceList faces; // one entry per face: its vertex indices (see FaceList)
    uint32_t vertexCount = 0;
    QVector<QVector3D> vertices;
    uint32_t normalCount = 0;
    QVector<QVector3D> normals;
    uint32_t tangentCount = 0;
    QVector<QVector3D> tangents;
    uint32_t bitangentCount = 0;
    QVector<QVector3D> bitangents;
    uint32_t uvCount = 0;
    QVector<QVector3D> uvs;
    Scene *scene = nullptr;
    QVector<Node *> nodes;
    bool marked = false;
    bool combined = false;
    float volume = -1.f;
    QString thumbnailUrl;
};

struct Material
{
    uint32_t id = 0;
    int32_t type = 0;
    QString name;
    QVector3D diffuseColor{-1.f, -1.f, -1.f};
    QVector3D specularColor{-1.f, -1.f, -1.f};
    QVector3D ambientColor{-1.f, -1.f, -1.f};
    QVector3D emissiveColor{-1.f, -1.f, -1.f};
    QVector3D transparentColor{-1.f, -1.f, -1.f};
    QVector3D reflectiveColor{-1.f, -1.f, -1.f};
    bool wireframe = false;
    bool twosided = false;
    QString shadingModel;
    QString blendFunc;
    float opacity = -1.f;
    float shininess = -1.f;
    float shininessStrength = -1.f;
    float reflective = -1.f;
    float refracti = -1.f;
    int32_t diffuseTexture = -1;
    int32_t ambientTexture = -1;
    int32_t specularTexture = -1;
    int32_t emissiveTexture = -1;
    int32_t normalsTexture = -1;
    int32_t opacityTexture = -1;
    int32_t reflectionTexture = -1;
    int32_t heightTexture = -1;
    int32_t displacementTexture = -1;
    int32_t shininessTexture = -1;
};

// Makes `target` a new mesh of the source's scene with the source's geometry:
// new id, name "copy of <name>", same material, all six lists and counts.
void copyMesh(Mesh &target, const Mesh &source);

// The plain coloured material the importers create for a named colour: the
// colour as diffuse, grey ambient, two-sided, phong shading.
Material colorMaterial(uint32_t id, const QString &name, const QVector3D &color);

// The "file:" URL the interface shows a local file (a thumbnail) by: "file:" and
// the path, with the characters a URL would read as its own ("%", "#", "?")
// escaped, so a folder such as "a#1" or "50%" still names the file.
QString localFileUrl(const QString &path);

// Operations on a single mesh record (logged as TVK_SCENE::MeshManager).
namespace MeshManager {
// Box of the vertex list in the mesh's own coordinates.
BoundingBox boundingBox(const Mesh &mesh);
QString thumbnailPath(const Mesh &mesh);
bool thumbnailExists(const Mesh &mesh);
bool deleteThumbnail(const Mesh &mesh);
// Deletes the thumbnail, unlinks the nodes (unless skipNodeRef) and releases the geometry.
bool Remove(Mesh &mesh, bool skipNodeRef);
// Replaces the vertices by transformPoints(vertices, m). Always true.
bool bakeTransform(Mesh &mesh, const QMatrix4x4 &m);
// M applied to (x, y, z, 1), fourth component dropped, no division.
QVector<QVector3D> transformPoints(const QVector<QVector3D> &points, const QMatrix4x4 &m);
} // namespace MeshManager

// Free-function spellings of the mesh record operations.
using MeshManager::bakeTransform;
using MeshManager::boundingBox;
using MeshManager::deleteThumbnail;
using MeshManager::thumbnailExists;
using MeshManager::thumbnailPath;
using MeshManager::transformPoints;

} // namespace TVK_SCENE

// The records hold no pointers into themselves, so the vectors that own them may
// move them bitwise when they grow or shift; this keeps child lists and the mesh
// list from copying whole records (and from logging node destruction for
// records that merely moved).
Q_DECLARE_TYPEINFO(TVK_SCENE::Node, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(TVK_SCENE::Mesh, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(TVK_SCENE::Material, Q_MOVABLE_TYPE);

// One group of meshes that look alike.
struct DDItem
{
    int32_t vertices = 0;
    int32_t faces = 0;
    float volume = 0.f;
    QVector<int> meshIds;
};
