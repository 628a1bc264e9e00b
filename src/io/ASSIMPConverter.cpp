/*
 * Converts a TVK_SCENE scene into an assimp scene in a fixed order. convert() clears the target,
 * then builds the materials, then the meshes, recording each mesh id's array index in meshIndex,
 * and then the node tree. The node tree must come last because node mesh references are resolved
 * through meshIndex. Material indices come from a lookup that materialIndexOf builds on first use
 * and reuses while the scene pointer stays the same. The helpers write a colour or scalar material
 * property only when its value is not the -1 sentinel.
 */
#include "io/ASSIMPConverter.h"

#include "scene/Scene.h"

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <QDebug>

#include <string>

namespace {

// assimp strings hold at most 1023 bytes; a longer text is exported empty.
aiString toAiString(const QString &text)
{
    aiString result;
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters: a name of 400 characters that take three bytes
    // each is 1200 bytes, so it is dropped even though its QString length is only 400.
    if (utf8.size() <= 1023)
        result.Set(std::string(utf8.constData(), size_t(utf8.size())));
    return result;
}

bool colourIsSet(const QVector3D &c)
{
    // A colour counts as unset only when all three components are exactly -1, so (-1, 0, -1) is
    // still exported.
    return c.x() != -1.f || c.y() != -1.f || c.z() != -1.f;
}

// The AI_MATKEY_* macros expand to (key, type, index).
void addColour(aiMaterial *material, const QVector3D &c, const char *key, unsigned type, unsigned index)
{
    if (!colourIsSet(c))
        return;
    const aiColor3D colour(c.x(), c.y(), c.z());
    material->AddProperty(&colour, 1, key, type, index);
}

void addScalar(aiMaterial *material, float value, const char *key, unsigned type, unsigned index)
{
    // Only values strictly above -1 are written, so -1 and anything lower leave the property out,
    // while 0 is written.
    if (value > -1.f)
        material->AddProperty(&value, 1, key, type, index);
}

int shadingModelValue(const QString &name)
{
    static const QHash<QString, int> models = {
        {QStringLiteral("gouraud"), 2},      {QStringLiteral("phong"), 3},     {QStringLiteral("blinn"), 4},
        {QStringLiteral("toon"), 5},         {QStringLiteral("orenNayer"), 6}, {QStringLiteral("minnaert"), 7},
        {QStringLiteral("cookTorrance"), 8}, {QStringLiteral("noShading"), 9}, {QStringLiteral("fresnel"), 10},
    };
    // Names match case-sensitively, so an unlisted spelling such as "Phong" gets 1.
    return models.value(name, 1);
}

aiVector3D *copyVectors(const QVector<QVector3D> &source)
{
    // Only x, y and z are copied into a new array that the receiving assimp mesh owns and frees.
    // Callers allocate only when the source is non-empty.
    auto *target = new aiVector3D[size_t(source.size())];
    const QVector3D *src = source.constData();
    for (int i = 0, n = source.size(); i < n; ++i)
        target[i].Set(src[i].x(), src[i].y(), src[i].z());
    return target;
}

void dropMeshReferences(aiNode *node)
{
    // Clears the mesh references of this node and of every descendant. delete[] on a node that had
    // no references is a no-op on null.
    delete[] node->mMeshes;
    node->mMeshes = nullptr;
    node->mNumMeshes = 0;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        dropMeshReferences(node->mChildren[i]);
}

} // namespace

ASSIMPConverter::ASSIMPConverter(QObject *parent) : QObject(parent) {}

bool ASSIMPConverter::convert(aiScene &target, TVK_SCENE::Scene *scene)
{
    // Clearing every array and count first means that a null scene returns with a target that
    // holds nothing for its destructor to free.
    target.mRootNode = nullptr;
    target.mNumMeshes = 0;
    target.mMeshes = nullptr;
    target.mNumMaterials = 0;
    target.mMaterials = nullptr;
    target.mNumAnimations = 0;
    target.mAnimations = nullptr;
    target.mNumTextures = 0;
    target.mTextures = nullptr;
    target.mNumLights = 0;
    target.mLights = nullptr;
    target.mNumCameras = 0;
    target.mCameras = nullptr;
    target.mFlags = 0;
    if (!scene)
        return false;

    // Per-export state is reset here. Otherwise mesh ids from an earlier convert() would linger in
    // meshIndex, and a new scene at a freed scene's address would reuse a stale material lookup.
    m_scene = scene;
    meshIndex.clear();
    m_materialIndexScene = nullptr;

    const int materialCount = scene->materials.size();
    qDebug().noquote().nospace() << "INPUT MATERIAL SIZE: " << materialCount;

    // Several writers dereference material 0 unconditionally, so a scene without
    // materials still gets one.
    target.mMaterials = new aiMaterial *[size_t(materialCount > 0 ? materialCount : 1)];
    if (materialCount > 0) {
        for (int i = 0; i < materialCount; ++i) {
            target.mMaterials[i] = convertMaterial(scene->materials.at(i));
            // The count grows with each stored entry, so the array never claims more materials
            // than are filled. Meshes and child nodes below follow the same rule.
            target.mNumMaterials = unsigned(i + 1);
        }
    } else {
        TVK_SCENE::Material fallback;
        fallback.name = QStringLiteral("DefaultMaterial");
        target.mMaterials[0] = convertMaterial(fallback);
        target.mNumMaterials = 1;
    }

    const int meshCount = scene->meshes.size();
    if (meshCount > 0) {
        target.mMeshes = new aiMesh *[size_t(meshCount)];
        for (int j = 0; j < meshCount; ++j) {
            const TVK_SCENE::Mesh &mesh = scene->meshes.at(j);
            target.mMeshes[j] = convertMesh(mesh);
            target.mNumMeshes = unsigned(j + 1);
            // If two meshes share an id, the later one's index wins.
            meshIndex[mesh.id] = j;
        }
    }

    // Nodes are converted only after every mesh, because convertNode reads meshIndex.
    target.mRootNode = convertNode(scene->root);
    // Nodes that still point at meshes of a scene without any would send the
    // writers past the end of an empty mesh array.
    if (target.mNumMeshes == 0)
        dropMeshReferences(target.mRootNode);
    return true;
}

aiMaterial *ASSIMPConverter::convertMaterial(const TVK_SCENE::Material &material)
{
    auto *result = new aiMaterial();

    const aiString name = toAiString(material.name);
    result->AddProperty(&name, AI_MATKEY_NAME);

    addColour(result, material.diffuseColor, AI_MATKEY_COLOR_DIFFUSE);
    addColour(result, material.specularColor, AI_MATKEY_COLOR_SPECULAR);
    addColour(result, material.ambientColor, AI_MATKEY_COLOR_AMBIENT);
    addColour(result, material.emissiveColor, AI_MATKEY_COLOR_EMISSIVE);
    addColour(result, material.transparentColor, AI_MATKEY_COLOR_TRANSPARENT);
    addColour(result, material.reflectiveColor, AI_MATKEY_COLOR_REFLECTIVE);

    // Booleans are stored as int properties, 1 or 0.
    const int twosided = material.twosided ? 1 : 0;
    result->AddProperty(&twosided, 1, AI_MATKEY_TWOSIDED);
    const int wireframe = material.wireframe ? 1 : 0;
    result->AddProperty(&wireframe, 1, AI_MATKEY_ENABLE_WIREFRAME);

    addScalar(result, material.opacity, AI_MATKEY_OPACITY);
    addScalar(result, material.shininess, AI_MATKEY_SHININESS);
    addScalar(result, material.shininessStrength, AI_MATKEY_SHININESS_STRENGTH);
    addScalar(result, material.refracti, AI_MATKEY_REFRACTI);
    addScalar(result, material.reflective, AI_MATKEY_REFLECTIVITY);

    // Shading model and blend function are written as raw 4-byte buffers. Only "additive" gives
    // blend 1; every other text gives 0.
    const int32_t shading = shadingModelValue(material.shadingModel);
    result->AddBinaryProperty(&shading, sizeof(shading), AI_MATKEY_SHADING_MODEL, aiPTI_Buffer);
    const int32_t blend = material.blendFunc == QLatin1String("additive") ? 1 : 0;
    result->AddBinaryProperty(&blend, sizeof(blend), AI_MATKEY_BLEND_FUNC, aiPTI_Buffer);
    return result;
}

int ASSIMPConverter::materialIndexOf(const TVK_SCENE::Mesh &mesh)
{
    // Material id 0 means no material and maps to index 0 without building the lookup.
    if (mesh.materialId == 0)
        return 0;
    const TVK_SCENE::Scene *scene = m_scene ? m_scene : mesh.scene;
    if (!scene)
        return 0;
    // Example: materials with ids [7, 3, 7] are inserted from index 2 downwards as 7->2, 3->1,
    // 7->0, so id 7 ends at index 0. The lookup is rebuilt only when the scene pointer changes.
    if (m_materialIndexScene != scene) {
        m_materialIndex.clear();
        m_materialIndex.reserve(scene->materials.size());
        // Keep the first index of an id, as a front-to-back search would.
        for (int i = scene->materials.size() - 1; i >= 0; --i)
            m_materialIndex.insert(scene->materials.at(i).id, i);
        m_materialIndexScene = scene;
    }
    // A dangling material id would be an invalid assimp index; such meshes share
    // material 0 like meshes without material.
    return m_materialIndex.value(mesh.materialId, 0);
}

aiMesh *ASSIMPConverter::convertMesh(const TVK_SCENE::Mesh &mesh)
{
    auto *result = new aiMesh();
    result->mName = toAiString(mesh.name);
    result->mMaterialIndex = unsigned(materialIndexOf(mesh));
    result->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;

    const int vertexCount = mesh.vertices.size();
    result->mNumVertices = unsigned(vertexCount);
    if (vertexCount > 0)
        result->mVertices = copyVectors(mesh.vertices);

    // A normals list whose length differs from the vertex count is not exported.
    if (vertexCount > 0 && mesh.normals.size() == vertexCount)
        result->mNormals = copyVectors(mesh.normals);

    const TVK_SCENE::FaceList &faces = mesh.faces;
    const int faceCount = mesh.faces.size();
    // The first pass counts the faces that isTriangleOf accepts so the face array can be sized
    // exactly, and the second pass copies them. For example, 10 faces with 2 rejected give an
    // array of 8 and a warning naming 2.
    int validFaces = 0;
    for (int i = 0; i < faceCount; ++i)
        validFaces += faces[i].isTriangleOf(vertexCount) ? 1 : 0;
    if (validFaces != faceCount) {
        qWarning().noquote().nospace() << "ASSIMPConverter::convertMesh() - mesh " << mesh.id << ": "
                                       << faceCount - validFaces << " invalid face(s) left out";
    }
    // When no face is valid, no face array is allocated.
    if (validFaces > 0) {
        result->mFaces = new aiFace[size_t(validFaces)];
        result->mNumFaces = unsigned(validFaces);
        aiFace *out = result->mFaces;
        for (int i = 0; i < faceCount; ++i) {
            const auto face = faces[i];
            if (!face.isTriangleOf(vertexCount))
                continue;
            out->mNumIndices = 3;
            // Only the first three indices of a face are written, as a triangle.
            out->mIndices = new unsigned int[3]{unsigned(face[0]), unsigned(face[1]), unsigned(face[2])};
            ++out;
        }
    }

    // Texture coordinates are copied as three components each.
    if (vertexCount > 0 && mesh.uvs.size() == vertexCount) {
        result->mTextureCoords[0] = copyVectors(mesh.uvs);
        // Every format written here stores two-component coordinates; w stays in
        // the array for writers that want it.
        result->mNumUVComponents[0] = 2;
    }
    if (vertexCount > 0 && mesh.tangents.size() == vertexCount)
        result->mTangents = copyVectors(mesh.tangents);
    if (vertexCount > 0 && mesh.bitangents.size() == vertexCount)
        result->mBitangents = copyVectors(mesh.bitangents);
    return result;
}

aiNode *ASSIMPConverter::convertNode(const TVK_SCENE::Node &node)
{
    auto *result = new aiNode();
    result->mName = toAiString(node.name);

    const int meshRefs = node.meshes.size();
    if (meshRefs > 0) {
        result->mMeshes = new unsigned int[size_t(meshRefs)];
        result->mNumMeshes = unsigned(meshRefs);
        for (int i = 0; i < meshRefs; ++i) {
            const TVK_SCENE::Mesh *mesh = node.meshes.at(i);
            // An unknown reference falls back to mesh 0 (convert() drops the
            // references when there is no mesh 0 to fall back to).
            const unsigned id = mesh ? mesh->id : 0u;
            // A null mesh pointer is looked up as id 0. QMap::operator[] inserts 0 for any id not
            // yet present, so every reference lands in the mesh array whenever meshes exist.
            result->mMeshes[i] = unsigned(meshIndex[id]);
        }
    }

    aiMatrix4x4 &m = result->mTransformation;
    // Element (row, col) of the node transformation goes to the same row and column of the assimp
    // matrix.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col)
            m[row][col] = node.transformation(row, col);
    }

    const int childCount = node.children.size();
    if (childCount > 0) {
        result->mChildren = new aiNode *[size_t(childCount)];
        for (int i = 0; i < childCount; ++i) {
            aiNode *child = convertNode(node.children.at(i));
            // Each child gets its parent pointer here, so the assimp tree can be walked upwards as
            // well as down.
            child->mParent = result;
            result->mChildren[i] = child;
            result->mNumChildren = unsigned(i + 1);
        }
    }
    return result;
}
