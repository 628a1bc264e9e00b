// World-space values of nodes: the world matrices and the cached boxes of
// subtrees, both computed without recursion.
#include "scene/NodeOperations.h"

#include "scene/NodeTreeLinks.h"
#include "scene/Scene.h"

#include <vector>

namespace TVK_SCENE {
namespace NodeManager {

using detail::kMaxDepth;
using detail::resolveParent;
using detail::WorldProducts;

namespace {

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

// The nodes from `node` up to the top of its chain of parents, `node` first.
// With `known`, the walk stops below the first node whose product it holds, and
// `above` is that product (else the identity).
void pathUp(Node *node, const WorldProducts *known, QVector<Node *> &path, QMatrix4x4 &above)
{
    path.clear();
    // Without products to stop at, the parents come from the scene's id index at once.
    thread_local QVector<Node *> parents;
    if (!known && node->scene && node->scene->indexedParents(node, parents)) {
        path.append(node);
        for (Node *p : qAsConst(parents)) {
            path.last()->parent = p;
            path.append(p);
        }
        return;
    }
    Node *q = node;
    while (path.size() < kMaxDepth) {
        if (known) {
            const auto it = known->constFind(q);
            if (it != known->constEnd()) {
                above = it.value();
                return;
            }
        }
        path.append(q);
        if (q->parentId == 0)
            return;
        Node *p = resolveParent(q, true);
        if (!p)
            return;
        q = p;
    }
}

// The product root x ... x parent x node, multiplied from the root down as the
// walks down the tree (boxes, subtrees) multiply: every way to a node's world
// matrix gives the same bits, so a product known for a parent serves its
// children. With `known`, every product on the way is added to it.
QMatrix4x4 chainProduct(Node *node, WorldProducts *known = nullptr)
{
    thread_local QVector<Node *> path;
    QMatrix4x4 w;
    pathUp(node, known, path, w);
    for (int i = path.size() - 1; i >= 0; --i) {
        applyOwnFactor(*path.at(i), w);
        if (known)
            known->insert(path.at(i), w);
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

// Computes the stale boxes of a subtree. Post-order without recursion, so any
// depth of tree fits. Only stale boxes are descended into. World matrices of
// stale nodes are the products of the local matrices, carried down from the
// parent once the first one is known.
class StaleBoxWalk
{
public:
    void run(Node *node)
    {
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
            const BoundingBox box = top.box.box();
            n->box = box;
            n->boxValid = true;
            const bool geometry = top.geometry;
            stack.pop_back();
            if (!stack.empty())
                join(stack.back(), box, geometry);
        }
    }

private:
    struct Frame
    {
        Node *node;
        int next = 0;          // next child to look at
        bool productKnown = false;
        bool geometry = false; // the subtree holds geometry
        BoxUnion box;
        QMatrix4x4 product;
    };
    std::vector<Frame> stack; // always the path from the walk's start down to the current node

    // The product of frame i, taken from the nearest ancestor frame that knows
    // its own (the walk up by ids happens at most once per walk).
    void ensureProduct(size_t i)
    {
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
    }

    void enter(Node *n)
    {
        stack.emplace_back();
        Frame &f = stack.back();
        f.node = n;
        f.geometry = ownGeometry(*n);
        if (!f.geometry)
            return;
        if (!n->worldValid) {
            ensureProduct(stack.size() - 1);
            n->worldTransformation = stack.back().product;
            n->worldValid = true;
        }
        Frame &g = stack.back();
        for (const Mesh *m : qAsConst(n->meshes)) {
            if (m)
                g.box.addMesh(*m, n->worldTransformation);
        }
    }

    // A child's box joins its parent's unless it is the zero box of a subtree
    // without geometry, which must not pull the origin in.
    static void join(Frame &into, const BoundingBox &cb, bool childGeometry)
    {
        if (childGeometry)
            into.geometry = true;
        if (cb.min.isNull() && cb.max.isNull() && !childGeometry)
            return;
        into.box.add(cb);
    }
};

} // namespace

bool computeWorldTransform(Node *node)
{
    return detail::computeWorldTransform(node, nullptr);
}

bool detail::computeWorldTransform(Node *node, WorldProducts *known)
{
    if (!node)
        return false;
    node->worldTransformation = chainProduct(node, known);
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
    if (!node->boxValid)
        StaleBoxWalk().run(node);
    return &node->box;
}

void setBoundingBox(Node *node, const BoundingBox &box)
{
    if (!node)
        return;
    node->box = box;
    node->boxValid = true;
}

} // namespace NodeManager
} // namespace TVK_SCENE
