// What a node holds and shows: its meshes collected, its counts, its thumbnail,
// and the copy of a subtree's records into another scene.
#include "scene/NodeOperations.h"

#include "scene/Scene.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

namespace {

// Pre-order with an explicit stack, so a tree of any depth copies (undo keeps a
// copy of every scene). A child list is sized before its records are filled, so
// the parent addresses handed down stay put.
void copyNodeRecursive(const Node &source, Node &target, Node *parent, Scene *targetScene,
                       const QHash<uint32_t, int> &meshIndex, bool redirect)
{
    struct Item
    {
        const Node *source;
        Node *target;
        Node *parent;
    };
    std::vector<Item> stack{{&source, &target, parent}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const Node &from = *item.source;
        Node &to = *item.target;
        to.id = from.id;
        to.name = from.name;
        to.transformation = from.transformation;
        to.meshes = from.meshes;

        to.children.clear();
        to.children.resize(from.children.size());
        for (int i = from.children.size() - 1; i >= 0; --i)
            stack.push_back({&from.children.at(i), &to.children[i], &to});

        to.level = from.level;
        to.scene = targetScene;
        if (item.parent) {
            to.parentId = from.parentId;
            to.parent = item.parent;
        }
        if (redirect) {
            // Pointers whose mesh has no record in the target scene are dropped rather
            // than left pointing into the source scene.
            int write = 0;
            for (int i = 0; i < to.meshes.size(); ++i) {
                const Mesh *m = to.meshes.at(i);
                if (!m)
                    continue;
                const auto it = meshIndex.constFind(m->id);
                if (it == meshIndex.constEnd())
                    continue;
                to.meshes[write++] = &targetScene->meshes[it.value()];
            }
            to.meshes.resize(write);
        }
    }
}

} // namespace

void copyNodeToScene(const Node &source, Node &target, Scene *targetScene)
{
    if (!targetScene)
        return;
    QHash<uint32_t, int> meshIndex;
    meshIndex.reserve(targetScene->meshes.size());
    for (int i = 0; i < targetScene->meshes.size(); ++i)
        meshIndex.insert(targetScene->meshes.at(i).id, i); // a later record with the same id wins
    const bool redirect = source.scene && targetScene->meshes.size() == source.scene->meshes.size();
    copyNodeRecursive(source, target, nullptr, targetScene, meshIndex, redirect);
}

void copyNodeToScene(const Node *source, Node *target, Scene *targetScene)
{
    if (source && target)
        copyNodeToScene(*source, *target, targetScene);
}

QVector<Mesh *> collectMeshes(Node *node)
{
    QVector<Mesh *> result;
    if (!node)
        return result;
    // The node's own list as it is; below it each mesh once, in pre-order of
    // first appearance (the same as filtering each child's collection in turn).
    QSet<const Mesh *> seen;
    for (Mesh *m : qAsConst(node->meshes)) {
        if (!m)
            continue;
        result.append(m);
        seen.insert(m);
    }
    QVector<Node *> stack;
    for (int i = node->children.size() - 1; i >= 0; --i)
        stack.append(&node->children[i]);
    while (!stack.isEmpty()) {
        Node *n = stack.takeLast();
        for (Mesh *m : qAsConst(n->meshes)) {
            if (m && !seen.contains(m)) {
                seen.insert(m);
                result.append(m);
            }
        }
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.append(&n->children[i]);
    }
    return result;
}

QVector<Mesh *> collectMeshesOfNodes(const QSet<int> &nodeIds, Scene *scene)
{
    QVector<Mesh *> result;
    if (!scene)
        return result;
    QSet<uint32_t> taken;
    for (int id : nodeIds) {
        Node *n = scene->getNode(id);
        if (!n)
            continue;
        for (Mesh *m : collectMeshes(n)) {
            if (!taken.contains(m->id)) {
                taken.insert(m->id);
                result.append(m);
            }
        }
    }
    result.squeeze();
    return result;
}

bool updateNodeCounts(Node *node, bool force)
{
    if (!node)
        return false;
    if (node->vertexCount != -1 && !force)
        return true;
    if (!node->meshes.isEmpty()) {
        node->vertexCount = 0;
        node->faceCount = 0;
        node->normalCount = 0;
        node->volumeSum = 0.f;
        for (const Mesh *m : qAsConst(node->meshes)) {
            if (!m)
                continue;
            node->vertexCount += int32_t(m->vertexCount);
            node->faceCount += int32_t(m->faceCount);
            node->normalCount += int32_t(m->normalCount);
        }
    }
    return true;
}

int32_t vertexCount(Node *node)
{
    if (!node)
        return -1;
    updateNodeCounts(node, false);
    return node->vertexCount;
}

int32_t faceCount(Node *node)
{
    if (!node)
        return -1;
    updateNodeCounts(node, false);
    return node->faceCount;
}

int32_t normalCount(Node *node)
{
    if (!node)
        return -1;
    updateNodeCounts(node, false);
    return node->normalCount;
}

Mesh *meshAt(Node *node, int index)
{
    if (!node || index < 0 || index >= node->meshes.size())
        return nullptr;
    return node->meshes.at(index);
}

QString thumbnailPath(const Node *node)
{
    if (!node)
        return QString();
    const QString dir = node->scene ? node->scene->thumbnailDir : QString();
    return dir + QDir::separator() + QStringLiteral("node_") + QString::number(node->id) + QStringLiteral(".png");
}

bool thumbnailExists(const Node *node)
{
    // Without a thumbnail folder the path would point at the file-system root.
    if (!node || !node->scene || node->scene->thumbnailDir.isEmpty())
        return false;
    return QFile::exists(thumbnailPath(node));
}

bool deleteThumbnail(const Node *node)
{
    if (!thumbnailExists(node))
        return true;
    return QFile::remove(thumbnailPath(node));
}

} // namespace NodeManager
} // namespace TVK_SCENE
