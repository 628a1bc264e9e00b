#pragma once
// Frame graph that renders the scene through one camera into a texture target on
// an offscreen surface, ready to be captured.
//
// Every leaf of a Qt3D frame graph draws the scene. So the clear pass ends in a
// QNoDraw, and the capture node is placed above the viewport and camera selector
// (attachCapture) instead of beside them: a capture leaf of its own would draw the
// scene again without the camera, with identity matrices.

#include <Qt3DRender/QRenderSurfaceSelector>
#include <QSize>

class QOffscreenSurface;
class TextureRenderTarget;

namespace Qt3DCore {
class QEntity;
}
namespace Qt3DRender {
class QCamera;
class QCameraSelector;
class QClearBuffers;
class QRenderCapture;
class QRenderTargetSelector;
class QViewport;
} // namespace Qt3DRender

class OffscreenSurfaceFrameGraph : public Qt3DRender::QRenderSurfaceSelector
{
public:
    OffscreenSurfaceFrameGraph(Qt3DCore::QNode *parent, Qt3DRender::QCamera *camera, const QSize &size);

    // The render target selector: the node the capture node is created under.
    Qt3DRender::QFrameGraphNode *getLastNode();
    // Puts the viewport branch under the capture node, so the capture sees the frame
    // drawn through the camera and adds no pass of its own.
    void attachCapture(Qt3DRender::QRenderCapture *capture);

    TextureRenderTarget *getRenderTarget() const { return textureTarget; }
    QOffscreenSurface *getOffscreenSurface() const { return offscreenSurface; }

private:
    TextureRenderTarget *textureTarget = nullptr;
    QOffscreenSurface *offscreenSurface = nullptr;
    Qt3DRender::QRenderTargetSelector *renderTargetSelector = nullptr;
    Qt3DRender::QViewport *viewport = nullptr;
    Qt3DRender::QClearBuffers *clearBuffers = nullptr;
    Qt3DRender::QCameraSelector *cameraSelector = nullptr;
    Qt3DCore::QEntity *camera = nullptr;
};
