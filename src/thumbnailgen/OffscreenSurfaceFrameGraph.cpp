/*
 * Builds a frame graph under a surface selector whose surface is an offscreen surface created
 * here. A render target selector points every pass at a TextureRenderTarget of the requested size
 * and has two branches. The first clears colour and depth to white and draws nothing. The second
 * is a viewport over the whole target with a camera selector for the given camera. getLastNode and
 * attachCapture are meant to be used in that order: create the capture under the selector, then
 * move the viewport branch beneath it.
 */
#include "thumbnailgen/OffscreenSurfaceFrameGraph.h"

#include "thumbnailgen/TextureRenderTarget.h"

#include <QOffscreenSurface>
#include <QSurfaceFormat>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QCameraSelector>
#include <Qt3DRender/QClearBuffers>
#include <Qt3DRender/QNoDraw>
#include <Qt3DRender/QRenderCapture>
#include <Qt3DRender/QRenderTargetSelector>
#include <Qt3DRender/QViewport>

OffscreenSurfaceFrameGraph::OffscreenSurfaceFrameGraph(Qt3DCore::QNode *parent, Qt3DRender::QCamera *camera,
                                                       const QSize &size)
    : Qt3DRender::QRenderSurfaceSelector(parent), camera(camera)
{
    // Lives as long as the process: the render thread may still use it while the
    // Qt3D nodes are torn down.
    offscreenSurface = new QOffscreenSurface();
    // The surface takes the application's default format and is created before setSurface, so the
    // selector never holds a surface that does not exist yet.
    offscreenSurface->setFormat(QSurfaceFormat::defaultFormat());
    offscreenSurface->create();
    setSurface(offscreenSurface);
    // An offscreen surface has no window to report a size, so the selector is told the target size
    // directly.
    setExternalRenderTargetSize(size);

    renderTargetSelector = new Qt3DRender::QRenderTargetSelector(this);
    textureTarget = new TextureRenderTarget(renderTargetSelector, size);
    renderTargetSelector->setTarget(textureTarget);

    clearBuffers = new Qt3DRender::QClearBuffers(renderTargetSelector);
    // The white clear matches OffscreenEngineDelegate::hasContent, which treats an all-white frame
    // as not yet drawn.
    clearBuffers->setClearColor(QColor(255, 255, 255, 255));
    clearBuffers->setBuffers(Qt3DRender::QClearBuffers::ColorDepthBuffer);
    new Qt3DRender::QNoDraw(clearBuffers);

    viewport = new Qt3DRender::QViewport(renderTargetSelector);
    viewport->setNormalizedRect(QRectF(0.0, 0.0, 1.0, 1.0));

    cameraSelector = new Qt3DRender::QCameraSelector(viewport);
    cameraSelector->setCamera(camera);
}

Qt3DRender::QFrameGraphNode *OffscreenSurfaceFrameGraph::getLastNode()
{
    return renderTargetSelector;
}

void OffscreenSurfaceFrameGraph::attachCapture(Qt3DRender::QRenderCapture *capture)
{
    // A capture node created under the selector comes after clearBuffers among its children, so
    // the clear still runs before the drawing branch that is moved here.
    if (capture)
        viewport->setParent(capture);
}
