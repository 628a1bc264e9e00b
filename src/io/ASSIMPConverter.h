#pragma once
// ASSIMPConverter: builds an assimp scene (aiScene) from a TVK_SCENE::Scene so
// the assimp exporters can write it. One converter serves one export.
//
// The assimp types are only forward-declared here so that code including this
// header does not need assimp's include path; the .cpp is the only place that
// sees assimp.
//
// What the writers need and the converter therefore guarantees:
// - the assimp scene always holds at least one material: a scene without
//   materials gets one default material named "DefaultMaterial";
// - every mesh carries a valid material index: a mesh without material (id 0)
//   and a mesh whose material id names no material of the scene use index 0;
// - every face has three in-range indices: scene faces with fewer than three
//   indices or with an index outside the vertex list are left out (logged);
// - per-vertex channels (normals, texture coordinates, tangents, bitangents) are
//   copied only when they hold exactly one entry per vertex (per-face normals
//   are not exported);
// - node mesh indices always point into the mesh array.

#include <QMap>
#include <QHash>
#include <QObject>

struct aiScene;
struct aiMaterial;
struct aiMesh;
struct aiNode;

namespace TVK_SCENE {
class Scene;
struct Material;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class ASSIMPConverter : public QObject
{
    Q_OBJECT
public:
    explicit ASSIMPConverter(QObject *parent = nullptr);

    // Fills `target`, which must be an empty assimp scene (as default-constructed),
    // with the materials, meshes and node tree of `scene`. The assimp scene owns
    // everything created here and frees it in its destructor. A null `scene`
    // leaves `target` empty and returns false; otherwise true.
    bool convert(aiScene &target, TVK_SCENE::Scene *scene);

    // One material record as a new assimp material (textures are not exported).
    aiMaterial *convertMaterial(const TVK_SCENE::Material &material);
    // One mesh record as a new assimp triangle mesh. The material index comes
    // from the scene given to convert() (or, without one, the mesh's own scene).
    aiMesh *convertMesh(const TVK_SCENE::Mesh &mesh);
    // A node and its subtree as new assimp nodes; mesh references go through
    // meshIndex, so the meshes must have been converted first. An id missing
    // from meshIndex gives index 0 and is entered there with 0.
    aiNode *convertNode(const TVK_SCENE::Node &node);

    // Scene mesh id -> index of the converted mesh in the assimp mesh array.
    QMap<unsigned, int> meshIndex;

private:
    int materialIndexOf(const TVK_SCENE::Mesh &mesh);

    TVK_SCENE::Scene *m_scene = nullptr;
    // Material id -> first index in the scene's material list; built once per
    // scene so that many meshes do not each search the material list.
    QHash<unsigned, int> m_materialIndex;
    const TVK_SCENE::Scene *m_materialIndexScene = nullptr;
};
