// Reshaping operations: de-instancing, baking matrices into the vertices,
// isolating meshes on nodes of their own, collapsing single-child levels and
// renumbering levels.
#include "scene/NodeOperations.h"

#include "scene/NodeTreeLinks.h"
#include "scene/Scene.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

using detail::invalidateBoxesUpwards;
using detail::invalidateBoxUpwards;
using detail::relinkChildren;
using detail::resolveParent;

namespace {

struct ResetContext
{
    QMatrix4x4 parentWorld;
    bool bakeVertices = true;
    QVector<Mesh *> baked;
};

void resetSubtree(Node *start, ResetContext &ctx)
{
    forEachBake(
        start,
        [&ctx](Node *, Mesh *m, const QMatrix4x4 &rel) {
            if (rel.isIdentity())
                return;
            if (ctx.bakeVertices)
                MeshManager::bakeTransform(*m, rel);
            ctx.baked.append(m);
        },
        [&ctx](Node *node) {
            if (node->id != 0)
                node->transformation.setToIdentity();
            node->worldTransformation = ctx.parentWorld;
            node->worldValid = true;
            node->boxValid = false;
        });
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

void forEachBake(Node *start, const std::function<void(Node *, Mesh *, const QMatrix4x4 &)> &bake,
                 const std::function<void(Node *)> &visited)
{
    if (!start)
        return;
    // Pre-order with an explicit stack, so any depth of tree fits.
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
        if (node->id != 0 && !node->transformation.isIdentity())
            rel = item.above * node->transformation;
        for (Mesh *m : node->meshes) {
            if (m)
                bake(node, m, rel);
        }
        if (visited)
            visited(node);
        for (int i = node->children.size() - 1; i >= 0; --i)
            stack.push_back({&node->children[i], rel});
    }
}

bool deInstance(Node *node, QString &error, bool skipStatistics)
{
    return deInstance(node, error, skipStatistics, nullptr);
}

bool deInstance(Node *node, QString &error, bool skipStatistics, QVector<InstanceCopy> *copies)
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
    //
    // A mesh shown by many nodes gives them their copies from the front of its
    // node list. After the rebuild that list names every node once, so replacing
    // its first user unlinks exactly that first entry: the entries are dropped
    // together (`head` counts them) instead of one search and shift each.
    //
    // Every user given a copy gets its world matrix; users below the same parents
    // share the products above them, computed once for the action.
    detail::WorldProducts worlds;
    bool copied = false;
    bool prepared = false;
    for (int k = 0; k < ids.size(); ++k) {
        const uint32_t id = ids.at(k);
        Mesh *s = scene->getMesh(int(id));
        int head = 0;
        auto dropReplacedUsers = [&]() {
            if (s && head > 0)
                s->nodes.erase(s->nodes.begin(), s->nodes.begin() + head);
            head = 0;
        };
        while (s && s->nodes.size() - head > 1) {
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
                dropReplacedUsers(); // the rebuild below reads the node lists
                m = scene->newMesh();
            }
            s = scene->getMesh(int(id));
            copyMesh(*m, *s);
            copied = true;
            Node *user = s->nodes.at(head);
            const InstanceCopy made{user ? user->id : 0u, id, m->id};
            const uint32_t sourceId = s->id;
            const bool linked = user && std::any_of(user->meshes.cbegin(), user->meshes.cend(),
                                                    [sourceId](const Mesh *x) { return x && x->id == sourceId; });
            bool replaced = false;
            if (linked) {
                // replaceMesh, with the mesh side's unlinking left to dropReplacedUsers.
                replaced = RemoveMesh(user, s, true);
                if (replaced) {
                    ++head;
                    detail::AddMesh(user, m, true, &worlds);
                }
            } else {
                dropReplacedUsers();
                replaced = replaceMesh(user, s, m);
            }
            if (!replaced) {
                dropReplacedUsers();
                error += QStringLiteral("error to making new duplicate of a mesh");
                return false;
            }
            if (copies)
                copies->append(made);
        }
        dropReplacedUsers();
    }
    if (copied)
        scene->updateNodeMeshesRefrence(false);
    if (!skipStatistics)
        scene->updateStatistics();
    return true;
}

bool resetTransformation(Node *node, QString &error, bool skipDeInstance)
{
    return resetTransformation(node, error, skipDeInstance, true);
}

bool resetTransformation(Node *node, QString &error, bool skipDeInstance, bool bakeVertices)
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
    ctx.bakeVertices = bakeVertices;
    if (Node *parent = resolveParent(node, true))
        ctx.parentWorld = worldTransform(parent, true);
    resetSubtree(node, ctx);

    // Boxes that contain the moved vertices: the ancestors' and, for meshes shared
    // with nodes outside the subtree, those nodes' and their ancestors'.
    QVector<Node *> starts{node};
    for (Mesh *m : qAsConst(ctx.baked))
        starts += m->nodes;
    invalidateBoxesUpwards(starts);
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
