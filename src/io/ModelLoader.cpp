#include "io/ModelLoader.h"

#include "io/ImportSKP.h"
#include "io/FaceLists.h"
#include "io/ImportSTEP.h"
#include "io/ReaderProcess.h"
#include "io/SceneTransfer.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QFileInfo>
#include <QThreadPool>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/ProgressHandler.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;

namespace {

QString utf8(const aiString &s)
{
    return QString::fromUtf8(s.C_Str(), int(s.length));
}

bool readColor(const aiMaterial *m, const char *key, QVector3D &out)
{
    aiColor4D c;
    if (aiGetMaterialColor(m, key, 0, 0, &c) != AI_SUCCESS)
        return false;
    out = QVector3D(c.r, c.g, c.b);
    return true;
}

bool readInt(const aiMaterial *m, const char *key, int &out)
{
    unsigned int max = 1;
    int value = 0;
    if (aiGetMaterialIntegerArray(m, key, 0, 0, &value, &max) != AI_SUCCESS || max < 1)
        return false;
    out = value;
    return true;
}

bool readFloat(const aiMaterial *m, const char *key, float &out)
{
    unsigned int max = 1;
    ai_real value = 0;
    if (aiGetMaterialFloatArray(m, key, 0, 0, &value, &max) != AI_SUCCESS || max < 1)
        return false;
    out = float(value);
    return true;
}

// The FBX importer of this assimp stores "UnitScaleFactor" as a float, other
// versions as a double: both are the same setting. Any other type is ignored.
bool findUnitScale(const aiMetadata *meta, double &scale)
{
    if (!meta || !meta->mKeys || !meta->mValues)
        return false;
    static const char key[] = "UnitScaleFactor";
    const size_t keyLength = sizeof(key) - 1;
    for (unsigned i = 0; i < meta->mNumProperties; ++i) {
        const aiString &k = meta->mKeys[i];
        if (k.length != keyLength || std::memcmp(k.C_Str(), key, keyLength) != 0)
            continue;
        const aiMetadataEntry &e = meta->mValues[i];
        if (!e.mData)
            return false;
        double value = 0.0;
        if (e.mType == AI_DOUBLE)
            value = *static_cast<const double *>(e.mData);
        else if (e.mType == AI_FLOAT)
            value = double(*static_cast<const float *>(e.mData));
        else
            return false;
        // A zero, negative or non-finite factor would collapse or mirror the
        // whole model: such a file is treated as carrying no unit.
        if (!std::isfinite(value) || value <= 0.0)
            return false;
        scale = value;
        return true;
    }
    return false;
}

SceneTransfer::Shape shapeOf(const aiScene *scene)
{
    SceneTransfer::Shape shape(scene->mMeshes ? scene->mNumMeshes : 0);
    for (size_t i = 0; i < shape.size(); ++i) {
        const aiMesh *m = scene->mMeshes[i];
        if (!m)
            continue;
        const uint32_t nv = m->mVertices ? m->mNumVertices : 0;
        shape[i].vertices = nv;
        shape[i].normals = m->mNormals ? nv : 0;
        shape[i].faces = m->mFaces ? m->mNumFaces : 0;
    }
    return shape;
}

// The points and normals of assimp's meshes, one entry per mesh.
std::vector<SceneTransfer::MeshSource> arraysOf(const aiScene *scene)
{
    std::vector<SceneTransfer::MeshSource> arrays(scene->mMeshes ? scene->mNumMeshes : 0);
    for (size_t i = 0; i < arrays.size(); ++i) {
        if (const aiMesh *m = scene->mMeshes[i]) {
            arrays[i].vertices = m->mNumVertices > 0 ? m->mVertices : nullptr;
            arrays[i].normals = m->mNumVertices > 0 ? m->mNormals : nullptr;
        }
    }
    return arrays;
}

// Tells the mesh sizes as soon as assimp's post-processing can no longer change
// them: once no mesh holds polygons (triangulated) or more than one kind of
// primitive (sorted by kind). The step that remains, reordering the triangles
// for the vertex cache, keeps every count and takes a good part of the read,
// so room for the meshes is made meanwhile. A wrong guess costs only that
// room: it is used only where its sizes match. That step leaves the points and
// normals where they are, so they are handed on too: a reading child sends them
// meanwhile, and they count only where a mesh ends with the very same arrays.
// Every move of assimp's progress is also noted for a reading child's watch
// (ReaderProcess): only a move counts, so an importer that calls back in
// circles from the same place does not pass for one that reads on.
class ShapeWatch : public Assimp::ProgressHandler
{
public:
    ShapeWatch(const Assimp::Importer &importer, ModelLoader::ShapeHook announce)
        : m_importer(importer)
        , m_announce(std::move(announce))
    {
    }
    bool Update(float percentage) override
    {
        moved(0, qRound64(double(percentage) * 1e6), 0);
        return true;
    }
    void UpdateFileRead(int step, int steps) override { moved(1, step, steps); }
    void UpdatePostProcess(int step, int steps) override
    {
        moved(2, step, steps);
        const aiScene *scene = m_importer.GetScene();
        if (m_told || !scene || !scene->mMeshes)
            return;
        const unsigned kinds = aiPrimitiveType_POINT | aiPrimitiveType_LINE | aiPrimitiveType_TRIANGLE;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            const aiMesh *m = scene->mMeshes[i];
            if (!m)
                continue;
            const unsigned types = m->mPrimitiveTypes;
            if ((types & aiPrimitiveType_POLYGON) || (types & kinds) == 0 || ((types & kinds) & ((types & kinds) - 1)))
                return;
        }
        m_told = true;
        m_announce(shapeOf(scene), arraysOf(scene));
    }
    bool told() const { return m_told; }

private:
    void moved(int kind, qint64 step, qint64 steps)
    {
        const qint64 position[3] = {kind, step, steps};
        if (std::equal(position, position + 3, m_position))
            return;
        std::copy(position, position + 3, m_position);
        ReaderProcess::noteProgress();
    }

    const Assimp::Importer &m_importer;
    ModelLoader::ShapeHook m_announce;
    bool m_told = false;
    qint64 m_position[3] = {-1, -1, -1};
};

} // namespace

ModelLoader::ModelLoader(QObject *parent)
    : QObject(parent)
    , modelDir(QString())
{
}

ModelLoader::~ModelLoader()
{
    qDebug() << "ModelLoader::~ModelLoader() CALLED!";
}

QByteArray ModelLoader::buildStamp()
{
    return QByteArrayLiteral(__DATE__ " " __TIME__);
}

void ModelLoader::startSpareReader()
{
    ReaderProcess::startSpare(buildStamp());
}

void ModelLoader::configureImporter(Assimp::Importer &importer)
{
    importer.SetPropertyInteger("IMPORT_FBX_READ_ALL_GEOMETRY_LAYERS", 1);
    importer.SetPropertyInteger("IMPORT_FBX_READ_ALL_MATERIALS", 0);
    importer.SetPropertyInteger("IMPORT_FBX_READ_MATERIALS", 1);
    importer.SetPropertyInteger("IMPORT_FBX_READ_CAMERAS", 1);
    importer.SetPropertyInteger("IMPORT_FBX_READ_LIGHTS", 1);
    importer.SetPropertyInteger("IMPORT_FBX_READ_ANIMATIONS", 0);
    importer.SetPropertyInteger("IMPORT_FBX_STRICT_MODE", 0);
    importer.SetPropertyInteger("IMPORT_FBX_PRESERVE_PIVOTS", 0);
}

unsigned int ModelLoader::postProcessFlags()
{
    return aiProcess_Triangulate | aiProcess_ImproveCacheLocality | aiProcess_SortByPType;
}

void ModelLoader::relayLoadStatus(float progress, QString text, QString description)
{
    reportStatus(progress, text, description);
}

void ModelLoader::reportStatus(float progress, const QString &text, const QString &description)
{
    if (statusHook)
        statusHook(progress, text, description);
    else
        emit loadStatus(progress, text, description);
}

SceneTransfer::LoaderState ModelLoader::readForTransfer(const QString &path, TVK_SCENE::Scene *scene,
                                                       bool loadMaterials, bool loadTexCoords, bool loadTangents,
                                                       bool verbose, const StatusHook &report,
                                                       const ShapeHook &announce)
{
    // No signal connections in a forked child: their locks may have been held by
    // another thread of the program at the moment of the fork.
    ModelLoader worker;
    worker.statusHook = report;
    SceneTransfer::LoaderState result;
    worker.sources = &result.sources;
    worker.leftovers = &result.leftovers;
    worker.shapeHook = announce;
    result.ok = worker.loadInProcess(path, scene, result.error, loadMaterials, loadTexCoords, loadTangents, verbose);
    result.unitScale = worker.unitScale;
    result.hierarchyStep = worker.hierarchyStep;
    return result;
}

SceneTransfer::LoaderState ModelLoader::serveRequest(const QStringList &request, TVK_SCENE::Scene *scene,
                                                    const StatusHook &report, const ShapeHook &announce)
{
    if (request.size() != 5) {
        SceneTransfer::LoaderState refused;
        refused.error = QStringLiteral("Error in loading file: the reader was started wrongly.");
        return refused;
    }
    const auto flag = [&](int i) { return request.at(i) == QLatin1String("1"); };
    return readForTransfer(request.at(0), scene, flag(1), flag(2), flag(3), flag(4), report, announce);
}

bool ModelLoader::Load(QString path, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
                       bool loadTangents, bool verbose)
{
    // The SketchUp layer is ours and stays in this process; the assimp and STEP
    // readers run in a child, which falls back to this process when none starts.
    const bool sketchUp = QFileInfo(path).suffix().toLower() == QLatin1String("skp");
    if (!sketchUp && scene) {
        SceneTransfer::LoaderState state;
        const auto read = [&](const ReaderProcess::Report &report, const ShapeHook &announce) {
            return readForTransfer(path, scene, loadMaterials, loadTexCoords, loadTangents, verbose, report,
                                   announce);
        };
        const QStringList request{path, QString::number(int(loadMaterials)), QString::number(int(loadTexCoords)),
                                  QString::number(int(loadTangents)), QString::number(int(verbose))};
        const auto relay = [this](float p, const QString &text, const QString &description) {
            reportStatus(p, text, description);
        };
        const ReaderProcess::Outcome outcome =
            ReaderProcess::run(path, scene, read, relay, state, request, buildStamp());
        if (outcome != ReaderProcess::Outcome::NotStarted) {
            this->scene = scene;
            this->loadMaterials = loadMaterials;
            this->loadTexCoords = loadTexCoords;
            this->loadTangents = loadTangents;
            this->verbose = verbose;
            modelDir = QFileInfo(path).absoluteDir();
            unitScale = state.unitScale;
            hierarchyStep = state.hierarchyStep;
            error = state.error;
            if (outcome == ReaderProcess::Outcome::Failed)
                qDebug().noquote() << error;
            return state.ok;
        }
    }
    return loadInProcess(path, scene, error, loadMaterials, loadTexCoords, loadTangents, verbose);
}

bool ModelLoader::loadInProcess(QString path, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials,
                                bool loadTexCoords, bool loadTangents, bool verbose)
{
    reportStatus(0.f, QStringLiteral("Reading file ..."), QString());
    this->scene = scene;
    this->loadMaterials = loadMaterials;
    this->loadTexCoords = loadTexCoords;
    this->loadTangents = loadTangents;
    this->verbose = verbose;
    unitScale = 1.0;
    error.clear();
    const QFileInfo info(path);
    modelDir = info.absoluteDir();

    if (!scene) {
        error.append(QStringLiteral("Error in loading model: no scene to load into."));
        return false;
    }

    // STEP and SketchUp files are recognised by their last suffix: names like
    // "PinHeader_1x02_P2.54mm.step" are common, and assimp reads neither format.
    // Everything else keeps the complete suffix, which the FBX unit rule uses.
    const QString suffix = info.completeSuffix().toLower();
    const QString lastSuffix = info.suffix().toLower();
    if (lastSuffix == QLatin1String("stp") || lastSuffix == QLatin1String("step")) {
        qDebug() << "ModelLoader::Load() - Go for STEP loading";
        auto *importer = new ImportSTEP();
        if (statusHook)
            importer->statusHook = statusHook;
        else
            connect(importer, &ImportSTEP::loadStatus, this, &ModelLoader::relayLoadStatus);
        const bool ok = importer->Load(QFileInfo(path), scene, error, loadMaterials, loadTexCoords, loadTangents,
                                       verbose);
        delete importer;
        return ok;
    }
    if (lastSuffix == QLatin1String("skp")) {
        qDebug() << "ModelLoader::Load() - Go for SketchUp loading";
        auto *importer = new ImportSKP();
        connect(importer, &ImportSKP::loadStatus, this, &ModelLoader::relayLoadStatus);
        const bool ok = importer->Load(QFileInfo(path), scene, error, loadMaterials, loadTexCoords, loadTangents,
                                       verbose);
        importer->deleteLater();
        return ok;
    }

    return loadWithAssimp(path, suffix, error);
}

bool ModelLoader::loadWithAssimp(const QString &path, const QString &suffix, QString &error)
{
    // Releasing assimp's scene (a small block per face) is as long as a good part
    // of the read, and nothing waits for it: it happens off the caller's path.
    // A reader process releases it only once its records are sent.
    std::shared_ptr<void> *handOver = leftovers;
    const auto release = [handOver](Assimp::Importer *importer) {
        if (handOver) {
            *handOver = std::shared_ptr<void>(importer, [](void *p) { delete static_cast<Assimp::Importer *>(p); });
            return;
        }
        QThreadPool::globalInstance()->start([importer] { delete importer; });
    };
    std::unique_ptr<Assimp::Importer, decltype(release)> owner(new Assimp::Importer, release);
    Assimp::Importer &importer = *owner;
    configureImporter(importer);
    // In the reading child the program is told the sizes, in this process room
    // is made here; either way while assimp still works.
    m_room.reset();
    ShapeWatch watch(importer, [this](const SceneTransfer::Shape &shape,
                                      const std::vector<SceneTransfer::MeshSource> &arrays) {
        if (shapeHook)
            shapeHook(shape, arrays);
        else if (SceneTransfer::worthPreparing(shape))
            m_room.reset(new SceneTransfer::Prepared(shape));
    });
    importer.SetProgressHandler(&watch);
    const aiScene *source = importer.ReadFile(path.toUtf8().constData(), postProcessFlags());
    importer.SetProgressHandler(nullptr); // the importer does not own it
    // A room made for a scene that did not come is not kept waiting.
    struct RoomRelease
    {
        std::unique_ptr<SceneTransfer::Prepared> &room;
        ~RoomRelease() { room.reset(); }
    } roomRelease{m_room};
    if (!source) {
        error.append(QStringLiteral("Error in loading file: (assimp:) ")
                     + QString::fromUtf8(importer.GetErrorString()));
        if (verbose)
            qDebug() << error;
        return false;
    }
    if (!source->mRootNode) {
        error.append(QStringLiteral("Error in loading model"));
        if (verbose)
            qDebug() << error;
        return false;
    }

    if (shapeHook && !watch.told())
        shapeHook(shapeOf(source), arraysOf(source));

    takeSceneDetails(source, suffix);

    reportStatus(0.4f, QStringLiteral("Processing materials ..."), QString());
    processMaterials(source);
    reportStatus(0.5f, QStringLiteral("Processing meshes ..."), QString());
    processMeshes(source);
    reportStatus(0.75f, QStringLiteral("Processing hierarchy ..."), QString());
    scene->nodeCount = 0;
    processNode(source->mRootNode, scene->root, nullptr, 0);

    reportStatus(1.f, QStringLiteral("Model successfully loaded"), QString());
    return true;
}

void ModelLoader::takeSceneDetails(const aiScene *source, const QString &suffix)
{
    reportStatus(0.35f, QStringLiteral("Loading scene details ..."), QString());
    if (source->mLights && source->mNumLights > 0)
        scene->lightCount = source->mNumLights;
    if (source->mMeshes && source->mNumMeshes > 0)
        scene->meshCount = source->mNumMeshes;
    if (source->mCameras && source->mNumCameras > 0)
        scene->cameraCount = source->mNumCameras;
    if (source->mTextures && source->mNumTextures > 0)
        scene->textureCount = source->mNumTextures;
    if (source->mMaterials && source->mNumMaterials > 0)
        scene->materialCount = source->mNumMaterials;
    if (source->mAnimations && source->mNumAnimations > 0)
        scene->animationCount = source->mNumAnimations;

    if (suffix.endsWith(QLatin1String("fbx"))) {
        double scale = 1.0;
        if (findUnitScale(source->mMetaData, scale)) {
            unitScale = scale;
            qDebug().noquote() << "- UnitScaleFactor: " + QString::number(unitScale, 'f', 5);
        }
    }

    if (verbose) {
        qDebug() << "- Flags: " << source->mFlags;
        qDebug() << "- Number Of Materials: " << scene->materialCount;
        qDebug() << "- Number Of Lights: " << scene->lightCount;
        qDebug() << "- Number Of Meshes: " << scene->meshCount;
        qDebug() << "- Number Of Cameras: " << scene->cameraCount;
        qDebug() << "- Number Of Textures: " << scene->textureCount;
        qDebug() << "- Number Of Animations: " << scene->animationCount;
    }

    // Without meshes there is nothing to step through; the hierarchy stage then
    // stays at its start value instead of dividing by zero.
    hierarchyStep = source->mNumMeshes > 0 ? 0.25f / float(source->mNumMeshes) : 0.f;
}

void ModelLoader::processMaterials(const aiScene *source)
{
    if (!loadMaterials || scene->materialCount == 0)
        return;
    const uint32_t n = scene->materialCount;
    scene->materials.resize(int(n));
    m_indexScene = nullptr; // textureIndex rebuilds its table from the scene's list
    for (uint32_t i = 0; i < n; ++i) {
        Material &material = scene->materials[int(i)];
        // The counter can only exceed the array on a scene that was not new.
        if (source && i < source->mNumMaterials && source->mMaterials[i])
            processMaterial(source->mMaterials[i], material);
        reportStatus(0.4f + float(i) * (0.1f / float(n)), QStringLiteral("Processing materials ..."),
                        material.name);
    }
}

void ModelLoader::processMaterial(const aiMaterial *source, Material &material)
{
    material.id = scene->nextMaterialId();

    aiString path;
    const bool hasDiffuse = aiGetMaterialTexture(source, aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS;
    const bool hasSpecular = aiGetMaterialTexture(source, aiTextureType_SPECULAR, 0, &path) == AI_SUCCESS;
    material.type = hasDiffuse ? (hasSpecular ? 1 : 2) : 0;

    aiString name;
    if (aiGetMaterialString(source, "?mat.name", 0, 0, &name) == AI_SUCCESS)
        material.name = utf8(name);

    readColor(source, "$clr.diffuse", material.diffuseColor);
    readColor(source, "$clr.specular", material.specularColor);
    readColor(source, "$clr.ambient", material.ambientColor);
    readColor(source, "$clr.emissive", material.emissiveColor);
    readColor(source, "$clr.transparent", material.transparentColor);
    readColor(source, "$clr.reflective", material.reflectiveColor);

    int value = 0;
    if (readInt(source, "$mat.twosided", value))
        material.twosided = value != 0;
    if (readInt(source, "$mat.wireframe", value))
        material.wireframe = value != 0;

    readFloat(source, "$mat.opacity", material.opacity);
    readFloat(source, "$mat.shininess", material.shininess);
    readFloat(source, "$mat.shinpercent", material.shininessStrength);
    readFloat(source, "$mat.refracti", material.refracti);
    readFloat(source, "$mat.reflectivity", material.reflective);

    if (readInt(source, "$mat.shadingm", value)) {
        static const char *const models[] = {"flat",      "gouraud",  "phong",        "blinn",       "toon",
                                             "orenNayer", "minnaert", "cookTorrance", "noShading", "fresnel"};
        if (value >= 1 && value <= 10)
            material.shadingModel = QLatin1String(models[value - 1]);
    }
    if (readInt(source, "$mat.blend", value)) {
        if (value == 0)
            material.blendFunc = QStringLiteral("default");
        else if (value == 1)
            material.blendFunc = QStringLiteral("additive");
    }

    loadMaterialTextures(source, material);
}

int ModelLoader::textureIndex(const QString &path)
{
    // The table mirrors the scene's path list; when the list changed behind it
    // (another scene, or a direct call without processMaterials) it is built
    // again, so a stored index always points at an equal entry of this list.
    const QVector<QString> &paths = scene->texturePaths;
    if (m_indexScene != scene || m_indexedCount != paths.size()) {
        m_textureIndex.clear();
        m_textureIndex.reserve(paths.size() + 16);
        for (int i = 0; i < paths.size(); ++i) {
            if (!m_textureIndex.contains(paths.at(i)))
                m_textureIndex.insert(paths.at(i), i);
        }
        m_indexScene = scene;
        m_indexedCount = paths.size();
    }
    const auto it = m_textureIndex.constFind(path);
    if (it != m_textureIndex.constEnd() && it.value() < paths.size() && paths.at(it.value()) == path)
        return it.value();
    const int index = scene->texturePaths.size();
    scene->texturePaths.append(path);
    m_textureIndex.insert(path, index);
    m_indexedCount = scene->texturePaths.size();
    return index;
}

void ModelLoader::loadMaterialTextures(const aiMaterial *source, Material &material)
{
    // Visiting order decides which texture joins the path list first.
    struct Slot
    {
        aiTextureType type;
        int32_t Material::*field; // null: the record has no slot for this type
    };
    static const Slot textureSlots[] = {
        {aiTextureType_AMBIENT, &Material::ambientTexture},
        {aiTextureType_DIFFUSE, &Material::diffuseTexture},
        {aiTextureType_DISPLACEMENT, &Material::displacementTexture},
        {aiTextureType_EMISSIVE, &Material::emissiveTexture},
        {aiTextureType_HEIGHT, &Material::heightTexture},
        {aiTextureType_LIGHTMAP, nullptr},
        {aiTextureType_NORMALS, &Material::normalsTexture},
        {aiTextureType_OPACITY, &Material::opacityTexture},
        {aiTextureType_REFLECTION, &Material::reflectionTexture},
        {aiTextureType_SHININESS, &Material::shininessTexture},
        {aiTextureType_SPECULAR, &Material::specularTexture},
    };
    const QString sep = QString(QDir::separator());
    for (const Slot &slot : textureSlots) {
        aiString texture;
        if (aiGetMaterialTexture(source, slot.type, 0, &texture) != AI_SUCCESS)
            continue;
        QString path = modelDir.absoluteFilePath(utf8(texture));
        path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
        path.replace(QStringLiteral("\\"), sep);
        path.replace(QStringLiteral("/"), sep);
        const int index = textureIndex(path);
        if (slot.field)
            material.*slot.field = index;
    }
}

namespace {

// Copies `n` points from assimp into `into`, into room made in advance when
// it fits (only the values are new then).
void copyInto(QVector<QVector3D> &into, const aiVector3D *from, uint32_t n, QVector<QVector3D> *ready)
{
    if (ready && uint32_t(ready->size()) == n) {
        into = std::move(*ready);
        char *out = reinterpret_cast<char *>(into.data());
        const char *in = reinterpret_cast<const char *>(from);
        forRanges(size_t(n) * sizeof(QVector3D), size_t(1) << 24, [&](size_t begin, size_t end) {
            std::memcpy(out + begin, in + begin, end - begin);
        });
        return;
    }
    into.resize(int(n));
    QVector3D *out = into.data();
    for (uint32_t v = 0; v < n; ++v)
        out[v] = QVector3D(from[v].x, from[v].y, from[v].z);
}

// Which faces of `source` are kept, decided in order (with the warnings): true
// when all are, else `kept` lists them.
bool pickFaces(const aiMesh *source, uint32_t nv, uint32_t meshId, bool verbose, std::vector<uint32_t> &kept)
{
    const uint32_t nf = source->mFaces ? source->mNumFaces : 0;
    // Nearly every mesh keeps all its faces: that is checked on all cores, and
    // only a mesh that drops some is gone through in order.
    std::atomic<bool> anyDropped{false};
    forRanges(nf, size_t(1) << 16, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end && !anyDropped.load(std::memory_order_relaxed); ++f) {
            const aiFace &face = source->mFaces[f];
            if (face.mNumIndices != 3 || !face.mIndices || face.mIndices[0] >= nv || face.mIndices[1] >= nv
                || face.mIndices[2] >= nv)
                anyDropped = true;
        }
    });
    bool allKept = true;
    for (uint32_t f = 0; f < nf && anyDropped; ++f) {
        const aiFace &face = source->mFaces[f];
        bool keep = false;
        if (face.mNumIndices == 3 && face.mIndices) {
            // assimp does not validate every format's indices (a PLY face may
            // name a vertex the file never lists): such a face would send
            // later stages past the vertex array, so it is dropped.
            keep = face.mIndices[0] < nv && face.mIndices[1] < nv && face.mIndices[2] < nv;
            if (!keep && verbose)
                qDebug().noquote() << QStringLiteral("Warning: Mesh face at index ") + QString::number(f)
                                              + QStringLiteral(" refers to a missing vertex, ignoring it. mesh id: ")
                                              + QString::number(meshId);
        } else if (verbose) {
            qDebug().noquote() << QStringLiteral("Warning: Mesh face at index ") + QString::number(f)
                                          + QStringLiteral(" has ") + QString::number(face.mNumIndices)
                                          + QStringLiteral(" vertices, ignoring this primitive. mNumIndicies: ")
                                          + QString::number(face.mNumIndices) + QStringLiteral(" mesh id: ")
                                          + QString::number(meshId);
        }
        if (keep && !allKept) {
            kept.push_back(f);
        } else if (!keep && allKept) {
            allKept = false;
            kept.reserve(nf);
            for (uint32_t g = 0; g < f; ++g)
                kept.push_back(g);
        }
    }
    return allKept;
}

// The kept faces: named for the transfer (`sent`), or filled into the record
// (into `room` when made in advance).
void fillFaces(const aiMesh *source, Mesh &mesh, SceneTransfer::MeshSource *sent,
               SceneTransfer::Prepared::Mesh *room, bool allKept, std::vector<uint32_t> &kept)
{
    const uint32_t nf = source->mFaces ? source->mNumFaces : 0;
    const aiFace *faces = source->mFaces;
    if (sent) {
        const size_t count = allKept ? nf : kept.size();
        auto keptFaces = std::make_shared<std::vector<uint32_t>>(std::move(kept));
        sent->faces = [faces, keptFaces, allKept](size_t begin, size_t end, int32_t *out) {
            const std::vector<uint32_t> &pick = *keptFaces;
            for (size_t i = begin; i < end; ++i, out += 3) {
                const unsigned int *idx = faces[allKept ? i : pick[i]].mIndices;
                out[0] = int32_t(idx[0]);
                out[1] = int32_t(idx[1]);
                out[2] = int32_t(idx[2]);
            }
        };
        mesh.faceCount = uint32_t(count);
    } else if (allKept) {
        fillTriangleFaces(mesh.faces, int(nf), [faces](int i, int &a, int &b, int &c) {
            const unsigned int *idx = faces[i].mIndices;
            a = int(idx[0]);
            b = int(idx[1]);
            c = int(idx[2]);
        }, room ? &room->faces : nullptr);
    } else {
        fillTriangleFaces(mesh.faces, int(kept.size()), [faces, &kept](int i, int &a, int &b, int &c) {
            const unsigned int *idx = faces[kept[size_t(i)]].mIndices;
            a = int(idx[0]);
            b = int(idx[1]);
            c = int(idx[2]);
        }, room ? &room->faces : nullptr);
    }
    if (!sent)
        mesh.faceCount = uint32_t(mesh.faces.size());
}

void copyTexCoords(const aiMesh *source, Mesh &mesh, uint32_t nv)
{
    int channels = 0;
    while (channels < AI_MAX_NUMBER_OF_TEXTURECOORDS && source->mTextureCoords[channels])
        ++channels;
    mesh.uvs.reserve(channels * int(nv));
    for (int c = 0; c < channels; ++c) {
        const aiVector3D *uv = source->mTextureCoords[c];
        for (uint32_t v = 0; v < nv; ++v)
            mesh.uvs.append(QVector3D(uv[v].x, uv[v].y, uv[v].z));
    }
    mesh.uvCount = uint32_t(mesh.uvs.size());
}

void copyTangents(const aiMesh *source, Mesh &mesh, uint32_t nv)
{
    mesh.tangents.resize(int(nv));
    mesh.bitangents.resize(int(nv));
    for (uint32_t v = 0; v < nv; ++v) {
        const aiVector3D &t = source->mTangents[v];
        const aiVector3D &b = source->mBitangents[v];
        mesh.tangents[int(v)] = QVector3D(t.x, t.y, t.z);
        mesh.bitangents[int(v)] = QVector3D(b.x, b.y, b.z);
    }
    mesh.tangentCount = nv;
    mesh.bitangentCount = nv;
}

} // namespace

void ModelLoader::processMeshes(const aiScene *source)
{
    const uint32_t n = scene->meshCount;
    if (n == 0) {
        if (verbose)
            qDebug() << "Error: No meshes found";
        return;
    }
    scene->meshes.resize(int(n));
    for (uint32_t i = 0; i < n; ++i) {
        Mesh &mesh = scene->meshes[int(i)];
        if (source && i < source->mNumMeshes && source->mMeshes[i])
            processMesh(source->mMeshes[i], mesh);
        reportStatus(0.4f + float(i) * (0.25f / float(n)), QStringLiteral("Processing meshes ..."), mesh.name);
    }
}

void ModelLoader::processMesh(const aiMesh *source, Mesh &mesh)
{
    mesh.id = scene->nextMeshId();
    mesh.name = utf8(source->mName);
    mesh.scene = scene;
    mesh.materialId = loadMaterials ? source->mMaterialIndex + 1 : source->mMaterialIndex;

    const uint32_t nv = source->mVertices ? source->mNumVertices : 0;
    // In the reading child the arrays stay in assimp's scene and are written
    // from there.
    const ptrdiff_t slot = &mesh - scene->meshes.constData();
    SceneTransfer::MeshSource *sent = nullptr;
    if (sources && slot >= 0 && slot < scene->meshes.size()) {
        if (sources->size() < size_t(scene->meshes.size()))
            sources->resize(size_t(scene->meshes.size()));
        sent = &(*sources)[size_t(slot)];
    }
    static_assert(sizeof(aiVector3D) == sizeof(QVector3D), "assimp vectors are three floats");

    // Room made while assimp was still at work: only the values are copied in.
    SceneTransfer::Prepared::Mesh *room = m_room && !sent && slot >= 0 ? m_room->take(size_t(slot)) : nullptr;
    // Without room, the points of a large mesh are copied on a thread of their
    // own while its faces are filled.
    const auto copyPoints = [&] {
        if (nv > 0 && !sent)
            copyInto(mesh.vertices, source->mVertices, nv, room ? &room->vertices : nullptr);
        if (source->mNormals && nv > 0 && !sent)
            copyInto(mesh.normals, source->mNormals, nv, room ? &room->normals : nullptr);
    };
    std::thread points;
    try {
        if (!sent && !room && nv >= (1u << 16))
            points = std::thread(copyPoints);
    } catch (const std::system_error &) {
    }
    if (!points.joinable())
        copyPoints();
    if (nv > 0) {
        if (sent)
            sent->vertices = source->mVertices;
        mesh.vertexCount = nv;
    }
    if (source->mNormals && nv > 0) {
        if (sent)
            sent->normals = source->mNormals;
        mesh.normalCount = nv;
    }

    // Which faces are kept is decided first, in order (with the warnings); the
    // faces are then filled in one go.
    std::vector<uint32_t> kept;
    const bool allKept = pickFaces(source, nv, mesh.id, verbose, kept);
    fillFaces(source, mesh, sent, room, allKept, kept);
    if (points.joinable())
        points.join();

    if (loadTexCoords)
        copyTexCoords(source, mesh, nv);
    if (loadTangents && nv > 0 && source->mTangents && source->mBitangents)
        copyTangents(source, mesh, nv);
}

void ModelLoader::processNodeRecord(const aiNode *source, Node &node, Node *parent, uint32_t level)
{
    scene->nodeCount += 1;
    node.id = scene->nodeCount;
    node.name = utf8(source->mName);
    const aiMatrix4x4 &m = source->mTransformation;
    // Both are row-major: copy row by row.
    node.transformation = QMatrix4x4(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1,
                                     m.d2, m.d3, m.d4);
    node.level = level;
    node.scene = scene;
    if (level == 0 && unitScale != 1.0)
        node.transformation.scale(float(unitScale));
    if (parent) {
        node.parentId = parent->id;
        node.parent = parent;
    }

    reportStatus(0.4f + float(node.id) * hierarchyStep, QStringLiteral("Processing hierarchy ..."), node.name);

    const uint32_t meshRefs = source->mMeshes ? source->mNumMeshes : 0;
    node.meshes.reserve(int(meshRefs));
    for (uint32_t i = 0; i < meshRefs; ++i) {
        const uint32_t index = source->mMeshes[i];
        // assimp validates its indices, but a scene that had fewer records than
        // the file claims must not hand out a pointer past the list.
        if (index >= uint32_t(scene->meshes.size())) {
            if (verbose)
                qDebug() << "ModelLoader::processNode() - mesh index out of range:" << index;
            continue;
        }
        Mesh *mesh = &scene->meshes[int(index)];
        node.meshes.append(mesh);
        mesh->nodes.append(&node);
    }
}

void ModelLoader::processNode(const aiNode *source, Node &node, Node *parent, uint32_t level)
{
    // An explicit stack instead of a call per level, so files with very deep
    // hierarchies load. A child list is sized before its records are filled, so
    // the node addresses handed to meshes and children stay put.
    struct Item
    {
        const aiNode *source;
        Node *node;
        Node *parent;
        uint32_t level;
    };
    std::vector<Item> stack{{source, &node, parent, level}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        processNodeRecord(item.source, *item.node, item.parent, item.level);

        // Some readers of this assimp leave null entries in a child list (the RAW
        // reader for files with colours or textures); they name no node and are
        // skipped, so the rest of the tree still loads.
        const aiNode *from = item.source;
        const uint32_t listed = from->mChildren ? from->mNumChildren : 0;
        int present = 0;
        for (uint32_t i = 0; i < listed; ++i)
            present += from->mChildren[i] ? 1 : 0;
        item.node->children.resize(present);
        int slot = present;
        for (uint32_t i = listed; i-- > 0;) {
            if (from->mChildren[i])
                stack.push_back({from->mChildren[i], &item.node->children[--slot], item.node, item.level + 1});
        }
    }
}
