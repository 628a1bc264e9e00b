#pragma once
// ModelLoader: fills a new, empty scene from one model file. The importer is
// chosen by the file's lower-case last suffix: "stp"/"step" -> ImportSTEP,
// "skp" -> ImportSKP, anything else -> assimp, whose scene is converted here
// (materials, texture paths, meshes, node tree). The FBX unit rule looks at the
// complete suffix (everything after the first dot).
//
// Runs synchronously on the calling (GUI) thread and reports progress through
// loadStatus (0 to 1). The scene must be new: material and mesh ids come from
// its id counters, node ids from its node count, and mesh material links assume
// that the i-th material got id i + 1.
//
// assimp types are only forward-declared so that users of this header need no
// assimp include path.

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "io/SceneTransfer.h"

#include <functional>
#include <memory>
#include <vector>

#include <cstdint>

struct aiScene;
namespace Assimp {
class Importer;
}
struct aiMaterial;
struct aiMesh;
struct aiNode;

namespace TVK_SCENE {
class Scene;
struct Material;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class ModelLoader : public QObject
{
    Q_OBJECT
public:
    explicit ModelLoader(QObject *parent = nullptr);
    ~ModelLoader() override;

    // Loads `path` into `scene`. Clears `error` first; on failure returns false
    // with the reason appended to `error`. What was converted before a failure
    // stays in the scene.
    // The assimp and STEP readers run in a child process (ReaderProcess) whose
    // result is read back into `scene`: the same records, counters, messages and
    // progress steps as a load in this process. A child that crashes, runs out of
    // memory or takes too long fails the load with "Error in loading file: " and
    // the reason, leaving `scene` untouched; where no child can be started the
    // load runs in this process.
    bool Load(QString path, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
              bool loadTangents, bool verbose);
    // The same load, always in this process.
    bool loadInProcess(QString path, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials,
                       bool loadTexCoords, bool loadTangents, bool verbose);

    using StatusHook = std::function<void(float progress, const QString &text, const QString &description)>;
    // A load in this process for the reading child: what the loader keeps besides
    // the scene, with the assimp meshes' faces left flat for the transfer.
    // `announce` learns the meshes' sizes before they are converted, with
    // assimp's points and normals (already final then).
    using ShapeHook = std::function<void(const SceneTransfer::Shape &shape,
                                         const std::vector<SceneTransfer::MeshSource> &arrays)>;
    static SceneTransfer::LoaderState readForTransfer(const QString &path, TVK_SCENE::Scene *scene,
                                                      bool loadMaterials, bool loadTexCoords, bool loadTangents,
                                                      bool verbose, const StatusHook &report,
                                                      const ShapeHook &announce = ShapeHook());
    // The same for the reader program, from the request Load hands it.
    static SceneTransfer::LoaderState serveRequest(const QStringList &request, TVK_SCENE::Scene *scene,
                                                   const StatusHook &report, const ShapeHook &announce);

    // Names this build of the reading code, for the reader program's check that
    // it was built with the same.
    static QByteArray buildStamp();
    // Has a reader program stand ready for the first read (ReaderProcess).
    static void startSpareReader();

    // The importer properties and post-processing flags of the assimp path, for
    // anything that must read a file as the loader does.
    static void configureImporter(Assimp::Importer &importer);
    static unsigned int postProcessFlags();

    // Forwards an importer's progress unchanged as this loader's loadStatus.
    void relayLoadStatus(float progress, QString text, QString description = QString());

    // Conversion stages of the assimp path (called by Load in this order).
    void processMaterials(const aiScene *source);
    void processMaterial(const aiMaterial *source, TVK_SCENE::Material &material);
    void loadMaterialTextures(const aiMaterial *source, TVK_SCENE::Material &material);
    void processMeshes(const aiScene *source);
    void processMesh(const aiMesh *source, TVK_SCENE::Mesh &mesh);
    // Depth first, a node before its children; node ids are the running node count.
    void processNode(const aiNode *source, TVK_SCENE::Node &node, TVK_SCENE::Node *parent, uint32_t level);
    // One node's own values and mesh links; its children are left to processNode.
    void processNodeRecord(const aiNode *source, TVK_SCENE::Node &node, TVK_SCENE::Node *parent, uint32_t level);

    TVK_SCENE::Scene *scene = nullptr;
    bool verbose = false;
    bool loadMaterials = true;
    bool loadTexCoords = false;
    bool loadTangents = false;
    float hierarchyStep = 0.f;  // progress per node id in the hierarchy stage
    double unitScale = 1.0;     // uniform root scale (FBX "UnitScaleFactor")
    QDir modelDir;              // relative texture paths are resolved against it

    // When set (in the reading child), the assimp path leaves each mesh's
    // vertices, normals and faces in assimp's scene, named here at the mesh's
    // list position, and the record's lists empty.
    std::vector<SceneTransfer::MeshSource> *sources = nullptr;
    // Set with sources: assimp's scene is handed over here instead of released.
    std::shared_ptr<void> *leftovers = nullptr;
    // When set, told the sizes of the meshes as soon as assimp has read the file.
    ShapeHook shapeHook;

    // When set, progress goes here instead of to loadStatus (for places where no
    // signal connection may be made).
    std::function<void(float progress, const QString &text, const QString &description)> statusHook;

signals:
    void loadStatus(float progress, QString text, QString description = QString());

private:
    void reportStatus(float progress, const QString &text, const QString &description);
    // The assimp path of loadInProcess: the read, then the conversion stages.
    bool loadWithAssimp(const QString &path, const QString &suffix, QString &error);
    // The scene's counters, the FBX unit scale and the hierarchy's progress step
    // from assimp's scene.
    void takeSceneDetails(const aiScene *source, const QString &suffix);
    // Index of the first equal entry of the scene's texture path list, appending
    // the path when it is new (hash instead of a scan of the list).
    int textureIndex(const QString &path);

    // Room for the meshes of the file being read, made while assimp finishes it.
    std::unique_ptr<SceneTransfer::Prepared> m_room;
    QHash<QString, int> m_textureIndex;
    const TVK_SCENE::Scene *m_indexScene = nullptr; // scene whose path list the table mirrors
    int m_indexedCount = 0;                          // length of that list when last in step
};
