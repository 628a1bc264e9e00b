#pragma once
// SelectionTools: selection helpers that work on a whole scene. Today it offers
// the search for nodes that look like a reference node.

#include <QObject>
#include <QString>

namespace TVK_SCENE {
class Scene;
}

class SelectionTools : public QObject
{
    Q_OBJECT
public:
    // `scene` is not owned and must outlive the object.
    explicit SelectionTools(TVK_SCENE::Scene *scene, QObject *parent = nullptr);

    // Checks every node whose subtree has the same vertex, face and normal sums as
    // the subtree of node `nodeId` and a volume sum at most 0.01 above it, and
    // makes the scene's selected-node set hold exactly those nodes; every other
    // node is unchecked and leaves the set.
    //
    // The subtree sums (Node::vertexCount, faceCount, normalCount, volumeSum) are
    // computed once per scene object, on the first call, with the mesh volumes
    // worked out on up to 12 threads; later calls compare the stored sums. The
    // count of checked nodes is then available from getSelectedCount().
    //
    // Runs on the calling thread and waits for its workers in a nested event loop.
    // Fails, appending "error in selecting current node for finding similars." to
    // `error`, when no node has the id; nothing is computed or marked then. The
    // progress display is hidden on every return.
    bool findSimilarNodes(int nodeId, QString &error);

    int getSelectedCount() const { return selectedCount; }

private:
    TVK_SCENE::Scene *scene;
    int remaining = 0;
    int selectedCount = 0;
};
