#include "app/WorkFlow.h"

#include "app/DuplicateDetector.h"
#include "optimizer/SceneOptimizer.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

WorkFlow::WorkFlow(TVK_SCENE::Scene *scene, QObject *parent) : QObject(parent), scene(scene) {}

bool WorkFlow::run(QString &error)
{
    if (!scene) {
        error.append(QStringLiteral("There is no scene to work on."));
        return false;
    }
    SceneOptimizer optimizer(scene);
    scene->selectedNodeIds = {1};

    if (!optimizer.prepareMeshes(0, error) || !optimizer.joinIdenticalVerticesInNode(error) ||
        !optimizer.joinIdenticalFaces(error) || !optimizer.getNumNonManifold(error))
        return false;
    if (!TVK_SCENE::collapseHierarchy(&scene->root, error, false, false))
        return false;
    if (TVK_SCENE::CLEAN_EMPTY_NODES(&scene->root, error, false) == 2)
        return false;
    // Collapsing and cleaning rebuild the scene's lists, so the mesh input is
    // taken afresh (the same meshes, in the same order) before the normals.
    if (!optimizer.prepareMeshes(0, error) || !optimizer.generatingNormals(error))
        return false;

    DuplicateDetector detector(scene);
    // The workflow is one action with one message, its own.
    detector.setQuiet(true);
    detector.detectDuplicates(1, 6, 2, true, 0.01f);
    if (!detector.instantiateAll()) {
        error.append(QStringLiteral("Instancing the duplicate meshes failed."));
        return false;
    }
    scene->updateStatistics();
    return true;
}
