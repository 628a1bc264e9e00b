// Tree edits: linking and unlinking meshes, deleting nodes and subtrees, and
// cleaning out empty nodes.
#include "scene/NodeOperations.h"

#include "scene/NodeTreeLinks.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

using detail::invalidateBoxUpwards;
using detail::relinkChildren;
using detail::resolveParent;

namespace {

// Erases the first child of `parent` carrying `id`; false when there is none.
// The scene's lookup answers the first node with the id in pre-order: when that
// is a child of `parent`, no earlier sibling carries the id, and the search along
// the list (all of it, for the last child) is not needed. With `unique` the
// caller knows that no two children carry the same id, so a last child with the
// id is the one, without a lookup: after each erase the lookup's index is stale,
// and a subtree erased last child first would pay a search per record.
bool eraseChild(Node *parent, uint32_t id, bool unique = false)
{
    constexpr int kShortList = 16;
    int at = -1;
    if (unique && !parent->children.isEmpty() && parent->children.constLast().id == id) {
        at = parent->children.size() - 1;
    } else if (parent->scene && parent->children.size() > kShortList) {
        const Node *first = parent->scene->getNode(int(id));
        const Node *begin = parent->children.constData();
        const std::less<const Node *> before;
        if (first && !before(first, begin) && before(first, begin + parent->children.size()))
            at = int(first - begin);
    }
    for (int i = 0; at < 0 && i < parent->children.size(); ++i) {
        if (parent->children.at(i).id == id)
            at = i;
    }
    if (at < 0)
        return false;
    parent->children.remove(at);
    relinkChildren(parent, at); // the records before it did not move
    return true;
}

// Exchanges two records bit for bit: they are relocatable (see SceneRecords.h),
// and no record is copied, so nothing is destroyed or logged on the way.
void swapRecords(Node &a, Node &b)
{
    alignas(Node) unsigned char held[sizeof(Node)];
    std::memcpy(held, static_cast<void *>(&a), sizeof(Node));
    std::memcpy(static_cast<void *>(&a), static_cast<void *>(&b), sizeof(Node));
    std::memcpy(static_cast<void *>(&b), held, sizeof(Node));
}

// Drops the children of `parent` whose flag in `drop` is set, in one pass that
// keeps the order of the others, and points the records below at their new places.
void eraseMarkedChildren(Node *parent, const std::vector<char> &drop)
{
    QVector<Node> &list = parent->children;
    Node *data = list.data();
    int write = 0;
    for (int read = 0; read < list.size(); ++read) {
        if (drop[size_t(read)])
            continue;
        if (write != read)
            swapRecords(data[write], data[read]);
        ++write;
    }
    TVK_SCENE::detail::NodeRecordEvents::tick(); // records moved without being copied
    list.erase(list.begin() + write, list.end());
    relinkChildren(parent);
}

// The tree below `start` as the id lookups see it: every id once, and every
// child naming its parent by parentId. Deleting record by record goes by ids
// (the parent by getNode, the child as the first sibling with its id), so only
// on such a tree may deletions be batched by position.
bool plainTree(Node *start)
{
    QSet<uint32_t> seen;
    std::vector<Node *> stack{start};
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        if (seen.contains(n->id))
            return false;
        seen.insert(n->id);
        for (Node &child : n->children) {
            if (child.parentId != n->id)
                return false;
            stack.push_back(&child);
        }
    }
    return true;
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
    // Below the top every parent is inside the subtree: when its ids are unique,
    // the child that goes is the only one with its id (checked once here).
    const bool uniqueBelow = !node->children.isEmpty() && plainTree(node);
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
        if (!eraseChild(top.parent, top.id, uniqueBelow && !stack.empty())) {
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

bool isEmptyNode(const Node *n)
{
    return n->children.isEmpty() && n->meshes.isEmpty();
}

// Depth-first with an explicit stack of the path, so any depth of tree fits.
// A node is tested before its children are cleaned; after a child is deleted the
// walk over its siblings starts again from the first one. Deletes record by
// record; the way for trees whose ids do not say where a node is (plainTree).
int cleanEmptyOneByOne(Node *node, QString &error, bool nested)
{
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
            if (isEmptyNode(child)) {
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

// The same walk as cleanEmptyOneByOne, with the same deletions in the same
// order, without its costs per deletion. A deleted child is only marked and its
// parent's list is compacted once, when the walk leaves the parent, so nothing
// moves meanwhile. The walk again "from the first sibling" after a deletion only
// meets the siblings whose cleaning changed something (the others are fixed
// points and skipped): those are kept in a list of their own, and the unvisited
// siblings follow where the walk stopped.
int cleanEmptyInOnePass(Node *node, QString &error, bool nested)
{
    enum : char { Unvisited, Stable, Changed, Deleted };
    struct Frame
    {
        Node *node;
        std::vector<char> state;
        std::vector<int> again; // the Changed children, ascending (stale entries skipped)
        int cursor = -1; // position in `again` while walking it after a deletion
        int next = 0; // first unvisited child
        int current = -1; // the child being cleaned in the frame above this one
        bool changed = false;
        bool dropped = false;
    };
    std::vector<Frame> stack;
    auto enter = [&](Node *n) {
        Frame f;
        f.node = n;
        f.state.assign(size_t(n->children.size()), Unvisited);
        stack.push_back(std::move(f));
    };
    // A child's cleaning ended; `childChanged` tells whether it deleted anything.
    auto deliver = [&](bool childChanged) {
        Frame &f = stack.back();
        const int i = f.current;
        if (childChanged)
            f.changed = true;
        if (i == f.next) {
            ++f.next;
            f.state[size_t(i)] = childChanged ? Changed : Stable;
            if (childChanged)
                f.again.push_back(i);
        } else {
            f.state[size_t(i)] = childChanged ? Changed : Stable;
            ++f.cursor;
        }
    };

    enter(node);
    while (!stack.empty()) {
        Frame &top = stack.back();
        int i = -1;
        if (top.cursor >= 0) {
            while (top.cursor < int(top.again.size()) && top.state[size_t(top.again[size_t(top.cursor)])] != Changed)
                ++top.cursor;
            if (top.cursor < int(top.again.size()))
                i = top.again[size_t(top.cursor)];
            else
                top.cursor = -1;
        }
        if (i < 0 && top.next < top.node->children.size())
            i = top.next;
        if (i < 0) {
            if (top.dropped) {
                std::vector<char> drop(top.state.size());
                for (size_t k = 0; k < drop.size(); ++k)
                    drop[k] = top.state[k] == Deleted;
                eraseMarkedChildren(top.node, drop);
            }
            const bool changed = top.changed;
            stack.pop_back();
            if (stack.empty())
                break;
            deliver(changed);
            continue;
        }
        Node *child = &top.node->children[i];
        if (isEmptyNode(child)) {
            qDebug().noquote().nospace() << "TVK_SCENE::NodeManager::CLEAN_EMPTY_NODES; node id: " << child->id
                                         << " deleted!";
            top.state[size_t(i)] = Deleted;
            top.changed = true;
            top.dropped = true;
            if (i == top.next)
                ++top.next;
            // Walk the changed siblings again from the first, as after any deletion.
            top.again.erase(std::remove_if(top.again.begin(), top.again.end(),
                                           [&top](int k) { return top.state[size_t(k)] != Changed; }),
                            top.again.end());
            top.cursor = 0;
            continue;
        }
        top.current = i;
        enter(child); // `top` is not used again in this round: the stack may move
    }
    if (!nested && node->scene) {
        node->scene->updateNodeMeshesRefrence(true);
        node->scene->updateStatistics();
    }
    return 0;
}

int cleanEmpty(Node *node, QString &error, bool nested)
{
    if (isEmptyNode(node))
        return deleteEmpty(node, nullptr, error);
    if (!plainTree(node))
        return cleanEmptyOneByOne(node, error, nested);
    return cleanEmptyInOnePass(node, error, nested);
}

} // namespace

bool AddMesh(Node *node, Mesh *mesh, bool update)
{
    return detail::AddMesh(node, mesh, update, nullptr);
}

bool detail::AddMesh(Node *node, Mesh *mesh, bool update, WorldProducts *known)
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
        detail::computeWorldTransform(node, known);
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

namespace {

QString notFoundText(int id)
{
    return QStringLiteral("Node not found! id: ") + QString::number(id) + QLatin1Char('\n');
}

// deleteNodes for `count` ids from `first` on (all when -1), one deletion after the other.
int deleteOneByOne(Scene *scene, const QVector<int> &ids, int first, QString &error, int count = -1)
{
    int deleted = 0;
    const int end = count < 0 ? ids.size() : std::min(ids.size(), first + count);
    for (int k = first; k < end; ++k) {
        Node *node = scene->getNode(ids.at(k));
        if (!node) {
            error += notFoundText(ids.at(k));
            continue;
        }
        if (deleteNode(node, error, false, false, true))
            ++deleted;
    }
    return deleted;
}

} // namespace

int deleteNodes(Scene *scene, const QVector<int> &ids, QString &error)
{
    if (!scene)
        return 0;
    // The first deletion goes the usual way. Its recount is the one that sees the
    // most records: later recounts see fewer nodes and meshes, so they can neither
    // raise the id counters nor widen the mesh vertex extremes, and only the last
    // recount matters for the rest. The others are done together below.
    int k = 0;
    int deleted = 0;
    while (k < ids.size() && deleted == 0) {
        deleted += deleteOneByOne(scene, ids, k, error, 1);
        ++k;
    }
    if (k >= ids.size())
        return deleted;
    if (!plainTree(&scene->root) || scene->root.parentId != 0)
        return deleted + deleteOneByOne(scene, ids, k, error);

    // The tree in pre-order, each node with its parent's position and depth.
    struct Item
    {
        Node *node;
        int parent;
        int depth;
        int order = INT_MAX; // position of its id among the ids, when it is one of them
        int firstAbove = INT_MAX; // smallest order among its ancestors
        bool gone = false; // inside a subtree that is deleted
    };
    std::vector<Item> items;
    items.reserve(size_t(std::max<uint32_t>(scene->nodeCount, 16)));
    QHash<uint32_t, int> at;
    {
        std::vector<std::pair<Node *, int>> stack{{&scene->root, -1}};
        while (!stack.empty()) {
            const auto top = stack.back();
            stack.pop_back();
            const int self = int(items.size());
            const int depth = top.second < 0 ? 0 : items[size_t(top.second)].depth + 1;
            items.push_back({top.first, top.second, depth});
            at.insert(top.first->id, self);
            Node *children = top.first->children.data();
            for (int i = top.first->children.size() - 1; i >= 0; --i)
                stack.push_back({children + i, self});
        }
    }

    QVector<int> positions(ids.size() - k, -1);
    for (int j = k; j < ids.size(); ++j) {
        const auto it = at.constFind(uint32_t(ids.at(j)));
        if (it == at.constEnd() || it.value() == 0)
            continue;
        positions[j - k] = it.value();
        int &order = items[size_t(it.value())].order;
        order = std::min(order, j);
    }
    // Pre-order: a parent's figures are final before its children's.
    for (size_t i = 1; i < items.size(); ++i) {
        const Item &parent = items[size_t(items[i].parent)];
        items[i].firstAbove = std::min(parent.firstAbove, parent.order);
        items[i].gone = parent.gone || items[i].order != INT_MAX;
    }

    // Messages in the order of the ids, as the deletions one by one write them.
    for (int j = k; j < ids.size(); ++j) {
        const int p = positions[j - k];
        if (p < 0) {
            if (at.value(uint32_t(ids.at(j)), -1) == 0)
                error += QStringLiteral("Node %1 is the root node, cannot delete it!").arg(ids.at(j));
            else
                error += notFoundText(ids.at(j));
        } else if (items[size_t(p)].firstAbove < j || items[size_t(p)].order < j) {
            error += notFoundText(ids.at(j)); // deleted before, itself or with an ancestor
        } else {
            ++deleted;
        }
    }

    // Meshes: unlink every deleted node; those left without any node leave the scene.
    QSet<uint32_t> goneIds;
    for (const Item &item : items) {
        if (item.gone)
            goneIds.insert(item.node->id);
    }
    if (goneIds.isEmpty())
        return deleted;
    QVector<int> orphans;
    QSet<const Mesh *> touched;
    for (const Item &item : items) {
        if (!item.gone)
            continue;
        for (Mesh *m : qAsConst(item.node->meshes)) {
            if (!m || touched.contains(m))
                continue;
            touched.insert(m);
            const bool shown = !m->nodes.isEmpty();
            m->nodes.erase(std::remove_if(m->nodes.begin(), m->nodes.end(),
                                          [&goneIds](const Node *n) { return n && goneIds.contains(n->id); }),
                           m->nodes.end());
            if (shown && m->nodes.isEmpty())
                orphans.append(int(m->id));
        }
        item.node->meshes.clear();
    }
    scene->removeMeshes(orphans, false);

    // The boxes that held the deleted subtrees: their parents' and above.
    {
        std::vector<char> marked(items.size(), 0);
        for (const Item &item : items) {
            if (!item.gone || items[size_t(item.parent)].gone)
                continue;
            for (int p = item.parent; p >= 0 && !marked[size_t(p)]; p = items[size_t(p)].parent) {
                marked[size_t(p)] = 1;
                items[size_t(p)].node->boxValid = false;
            }
        }
    }

    // Child lists, deepest parents first: compacting one list moves only records
    // below it, never a parent still to be compacted.
    QHash<int, std::vector<char>> drops;
    for (size_t i = 1; i < items.size(); ++i) {
        const Item &item = items[i];
        if (!item.gone || items[size_t(item.parent)].gone)
            continue;
        Node *parent = items[size_t(item.parent)].node;
        auto it = drops.find(item.parent);
        if (it == drops.end())
            it = drops.insert(item.parent, std::vector<char>(size_t(parent->children.size()), 0));
        it.value()[size_t(item.node - parent->children.constData())] = 1;
    }
    QVector<int> parents = drops.keys().toVector();
    std::sort(parents.begin(), parents.end(), [&items](int a, int b) {
        return items[size_t(a)].depth != items[size_t(b)].depth ? items[size_t(a)].depth > items[size_t(b)].depth
                                                                : a < b;
    });
    for (int p : qAsConst(parents))
        eraseMarkedChildren(items[size_t(p)].node, drops.value(p));

    scene->updateNodeMeshesRefrence(true);
    scene->updateStatistics();
    return deleted;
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
