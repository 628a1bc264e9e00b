#pragma once
// Turns one scene description (the JSON the main program's thumbnail provider
// writes) into one PNG image beside it: builds the Qt3D scene, renders it off
// screen once and writes the captured frame.
//
// The image is written under a temporary name and renamed over the target only
// when complete, so a failed run never replaces a good thumbnail.

#include <QObject>
#include <QSize>
#include <QString>

class OffscreenEngineDelegate;

namespace Qt3DCore {
class QEntity;
}

class ThumbnailGenerator : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailGenerator(QObject *parent = nullptr);
    ~ThumbnailGenerator() override;

    // Builds the scene of the description at `path` and requests the first capture.
    // False (and nothing built or requested) when the path does not end in ".json",
    // the file cannot be read or is not a JSON object, "meshes" is not an array, the
    // camera is not three vectors, or any mesh is unsound: geometry that is not
    // Base64 of zlib data, a count above its data, an index past the vertices, a
    // transform that is not 16 numbers. One unsound mesh refuses the whole
    // description: an image without it would pass for the true thumbnail.
    // errorString() says why.
    bool loadScene(const QString &path, const QSize &size);

    QString getOutputPath() const { return outputPath; }
    QString errorString() const { return error; }
    // Meshes built from the description.
    int meshCount() const { return builtMeshes; }

    // The image path for a description path: the path without its ".json" suffix;
    // empty when it has none.
    static QString imagePathFor(const QString &descriptionPath);

public slots:
    // Writes the captured image and ends the event loop: exit code 0 when the image
    // was written, 1 otherwise.
    void onImageRendered();

private:
    QString outputPath;
    OffscreenEngineDelegate *delegate = nullptr;
    Qt3DCore::QEntity *rootEntity = nullptr;
    QString error;
    int builtMeshes = 0;
};
