#pragma once
// A Qt3D aspect engine of its own that renders a scene off screen (no window) into
// a texture and can capture the frame.

#include <QSharedPointer>
#include <QSize>

namespace Qt3DCore {
class QAspectEngine;
class QEntity;
class QNode;
} // namespace Qt3DCore
namespace Qt3DRender {
class QCamera;
class QFrameGraphNode;
class QRenderAspect;
class QRenderCapture;
class QRenderSettings;
} // namespace Qt3DRender
namespace Qt3DLogic {
class QLogicAspect;
}

class OffscreenEngine
{
public:
    OffscreenEngine(Qt3DRender::QCamera *camera, const QSize &size);
    virtual ~OffscreenEngine();

    void setSceneRoot(Qt3DCore::QNode *sceneRoot);
    Qt3DRender::QRenderCapture *renderCapture() const { return renderCaptureNode; }

private:
    Qt3DCore::QAspectEngine *aspectEngine = nullptr;
    Qt3DRender::QRenderAspect *renderAspect = nullptr;
    Qt3DLogic::QLogicAspect *logicAspect = nullptr;
    Qt3DRender::QRenderSettings *renderSettings = nullptr;
    Qt3DRender::QRenderCapture *renderCaptureNode = nullptr;
    Qt3DRender::QFrameGraphNode *offscreenFrameGraph = nullptr;
    Qt3DCore::QNode *sceneRoot = nullptr;
    QSharedPointer<Qt3DCore::QEntity> root;
};
