#include "scene/NodeOperations.h"

#include "scene/Scene.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

namespace {

// Parent chains longer than this can only come from a cycle of parent ids.
constexpr int kMaxDepth = 1 << 20;

// The parent of `node` by its parentId. The cached `parent` pointer may point into
// a child list that has since moved, so while the node belongs to a scene the
// parent is looked up in the scene's tree. The cached pointer is the way up for a
// node without scene and, when `outsideTree` allows it, for one whose parent is
// not in the tree (a subtree assembled apart, as for world matrices); it is
// trusted when it carries the right id. Edits of the tree never take that way.
Node *resolveParent(Node *node, bool outsideTree = false)
{
    if (!node || node->parentId == 0)
        return nullptr;
    if (node->scene) {
        Node *p = node->scene->getNode(int(node->parentId));
        if (p || !outsideTree) {
            node->parent = p;
            return p;
        }
    }
    if (node->parent && node->parent->id == node->parentId)
        return node->parent;
    return nullptr;
}

// After a child list grew or shrank its records moved: point the grandchildren
// back at their (moved) parents.
void relinkChildren(Node *node)
{
    for (Node &child : node->children) {
        child.parent = node;
        for (Node &grandChild : child.children)
            grandChild.parent = &child;
    }
}

void widen(float lo[3], float hi[3], const QVector3D &p)
{
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
    }
}

bool ownGeometry(const Node &node)
{
    for (const Mesh *m : node.meshes) {
        if (m && !m->vertices.isEmpty())
            return true;
    }
    return false;
}

bool hasGeometry(const Node &node)
{
    std::vector<const Node *> stack{&node};
    while (!stack.empty()) {
        const Node *n = stack.back();
        stack.pop_back();
        if (ownGeometry(*n))
            return true;
        for (const Node &child : n->children)
            stack.push_back(&child);
    }
    return false;
}

// The node's own factor of the world matrix product.
void applyOwnFactor(const Node &node, QMatrix4x4 &w)
{
    if (node.id != 0 && !node.transformation.isIdentity())
        w = w * node.transformation;
}

// The product root x ... x parent x node, walking up by parent ids.
QMatrix4x4 chainProduct(Node *node)
{
    QMatrix4x4 w;
    Node *q = node;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (q->id != 0 && !q->transformation.isIdentity())
            w = q->transformation * w;
        if (q->parentId == 0)
            break;
        Node *p = resolveParent(q, true);
        if (!p)
            break;
        q = p;
    }
    return w;
}

// The product of `child` from its tree parent's product. In a consistent tree the
// parent the id names is the record holding the child, so one multiplication
// replaces the walk up; a child naming another parent takes the walk.
QMatrix4x4 childProduct(Node *child, const Node &treeParent, const QMatrix4x4 &parentProduct)
{
    if (child->parentId == 0) {
        QMatrix4x4 w;
        applyOwnFactor(*child, w);
        return w;
    }
    if (child->parentId != treeParent.id)
        return chainProduct(child);
    QMatrix4x4 w = parentProduct;
    applyOwnFactor(*child, w);
    return w;
}

void invalidateBoxUpwards(Node *node)
{
    int guard = 0;
    for (Node *n = node; n && guard < kMaxDepth; n = resolveParent(n), ++guard)
        n->boxValid = false;
}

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

struct ResetContext
{
    QMatrix4x4 parentWorld;
    QVector<Mesh *> baked;
};

// Pre-order (meshes are baked in that order) with an explicit stack.
void resetSubtree(Node *start, ResetContext &ctx)
{
    struct Item
    {
        Node *node;
        QMatrix4x4 above;
    };
    std::vector<Item> stack;
    stack.push_back({start, QMatrix4x4()});
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        Node *node = item.node;
        QMatrix4x4 rel = item.above;
        if (node->id != 0) {
            if (!node->transformation.isIdentity())
                rel = item.above * node->transformation;
            node->transformation.setToIdentity();
        }
        if (!rel.isIdentity()) {
            for (Mesh *m : node->meshes) {
                if (!m)
                    continue;
                MeshManager::bakeTransform(*m, rel);
                ctx.baked.append(m);
            }
        }
        node->worldTransformation = ctx.parentWorld;
        node->worldValid = true;
        node->boxValid = false;
        for (int i = node->children.size() - 1; i >= 0; --i)
            stack.push_back({&node->children[i], rel});
    }
}

// Folds the single-child levels below `node` into it (see collapseHierarchy).
void collapseLevels(Node *node)
{
    bool collapsed = false;
    bool droppedMeshes = false;
    while (node->meshes.isEmpty() && node->children.size() == 1 && !node->children.first().children.isEmpty()) {
        Node &c = node->children.first();
        for (Node &g : c.children) {
            g.parentId = node->id;
            g.parent = node;
        }
        node->transformation = node->transformation * c.transformation;
        droppedMeshes = droppedMeshes || !c.meshes.isEmpty();
        // The grandchildren take the child's place (its meshes are not carried over).
        QVector<Node> grandChildren = std::move(c.children);
        c.children = QVector<Node>();
        node->children.clear();
        node->children = std::move(grandChildren);
        relinkChildren(node);
        collapsed = true;
    }
    if (collapsed) {
        // The node's own matrix changed; its descendants' world matrices did not
        // (the folded matrix still sits above them).
        computeWorldTransform(node);
        if (droppedMeshes)
            invalidateBoxUpwards(node);
    }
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

bool deInstance(Node *node, QString &error, bool skipStatistics)
{
    if (!node) {
        error += QStringLiteral("Node is null, connot de-instance null node!");
        return false;
    }
    Scene *scene = node->scene;
    if (!scene) {
        error += QStringLiteral("Node %1 belongs to no scene, connot de-instance it!").arg(node->id);
        return false;
    }
    QVector<uint32_t> ids;
    for (const Mesh *m : collectMeshes(node))
        ids.append(m->id);

    // Every copy appends a mesh record. Room for all of them is reserved once and
    // the references are rebuilt once, instead of a rebuild per appended record;
    // nothing moves afterwards, so the relation stays as a rebuild would leave it.
    bool copied = false;
    bool prepared = false;
    for (int k = 0; k < ids.size(); ++k) {
        const uint32_t id = ids.at(k);
        Mesh *s = scene->getMesh(int(id));
        while (s && s->nodes.size() > 1) {
            if (!prepared) {
                int bound = 0;
                for (int j = k; j < ids.size(); ++j) {
                    if (const Mesh *other = scene->getMesh(int(ids.at(j))))
                        bound += other->nodes.size();
                }
                scene->meshes.reserve(scene->meshes.size() + bound + 1);
                scene->updateNodeMeshesRefrence(false, false);
                prepared = true;
            }
            Mesh *m = nullptr;
            if (scene->meshes.size() < scene->meshes.capacity()) {
                scene->meshes.append(Mesh());
                m = &scene->meshes.last();
            } else {
                m = scene->newMesh();
            }
            s = scene->getMesh(int(id));
            copyMesh(*m, *s);
            copied = true;
            if (!replaceMesh(s->nodes.first(), s, m)) {
                error += QStringLiteral("error to making new duplicate of a mesh");
                return false;
            }
        }
    }
    if (copied)
        scene->updateNodeMeshesRefrence(false);
    if (!skipStatistics)
        scene->updateStatistics();
    return true;
}

bool resetTransformation(Node *node, QString &error, bool skipDeInstance)
{
    if (!node) {
        error += QStringLiteral("Node is null, connot reset transformation of null node!");
        return false;
    }
    if (!skipDeInstance && !deInstance(node, error, false))
        return false;

    // The ancestors keep their matrices, so only the part of the world matrix below
    // them goes into the vertices; each node ends with its parent's world matrix.
    ResetContext ctx;
    if (Node *parent = resolveParent(node, true))
        ctx.parentWorld = worldTransform(parent, true);
    resetSubtree(node, ctx);

    // Boxes that contain the moved vertices: the ancestors' and, for meshes shared
    // with nodes outside the subtree, those nodes' and their ancestors'.
    invalidateBoxUpwards(node);
    for (Mesh *m : qAsConst(ctx.baked)) {
        for (Node *n : qAsConst(m->nodes))
            invalidateBoxUpwards(n);
    }
    return true;
}

bool isolateMeshes(Node *node)
{
    if (!node || !node->scene)
        return false;
    Scene *scene = node->scene;
    QVector<Mesh *> candidates;
    if (node->id == 1) {
        candidates.reserve(scene->meshes.size());
        for (Mesh &m : scene->meshes)
            candidates.append(&m);
    } else {
        candidates = collectMeshes(node);
    }
    if (candidates.isEmpty())
        return true;

    scene->updateNodeMeshesRefrence(true);

    QVector<uint32_t> taken;
    QSet<uint32_t> takenSet;
    for (Mesh *m : qAsConst(candidates)) {
        for (Node *n : qAsConst(m->nodes)) {
            if ((!n->children.isEmpty() || n->meshes.size() > 1) && !takenSet.contains(n->id)) {
                takenSet.insert(n->id);
                taken.append(n->id);
            }
        }
    }

    for (uint32_t id : qAsConst(taken)) {
        // Growing an ancestor's child list moves its descendants: look n up again.
        Node *n = scene->getNode(int(id));
        if (!n)
            continue;
        const int h = n->children.size();
        const int k = n->meshes.size();
        n->children.resize(h + k);
        relinkChildren(n);
        for (int i = 0; i < k; ++i) {
            Node &child = n->children[h + i];
            child.id = scene->nextNodeId();
            scene->nodeCount += 1;
            child.name = QStringLiteral("IS_") + QString::number(child.id) + QStringLiteral("_") + n->name;
            child.transformation.setToIdentity();
            child.level = n->level + 1;
            child.scene = n->scene;
            child.parentId = n->id;
            child.parent = n;
            child.meshes = {n->meshes.at(i)};
        }
        n->meshes.clear();
    }

    scene->updateNodeMeshesRefrence(true);
    return true;
}

bool collapseHierarchy(Node *node, QString &error, bool skipIsolation, bool nested)
{
    Q_UNUSED(error);
    if (!node)
        return false;
    if (!skipIsolation && !nested && node->scene) {
        const uint32_t id = node->id;
        Scene *scene = node->scene;
        isolateMeshes(node);
        // Isolation may grow the child list of one of the node's ancestors.
        if (Node *again = scene->getNode(int(id)))
            node = again;
    }

    // Pre-order with an explicit stack: a node is collapsed before its children
    // are visited, and collapsing one only changes that node's own child list.
    std::vector<Node *> stack{node};
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        collapseLevels(n);
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.push_back(&n->children[i]);
    }

    if (!nested && node->scene) {
        node->scene->updateNodeMeshesRefrence(true);
        setLevel(&node->scene->root, 1);
    }
    return true;
}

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

bool computeWorldTransform(Node *node)
{
    if (!node)
        return false;
    node->worldTransformation = chainProduct(node);
    node->worldValid = true;
    return true;
}

QMatrix4x4 worldTransform(Node *node, bool force)
{
    if (!node)
        return QMatrix4x4();
    if (!node->worldValid || force)
        computeWorldTransform(node);
    return node->worldTransformation;
}

void setWorldTransform(Node *node, const QMatrix4x4 &m)
{
    if (!node)
        return;
    node->worldTransformation = m;
    node->worldValid = true;
}

void computeSubtreeWorldTransforms(Node *node)
{
    if (!node)
        return;
    struct Item
    {
        Node *node;
        QMatrix4x4 product;
    };
    std::vector<Item> stack;
    stack.push_back({node, chainProduct(node)});
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        Node *n = item.node;
        if (!n->worldValid) {
            n->worldTransformation = item.product;
            n->worldValid = true;
        }
        for (int i = n->children.size() - 1; i >= 0; --i) {
            Node *child = &n->children[i];
            stack.push_back({child, childProduct(child, *n, item.product)});
        }
    }
}

BoundingBox *boundingBox(Node *node)
{
    if (!node)
        return nullptr;
    if (node->boxValid)
        return &node->box;

    // Post-order without recursion, so any depth of tree fits. Only stale boxes
    // are descended into. World matrices of stale nodes are the products of the
    // local matrices, carried down from the parent once the first one is known.
    const float big = std::numeric_limits<float>::max();
    struct Frame
    {
        Node *node;
        int next = 0;          // next child to look at
        bool productKnown = false;
        bool geometry = false; // the subtree holds geometry
        bool any = false;
        float lo[3];
        float hi[3];
        QMatrix4x4 product;
    };
    std::vector<Frame> stack; // always the path from `node` down to the current node

    // The product of frame i, taken from the nearest ancestor frame that knows
    // its own (the walk up by ids happens at most once per call).
    auto ensureProduct = [&](size_t i) {
        size_t j = i;
        while (!stack[j].productKnown && j > 0)
            --j;
        if (!stack[j].productKnown) {
            stack[j].product = chainProduct(stack[j].node);
            stack[j].productKnown = true;
        }
        for (size_t k = j + 1; k <= i; ++k) {
            stack[k].product = childProduct(stack[k].node, *stack[k - 1].node, stack[k - 1].product);
            stack[k].productKnown = true;
        }
    };

    auto enter = [&](Node *n) {
        stack.emplace_back();
        Frame &f = stack.back();
        f.node = n;
        for (int k = 0; k < 3; ++k) {
            f.lo[k] = big;
            f.hi[k] = -big;
        }
        f.geometry = ownGeometry(*n);
        if (!f.geometry)
            return;
        if (!n->worldValid) {
            ensureProduct(stack.size() - 1);
            n->worldTransformation = stack.back().product;
            n->worldValid = true;
        }
        Frame &g = stack.back();
        const QMatrix4x4 &world = n->worldTransformation;
        for (const Mesh *m : qAsConst(n->meshes)) {
            if (!m || m->vertices.isEmpty())
                continue;
            BoundingBox mb = MeshManager::boundingBox(*m);
            transformBox(mb, world);
            widen(g.lo, g.hi, mb.min);
            widen(g.lo, g.hi, mb.max);
            g.any = true;
        }
    };

    // A child's box joins its parent's unless it is the zero box of a subtree
    // without geometry, which must not pull the origin in.
    auto join = [&](Frame &into, const BoundingBox &cb, bool childGeometry) {
        if (childGeometry)
            into.geometry = true;
        if (cb.min.isNull() && cb.max.isNull() && !childGeometry)
            return;
        widen(into.lo, into.hi, cb.min);
        widen(into.lo, into.hi, cb.max);
        into.any = true;
    };

    enter(node);
    while (!stack.empty()) {
        Frame &top = stack.back();
        Node *n = top.node;
        if (top.next < n->children.size()) {
            Node *child = &n->children[top.next++];
            if (child->boxValid) {
                const bool zero = child->box.min.isNull() && child->box.max.isNull();
                join(top, child->box, zero ? hasGeometry(*child) : true);
            } else {
                enter(child); // `top` is not used again in this round: the stack may move
            }
            continue;
        }
        BoundingBox box;
        if (top.any) {
            box.min = QVector3D(top.lo[0], top.lo[1], top.lo[2]);
            box.max = QVector3D(top.hi[0], top.hi[1], top.hi[2]);
            box.center = (box.min + box.max) / 2.f;
            box.length = box.max.distanceToPoint(box.min);
        }
        n->box = box;
        n->boxValid = true;
        const bool geometry = top.geometry;
        stack.pop_back();
        if (!stack.empty())
            join(stack.back(), box, geometry);
    }
    return &node->box;
}

void setBoundingBox(Node *node, const BoundingBox &box)
{
    if (!node)
        return;
    node->box = box;
    node->boxValid = true;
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

bool setLevel(Node *node, uint32_t depth)
{
    if (!node)
        return false;
    std::vector<std::pair<Node *, uint32_t>> stack{{node, depth}};
    while (!stack.empty()) {
        const auto item = stack.back();
        stack.pop_back();
        item.first->level = item.second;
        for (int i = item.first->children.size() - 1; i >= 0; --i)
            stack.push_back({&item.first->children[i], item.second + 1});
    }
    return true;
}

} // namespace NodeManager
} // namespace TVK_SCENE
