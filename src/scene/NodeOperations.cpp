// Tree edits: linking and unlinking meshes, deleting nodes and subtrees, and
// cleaning out empty nodes.
#include "scene/NodeOperations.h"

#include "scene/NodeTreeLinks.h"
#include "scene/Scene.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

using detail::invalidateBoxUpwards;
using detail::relinkChildren;
using detail::resolveParent;

namespace {

// Erases the first child of `parent` carrying `id`; false when there is none.
bool eraseChild(Node *parent, uint32_t id)
{
    for (int i = 0; i < parent->children.size(); ++i) {
        if (parent->children.at(i).id == id) {
            parent->children.remove(i);
            relinkChildren(parent);
            return true;
        }
    }
    return false;
}

// Unlinks every mesh of the node (the first half of removeAllMeshes) and returns
// the ids of the meshes no other node shows any more.
QVector<int> unlinkAllMeshes(Node *node)
{
    QVector<int> orphans;
    const uint32_t nodeId = node->id;
    for (Mesh *m : qAsConst(node->meshes)) {
        if (!m)
            continue;
        if (m->nodes.size() == 1 && m->nodes.first() && m->nodes.first()->id == nodeId) {
            orphans.append(int(m->id));
            m->nodes.clear();
        } else {
            m->nodes.erase(std::remove_if(m->nodes.begin(), m->nodes.end(),
                                          [nodeId](const Node *n) { return n && n->id == nodeId; }),
                           m->nodes.end());
        }
    }
    node->meshes.clear();
    node->meshes.squeeze();
    return orphans;
}

// Deleting a subtree removes the meshes of every node in it. Removing them node by
// node rebuilds the whole node-mesh relation and recounts the scene once per node.
// Only the first of those passes can raise the id counters or widen the mesh
// vertex extremes (later ones see fewer meshes), the rebuilds in between change
// nothing (records only leave the subtree being deleted), and the last pass (at
// the last node, the leftmost leaf, while its ancestors are still in the tree)
// decides the remaining statistics. So the first node gets the full removal, the
// others only unlink, and their meshes leave the scene together at the last node.
struct SubtreeRemoval
{
    bool started = false;
    bool pending = false;
    QVector<int> orphans;
    Scene *scene = nullptr;

    void flush()
    {
        if (pending && scene)
            scene->removeMeshes(orphans, true);
        pending = false;
        orphans.clear();
    }
};

// Removes the meshes of one node of a subtree being deleted (see SubtreeRemoval).
void releaseMeshes(Node *node, bool keepMeshes, SubtreeRemoval &removal, bool lastInOrder)
{
    if (keepMeshes)
        return;
    if (!removal.started) {
        removal.started = true;
        removeAllMeshes(node);
        return;
    }
    removal.orphans += unlinkAllMeshes(node);
    removal.pending = true;
    if (!removal.scene)
        removal.scene = node->scene;
    if (lastInOrder && node->children.isEmpty())
        removal.flush();
}

// A node's meshes go when it is reached, its children (last first) after, and the
// node leaves its parent's list once its children are gone. An explicit stack of
// the path keeps any depth of tree off the call stack.
bool deleteWithParent(Node *node, Node *parent, QString &error, bool keepMeshes, bool updateStatistics,
                      bool updateReferences, SubtreeRemoval &removal)
{
    struct Frame
    {
        Node *node;
        Node *parent;
        uint32_t id;
        Scene *scene;
        bool lastInOrder;
    };
    std::vector<Frame> stack;
    auto enter = [&](Node *n, Node *p, bool lastInOrder) {
        stack.push_back({n, p, n->id, n->scene, lastInOrder});
        releaseMeshes(n, keepMeshes, removal, lastInOrder);
    };
    Scene *topScene = node->scene;
    enter(node, parent, true);
    while (!stack.empty()) {
        const Frame top = stack.back();
        // Children go last first, so erasing one never moves the others; only this
        // subtree's lists change below, so the nodes on the stack stay valid.
        if (!top.node->children.isEmpty()) {
            const bool lastChild = top.lastInOrder && top.node->children.size() == 1;
            enter(&top.node->children.last(), top.node, lastChild);
            continue;
        }
        stack.pop_back();
        if (!eraseChild(top.parent, top.id)) {
            error += QStringLiteral("Node %1 is not a child of its parent node %2, cannot delete it!")
                         .arg(top.id)
                         .arg(top.parent->id);
            return false;
        }
    }
    if (topScene && updateReferences)
        topScene->updateNodeMeshesRefrence(true);
    if (topScene && updateStatistics)
        topScene->updateStatistics();
    return true;
}

bool deleteSubtree(Node *node, Node *parent, QString &error, bool keepMeshes, bool updateStatistics,
                   bool updateReferences)
{
    SubtreeRemoval removal;
    const bool ok =
        deleteWithParent(node, parent, error, keepMeshes, updateStatistics, updateReferences, removal);
    removal.flush(); // after a failure half way: the unlinked meshes still leave the scene
    return ok;
}

// The node's parent for deletion, or null with the reason appended to `error`.
Node *parentForDeletion(Node *node, QString &error)
{
    if (node->parentId == 0) {
        error += QStringLiteral("Node %1 is the root node, cannot delete it!").arg(node->id);
        return nullptr;
    }
    Node *parent = resolveParent(node);
    if (!parent) {
        error += QStringLiteral("Parent node %1 of node %2 not found, cannot delete it!")
                     .arg(node->parentId)
                     .arg(node->id);
    }
    return parent;
}

// Deletes `node` when it holds neither meshes nor children: 1 when deleted, 2 on
// failure.
int deleteEmpty(Node *node, Node *knownParent, QString &error)
{
    Node *parent = knownParent && knownParent->id == node->parentId ? knownParent : nullptr;
    if (!parent) {
        parent = parentForDeletion(node, error);
        if (!parent)
            return 2;
    }
    qDebug().noquote().nospace() << "TVK_SCENE::NodeManager::CLEAN_EMPTY_NODES; node id: " << node->id
                                 << " deleted!";
    return deleteSubtree(node, parent, error, true, false, false) ? 1 : 2;
}

// Depth-first with an explicit stack of the path, so any depth of tree fits.
// A node is tested before its children are cleaned; after a child is deleted the
// walk over its siblings starts again from the first one.
int cleanEmpty(Node *node, QString &error, bool nested)
{
    auto isEmpty = [](const Node *n) { return n->children.isEmpty() && n->meshes.isEmpty(); };
    if (isEmpty(node))
        return deleteEmpty(node, nullptr, error);

    struct Frame
    {
        Node *node;
        bool changed = false;
        // A child whose cleaning returned 0 without deleting anything is a fixed
        // point: walking it again after a sibling was deleted changes nothing, so
        // the restart from the first child skips it.
        QVector<char> stable;
        int next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](Node *n) {
        Frame f;
        f.node = n;
        f.stable = QVector<char>(n->children.size(), 0);
        stack.push_back(std::move(f));
    };
    // Hands a child's outcome to the frame on top: false when the walk must stop.
    auto deliver = [&](int r, bool childChanged) {
        Frame &f = stack.back();
        if (childChanged)
            f.changed = true;
        if (r == 1) {
            f.changed = true;
            f.stable.remove(f.next);
            f.next = 0;
            return true;
        }
        if (r == 2)
            return false;
        f.stable[f.next] = childChanged ? 0 : 1;
        ++f.next;
        return true;
    };

    enter(node);
    while (!stack.empty()) {
        Frame &top = stack.back();
        while (top.next < top.node->children.size() && top.stable.at(top.next))
            ++top.next;
        if (top.next < top.node->children.size()) {
            Node *child = &top.node->children[top.next];
            if (isEmpty(child)) {
                if (!deliver(deleteEmpty(child, top.node, error), false))
                    return 2;
            } else {
                enter(child); // `top` is not used again in this round: the stack may move
            }
            continue;
        }
        const bool changed = top.changed;
        stack.pop_back();
        if (stack.empty())
            break;
        if (!deliver(0, changed))
            return 2;
    }
    if (!nested && node->scene) {
        node->scene->updateNodeMeshesRefrence(true);
        node->scene->updateStatistics();
    }
    return 0;
}

} // namespace

bool AddMesh(Node *node, Mesh *mesh, bool update)
{
    if (!node || !mesh)
        return false;
    if (!deleteThumbnail(node)) {
        qDebug().noquote() << "TVK_SCENE::NodeManager::AddMesh ERROR IN DELETING THUMBNAIL!";
        return false;
    }
    if (!node->meshes.contains(mesh)) {
        node->meshes.append(mesh);
        if (!mesh->nodes.contains(node))
            mesh->nodes.append(node);
    }
    if (update) {
        updateNodeCounts(node, true);
        computeWorldTransform(node);
    }
    return true;
}

bool RemoveMesh(Node *node, Mesh *mesh, bool keepMeshRef)
{
    if (!node || !mesh)
        return false;
    if (!deleteThumbnail(node)) {
        qDebug().noquote() << "TVK_SCENE::NodeManager::RemoveMesh ERROR IN DELETING THUMBNAIL!";
        return false;
    }
    const uint32_t meshId = mesh->id;
    const int before = node->meshes.size();
    node->meshes.erase(std::remove_if(node->meshes.begin(), node->meshes.end(),
                                      [meshId](const Mesh *m) { return m && m->id == meshId; }),
                       node->meshes.end());
    if (node->meshes.size() != before && !keepMeshRef) {
        const uint32_t nodeId = node->id;
        mesh->nodes.erase(std::remove_if(mesh->nodes.begin(), mesh->nodes.end(),
                                         [nodeId](const Node *n) { return n && n->id == nodeId; }),
                          mesh->nodes.end());
    }
    return true;
}

bool replaceMesh(Node *node, Mesh *oldMesh, Mesh *newMesh)
{
    if (!RemoveMesh(node, oldMesh, false))
        return false;
    AddMesh(node, newMesh, true);
    return true;
}

bool removeAllMeshes(Node *node)
{
    if (!node)
        return false;
    const QVector<int> orphans = unlinkAllMeshes(node);
    invalidateBoxUpwards(node);
    if (!node->scene)
        return true;
    return node->scene->removeMeshes(orphans, true);
}

bool deleteNode(Node *node, QString &error, bool keepMeshes, bool updateStatistics, bool updateReferences)
{
    if (!node) {
        error += QStringLiteral("Node is null, connot delete null node!");
        return false;
    }
    // Look the parent up before anything changes, so a failure leaves the tree as it was.
    Node *parent = parentForDeletion(node, error);
    if (!parent)
        return false;
    const uint32_t parentId = parent->id;
    Scene *scene = node->scene;
    const bool ok = deleteSubtree(node, parent, error, keepMeshes, updateStatistics, updateReferences);
    // The boxes that held the subtree no longer match it.
    invalidateBoxUpwards(scene ? scene->getNode(int(parentId)) : parent);
    return ok;
}

int CLEAN_EMPTY_NODES(Node *node, QString &error, bool nested)
{
    if (!node) {
        error += QStringLiteral("Node is null, connot delete null node!");
        return 2;
    }
    return cleanEmpty(node, error, nested);
}

} // namespace NodeManager
} // namespace TVK_SCENE
