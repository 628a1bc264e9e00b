#pragma once
// Operations on TVK_SCENE::Node records that keep the node tree, the node-mesh
// relation, the cached node values (counts, world matrix, box) and the node
// thumbnails consistent. Free functions (logged as TVK_SCENE::NodeManager) that
// take the node first; they run on the caller's thread and lock nothing.
//
// Pointer rule: a Node* stays valid only until the child list holding the node, or
// the child list of one of its ancestors, changes length. Operations that grow or
// shrink child lists re-resolve the nodes they still need by id, and repair the
// node-mesh references where stated below. Null node pointers are tolerated
// everywhere (result false / null / empty, or an error text where one is taken).

#include "scene/SceneRecords.h"

#include <QMatrix4x4>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

namespace TVK_SCENE {

namespace NodeManager {

// Links mesh and node both ways: deletes the node thumbnail first (false, and
// nothing linked, when that fails); appends the mesh to node->meshes unless the
// pointer is already there, and the node to mesh->nodes unless already there.
// With `update`, recounts the node (forced) and recomputes its world matrix even
// when nothing was linked. The cached box is not touched.
bool AddMesh(Node *node, Mesh *mesh, bool update);

// Unlinks: deletes the node thumbnail first (false when that fails); erases from
// node->meshes every entry with the mesh's id and, unless keepMeshRef, for each
// entry erased, every entry with the node's id from mesh->nodes.
bool RemoveMesh(Node *node, Mesh *mesh, bool keepMeshRef);

// RemoveMesh(node, oldMesh, false) then AddMesh(node, newMesh, true); false only
// when the removal failed.
bool replaceMesh(Node *node, Mesh *oldMesh, Mesh *newMesh);

// Deletes the node and its subtree from the tree. Unless keepMeshes, the meshes
// shown only inside the subtree leave the scene. Fails (error text appended,
// nothing changed) for a null node, a node without scene, or a node whose parent
// cannot be found (the root included). `node` is dangling after success. The
// cached boxes of the former parent and its ancestors are invalidated.
bool deleteNode(Node *node, QString &error, bool keepMeshes, bool updateStatistics, bool updateReferences);

// Deletes the nodes with these ids, each with its subtree, in the order given:
// the scene ends as deleteNode(scene->getNode(id), error, false, false, true) id
// after id leaves it, and an id that names no node (none at all, or one deleted
// with an earlier id's subtree) appends "Node not found! id: " with the id and a
// line break to `error`. The statistics are recounted. Returns how many of the
// ids were deleted. The tree and the mesh list are changed once for all of them.
int deleteNodes(Scene *scene, const QVector<int> &ids, QString &error);

// Unlinks all meshes of the node and removes from the scene those no other node
// shows (statistics recounted). False when the scene could not remove one of
// them cleanly (its thumbnail could not be deleted); the lists stay consistent.
// The cached boxes of the node and its ancestors are invalidated.
bool removeAllMeshes(Node *node);

// Deletes the nodes without meshes and children below (or at) `node`. A node is
// tested before its children are cleaned, so a node emptied by the cleaning stays
// unless a later sibling deletion makes its parent walk its children again.
// Returns 0 when the node stayed, 1 when it was deleted, 2 on failure (error text
// appended; e.g. the empty root, which has no parent to be deleted from).
int CLEAN_EMPTY_NODES(Node *node, QString &error, bool nested);

// Afterwards no mesh under the node is shown by more than one node: every extra
// user of a shared mesh gets its own copy ("copy of <name>", new id); the last
// node listed by the mesh keeps the original. Nodes outside the subtree that
// share the mesh take part too. False (error text appended) when a node could not
// be relinked because its thumbnail could not be deleted.
bool deInstance(Node *node, QString &error, bool skipStatistics);
// One copy deInstance made: the node that now shows `copy` in place of `source`.
struct InstanceCopy
{
    uint32_t nodeId = 0;
    uint32_t source = 0;
    uint32_t copy = 0;
};
// As above, appending every copy made to `copies` (in the order they were made),
// for callers that prepared work on the meshes the nodes showed before.
bool deInstance(Node *node, QString &error, bool skipStatistics, QVector<InstanceCopy> *copies);

// Moves the matrices of the node and its subtree into the mesh vertices: each mesh
// gets the product of the local matrices from `node` down to its own node baked in,
// every local matrix of the subtree becomes the identity, and every node of the
// subtree ends with the world matrix of node's parent, so nothing moves on screen
// and the ancestors' matrices are not applied twice. Cached world matrices of the
// subtree are refreshed; cached boxes of the subtree, its ancestors and of other
// nodes showing a baked mesh are invalidated. Unless skipDeInstance, de-instances
// first; fails only when that fails.
bool resetTransformation(Node *node, QString &error, bool skipDeInstance);
// As above; with bakeVertices false the vertices stay as they are, for callers
// that baked the same products (see forEachBake) into lists of their own and
// hand those over afterwards. Matrices and boxes end as above.
bool resetTransformation(Node *node, QString &error, bool skipDeInstance, bool bakeVertices);

// The walk of resetTransformation, for work on what the reset bakes: pre-order,
// children in order, each node's own matrix (not a node's with id 0) folded into
// the product above it, starting from the identity at `start`. `bake(node, mesh,
// product)` for every non-null entry of the node's mesh list in list order (a
// mesh listed twice comes twice; the reset skips identity products), then
// `visited(node)` when given, after the node's matrix was read and before its
// children are walked. Nothing for a null start.
void forEachBake(Node *start, const std::function<void(Node *, Mesh *, const QMatrix4x4 &)> &bake,
                 const std::function<void(Node *)> &visited = {});

// Afterwards every mesh under the node (every mesh of the scene for the root id 1)
// is shown by a node without children and other meshes: mixed nodes get one new
// child per mesh, named "IS_<new id>_<node name>", identity matrix. Always true.
bool isolateMeshes(Node *node);

// Removes levels that only hold one child: while the node has no meshes and one
// child which has children, that child is replaced by its children and its matrix
// folded into the node's. Recurses into the children; the top call (nested false)
// isolates meshes first unless skipIsolation, then repairs references and
// renumbers levels from 1 at the root. The node's cached world matrix follows its
// new matrix (the descendants' do not change); when a folded child's own meshes
// drop out, the boxes above are invalidated. `error` is not written; always true.
bool collapseHierarchy(Node *node, QString &error, bool skipIsolation, bool nested);

// Copies the subtree of `source` into `target` for the scene deep copy: ids,
// names, matrices, levels; mesh pointers redirected by id to the target scene's
// records when both scenes hold equally many meshes. Other fields of the target
// (flags, caches) keep their values.
void copyNodeToScene(const Node &source, Node &target, Scene *targetScene);
// As above; does nothing when either node is null.
void copyNodeToScene(const Node *source, Node *target, Scene *targetScene);

// The node's own mesh pointers in order, then those of each child's collection in
// child order that are not in the result yet (pointer comparison).
QVector<Mesh *> collectMeshes(Node *node);
// collectMeshes of each id's node in the set's iteration order, keeping each mesh
// id once; ids of missing nodes are skipped.
QVector<Mesh *> collectMeshesOfNodes(const QSet<int> &nodeIds, Scene *scene);

// Recounts the cached own-mesh sums when not counted yet or when forced; a node
// without meshes keeps its values. Always true.
bool updateNodeCounts(Node *node, bool force);
int32_t vertexCount(Node *node);
int32_t faceCount(Node *node);
int32_t normalCount(Node *node);

// World matrix = root x ... x parent x node (local matrices of nodes with id 0 are
// skipped), multiplied from the root down: a node's product is its parent's
// times its own matrix, bit for bit, whichever walk computes it. The parent is
// resolved by parentId through the scene and stored back into `parent`; the
// cached pointer is only trusted (when it carries parentId) for a node without
// scene or whose parent is not in the scene's tree.
bool computeWorldTransform(Node *node);
QMatrix4x4 worldTransform(Node *node, bool force = false);
void setWorldTransform(Node *node, const QMatrix4x4 &m);
// Computes and caches the world matrix of every node of the subtree whose cache
// is stale, top-down in one pass (the values worldTransform would give, as long
// as each child's parentId names the node holding it). Linear in the subtree.
void computeSubtreeWorldTransforms(Node *node);

// Cached world-space box of the node's subtree, computed when not valid. Meshes
// without vertices and children holding no geometry contribute nothing; a node
// with no geometry at all has the all-zero box. Null for a null node. Computed
// without recursion, linear in the stale part of the subtree.
BoundingBox *boundingBox(Node *node);
void setBoundingBox(Node *node, const BoundingBox &box);

// The mesh pointer at `index`, null when out of range.
Mesh *meshAt(Node *node, int index);

// Node thumbnail: <scene thumbnailDir><separator>node_<id>.png. A scene without a
// thumbnail folder has no node thumbnails: exists is false, delete is true.
QString thumbnailPath(const Node *node);
bool thumbnailExists(const Node *node);
bool deleteThumbnail(const Node *node);

// level = depth, each child depth + 1, recursively. Always true.
bool setLevel(Node *node, uint32_t depth);

} // namespace NodeManager

// Free-function spellings of the node operations.
using NodeManager::AddMesh;
using NodeManager::boundingBox;
using NodeManager::CLEAN_EMPTY_NODES;
using NodeManager::collapseHierarchy;
using NodeManager::collectMeshes;
using NodeManager::collectMeshesOfNodes;
using NodeManager::computeWorldTransform;
using NodeManager::computeSubtreeWorldTransforms;
using NodeManager::copyNodeToScene;
using NodeManager::deInstance;
using NodeManager::InstanceCopy;
using NodeManager::deleteNode;
using NodeManager::deleteNodes;
using NodeManager::deleteThumbnail;
using NodeManager::faceCount;
using NodeManager::forEachBake;
using NodeManager::isolateMeshes;
using NodeManager::meshAt;
using NodeManager::normalCount;
using NodeManager::removeAllMeshes;
using NodeManager::RemoveMesh;
using NodeManager::replaceMesh;
using NodeManager::resetTransformation;
using NodeManager::setBoundingBox;
using NodeManager::setLevel;
using NodeManager::setWorldTransform;
using NodeManager::thumbnailExists;
using NodeManager::thumbnailPath;
using NodeManager::updateNodeCounts;
using NodeManager::vertexCount;
using NodeManager::worldTransform;

} // namespace TVK_SCENE
