#include "thumbnailgen/OffscreenEngine.h"

#include "thumbnailgen/OffscreenSurfaceFrameGraph.h"

#include <Qt3DCore/QAspectEngine>
#include <Qt3DCore/QEntity>
#include <Qt3DLogic/QLogicAspect>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QRenderAspect>
#include <Qt3DRender/QRenderCapture>
#include <Qt3DRender/QRenderSettings>

OffscreenEngine::OffscreenEngine(Qt3DRender::QCamera *camera, const QSize &size)
{
    aspectEngine = new Qt3DCore::QAspectEngine();
    renderAspect = new Qt3DRender::QRenderAspect(Qt3DRender::QRenderAspect::Threaded);
    logicAspect = new Qt3DLogic::QLogicAspect();
    aspectEngine->registerAspect(renderAspect);
    aspectEngine->registerAspect(logicAspect);

    root.reset(new Qt3DCore::QEntity());
    renderSettings = new Qt3DRender::QRenderSettings(root.data());
    root->addComponent(renderSettings);

    auto *frameGraph = new OffscreenSurfaceFrameGraph(renderSettings, camera, size);
    offscreenFrameGraph = frameGraph;
    renderSettings->setActiveFrameGraph(offscreenFrameGraph);

    renderCaptureNode = new Qt3DRender::QRenderCapture(frameGraph->getLastNode());
    frameGraph->attachCapture(renderCaptureNode);

    aspectEngine->setRootEntity(root);
}

OffscreenEngine::~OffscreenEngine()
{
    // Only this object goes. The aspect engine and the nodes stay until the process
    // ends (which follows at once): Qt3D 5.15 crashes when the aspect engine is
    // deleted while its scene is alive, and tearing the render thread down gains
    // nothing in a one-image program.
}

void OffscreenEngine::setSceneRoot(Qt3DCore::QNode *node)
{
    if (sceneRoot)
        sceneRoot->setParent(static_cast<Qt3DCore::QNode *>(nullptr));
    sceneRoot = node;
    if (sceneRoot)
        sceneRoot->setParent(root.data());
}
