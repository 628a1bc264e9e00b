#pragma once
// One thumbnail job for a mesh or a leaf node. The main program never renders
// thumbnails itself: the provider frames the object with a camera, writes a
// self-contained scene description (JSON, geometry compressed and Base64-encoded)
// beside the image's future path, runs the thumbnail generator program on it and
// reports with imageReady once the generator has ended (or was given up on).
//
// The records given to generateForMesh / generateForNode are only read while
// preparing; when the job ends the record is looked up again by id in its scene
// (the scene may have changed or gone meanwhile), so nothing dangles.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector3D>

class QProcess;
class QTimer;
class QEventLoop;

namespace TVK_SCENE {
struct Mesh;
struct Node;
struct BoundingBox;
class Scene;
} // namespace TVK_SCENE

class C3DThumbnailProvider : public QObject
{
    Q_OBJECT
public:
    // `size` and `flag` are kept for callers that pass them; the image size is the
    // generator's (256 x 256).
    explicit C3DThumbnailProvider(QSize size = QSize(512, 512), bool flag = true, bool forceRegenerate = false,
                                  QObject *parent = nullptr);
    ~C3DThumbnailProvider() override;

    // Prepare for a mesh: writes the mesh's description unless its image exists
    // (and forceRegenerate is false), the mesh has no faces or its scene has no
    // thumbnail folder. Always true.
    bool generateForMesh(TVK_SCENE::Mesh *mesh);
    // Prepare for a leaf node with meshes: writes the description of the node's own
    // meshes placed by its world matrix, afresh on every call. Always true.
    bool generateForNode(TVK_SCENE::Node *node);

    // Starts the generator without waiting. True when a generator was started;
    // false when none was needed (nothing to render, or another job for the same
    // item already used the description), in which case imageReady has already
    // been emitted.
    bool launch();

    // "mesh" or "node" while an image is to be made, empty when nothing is.
    QString itemType() const { return type; }
    int id() const { return itemId; }
    QString thumbnailPath() const { return thumbPath; }
    QString descriptionPath() const { return thumbPath + QStringLiteral(".json"); }
    QVector3D cameraPosition() const { return camPos; }
    QVector3D cameraCenter() const { return camCen; }
    QVector3D cameraUp() const { return camUpV; }
    // After imageReady: whether the generator produced the image. A thumbnail that
    // did not appear is not recorded on the scene record.
    bool rendered() const { return imageRendered; }
    // While the generator runs.
    bool isRunning() const;

    // Camera that frames a box (centre and diagonal length) from the -x, -y, +z side,
    // further out for objects far from the origin.
    static void frameBox(const TVK_SCENE::BoundingBox &box, QVector3D &position, QVector3D &center, QVector3D &up);

    // The generator program: by default "OrvantileThumbnailGenerator" in the main
    // program's folder. Tools and tests that live elsewhere point it at the build.
    static void setGeneratorProgram(const QString &path);
    static QString generatorProgram();
    // Longest time one generator run may take before it is ended and the image
    // reported missing (milliseconds).
    static void setGeneratorTimeout(int msec);
    static int generatorTimeout();
    // Ends every generator process still running (called when the program quits).
    static void endRunningGenerators();

signals:
    void imageReady(int itemId, bool isMesh = false);
    void started();
    void finished();

public slots:
    // Starts the generator and waits (processing events) until it has ended, then
    // emits imageReady. Always true.
    bool start();

private slots:
    void onImageRendered(bool offScreen = true);
    void waitingForExternalRender();

private:
    bool writeDescription(const QByteArray &json);
    void finishJob();

    TVK_SCENE::Node *node = nullptr;
    TVK_SCENE::Mesh *mesh = nullptr;
    QSize size;
    bool flag = true;
    QString thumbPath;
    bool forceRegenerate = false;
    int itemId = 0;
    QString type;
    QVector3D camPos;
    QVector3D camCen;
    QVector3D camUpV;
    int waitCount = 0;

    QPointer<TVK_SCENE::Scene> scene;
    QPointer<QProcess> process;
    bool launched = false;
    bool claimed = false;
    QTimer *watchdog = nullptr;
    bool reported = false;
    bool imageRendered = false;
};
