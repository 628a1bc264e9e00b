/*
 * Turns the node tree and mesh lists into positions for writing, and on reading rebuilds the tree
 * and turns positions back into pointers. linkTables numbers nodes in pre-order and meshes by list
 * position. place moves the incoming lists into the scene first, so that node links can point into
 * the scene's own mesh storage. It then calls placeNodes, which fills the tree in the same
 * pre-order, and resolves each mesh's node links through the nodes it returns.
 */
#include "io/TransferInternals.h"

namespace SceneTransfer {
namespace detail {

namespace {

// Every plain field of a node record, links excepted.
void assignFields(Node &target, const Node &source)
{
    target.id = source.id;
    target.name = source.name;
    target.transformation = source.transformation;
    target.parentId = source.parentId;
    target.level = source.level;
    target.checked = source.checked;
    target.expanded = source.expanded;
    target.highlighted = source.highlighted;
    target.vertexCount = source.vertexCount;
    target.faceCount = source.faceCount;
    target.normalCount = source.normalCount;
    target.volumeSum = source.volumeSum;
    target.worldValid = source.worldValid;
    target.worldTransformation = source.worldTransformation;
    target.boxValid = source.boxValid;
    target.box = source.box;
    target.thumbnailUrl = source.thumbnailUrl;
}

// One node of the target scene from its record; its children are made (as
// empty records) for the caller to fill.
void fillNode(Scene &scene, Mesh *meshData, Node &target, const NodeRecord &rec, Node *treeParent)
{
    assignFields(target, rec.fields);
    // Parent and scene pointers are restored only for the kOwn code; kNone and kForeign both leave
    // them null.
    target.parent = rec.parentKind == kOwn ? treeParent : nullptr;
    target.scene = rec.sceneKind == kOwn ? &scene : nullptr;
    target.meshes.clear();
    target.meshes.reserve(int(rec.meshes.size()));
    // Negative indices stand for meshes not in the transfer and are dropped.
    for (int32_t index : rec.meshes)
        if (index >= 0)
            target.meshes.append(meshData + index);
    target.children.clear();
    // The children are made empty here and filled later by placeNodes, which keeps pointers to
    // them, so this list must not be resized afterwards.
    target.children.resize(int(rec.childCount));
}

// The node tree from the records in pre-order; returns each record's node.
std::vector<Node *> placeNodes(Scene &scene, const std::vector<NodeRecord> &nodes, Mesh *meshData)
{
    const uint32_t nodeCount = uint32_t(nodes.size());
    std::vector<Node *> placed(nodeCount, nullptr);
    // The first record is always the root; each later record is taken in pre-order.
    fillNode(scene, meshData, scene.root, nodes[0], nullptr);
    placed[0] = &scene.root;
    struct Open
    {
        Node *node;
        int next;
    };
    // Each open node hands out its children in order, and a child's subtree is filled before its
    // next sibling. For a root with children A (which has a child C) and B, the records are read
    // as root, A, C, B, matching linkTables.
    std::vector<Open> stack{{&scene.root, 0}};
    uint32_t next = 1;
    while (!stack.empty()) {
        // `top` is used only before the push_back below, which may reallocate the stack.
        Open &top = stack.back();
        if (top.next >= top.node->children.size()) {
            stack.pop_back();
            continue;
        }
        Node *parent = top.node;
        Node *child = parent->children.data() + top.next++;
        fillNode(scene, meshData, *child, nodes[next], parent);
        placed[next] = child;
        ++next;
        if (!child->children.isEmpty())
            stack.push_back({child, 0});
    }
    return placed;
}

} // namespace

LinkTables linkTables(const Scene &scene)
{
    LinkTables tables;
    std::vector<std::pair<const Node *, const Node *>> &order = tables.order;
    {
        std::vector<std::pair<const Node *, const Node *>> stack{{&scene.root, nullptr}};
        while (!stack.empty()) {
            const auto item = stack.back();
            stack.pop_back();
            order.push_back(item);
            const Node *n = item.first;
            // Children are pushed in reverse so the first child is popped first, giving the
            // pre-order root, A, C, B.
            for (int i = n->children.size() - 1; i >= 0; --i)
                stack.push_back({&n->children.at(i), n});
        }
    }
    QHash<const Node *, int> &nodeIndex = tables.nodeIndex;
    nodeIndex.reserve(int(order.size()));
    for (size_t i = 0; i < order.size(); ++i)
        nodeIndex.insert(order[i].first, int(i));
    QHash<const Mesh *, int> &meshIndex = tables.meshIndex;
    meshIndex.reserve(scene.meshes.size());
    for (int i = 0; i < scene.meshes.size(); ++i)
        meshIndex.insert(&scene.meshes.at(i), i);
    return tables;
}

bool readLinks(Reader &r, std::vector<int32_t> &links)
{
    const uint32_t count = r.u32();
    const char *raw = r.view<int32_t>(count);
    if (!raw)
        return false;
    links.resize(count);
    if (count > 0) // an empty vector may have no storage at all
        std::memcpy(links.data(), raw, size_t(count) * sizeof(int32_t));
    return true;
}

void place(Scene &scene, Incoming &in)
{
    const uint32_t meshCount = uint32_t(in.meshes.size());
    const uint32_t *counters = in.counters;
    // The ten counters come in a fixed order, from node count through material id counter.
    scene.nodeCount = counters[0];
    scene.meshCount = counters[1];
    scene.materialCount = counters[2];
    scene.textureCount = counters[3];
    scene.lightCount = counters[4];
    scene.cameraCount = counters[5];
    scene.animationCount = counters[6];
    scene.nodeIdCounter = counters[7];
    scene.meshIdCounter = counters[8];
    scene.materialIdCounter = counters[9];
    scene.texturePaths = std::move(in.paths);
    scene.materials = std::move(in.materials);
    scene.meshes = std::move(in.meshes);
    // Taken after the move: node and mesh links point into this storage, so resizing scene.meshes
    // later would leave them dangling.
    Mesh *meshData = scene.meshes.data();
    for (uint32_t i = 0; i < meshCount; ++i)
        meshData[i].scene = in.meshSceneKind[i] == kOwn ? &scene : nullptr;

    const std::vector<Node *> placed = placeNodes(scene, in.nodes, meshData);
    for (uint32_t i = 0; i < meshCount; ++i) {
        QVector<Node *> &links = meshData[i].nodes;
        links.clear();
        links.reserve(int(in.meshNodes[i].size()));
        for (int32_t index : in.meshNodes[i])
            if (index >= 0)
                links.append(placed[size_t(index)]);
    }
}

} // namespace detail
} // namespace SceneTransfer
