#include "thumbnailgen/OffscreenEngineDelegate.h"

#include "thumbnailgen/OffscreenEngine.h"

#include <QDebug>
#include <Qt3DRender/QRenderCapture>

OffscreenEngineDelegate::OffscreenEngineDelegate(OffscreenEngine *engine, QObject *parent)
    : QObject(parent), engine(engine)
{
    requestRenderCapture();
}

OffscreenEngineDelegate::~OffscreenEngineDelegate()
{
    if (reply)
        reply->deleteLater();
    delete engine;
}

bool OffscreenEngineDelegate::hasContent(const QImage &image)
{
    if (image.isNull())
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if ((line[x] & 0x00ffffffu) != 0x00ffffffu)
                return true;
        }
    }
    return false;
}

void OffscreenEngineDelegate::requestRenderCapture()
{
    // The previous reply may be the one whose completed() is being delivered right
    // now; deleting it inside its own signal crashes.
    if (reply)
        reply->deleteLater();
    reply = engine->renderCapture()->requestCapture();
    connect(reply, &Qt3DRender::QRenderCaptureReply::completed, this, &OffscreenEngineDelegate::onImageRendered);
}

void OffscreenEngineDelegate::onImageRendered()
{
    if (!reply || !engine)
        return;
    capturedImage = reply->image();
    if (count > 10 || hasContent(capturedImage)) {
        qDebug() << "OffscreenEngineDelegate: capture" << count + 1 << "taken";
        reply->deleteLater();
        reply = nullptr;
        // The engine goes with the delegate, outside this signal: shutting the
        // render thread down from inside a capture's completion crashes Qt3D.
        emit imageReady();
        return;
    }
    ++count;
    requestRenderCapture();
}
