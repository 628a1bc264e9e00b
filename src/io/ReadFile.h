#pragma once
// ReadFile: what a project session calls to fill a new, empty scene, either from a
// model file (through ModelLoader) or from a project file (".cbt", through
// DbManager). Both first normalise the path, take a work folder of the file's own
// (WorkFolder: locked, with its "thumbnails" folder), and record the file's name
// and size in the scene. Progress goes out through loadStatus.
//
// Runs synchronously on the calling (GUI) thread; a project file is unpacked on a
// thread of its own meanwhile, with this thread handling events. Failures append
// their message to the caller's error text and return false; the scene then keeps
// what was read.

#include <QObject>
#include <QString>

#include <memory>

class WorkFolder;

namespace TVK_SCENE {
class Scene;
}

class ReadFile : public QObject
{
    Q_OBJECT
public:
    explicit ReadFile(QObject *parent = nullptr);
    ~ReadFile() override;

    // Imports a model file (assimp formats, STEP, SketchUp) into `scene`, then
    // computes the root's bounding box. A path that names no file fails before
    // anything is made for it.
    bool loadModel(QString path, TVK_SCENE::Scene *scene, QString &error);
    // Opens a project file into `scene`. The compressed database is unpacked into
    // "scene.db" in the work folder, loaded and removed again, also when anything
    // fails. A file that is no valid project container, or holds no scene database,
    // fails with "not a valid project file: " and the reason.
    // Either load that fails takes back the folders it made for the file.
    bool loadProject(QString path, TVK_SCENE::Scene *scene, QString &error);

    // The work folder of the last load, locked for as long as it is held: the
    // session keeps it while it is open. Null when no folder could be had, and
    // after a load that failed.
    std::unique_ptr<WorkFolder> takeWorkFolder();

    // Why `path` cannot be read as a model: it is missing, a folder or no regular
    // file ("Error in loading file: the file "<path>" does not exist.").
    static QString missingFileText(const QString &path);

    // The size as display text: "1023 B", "1.5 KB", "1024 KB", "5 GB" (GB is the
    // largest unit; two decimals at most, rounded half up).
    static QString fileSizeText(qint64 bytes);

    // Re-emits a ModelLoader progress (0 to 1) as this object's 0.07 to 0.8.
    void relayLoadStatus(float progress, QString text, QString description = QString());

signals:
    void loadStatus(float progress, QString text, QString description = QString());

private:
    bool readModel(QString &path, TVK_SCENE::Scene *scene, QString &error);
    bool readProject(QString &path, TVK_SCENE::Scene *scene, QString &error);
    // Shared preparation. Returns false (error appended) when the path is empty or
    // names no file (`notAFile`, or missingFileText when that is empty); otherwise
    // `path` holds the normalised path and the scene its file information.
    bool prepare(QString &path, TVK_SCENE::Scene *scene, QString &error, const QString &notAFile = QString());
    // Passes `loaded` on; a failed load discards the work folder it took.
    bool keepOnlyIfLoaded(bool loaded, TVK_SCENE::Scene *scene);
    // Unpacks the project file into the database file; false (error appended) when
    // it cannot be done or the file holds no scene database.
    bool unpackProject(const QString &path, const QString &databasePath, QString &error);

    std::unique_ptr<WorkFolder> m_workFolder;
};
