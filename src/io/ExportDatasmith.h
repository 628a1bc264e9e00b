#pragma once
// ExportDatasmith: writes a scene as a Datasmith scene through our own layer in
// io/datasmith/: a ".udatasmith" scene file (XML, see
// datasmith/DatasmithSceneExporter.h) next to a "<name>_Assets" folder with one
// ".udsmesh" mesh file per scene mesh (see datasmith/DatasmithMesh.h).
//
// Every scene mesh becomes the mesh file and mesh element "MESH_<id>"; the node
// tree becomes a tree of actors whose transforms are the nodes' local matrices
// (relative to the parent actor), with one mesh actor per mesh a node uses.
// Positions and triangles only: normals, texture coordinates and materials are
// not exported.

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <memory>

namespace TVK_SCENE {
class Scene;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class FDatasmithMeshExporter;
class FDatasmithSceneExporter;
class IDatasmithMeshElement;
class IDatasmithActorElement;

// State of one export; deleted after it, which also shuts the layer down when an
// export stopped half-way.
class ExportDatasmithHelper
{
public:
    ExportDatasmithHelper();
    ~ExportDatasmithHelper();
    ExportDatasmithHelper(const ExportDatasmithHelper &) = delete;
    ExportDatasmithHelper &operator=(const ExportDatasmithHelper &) = delete;

    // "MESH_" followed by the id in decimal.
    static QString meshName(unsigned meshId);
    // The scene exporter's assets path, "/" and, with `withFile`,
    // meshName + ".udsmesh". Just "/" before the scene exporter exists.
    QString meshFilePath(unsigned meshId, bool withFile) const;

    std::unique_ptr<FDatasmithMeshExporter> meshExporter;
    std::unique_ptr<FDatasmithSceneExporter> sceneExporter;
    // This helper has initialised the layer and not yet shut it down.
    bool sdkInitialized = false;
};

class ExportDatasmith : public QObject
{
    Q_OBJECT
public:
    explicit ExportDatasmith(QObject *parent = nullptr);
    ~ExportDatasmith() override;

    // Exports `scene` to `target` with a fresh helper. True only when the scene
    // file and every mesh file were written.
    bool exportScene(const QFileInfo &target, TVK_SCENE::Scene *scene);

    // The export itself; false (with a log line saying why) when the scene is
    // null, the output folder is missing or not writable, or any file cannot be
    // written. The progress dialog is left for the caller to hide.
    bool exportFile(ExportDatasmithHelper *helper, const QFileInfo &target, TVK_SCENE::Scene *scene);
    // Initialises the layer and prepares the scene exporter for `target`: name =
    // complete base name, output path = absolute folder. False when the output
    // cannot be prepared.
    bool initExport(ExportDatasmithHelper *helper, const QFileInfo &target);
    // Writes the mesh file of `mesh` and returns its mesh element; null when the
    // file cannot be written. Faces with fewer than three indices or with an
    // index outside the vertex list are left out.
    std::shared_ptr<IDatasmithMeshElement> exportMesh(ExportDatasmithHelper *helper, const TVK_SCENE::Mesh &mesh);
    // The actor of `node` with its subtree and mesh actors.
    std::shared_ptr<IDatasmithActorElement> exportActor(ExportDatasmithHelper *helper, const TVK_SCENE::Node &node);

    // "MESH_" followed by the id in decimal.
    static QString meshName(unsigned meshId);
    // The helper's meshFilePath (just "/" without a helper).
    QString meshFilePath(ExportDatasmithHelper *helper, unsigned meshId, bool withFile) const;
};
