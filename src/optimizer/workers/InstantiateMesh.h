#pragma once
// InstantiateMesh: turns one duplicate group of the scene into instances of its
// first mesh. The reference mesh is re-centred on the origin (its nodes absorb
// the move) and every node of every other member is re-pointed at the reference
// with the relative transform folded into its local matrix, so the scene looks
// the same. The replaced member meshes keep existing, with empty node lists;
// the caller removes them by `replacedIds`.
//
// Precondition: every node that shows a member mesh shows only that mesh
// (the caller isolates the scene's meshes first). Concurrent workers must be
// given disjoint groups.

#include <QObject>
#include <QVector>

namespace TVK_SCENE {
class Scene;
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

signals:
    void finished();
    void finishedIndex(int index);
    void finishedMesh(int index);

public slots:
    bool process();
};
