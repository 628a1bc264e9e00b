#pragma once
// ImportSKP: reads a SketchUp model into a new, empty scene through the
// SketchUp reading calls (io/sketchup/SketchUpApi.h). Materials map to scene
// materials by name; every component definition that holds faces becomes one
// mesh shared by all its instances; groups and instances become child nodes;
// the faces lying directly in a collection become one mesh on its node.
// Coordinates are taken unscaled in the model's units. No progress is reported.
//
// Runs synchronously on the calling (GUI) thread.

#include "io/sketchup/SketchUpApi.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <deque>

namespace TVK_SCENE {
class Scene;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class ImportSKP : public QObject
{
    Q_OBJECT
public:
    explicit ImportSKP(QObject *parent = nullptr);
    ~ImportSKP() override;

    // Loads the model file into `scene`; the four flags are accepted for the
    // loader's uniform call and not used. On failure the reason is appended to
    // `error` and false returned; what was converted so far stays in the scene.
    bool Load(QFileInfo file, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
              bool loadTangents, bool verbose);

    // Converts one entities collection into the node's children (groups first,
    // then instances) and, when it holds faces, one mesh on the node.
    bool readEntities(SUEntitiesRef entities, TVK_SCENE::Node *node, int &meshCounter,
                      QHash<QString, unsigned> &definitionMap, QMap<QString, int> &materialMap, QString &error);
    // Tessellates all faces of the collection and merges them into `mesh`
    // (new id, name "Mesh <id>"); vertices are not shared between faces.
    bool ConvertEntitiesToMesh(SUEntitiesRef entities, TVK_SCENE::Mesh *mesh, QMap<QString, int> &materialMap,
                               QString &error);
    // Copies one face's tessellation (vertices, normals, triangles) into `mesh`.
    bool fillMeshFromHelper(SUMeshHelperRef helper, TVK_SCENE::Mesh *mesh, QString &error);
    // The text of a string handle (UTF-8).
    static QString fromSUString(SUStringRef string);

    TVK_SCENE::Scene *scene = nullptr;

signals:
    // Declared for the loader's uniform connection; never emitted.
    void loadStatus(float progress, QString text, QString description = QString());

private:
    // A new mesh record at the end of the staging list.
    TVK_SCENE::Mesh *stageMesh(int &meshCounter);
    // Moves the staged meshes into the scene and rebuilds the node-mesh links.
    void commitMeshes();

    // Mesh records are staged here during the walk: a deque keeps their
    // addresses while nodes link to them, without reserving a huge list.
    std::deque<TVK_SCENE::Mesh> m_meshes;
    QHash<unsigned, int> m_meshIndexById;
};
