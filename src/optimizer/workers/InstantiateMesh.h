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
// at the same time. Then the reference and its copies, and only they, get nodes
// of their own (TVK_SCENE::isolateOnly on meshesToIsolate(); members that are
// not copies stay exactly where they were) and instance() re-points them. Both
// change the node tree, so they run on one thread at a time. process() does all
// of it; a group without copies leaves the scene as it was.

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
    // The meshes that instance() moves onto nodes of their own: the reference and
    // its copies, or none when there is no copy.
    QVector<TVK_SCENE::Mesh *> meshesToIsolate() const;
    // Re-centres the reference and re-points the copies' nodes, filling
    // replacedIds. The nodes of meshesToIsolate() must show nothing else (see
    // TVK_SCENE::isolateOnly). Does nothing without copies.
    void instance();

signals:
    void finished();
    // End of a match() run on a pool thread (see matchOnly()).
    void matched();
    void finishedIndex(int index);
    void finishedMesh(int index);

public slots:
    // match(), isolation of meshesToIsolate() and instance() in one go.
    bool process();
    // match() alone, then matched(): the parallel half of instancing many groups.
    void matchOnly();
};
