/*
 * Makes the render target own two outputs of the same size: a colour texture at the given
 * attachment point and a depth texture. Textures and outputs are parented to the outputs and the
 * target, so deleting the target releases them all. Each texture is created under its output
 * before being set on it and added with addOutput.
 */
#include "thumbnailgen/TextureRenderTarget.h"

#include <Qt3DRender/QTexture>

TextureRenderTarget::TextureRenderTarget(Qt3DCore::QNode *parent, const QSize &size,
                                         Qt3DRender::QRenderTargetOutput::AttachmentPoint attachmentPoint)
    : Qt3DRender::QRenderTarget(parent), size(size)
{
    output = new Qt3DRender::QRenderTargetOutput(this);
    output->setAttachmentPoint(attachmentPoint);
    texture = new Qt3DRender::QTexture2D(output);
    // Width and height come from the requested size, with depth 1 for a plain 2D texture. The
    // depth texture below uses the same size, so both attachments match.
    texture->setSize(size.width(), size.height(), 1);
    // RGB8 has no alpha channel, and hasContent ignores alpha anyway.
    texture->setFormat(Qt3DRender::QAbstractTexture::RGB8_UNorm);
    texture->setMinificationFilter(Qt3DRender::QAbstractTexture::Linear);
    texture->setMagnificationFilter(Qt3DRender::QAbstractTexture::Linear);
    output->setTexture(texture);
    addOutput(output);

    depthTextureOutput = new Qt3DRender::QRenderTargetOutput(this);
    depthTextureOutput->setAttachmentPoint(Qt3DRender::QRenderTargetOutput::Depth);
    depthTexture = new Qt3DRender::QTexture2D(depthTextureOutput);
    depthTexture->setSize(size.width(), size.height(), 1);
    depthTexture->setFormat(Qt3DRender::QAbstractTexture::DepthFormat);
    depthTexture->setMinificationFilter(Qt3DRender::QAbstractTexture::Linear);
    depthTexture->setMagnificationFilter(Qt3DRender::QAbstractTexture::Linear);
    // The comparison settings only matter when the depth texture is sampled in a shader; as an
    // attachment it serves as the depth buffer for the pass.
    depthTexture->setComparisonFunction(Qt3DRender::QAbstractTexture::CompareLessEqual);
    depthTexture->setComparisonMode(Qt3DRender::QAbstractTexture::CompareRefToTexture);
    depthTextureOutput->setTexture(depthTexture);
    addOutput(depthTextureOutput);
}
