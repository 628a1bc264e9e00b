#pragma once
// Requests captures from an offscreen engine until one shows something: the first
// frame holding a pixel that is not white is taken, and after eleven all-white
// frames the twelfth is taken whatever it shows.

#include <QImage>
#include <QObject>

class OffscreenEngine;

namespace Qt3DRender {
class QRenderCaptureReply;
}

class OffscreenEngineDelegate : public QObject
{
    Q_OBJECT
public:
    explicit OffscreenEngineDelegate(OffscreenEngine *engine, QObject *parent = nullptr);
    ~OffscreenEngineDelegate() override;

    QImage image() const { return capturedImage; }
    // Captures looked at so far.
    int captureCount() const { return count; }

    // True when some pixel is not plain white (alpha ignored).
    static bool hasContent(const QImage &image);

signals:
    void imageReady();

private slots:
    void onImageRendered();

private:
    void requestRenderCapture();

    OffscreenEngine *engine = nullptr;
    Qt3DRender::QRenderCaptureReply *reply = nullptr;
    int count = 0;
    QImage capturedImage;
};
