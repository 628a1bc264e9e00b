#include "scene/Scene.h"

#include "scene/NodeOperations.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QVarLengthArray>
#include <Qt3DRender/QTexture>
#include <Qt3DRender/QTextureImage>

#include <algorithm>
#include <utility>
#include <vector>

namespace TVK_SCENE {

namespace {

// A lookup that had to fall back to the linear search this many times since the
// last rebuild of its index rebuilds the index (the lists changed under it).
constexpr int kRebuildAfterMisses = 8;

// Every lookup first searches this many records (nodes in pre-order) directly.
// It costs about as much as the index itself and makes the answer exact for any
// scene of up to this size, whatever was changed in place since the last lookup.
constexpr int kDirectSearch = 64;

} // namespace

// Lookups are called in loops over scenes with tens of thousands of records, so
// each keeps an id -> position index. The first kDirectSearch records are always
// searched directly; beyond them a hit is only returned after checking that the
// record at that position (every step of the path, for nodes) still carries the
// id, and everything else (misses, stale positions, ids that occurred more than
// once when the index was built, id 0) takes the linear search. So the result is
// the first match of the linear search whenever ids are unique (the scene's
// invariant) beyond the first kDirectSearch records. A record renumbered in place
// to an id that a later, already indexed record carries is the one change the
// index cannot see without reading every record.
// The mutex guards only the index: worker threads look records up concurrently.
struct Scene::LookupCache
{
    QMutex mutex;

    QHash<uint32_t, int> meshIndex;
    QSet<uint32_t> meshRepeated;
    int meshMisses = 0;

    QHash<uint32_t, int> materialIndex;
    QSet<uint32_t> materialRepeated;
    int materialMisses = 0;

    // Nodes are addressed by their path from the root: entry k is the child
    // `childIndex` of entry `parent` (-1 for the root) and must carry `id`.
    // `node` is where the record was when the index was built; it is only read
    // while no node record anywhere has been created, assigned or destroyed
    // since (`nodeEvents`), so it cannot point at a moved or freed record.
    struct NodeEntry
    {
        int parent;
        int childIndex;
        uint32_t id;
        Node *node;
    };
    QVector<NodeEntry> nodeEntries;
    QHash<uint32_t, int> nodeIndex;
    QSet<uint32_t> nodeRepeated;
    int nodeMisses = 0;
    quint64 nodeEvents = 0;
    // Path steps walked since the tree last changed; past the size of the tree
    // the index is rebuilt, so a changed tree costs each lookup its depth only
    // until the lookups have paid for one rebuild.
    qint64 nodeStaleSteps = 0;
    quint64 nodeBuilds = 0;
};

namespace {

template<class Record>
void rebuildIndex(const QVector<Record> &list, QHash<uint32_t, int> &index, QSet<uint32_t> &repeated)
{
    index.clear();
    repeated.clear();
    index.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        const uint32_t id = list.at(i).id;
        if (index.contains(id))
            repeated.insert(id);
        else
            index.insert(id, i);
    }
}

template<class Record>
Record *findRecord(QVector<Record> &list, uint32_t id, QMutex &mutex, QHash<uint32_t, int> &index,
                   QSet<uint32_t> &repeated, int &misses)
{
    const int direct = std::min(kDirectSearch, list.size());
    for (int i = 0; i < direct; ++i) {
        if (list.at(i).id == id)
            return &list[i];
    }
    if (direct == list.size())
        return nullptr;
    if (id != 0) {
        QMutexLocker lock(&mutex);
        if (!repeated.contains(id)) {
            const auto it = index.constFind(id);
            if (it != index.constEnd()) {
                const int i = it.value();
                if (i < list.size() && list.at(i).id == id)
                    return &list[i];
            }
        }
    }
    int found = -1;
    for (int i = direct; i < list.size(); ++i) {
        if (list.at(i).id == id) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return nullptr;
    if (id != 0) {
        QMutexLocker lock(&mutex);
        if (index.isEmpty() || ++misses >= kRebuildAfterMisses) {
            rebuildIndex(list, index, repeated);
            misses = 0;
        } else if (!repeated.contains(id)) {
            index.insert(id, found);
        }
    }
    return &list[found];
}

// Pre-order walk (a node before its children, children in list order) with an
// explicit stack, so deep trees cannot overflow the call stack. `visit` returns
// false to stop. Non-const access detaches shared child lists on the way, so the
// pointers handed out may be written through.
template<class Visit>
void walkPreOrder(Node *start, Visit visit)
{
    if (!start)
        return;
    QVarLengthArray<Node *, 128> stack;
    stack.append(start);
    while (!stack.isEmpty()) {
        Node *n = stack.last();
        stack.removeLast();
        if (!visit(n))
            return;
        Node *children = n->children.data();
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.append(children + i);
    }
}

// Pre-order search that gives up after `budget` nodes; `complete` tells whether
// the whole tree was searched. Walks with (node, next child) frames so a node
// with many children costs nothing until they are reached.
Node *searchFirstNodes(Node *start, uint32_t id, int budget, bool &complete)
{
    complete = false;
    if (start->id == id)
        return start;
    struct Frame
    {
        Node *node;
        int next;
    };
    QVarLengthArray<Frame, 32> stack;
    stack.append({start, 0});
    int visited = 1;
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        if (top.next >= top.node->children.size()) {
            stack.removeLast();
            continue;
        }
        Node *child = &top.node->children[top.next++];
        if (child->id == id)
            return child;
        if (++visited >= budget)
            return nullptr;
        stack.append({child, 0});
    }
    complete = true;
    return nullptr;
}

} // namespace

Scene::Scene(QObject *parent) : QObject(parent), m_lookup(new LookupCache) {}

Scene::~Scene()
{
    qDebug().noquote() << "Scene::~Scene() called!";
    // Textures handed to the viewport are held by its Qt3D tree, which outlives
    // every scene shown in it (undo, reopening): they go with the scene that
    // named them, or each step would leave its pictures behind. Materials still
    // pointing at one see their parameter cleared when it goes.
    const QMap<QString, Qt3DRender::QTexture2D *> cache = std::exchange(textureCache, {});
    for (Qt3DRender::QTexture2D *texture : cache) {
        if (!texture)
            continue;
        disconnect(texture, nullptr, this, nullptr);
        delete texture;
    }
}

uint32_t Scene::nextNodeId()
{
    return ++nodeIdCounter;
}

uint32_t Scene::nextMeshId()
{
    return ++meshIdCounter;
}

uint32_t Scene::nextMaterialId()
{
    // Materials are created by importers and the store with ids of their own, and
    // the material counter is not raised by the statistics: never hand out an id
    // a record already carries.
    for (;;) {
        const uint32_t candidate = ++materialIdCounter;
        bool used = false;
        for (const Material &m : qAsConst(materials)) {
            if (m.id == candidate) {
                used = true;
                break;
            }
        }
        if (!used)
            return candidate;
    }
}

Node *Scene::getNode(int id)
{
    const uint32_t uid = static_cast<uint32_t>(id);
    LookupCache &c = *m_lookup;

    // While no node record has moved since the index was built, its pointers are
    // the answer: the same cost at any depth.
    if (uid != 0) {
        QMutexLocker lock(&c.mutex);
        if (c.nodeEvents == detail::NodeRecordEvents::count() && c.nodeEntries.size() > kDirectSearch &&
            !c.nodeRepeated.contains(uid)) {
            const auto it = c.nodeIndex.constFind(uid);
            if (it != c.nodeIndex.constEnd()) {
                Node *n = c.nodeEntries.at(it.value()).node;
                if (n->id == uid)
                    return n;
            }
        }
    }

    bool wholeTree = false;
    if (Node *early = searchFirstNodes(&root, uid, kDirectSearch, wholeTree))
        return early;
    if (wholeTree)
        return nullptr;

    bool rebuild = false;
    if (uid != 0) {
        QMutexLocker lock(&c.mutex);
        if (!c.nodeRepeated.contains(uid)) {
            const auto it = c.nodeIndex.constFind(uid);
            if (it != c.nodeIndex.constEnd()) {
                // Resolve the stored path from the root, checking every step.
                QVarLengthArray<int, 32> chain;
                for (int k = it.value(); k >= 0; k = c.nodeEntries.at(k).parent)
                    chain.append(k);
                Node *n = nullptr;
                if (root.id == c.nodeEntries.at(chain.last()).id) {
                    n = &root;
                    for (int j = chain.size() - 2; j >= 0 && n; --j) {
                        const LookupCache::NodeEntry &e = c.nodeEntries.at(chain.at(j));
                        if (e.childIndex < n->children.size() && n->children.at(e.childIndex).id == e.id)
                            n = &n->children[e.childIndex];
                        else
                            n = nullptr;
                    }
                }
                c.nodeStaleSteps += chain.size();
                if (n && c.nodeStaleSteps <= qint64(c.nodeEntries.size()))
                    return n;
                rebuild = n != nullptr;
            }
        }
    }

    Node *found = nullptr;
    walkPreOrder(&root, [&](Node *n) {
        if (n->id == uid) {
            found = n;
            return false;
        }
        return true;
    });
    if (!found || uid == 0)
        return found;

    QMutexLocker lock(&c.mutex);
    if (rebuild || c.nodeIndex.isEmpty() || ++c.nodeMisses >= kRebuildAfterMisses) {
        c.nodeMisses = 0;
        c.nodeStaleSteps = 0;
        c.nodeEntries.clear();
        c.nodeIndex.clear();
        c.nodeRepeated.clear();
        // The walk takes its pointers the way the lookups hand them out (shared
        // child lists detached); the count is read after it, as detaching copies records.
        QVector<QPair<Node *, int>> stack;
        c.nodeEntries.append({-1, 0, root.id, &root});
        c.nodeIndex.insert(root.id, 0);
        stack.append({&root, 0});
        while (!stack.isEmpty()) {
            const QPair<Node *, int> top = stack.takeLast();
            QVector<Node> &children = top.first->children;
            Node *data = children.data();
            for (int i = 0; i < children.size(); ++i) {
                const uint32_t childId = data[i].id;
                const int k = c.nodeEntries.size();
                c.nodeEntries.append({top.second, i, childId, data + i});
                if (c.nodeIndex.contains(childId))
                    c.nodeRepeated.insert(childId);
                else
                    c.nodeIndex.insert(childId, k);
                stack.append({data + i, k});
            }
        }
        c.nodeEvents = detail::NodeRecordEvents::count();
        ++c.nodeBuilds;
    }
    return found;
}

quint64 Scene::nodeIndexBuilds() const
{
    QMutexLocker lock(&m_lookup->mutex);
    return m_lookup->nodeBuilds;
}

bool Scene::indexedParents(const Node *node, QVector<Node *> &parents)
{
    parents.clear();
    if (!node || node->scene != this)
        return false;
    LookupCache &c = *m_lookup;
    QMutexLocker lock(&c.mutex);
    // Small trees are searched directly by getNode; they go that way here too.
    if (c.nodeEvents != detail::NodeRecordEvents::count() || c.nodeEntries.size() <= kDirectSearch ||
        !c.nodeRepeated.isEmpty())
        return false;
    const auto it = c.nodeIndex.constFind(node->id);
    if (it == c.nodeIndex.constEnd() || c.nodeEntries.at(it.value()).node != node)
        return false;
    const Node *q = node;
    for (int k = it.value(); q->parentId != 0;) {
        const int up = c.nodeEntries.at(k).parent;
        // The record holding q carries the id q names, and that id is nowhere else:
        // it is what getNode(parentId) returns.
        if (up < 0 || c.nodeEntries.at(up).id != q->parentId || parents.size() >= c.nodeEntries.size()) {
            parents.clear();
            return false;
        }
        Node *p = c.nodeEntries.at(up).node;
        if (p->id != q->parentId || p->scene != this) {
            parents.clear();
            return false;
        }
        parents.append(p);
        q = p;
        k = up;
    }
    return true;
}

Mesh *Scene::getMesh(int id)
{
    LookupCache &c = *m_lookup;
    return findRecord(meshes, static_cast<uint32_t>(id), c.mutex, c.meshIndex, c.meshRepeated, c.meshMisses);
}

Material *Scene::getMaterial(int id)
{
    LookupCache &c = *m_lookup;
    return findRecord(materials, static_cast<uint32_t>(id), c.mutex, c.materialIndex, c.materialRepeated,
                      c.materialMisses);
}

int Scene::getMaterialIndex(int id) const
{
    const uint32_t uid = static_cast<uint32_t>(id);
    for (int i = 0; i < materials.size(); ++i) {
        if (materials.at(i).id == uid)
            return i;
    }
    return -1;
}

QVector<Node *> Scene::flattenNodes(Node *start)
{
    QVector<Node *> result;
    result.reserve(nodeCount > 0 ? int(nodeCount) : 16);
    walkPreOrder(start ? start : &root, [&](Node *n) {
        result.append(n);
        return true;
    });
    return result;
}

Mesh *Scene::newMesh()
{
    meshes.append(Mesh());
    updateNodeMeshesRefrence(false);
    return &meshes.last();
}

bool Scene::removeMeshes(const QVector<int> &ids, bool updateStatistics)
{
    QSet<uint32_t> wanted;
    wanted.reserve(ids.size());
    for (int id : ids)
        wanted.insert(static_cast<uint32_t>(id));

    // One compacting pass instead of erasing record by record.
    bool allRemoved = true;
    int write = 0;
    const int n = meshes.size();
    if (!wanted.isEmpty()) {
        Mesh *data = meshes.data();
        for (int read = 0; read < n; ++read) {
            Mesh &m = data[read];
            if (wanted.contains(m.id)) {
                qDebug().noquote().nospace() << "REMOVING MESH ID: " << m.id;
                if (!MeshManager::Remove(m, true))
                    allRemoved = false;
                continue;
            }
            if (write != read)
                data[write] = std::move(m);
            ++write;
        }
        meshes.resize(write);
    }
    meshes.squeeze();
    updateNodeMeshesRefrence(false);
    if (updateStatistics)
        this->updateStatistics();
    if (!allRemoved)
        qDebug().noquote() << "Scene::removeMeshes() some meshes could not be removed cleanly!";
    return allRemoved;
}

Qt3DRender::QAbstractTexture *Scene::getTexture(int index)
{
    if (index < 0 || index >= texturePaths.size())
        return nullptr;
    const QString path = texturePaths.at(index);
    if (path.isEmpty())
        return nullptr;
    const auto it = textureCache.constFind(path);
    if (it != textureCache.constEnd() && it.value()) {
        qDebug().noquote().nospace() << "TEXTURE LOADED: " << path;
        return it.value();
    }
    auto *texture = new Qt3DRender::QTexture2D();
    auto *image = new Qt3DRender::QTextureImage();
    image->setSource(QUrl::fromLocalFile(path));
    texture->addTextureImage(image);
    textureCache.insert(path, texture);
    // A texture deleted with the viewport entity that adopted it must not stay
    // in the cache as a dangling pointer.
    connect(texture, &QObject::destroyed, this, [this, path, texture]() {
        const auto found = textureCache.find(path);
        if (found != textureCache.end() && found.value() == texture)
            textureCache.erase(found);
    });
    return texture;
}

QString Scene::getFileInfo() const
{
    QString s;
    s += QStringLiteral("File Name: ") + fileName + QLatin1Char('\n');
    s += QStringLiteral("File Path: ") + filePath + QLatin1Char('\n');
    s += QStringLiteral("File EXT: ") + fileExt + QLatin1Char('\n');
    s += QStringLiteral("file Size: ") + fileSizeText + QLatin1Char('\n');
    s += QStringLiteral("No Of Nodes: ") + QString::number(nodeCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Meshes: ") + QString::number(meshCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Materials: ") + QString::number(materialCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Texture: ") + QString::number(textureCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Lights: ") + QString::number(lightCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Cameras: ") + QString::number(cameraCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Animations: ") + QString::number(animationCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Vertices: ") + QString::number(vertexCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Faces: ") + QString::number(faceCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Normals: ") + QString::number(normalCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of UVs: ") + QString::number(uvCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Tangents: ") + QString::number(tangentCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of BiTangents: ") + QString::number(bitangentCount) + QLatin1Char('\n');
    s += QStringLiteral("No Of Min Mesh Vertices: ") + QString::number(minMeshVertices) + QLatin1Char('\n');
    s += QStringLiteral("No Of Max Mesh Vertices: ") + QString::number(maxMeshVertices) + QLatin1Char('\n');
    s += QStringLiteral("No Of Current Duplicate Items: ") + QString::number(duplicateGroups.size()) +
         QLatin1Char('\n');
    return s;
}

void Scene::updateNodeMeshesRefrence(bool basedOnNodes)
{
    updateNodeMeshesRefrence(basedOnNodes, true);
}

void Scene::updateNodeMeshesRefrence(bool basedOnNodes, bool shrinkMeshList)
{
    const QVector<Node *> flat = flattenNodes(&root);
    qDebug().noquote().nospace() << "TVK_SCENE::Scene::updateNodeMeshesRefrence - basedOnNodes: " << basedOnNodes
                                 << " - flattedNodes: " << flat.size() << " - Meshes: " << meshes.size();

    // Duplicates are found with one id -> owner-stamp table for the whole pass
    // (linear), short lists with a direct scan of the entries kept so far.
    constexpr int kShortList = 8;
    QHash<uint32_t, int> stamp;

    if (basedOnNodes) {
        for (Mesh &m : meshes)
            m.nodes.clear();
        for (int k = 0; k < flat.size(); ++k) {
            Node *node = flat.at(k);
            QVector<Mesh *> &list = node->meshes;
            const int n = list.size();
            Mesh **data = list.data();
            int write = 0;
            for (int read = 0; read < n; ++read) {
                Mesh *m = data[read];
                if (!m)
                    continue;
                bool seen = false;
                if (n <= kShortList) {
                    for (int j = 0; j < write && !seen; ++j)
                        seen = data[j]->id == m->id;
                } else {
                    auto it = stamp.find(m->id);
                    if (it != stamp.end() && it.value() == k)
                        seen = true;
                    else
                        stamp.insert(m->id, k);
                }
                if (seen)
                    continue;
                m->nodes.append(node);
                data[write++] = m;
            }
            list.resize(write);
            list.squeeze();
        }
        return;
    }

    if (shrinkMeshList)
        meshes.squeeze();
    for (Node *node : flat)
        node->meshes.clear();
    for (int k = 0; k < meshes.size(); ++k) {
        Mesh *mesh = &meshes[k];
        QVector<Node *> &list = mesh->nodes;
        const int n = list.size();
        Node **data = list.data();
        int write = 0;
        for (int read = 0; read < n; ++read) {
            Node *node = data[read];
            if (!node)
                continue;
            bool seen = false;
            if (n <= kShortList) {
                for (int j = 0; j < write && !seen; ++j)
                    seen = data[j]->id == node->id;
            } else {
                auto it = stamp.find(node->id);
                if (it != stamp.end() && it.value() == k)
                    seen = true;
                else
                    stamp.insert(node->id, k);
            }
            if (seen)
                continue;
            node->meshes.append(mesh);
            data[write++] = node;
        }
        list.resize(write);
        list.squeeze();
    }
}

void Scene::updateStatistics()
{
    nodeCount = 0;
    materialCount = uint32_t(materials.size());
    meshCount = 0;
    vertexCount = faceCount = normalCount = uvCount = tangentCount = bitangentCount = 0;

    walkPreOrder(&root, [&](Node *n) {
        ++nodeCount;
        NodeManager::updateNodeCounts(n, true);
        if (n->id > nodeIdCounter)
            nodeIdCounter = n->id;
        return true;
    });

    meshCount = uint32_t(meshes.size());
    for (const Mesh &m : qAsConst(meshes)) {
        vertexCount += m.vertexCount;
        faceCount += m.faceCount;
        normalCount += m.normalCount;
        uvCount += m.uvCount;
        tangentCount += m.tangentCount;
        bitangentCount += m.bitangentCount;
        if (m.vertexCount < minMeshVertices)
            minMeshVertices = m.vertexCount;
        if (m.vertexCount > maxMeshVertices)
            maxMeshVertices = m.vertexCount;
        if (m.id > meshIdCounter)
            meshIdCounter = m.id;
    }
}

int Scene::findOrCreateMaterial(const QString &name, float red, float green, float blue)
{
    return findOrCreateMaterial(name, QVector3D(red, green, blue));
}

int Scene::findOrCreateMaterial(const QString &name, const QVector3D &color)
{
    for (const Material &m : qAsConst(materials)) {
        if (m.name == name)
            return int(m.id);
    }
    const Material material = colorMaterial(nextMaterialId(), name, color);
    materials.append(material);
    qDebug().noquote().nospace() << "diffuseColor: " << color;
    qDebug().noquote().nospace() << "Material created! " << name;
    return int(material.id);
}

} // namespace TVK_SCENE
