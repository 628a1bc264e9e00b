/*
 * Starts from a default QSurfaceFormat and sets only the renderable type, version, profile and
 * buffer sizes.
 */
#include "core/SurfaceFormat.h"

namespace Q3DS {

QSurfaceFormat surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

} // namespace Q3DS
