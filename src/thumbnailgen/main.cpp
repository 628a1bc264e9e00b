// OrvantileThumbnailGenerator <description.json> <size>
// Renders one scene description off screen and writes the PNG beside it (the
// description path without ".json"). Exit code 0 when the image was written;
// otherwise non-zero and any earlier image is left as it was: 1 the image could not
// be written, 2 bad arguments or description, 3 no capture in time, 4 no OpenGL.

#include "core/SurfaceFormat.h"
#include "thumbnailgen/ThumbnailGenerator.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Without a usable OpenGL context Qt3D spins without ever delivering a capture,
// and the event loop may never get control back; a plain thread ends the process.
void startWatchdog()
{
    int msec = qEnvironmentVariableIntValue("ORVANTILE_THUMBNAIL_WATCHDOG_MS");
    if (msec <= 0)
        msec = 30000;
    std::thread([msec]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(msec));
        std::fprintf(stderr, "OrvantileThumbnailGenerator: no image captured within %d ms, giving up\n", msec);
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
}

// Qt3D never reports a missing OpenGL: it retries for ever. Asking for a context
// first turns that case into an error at once instead of a wait for the watchdog.
bool openGLAvailable()
{
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return false;
    context.doneCurrent();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    startWatchdog();
    QApplication app(argc, argv);
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        qDebug() << "no arguments passed!";
        return 2;
    }
    const QString path = arguments.at(1);
    bool numeric = false;
    const int n = arguments.at(2).toInt(&numeric, 10);
    const QSize size(n, n);
    qDebug() << "PATH: " << path << "\t SIZE: " << size;

    const bool descriptionNamed = !ThumbnailGenerator::imagePathFor(path).isEmpty();
    if (!numeric || n <= 0 || n > 16384) {
        qCritical() << "the image size must be a positive whole number of pixels, not" << arguments.at(2);
        if (descriptionNamed)
            QFile::remove(path);
        return 2;
    }

    if (!openGLAvailable()) {
        qCritical() << "no OpenGL context available: cannot render" << path;
        if (descriptionNamed)
            QFile::remove(path);
        return 4;
    }

    ThumbnailGenerator generator;
    const bool loaded = generator.loadScene(path, size);
    // The description is single-use. Only a file named like one is deleted: the
    // path comes from the command line.
    if (descriptionNamed)
        QFile::remove(path);
    if (!loaded) {
        qCritical() << "no thumbnail for" << path << ":" << generator.errorString();
        return 2;
    }
    qDebug() << "THUMBNAIL FOR: " << path << " GENERATED!";
    const int result = app.exec();
    // The image is on disk (or the failure reported); leave without tearing
    // Qt3D's render threads down.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
