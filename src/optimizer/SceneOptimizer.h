#pragma once
// SceneOptimizer: the scene-wide mesh operations (normals, non-manifold count and
// repair, inverted and coherent winding, identical faces and vertices, hole
// filling, decimation, combining a node into one mesh, combining continuously).
//
// One optimiser serves one request: fill the input with prepareMeshes (not needed
// by the node operations combine and combineContinuously), call one operation,
// then read getCounter. Every operation returns false on failure and appends a
// readable reason to `error` (never replacing what the caller already had there).
//
// The operations run on the calling thread. Pooled operations start one worker
// thread per mesh (at most 8 at a time) and wait for them in a nested event loop,
// so the interface stays responsive. Worker results are collected by functors
// that run on the optimiser's own thread (the session moves the optimiser to a
// thread of its own); all of them have run when the operation returns. Nothing
// is locked: an optimiser must not run two operations at once, and no other code
// may change the scene's lists while an operation runs.

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>

namespace TVK_SCENE {
class Scene;
struct BoundingBox;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class SceneOptimizer : public QObject
{
    Q_OBJECT
public:
    // `scene` is not owned and must outlive the optimiser.
    explicit SceneOptimizer(TVK_SCENE::Scene *scene, QObject *parent = nullptr);

    // Chooses the meshes the next operation works on:
    //  - meshId != 0: that mesh; "Can not find intended mesh." when it does not exist;
    //  - meshId == 0: the meshes of the selected nodes and their subtrees, each
    //    once, or every mesh of the scene in list order when the root (id 1) is
    //    selected; "You should select a node or mesh to process." when nothing is
    //    selected. A selection without meshes succeeds with an empty input, which
    //    the operation then reports.
    // The input is emptied first, also on failure.
    bool prepareMeshes(uint meshId, QString &error);

    // Per-vertex geometric normals for every input mesh; counter = meshes done.
    bool generatingNormals(QString &error);
    // Counts the edges shared by more than two faces and marks the meshes that
    // have some; counter = edges found. Nothing else changes.
    bool getNumNonManifold(QString &error);
    // Reverses the winding of every input mesh; counter = meshes done.
    bool invertFaces(QString &error);
    // Removes repeated faces (same three vertices); counter = faces removed.
    bool joinIdenticalFaces(QString &error);
    // Merges vertices with equal positions, on at most 8 threads over contiguous
    // ranges of the input; counter = vertices merged.
    bool joinIdenticalVerticesInNode(QString &error);
    // Removes faces until no edge has more than two faces; counter = faces removed.
    bool removeFacesFromNonManofoldedEdges(QString &error);
    // Makes the winding of every input mesh consistent; counter = meshes done.
    bool reorientCoherentely(QString &error);
    // Fills the largest hole of every input mesh, one mesh after another on a
    // worker thread; counter = meshes in which a hole was filled. All meshes are
    // processed even when some report errors; their texts are then appended and
    // the result is false. The holes filled before or after a refused mesh stay
    // filled (counted); a refused mesh is left exactly as it was and listed in
    // refusedMeshes() with the reason.
    bool holeFilling(bool rmDuplicates, uint upSampleLevel, bool decimate, uint decimateLevel, QString &error);
    // Bakes the node's subtree transformations, merges all meshes under the node
    // into its first mesh, removes the other meshes and the child nodes, and
    // leaves the node with that one mesh and an identity matrix.
    bool combine(uint nodeId, QString &error);
    // Merges the meshes under the node by proximity (touching or intersecting
    // pairs, `type` 0 open pairs by concatenation, 1 closed pairs by union, 2
    // both); counter = merges made. The merging is tried on copies first: when
    // nothing merges the scene is left exactly as it was (no reset, no rebuild).
    bool combineContinuously(uint nodeId, int type, bool skipResetingTransformations, QString &error);
    // Joins identical vertices, then simplifies every input mesh to about half of
    // its faces and regenerates its normals.
    bool sceneLOD(QString &error);

    int getCounter() const { return counter; }
    // A mesh that hole filling left as it was because a step refused it.
    struct RefusedMesh
    {
        uint32_t id;
        QString name;
        QString reason;
    };
    // The refusals of the last holeFilling, in mesh order.
    const QVector<RefusedMesh> &refusedMeshes() const { return refused; }
    // The meshes chosen by the last prepareMeshes.
    const QVector<TVK_SCENE::Mesh *> &getInputMeshes() const { return inputMeshes; }

private:
    // One pooled worker per input mesh; `connectResult(worker, thread)` hooks up
    // the functor that records the worker's result and releases it.
    template <typename Worker, typename ConnectResult>
    bool runPerMesh(const QString &title, bool refreshStatistics, QString &error, ConnectResult connectResult);
    template <typename Worker>
    bool runCountingEachMesh(const QString &title, bool refreshStatistics, QString &error);
    template <typename Worker>
    bool runAddingCounts(const QString &title, bool refreshStatistics, QString &error);
    // One of `total` meshes finished: counts it off `remaining` and shows the share done.
    void oneMeshDone(const QString &title, int total);
    // The two passes of combineContinuously over `survivors`: one worker per
    // octant of `box` on the pool, then one worker over what is left here.
    bool mergeByOctants(const TVK_SCENE::BoundingBox &box, int type, QString &error);
    void mergeFinalPass(int type);

    QVector<TVK_SCENE::Mesh *> inputMeshes;
    TVK_SCENE::Scene *scene;
    int counter = 0;
    int remaining = 0;
    QVector<float> segmentProgress;
    QVector<int> segmentMerged;
    QVector<int> removedMeshIds;
    QVector<TVK_SCENE::Mesh *> survivors;
    std::atomic<bool> aborted{false}; // set by abort hooks that may run on another thread
    QString errorText;
    QVector<RefusedMesh> refused;
    QSet<int> runningSegments;
};
