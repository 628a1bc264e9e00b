#pragma once
// InstantiateMesh: turns one duplicate group of the scene into instances of its
// first mesh. The reference mesh is re-centred on the origin (its nodes absorb
// the move) and every node of every other member is re-pointed at the reference
// with the relative transform folded into its local matrix, so the scene looks
// the same. The replaced member meshes keep existing, with empty node lists;
// the caller removes them by `replacedIds`.
//
// The work comes in two steps. match() finds which members are copies of the
// reference without changing anything, so workers of disjoint groups may run it
// at the same time. When some group has a copy, every mesh of the scene is
// isolated on a node of its own (TVK_SCENE::isolateMeshes on the root) and
// instance() re-points the copies' nodes; both change the node tree, so they run
// on one thread at a time. process() does all of it for one group; a group
// without copies leaves the scene exactly as it was.

#include <QMatrix4x4>
#include <QObject>
#include <QVector>

namespace TVK_SCENE {
class Scene;
struct Mesh;
}

class InstantiateMesh : public QObject
{
    Q_OBJECT
public:
    InstantiateMesh(TVK_SCENE::Scene *scene, int groupIndex, QObject *parent = nullptr);

    int groupIndex;
    QVector<int> replacedIds;
    // Members left as they are because the reference cannot be placed onto them
    // (a mirrored part has the counts and volume of its original, not its shape).
    QVector<int> keptIds;
    TVK_SCENE::Scene *scene;

    // Largest distance, relative to the member's size, by which the fitted
    // transform may miss a member's vertices before the member is left alone.
    static constexpr double kFitTolerance = 1e-3;

    // A member onto which the re-centred reference is carried by `placement`;
    // `position` is its place in the group.
    struct Copy
    {
        TVK_SCENE::Mesh *mesh = nullptr;
        QMatrix4x4 placement;
        int position = 0;
    };
    TVK_SCENE::Mesh *reference = nullptr;
    QVector<Copy> copies;

    // Fills reference, copies and keptIds; the scene is not changed. False when
    // the group cannot be instanced (no list, index out of range, no reference).
    bool match();
    // Re-centres the reference and re-points the copies' nodes, filling
    // replacedIds. The nodes of the reference and the copies must show nothing
    // else (isolate the scene's meshes first). Does nothing without copies.
    void instance();

signals:
    void finished();
    // End of a match() run on a pool thread (see matchOnly()).
    void matched();
    void finishedIndex(int index);
    void finishedMesh(int index);

public slots:
    // match(), then, when there is a copy, isolation of the whole scene and
    // instance(), in one go.
    bool process();
    // match() alone, then matched(): the parallel half of instancing many groups.
    void matchOnly();
};
