#pragma once
// The way up the node tree and the parent pointers below a changed child list,
// shared by the node operations (NodeOperations.h) across their files.

#include "scene/Scene.h"
#include "scene/SceneRecords.h"

#include <QHash>
#include <QMatrix4x4>
#include <QSet>
#include <QVector>

namespace TVK_SCENE {
namespace NodeManager {
namespace detail {

// Parent chains longer than this can only come from a cycle of parent ids.
constexpr int kMaxDepth = 1 << 20;

// The parent of `node` by its parentId. The cached `parent` pointer may point into
// a child list that has since moved, so while the node belongs to a scene the
// parent is looked up in the scene's tree. The cached pointer is the way up for a
// node without scene and, when `outsideTree` allows it, for one whose parent is
// not in the tree (a subtree assembled apart, as for world matrices); it is
// trusted when it carries the right id. Edits of the tree never take that way.
inline Node *resolveParent(Node *node, bool outsideTree = false)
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

// World matrices of many nodes in one action: the product of every node met on
// the way up is kept, so ancestors shared by those nodes are multiplied once
// (the products are the same bits as computed one by one). Valid while no node
// record moves and no local matrix changes.
using WorldProducts = QHash<const Node *, QMatrix4x4>;

// computeWorldTransform and AddMesh (NodeOperations.h), taking products from
// `known` and adding those computed on the way (none when it is null).
bool computeWorldTransform(Node *node, WorldProducts *known);
bool AddMesh(Node *node, Mesh *mesh, bool update, WorldProducts *known);

// After a child list grew or shrank its records moved: point the grandchildren
// back at their (moved) parents. Erasing a record moves only those after it, so
// `from` may name the first position that changed.
inline void relinkChildren(Node *node, int from = 0)
{
    Node *children = node->children.data();
    for (int i = from; i < node->children.size(); ++i) {
        Node &child = children[i];
        child.parent = node;
        for (Node &grandChild : child.children)
            grandChild.parent = &child;
    }
}

// Marks the cached boxes of the node and its ancestors stale.
inline void invalidateBoxUpwards(Node *node)
{
    int guard = 0;
    for (Node *n = node; n && guard < kMaxDepth; n = resolveParent(n), ++guard)
        n->boxValid = false;
}

// invalidateBoxUpwards from each of `starts`. Paths up from many nodes share
// their upper part: a walk ends at a node an earlier walk marked, whose
// ancestors are marked already, so the whole costs the nodes marked.
inline void invalidateBoxesUpwards(const QVector<Node *> &starts)
{
    QSet<const Node *> marked;
    for (Node *start : starts) {
        int guard = 0;
        for (Node *n = start; n && guard < kMaxDepth; n = resolveParent(n), ++guard) {
            if (marked.contains(n))
                break;
            marked.insert(n);
            n->boxValid = false;
        }
    }
}

} // namespace detail
} // namespace NodeManager
} // namespace TVK_SCENE
