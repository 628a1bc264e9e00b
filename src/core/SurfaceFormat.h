#pragma once
// The default OpenGL surface format of the main program and the thumbnail generator.
// Both install it once, before any surface exists.

#include <QSurfaceFormat>

namespace Q3DS {
// OpenGL 3.3 core profile with a 24-bit depth buffer and an 8-bit stencil buffer.
QSurfaceFormat surfaceFormat();
}
