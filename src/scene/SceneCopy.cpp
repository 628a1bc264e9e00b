/*
 * Deep-copies one scene into another: the mesh records first, each keeping its source id and name
 * and pointing at the destination scene, then the node tree, materials, file details, statistics,
 * duplicate groups and the node and mesh id counters. The node-mesh references are rebuilt last,
 * once the mesh list and node tree hold their final records.
 */
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>

namespace TVK_SCENE {

namespace {

// The mesh-copy step of the deep copy, run on the calling thread: destination
// record i becomes a copy of source record i with the source's id and name.
// Returns the failure message, empty on success; on failure nothing is changed.
QString copyMeshRange(const Scene &source, Scene &destination, int start, int end)
{
    // Within copyScene the sizes match, since it resizes first. The end index is inclusive, so a
    // scene of 3 meshes is copied with start 0 and end 2.
    if (source.meshes.size() != destination.meshes.size())
        return QStringLiteral("error in copying meshes, meshes size in both scene must be same.");
    if (start >= source.meshes.size() || end >= source.meshes.size() || start < 0 || end < 0)
        return QStringLiteral("error in copying meshes, index is out of bound.");
    for (int i = start; i <= end; ++i) {
        const Mesh &from = source.meshes.at(i);
        Mesh &to = destination.meshes[i];
        // copyMesh hands out a fresh id and a "copy of" name; both are overwritten right after, so
        // the copy keeps the source's identity.
        copyMesh(to, from);
        to.id = from.id;
        to.name = from.name;
        // copyMesh took the source's scene pointer; the copy belongs to the destination.
        to.scene = &destination;
    }
    return QString();
}

} // namespace

void Scene::copyScene(const Scene *source)
{
    if (source)
        copyScene(*source);
}

void Scene::copyScene(const Scene &source)
{
    const int n = source.meshes.size();
    if (n > 0) {
        // Resizing can move the mesh records, so Mesh pointers taken before this point may no
        // longer be valid.
        meshes.resize(n);
        const QString failure = copyMeshRange(source, *this, 0, n - 1);
        if (!failure.isEmpty())
            qDebug().noquote() << failure;
    }

    NodeManager::copyNodeToScene(source.root, root, this);

    materials = source.materials;
    // Gives this scene its own material buffer now, instead of sharing the source's buffer until
    // the first write.
    materials.detach();

    texturePaths = source.texturePaths;
    fileName = source.fileName;
    filePath = source.filePath;
    fileExt = source.fileExt;
    fileSize = source.fileSize;
    fileSizeText = source.fileSizeText;
    workDir = source.workDir;
    thumbnailDir = source.thumbnailDir;

    nodeCount = source.nodeCount;
    meshCount = source.meshCount;
    materialCount = source.materialCount;
    textureCount = source.textureCount;
    lightCount = source.lightCount;
    cameraCount = source.cameraCount;
    animationCount = source.animationCount;
    vertexCount = source.vertexCount;
    faceCount = source.faceCount;
    normalCount = source.normalCount;
    uvCount = source.uvCount;
    tangentCount = source.tangentCount;
    bitangentCount = source.bitangentCount;
    minMeshVertices = source.minMeshVertices;
    maxMeshVertices = source.maxMeshVertices;
    duplicateGroups = source.duplicateGroups;

    nodeIdCounter = source.nodeIdCounter;
    meshIdCounter = source.meshIdCounter;

    // Run last, once the mesh list and node tree are both final, because pointers taken before the
    // resize and the tree copy may no longer be valid.
    updateNodeMeshesRefrence(true);
}

} // namespace TVK_SCENE
