#pragma once
// WorkFlow: the fixed optimisation chain behind "WORKFLOW 1": weld vertices,
// drop repeated faces, count non-manifold edges, collapse the hierarchy, delete
// empty nodes, regenerate normals, then find duplicates by volume and instance
// them, all over the whole scene.

#include <QObject>
#include <QString>

namespace TVK_SCENE {
class Scene;
}

class WorkFlow : public QObject
{
    Q_OBJECT
public:
    explicit WorkFlow(TVK_SCENE::Scene *scene, QObject *parent = nullptr);

    // Runs the chain on the calling thread, stopping with false at the first
    // step that fails (its reason appended to `error`). Steps already done stay
    // done. Leaves the root node as the scene's only selected node. Shows no
    // message of its own (the duplicate steps included): the caller tells the
    // user the outcome.
    bool run(QString &error);

private:
    TVK_SCENE::Scene *scene;
};
