/*
 * Declares a QRenderTarget whose constructor builds both textures and their outputs at once. The
 * getters hand out the textures and the size fixed at construction; none of them can change
 * afterwards. By default it is 256 by 256 with colour at Color0.
 */
#pragma once
// Colour and depth textures of exactly the thumbnail size that the offscreen frame
// graph renders into.

#include <Qt3DRender/QRenderTarget>
#include <Qt3DRender/QRenderTargetOutput>
#include <QSize>

namespace Qt3DRender {
class QTexture2D;
}

class TextureRenderTarget : public Qt3DRender::QRenderTarget
{
public:
    // The size must match the external render target size given to the surface selector, or the
    // captured frame and the textures would disagree.
    explicit TextureRenderTarget(Qt3DCore::QNode *parent = nullptr, const QSize &size = QSize(256, 256),
                                 Qt3DRender::QRenderTargetOutput::AttachmentPoint attachmentPoint
                                 = Qt3DRender::QRenderTargetOutput::Color0);

    QSize getSize() const { return size; }
    Qt3DRender::QTexture2D *getTexture() const { return texture; }
    Qt3DRender::QTexture2D *getDepthTexture() const { return depthTexture; }

private:
    QSize size;
    Qt3DRender::QRenderTargetOutput *output = nullptr;
    Qt3DRender::QTexture2D *texture = nullptr;
    Qt3DRender::QRenderTargetOutput *depthTextureOutput = nullptr;
    Qt3DRender::QTexture2D *depthTexture = nullptr;
};
