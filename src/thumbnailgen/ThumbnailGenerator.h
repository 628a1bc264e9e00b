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
    // False (and nothing requested) when the path does not end in ".json", the
    // file cannot be read, is not a JSON object, or a mesh's data do not match its
    // counts; errorString() says why.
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
