/*
 * Exports a scene through assimp. writeWithAssimp converts the scene with ASSIMPConverter and, for
 * formats that ask for it, bakes each node's accumulated world transform into its own copies of
 * the meshes. It then runs Assimp::Exporter with the format id and treats the export as done only
 * when a non-empty file exists. Progress goes to the global progress bar whenever one is set.
 */
#include "io/AssimpWriter.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "io/ASSIMPConverter.h"
#include "scene/Scene.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <QDebug>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {
void showProgress(const QString &title, float progress, const QString &desc)
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

// Carries over positions, normals, the first texture channel and faces. Tangents, bitangents and
// further channels are not copied. Positions go through the full matrix, translation included.
aiMesh *bakedCopy(const aiMesh &source, const aiMatrix4x4 &world)
{
    auto *mesh = new aiMesh();
    mesh->mName = source.mName;
    mesh->mMaterialIndex = source.mMaterialIndex;
    mesh->mPrimitiveTypes = source.mPrimitiveTypes;
    const unsigned n = source.mNumVertices;
    mesh->mNumVertices = n;
    if (n > 0) {
        mesh->mVertices = new aiVector3D[n];
        for (unsigned i = 0; i < n; ++i)
            mesh->mVertices[i] = world * source.mVertices[i];
    }
    if (source.mNormals && n > 0) {
        // Normals use the inverse transpose of the upper 3x3, which keeps them perpendicular under
        // non-uniform scale. Scaling x by 2 halves a normal's x component before it is
        // renormalised.
        aiMatrix3x3 normalMatrix(world);
        normalMatrix.Inverse().Transpose();
        mesh->mNormals = new aiVector3D[n];
        for (unsigned i = 0; i < n; ++i)
            mesh->mNormals[i] = (normalMatrix * source.mNormals[i]).NormalizeSafe();
    }
    if (source.mTextureCoords[0] && n > 0) {
        mesh->mTextureCoords[0] = new aiVector3D[n];
        std::copy(source.mTextureCoords[0], source.mTextureCoords[0] + n, mesh->mTextureCoords[0]);
        mesh->mNumUVComponents[0] = source.mNumUVComponents[0];
    }
    if (source.mNumFaces > 0) {
        mesh->mNumFaces = source.mNumFaces;
        mesh->mFaces = new aiFace[source.mNumFaces];
        for (unsigned i = 0; i < source.mNumFaces; ++i)
            mesh->mFaces[i] = source.mFaces[i]; // deep copy of the indices
    }
    return mesh;
}

void bakeNode(aiNode *node, const aiMatrix4x4 &parent, const aiScene &scene, std::vector<aiMesh *> &baked)
{
    // The root's parent is identity, so a node two levels down gets root * middle * own transform.
    const aiMatrix4x4 world = parent * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        // The source mesh is read before the reference is overwritten. Each reference gets its own
        // baked copy, so a mesh used by two nodes becomes two meshes with different world
        // positions.
        const aiMesh &source = *scene.mMeshes[node->mMeshes[i]];
        node->mMeshes[i] = unsigned(baked.size());
        baked.push_back(bakedCopy(source, world));
    }
    // Resetting to identity stops the transform being applied twice. Children already receive the
    // world matrix through the parameter.
    node->mTransformation = aiMatrix4x4();
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        bakeNode(node->mChildren[i], world, scene, baked);
}

// The 3DS writer stores the node's world matrix as "the matrix the vertices were
// transformed with" but writes the vertices untransformed, so every reader
// places moved, rotated or scaled nodes wrongly. Handing it world-space
// vertices and identity matrices makes the file say what it means.
void bakeWorldTransforms(aiScene &scene)
{
    if (!scene.mRootNode)
        return;
    std::vector<aiMesh *> baked;
    bakeNode(scene.mRootNode, aiMatrix4x4(), scene, baked);
    // The originals are deleted only after the whole tree is baked, because bakeNode reads them
    // through scene.mMeshes. Meshes that no node references do not reach the output.
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
        delete scene.mMeshes[i];
    delete[] scene.mMeshes;
    scene.mMeshes = nullptr;
    scene.mNumMeshes = unsigned(baked.size());
    if (!baked.empty()) {
        scene.mMeshes = new aiMesh *[baked.size()];
        std::copy(baked.begin(), baked.end(), scene.mMeshes);
    }
}
} // namespace

bool writeWithAssimp(const QFileInfo &target, TVK_SCENE::Scene *scene, const AssimpWriterFormat &format)
{
    const QString path = target.filePath();
    showProgress(QStringLiteral("Creating output file ..."), 0.1f, path);
    qDebug().noquote().nospace() << format.pathLogPrefix << path;
    if (!scene) {
        hideProgress();
        qDebug().noquote() << "Error str: no scene to export";
        return false;
    }

    Assimp::Exporter exporter;
    showProgress(QStringLiteral("Converting scene ..."), 0.2f, QString());
    // The assimp scene lives on the stack and frees everything convert() allocated when this
    // function returns. The scene was checked for null above, so convert() cannot fail here.
    aiScene assimpScene;
    ASSIMPConverter converter;
    converter.convert(assimpScene, scene);
    if (format.bakeWorldTransforms)
        bakeWorldTransforms(assimpScene);

    showProgress(QString::fromLatin1(format.writingTitle), 0.7f, QString());
    const QByteArray utf8Path = path.toUtf8();
    // Preprocessing flags 0 and null properties: the exporter writes the scene as built, with no
    // extra assimp steps.
    const aiReturn result = exporter.Export(&assimpScene, format.formatId, utf8Path.constData(), 0u, nullptr);
    std::cout << "aiReturn: " << int(result) << std::endl;
    hideProgress();

    if (result != aiReturn_SUCCESS) {
        qDebug().noquote().nospace() << "Error str: " << exporter.GetErrorString();
        return false;
    }
    // Some writers report success for output they could not produce; a missing or
    // empty file is a failure, not an export.
    const QFileInfo written(path);
    if (!written.exists() || written.size() <= 0) {
        qDebug().noquote().nospace() << "Error str: " << "the file " << path << " was not written";
        return false;
    }
    return true;
}
