#pragma once
// TVK_SCENE::Scene: one whole scene in memory - node tree, meshes, materials,
// texture paths, file information, statistics, id counters, duplicate groups,
// selection and the texture cache.

#include "scene/SceneRecords.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

namespace Qt3DRender {
class QTexture2D;
class QAbstractTexture;
} // namespace Qt3DRender

namespace TVK_SCENE {

class Scene : public QObject
{
    Q_OBJECT
public:
    explicit Scene(QObject *parent = nullptr);
    ~Scene() override;

    Node root;
    QVector<Mesh> meshes;
    QVector<Material> materials;
    QVector<QString> texturePaths;
    QString fileName;
    QString filePath;
    QString fileExt;
    qint64 fileSize = 0;
    QString fileSizeText;
    QString workDir;
    QString thumbnailDir;
    uint32_t nodeCount = 0;
    uint32_t meshCount = 0;
    uint32_t materialCount = 0;
    uint32_t textureCount = 0;
    uint32_t lightCount = 0;
    uint32_t cameraCount = 0;
    uint32_t animationCount = 0;
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
    uint32_t normalCount = 0;
    uint32_t uvCount = 0;
    uint32_t tangentCount = 0;
    uint32_t bitangentCount = 0;
    uint32_t minMeshVertices = 10000000;
    uint32_t maxMeshVertices = 0;
    float minFaceDensity = 0.f;
    float maxFaceDensity = 0.f;
    uint32_t nodeIdCounter = 0;
    uint32_t meshIdCounter = 0;
    uint32_t materialIdCounter = 0;
    QVector<DDItem> duplicateGroups;
    QSet<int> selectedNodeIds;
    bool similarMeasuresReady = false;
    QMap<QString, Qt3DRender::QTexture2D *> textureCache;

    uint32_t nextNodeId();
    uint32_t nextMeshId();
    // Skips ids that a record in `materials` already carries.
    uint32_t nextMaterialId();

    // First match of the linear search (pre-order for nodes, list order otherwise);
    // answered from a validated index, so calling them in loops is cheap. A node
    // is found at the same cost at any depth while no node record has been
    // created, assigned or destroyed since the index was built; after such a
    // change a lookup costs the node's depth until the index is rebuilt. A child
    // list whose capacity changes alone (reserve, squeeze) moves its records
    // without that trace: add or remove a record before the next lookup. So does a
    // whole child list moved out of the tree (std::move): its records are still
    // found until they are destroyed.
    Node *getNode(int id);
    // The parents of `node` up to the root, nearest first, each as getNode of the
    // one below's parentId finds it, from the id index without a lookup per
    // level. False (and `parents` left empty) when the index cannot answer for
    // every level: the node is not where it was indexed, a record moved since,
    // an id occurs twice, or a node on the way belongs to another scene.
    bool indexedParents(const Node *node, QVector<Node *> &parents);
    // How often getNode has built its index over the whole tree. An edit of many
    // records that looks nodes up between its steps must not raise it per step.
    quint64 nodeIndexBuilds() const;
    Mesh *getMesh(int id);
    Material *getMaterial(int id);
    int getMaterialIndex(int id) const;

    QVector<Node *> flattenNodes(Node *start = nullptr);
    Mesh *newMesh();
    // Removes the records with these ids (order of the rest kept) and repairs the
    // node-mesh references. False when a record's thumbnail could not be deleted;
    // the record still leaves the scene, so the lists stay consistent.
    bool removeMeshes(const QVector<int> &ids, bool updateStatistics);
    Qt3DRender::QAbstractTexture *getTexture(int index);
    QString getFileInfo() const;
    void updateNodeMeshesRefrence(bool basedOnNodes);
    // As above; with shrinkMeshList false (basedOnNodes false only) the mesh list keeps
    // its spare capacity, for callers that reserved room for a batch of appends.
    void updateNodeMeshesRefrence(bool basedOnNodes, bool shrinkMeshList);
    void updateStatistics();
    void copyScene(const Scene &source);
    // As above; a null source leaves this scene as it is.
    void copyScene(const Scene *source);
    int findOrCreateMaterial(const QString &name, const QVector3D &color);
    int findOrCreateMaterial(const QString &name, float red, float green, float blue);

private:
    // Id -> position caches behind getNode/getMesh/getMaterial. Every hit is
    // validated against the records, so they never change a lookup's result.
    struct LookupCache;
    std::unique_ptr<LookupCache> m_lookup;
};

} // namespace TVK_SCENE
