#include "view/C3DNodeSubEntity.h"

#include "core/Globals.h"
#include "scene/MaterialKeys.h"
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/MeshBuffers.h"
#include "view/ViewportGeometry.h"

#include <QColor>
#include <QDebug>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QVector3D>
#include <QVector4D>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseMapMaterial>
#include <Qt3DExtras/QDiffuseSpecularMapMaterial>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>
#include <Qt3DRender/QEffect>
#include <Qt3DRender/QFilterKey>
#include <Qt3DRender/QGeometry>
#include <Qt3DRender/QGeometryRenderer>
#include <Qt3DRender/QGraphicsApiFilter>
#include <Qt3DRender/QMaterial>
#include <Qt3DRender/QParameter>
#include <Qt3DRender/QRenderPass>
#include <Qt3DRender/QShaderProgram>
#include <Qt3DRender/QTechnique>
#include <Qt3DRender/QTexture>

#include <algorithm>
#include <cmath>

using namespace Qt3DRender;

namespace {

// The shader sources never change while the program runs; read each resource once
// instead of once per wireframe material (a view can hold ten thousand of them).
QByteArray shaderCode(const QString &path)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return it.value();
    QByteArray code;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        code = file.readAll();
    cache.insert(path, code);
    return code;
}

// Imported colours may lie outside 0..1 (or be NaN); QColor refuses those and
// would turn the whole colour invalid, so each channel is clamped first.
float channel(float v)
{
    if (!(v > 0.f))
        return 0.f;
    return v > 1.f ? 1.f : v;
}

void addColour(QMaterial *m, const QString &key, const QVector3D &c)
{
    if (c.x() == -1.f && c.y() == -1.f && c.z() == -1.f)
        return;
    const QColor colour = QColor::fromRgbF(channel(c.x()), channel(c.y()), channel(c.z()), 1.0);
    m->addParameter(new QParameter(key, QVariant::fromValue(colour)));
}

void addScalar(QMaterial *m, const QString &key, float v)
{
    if (v > -1.f)
        m->addParameter(new QParameter(key, v));
}

// Whether the texture at `index` names a file that reads as an image.
bool textureReadable(const QVector<QString> &paths, int index)
{
    if (index < 0 || index >= paths.size() || paths.at(index).isEmpty())
        return false;
    const QString &path = paths.at(index);
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // Thousands of meshes share a few texture files: a file's header is read
    // again only once the file has changed.
    struct Seen
    {
        QDateTime modified;
        qint64 size;
        bool readable;
    };
    static QHash<QString, Seen> seen;
    const QDateTime modified = info.lastModified();
    const qint64 size = info.size();
    const auto it = seen.constFind(path);
    if (it != seen.constEnd() && it->modified == modified && it->size == size)
        return it->readable;
    const bool readable = QImageReader(path).canRead();
    seen.insert(path, Seen{modified, size, readable});
    return readable;
}

// The topmost node above `node`: it lives as long as the whole viewport tree.
Qt3DCore::QNode *treeRoot(Qt3DCore::QNode *node)
{
    while (node && node->parentNode())
        node = node->parentNode();
    return node;
}

} // namespace

C3DNodeSubEntity::C3DNodeSubEntity(C3DNode *parent)
    : Qt3DCore::QEntity(parent)
    , qualityColors(defaultQualityColors())
{
}

C3DNodeSubEntity::~C3DNodeSubEntity()
{
    qDebug() << "C3DNodeSubEntity::~C3DNodeSubEntity() called!";
}

const QVector<QString> &C3DNodeSubEntity::defaultQualityColors()
{
    static const QVector<QString> colours{QStringLiteral("#f93843"), QStringLiteral("#f57d3c"),
                                          QStringLiteral("#fbe03b"), QStringLiteral("#b4eb3c"),
                                          QStringLiteral("#3bae52")};
    return colours;
}

TVK_SCENE::Mesh *C3DNodeSubEntity::getMesh() const
{
    if (!currentScene || meshId == 0)
        return nullptr;
    return currentScene->getMesh(meshId);
}

bool C3DNodeSubEntity::addMesh(TVK_SCENE::Mesh *mesh, Qt3DCore::QTransform *transform, int nodeId)
{
    if (!mesh) {
        qDebug() << "C3DNodeSubEntity::addMesh(); mesh is null";
        return false;
    }
    meshId = int(mesh->id);
    if (nodeId != 0)
        this->nodeId = nodeId;

    renderer = new QGeometryRenderer();
    auto *geometry = new QGeometry(renderer);
    const MeshBuffers data = MeshBuffers::build(*mesh);

    // Buffers belong to the geometry; the attributes are adopted when added.
    ViewportGeometry::addFloatAttribute(geometry, QAttribute::defaultPositionAttributeName(), data.positions, 3, 12,
                                        data.vertexCount, geometry);
    if (!data.normals.isEmpty()) {
        ViewportGeometry::addFloatAttribute(geometry, QAttribute::defaultNormalAttributeName(), data.normals, 3, 0,
                                            data.vertexCount, geometry);
    }
    // Texture coordinates live in the mesh as 3-component records; the first two
    // of each are read straight out of the same bytes.
    if (!data.uvs.isEmpty()) {
        ViewportGeometry::addFloatAttribute(geometry, QAttribute::defaultTextureCoordinateAttributeName(), data.uvs, 2,
                                            12, data.vertexCount, geometry);
    }
    ViewportGeometry::addIndexAttribute(geometry, data.indices, data.indexCount, geometry)
        ->setName(QAttribute::defaultJointIndicesAttributeName());

    renderer->setFirstVertex(0);
    renderer->setFirstInstance(0);
    renderer->setPrimitiveType(QGeometryRenderer::Triangles);
    renderer->setGeometry(geometry);
    renderer->setVertexCount(data.indexCount);

    if (mesh->marked)
        highlightMaterial();
    else
        normalMaterial();

    addComponent(renderer);
    if (transform)
        addComponent(transform);
    return true;
}

void C3DNodeSubEntity::replaceMaterial(QMaterial *next, const QString &name)
{
    if (material) {
        removeComponent(material);
        // Clicks arrive from inside Qt3D's frame processing, which still reaches
        // the old material's nodes (its textures' load results) later in the same
        // frame: it goes once that frame is done, never in the middle of it.
        material->deleteLater();
    }
    material = next;
    materialName = name;
    addComponent(material);
}

void C3DNodeSubEntity::highlightMaterial()
{
    auto *phong = new Qt3DExtras::QPhongMaterial();
    phong->setDiffuse(QColor(QStringLiteral("#ffef38")));
    phong->setAmbient(Qt::gray);
    phong->setShininess(0.5f);
    replaceMaterial(phong, MaterialNames::highlight);
}

void C3DNodeSubEntity::normalMaterial()
{
    replaceMaterial(new Qt3DExtras::QPhongMaterial(), MaterialNames::normal);
}

void C3DNodeSubEntity::qualityMaterial()
{
    auto *phong = new Qt3DExtras::QPhongMaterial();
    if (TVK_SCENE::Mesh *mesh = getMesh()) {
        const int level = TVK_SCENE::qualityLevel(*mesh);
        if (level >= 1 && level <= 5)
            phong->setDiffuse(QColor(qualityColors.at(5 - level)));
    }
    phong->setAmbient(Qt::gray);
    phong->setShininess(0.5f);
    replaceMaterial(phong, MaterialNames::quality);
}

void C3DNodeSubEntity::originalMaterial()
{
    // Mesh, material record and textures all from the scene that is live now.
    TVK_SCENE::Scene *scene = currentScene;
    TVK_SCENE::Mesh *mesh = getMesh();
    TVK_SCENE::Material *record = mesh ? scene->getMaterial(int(mesh->materialId)) : nullptr;
    if (!record) {
        qDebug() << "C3DNodeSubEntity::originalMaterial(); meshMaterial is null";
        return;
    }

    // The map materials draw nothing at all while one of their maps has no image
    // (a texture file that is missing or is no picture, common in imported models):
    // such a mesh falls back to the material that needs one map fewer.
    const int pathCount = scene->texturePaths.size();
    const bool diffuseUsable = textureReadable(scene->texturePaths, record->diffuseTexture);
    const bool specularUsable = textureReadable(scene->texturePaths, record->specularTexture);
    int type = record->type;
    if (type == 1 && !specularUsable)
        type = 2;
    if (type == 2 && !diffuseUsable)
        type = 0;

    QMaterial *m = nullptr;
    switch (type) {
    case 1:
        m = new Qt3DExtras::QDiffuseSpecularMapMaterial();
        break;
    case 2:
        m = new Qt3DExtras::QDiffuseMapMaterial();
        break;
    default:
        m = new Qt3DExtras::QPhongMaterial();
        break;
    }
    if (!record->name.isEmpty())
        m->setObjectName(record->name);

    using namespace TVK_SCENE;
    addColour(m, MATKEY_DIFFUSE, record->diffuseColor);
    addColour(m, MATKEY_SPECULAR, record->specularColor);
    addColour(m, MATKEY_AMBIENT, record->ambientColor);
    addColour(m, MATKEY_EMISSIVE, record->emissiveColor);
    addColour(m, MATKEY_TRANSPARENT, record->transparentColor);
    addColour(m, MATKEY_REFLECTIVE, record->reflectiveColor);
    m->addParameter(new QParameter(MATKEY_TWOSIDED, record->twosided));
    m->addParameter(new QParameter(MATKEY_WIREFRAME, record->wireframe));
    addScalar(m, MATKEY_OPACITY, record->opacity);
    addScalar(m, MATKEY_SHININESS, record->shininess);
    addScalar(m, MATKEY_SHININESS_STRENGTH, record->shininessStrength);
    addScalar(m, MATKEY_REFRACTI, record->refracti);
    addScalar(m, MATKEY_REFLECTIVITY, record->reflective);

    // Every texture comes from the scene's cache, one per file: Qt3D gives each
    // texture object its own GPU copy, so a picture shared by hundreds of meshes
    // is uploaded once, not once per material. A parameter adopts a parentless
    // node and deletes it with its material, which would take the texture from
    // all the others (and from the cache); the root of the viewport tree holds it
    // instead, and the scene releases it when it goes.
    auto addTexture = [&](const QString &key, int index) {
        if (index < 0 || index >= pathCount)
            return;
        QAbstractTexture *texture = scene->getTexture(index);
        if (!texture)
            return;
        Qt3DCore::QNode *holder = treeRoot(this);
        if (holder && texture->parentNode() != holder)
            texture->setParent(holder);
        // Imported UVs tile; the texture defaults would clamp and sample the nearest texel.
        texture->setWrapMode(QTextureWrapMode(QTextureWrapMode::Repeat));
        texture->setGenerateMipMaps(true);
        texture->setMinificationFilter(QAbstractTexture::LinearMipMapLinear);
        texture->setMagnificationFilter(QAbstractTexture::Linear);
        m->addParameter(new QParameter(key, QVariant::fromValue<Qt3DCore::QNode *>(texture)));
    };
    addTexture(MATKEY_DIFFUSE_TEXTURE, record->diffuseTexture);
    addTexture(MATKEY_AMBIENT_TEXTURE, record->ambientTexture);
    addTexture(MATKEY_SPECULAR_TEXTURE, record->specularTexture);
    addTexture(MATKEY_EMISSIVE_TEXTURE, record->emissiveTexture);
    addTexture(MATKEY_NORMALS_TEXTURE, record->normalsTexture);
    addTexture(MATKEY_OPACITY_TEXTURE, record->opacityTexture);
    addTexture(MATKEY_REFLECTION_TEXTURE, record->reflectionTexture);
    addTexture(MATKEY_HEIGHT_TEXTURE, record->heightTexture);
    addTexture(MATKEY_DISPLACEMENT_TEXTURE, record->displacementTexture);
    addTexture(MATKEY_SHININESS_TEXTURE, record->shininessTexture);

    replaceMaterial(m, MaterialNames::original);
}

void C3DNodeSubEntity::wireframeMaterial()
{
    auto *m = new QMaterial();
    m->addParameter(new QParameter(TVK_SCENE::MATKEY_AMBIENT, QVector3D(0.05f, 0.05f, 0.05f)));
    m->addParameter(new QParameter(TVK_SCENE::MATKEY_DIFFUSE, QVector3D(0.7f, 0.7f, 0.7f)));
    m->addParameter(new QParameter(QStringLiteral("ksp"), QVector3D(0.95f, 0.95f, 0.95f)));
    m->addParameter(new QParameter(TVK_SCENE::MATKEY_SHININESS, 150.0));
    m->addParameter(new QParameter(QStringLiteral("line.width"), 0.8));
    m->addParameter(new QParameter(QStringLiteral("line.color"), QColor(0, 0, 0, 255)));

    auto *effect = new QEffect();
    effect->addParameter(new QParameter(TVK_SCENE::MATKEY_DIFFUSE, QVector3D(0.05f, 0.05f, 0.05f)));
    effect->addParameter(new QParameter(TVK_SCENE::MATKEY_AMBIENT, QVector3D(0.7f, 0.7f, 0.7f)));
    effect->addParameter(new QParameter(TVK_SCENE::MATKEY_SPECULAR, QVector3D(0.95f, 0.95f, 0.95f)));
    effect->addParameter(new QParameter(TVK_SCENE::MATKEY_SHININESS, 150.0));

    auto *technique = new QTechnique();
    technique->graphicsApiFilter()->setApi(QGraphicsApiFilter::OpenGL);
    technique->graphicsApiFilter()->setProfile(QGraphicsApiFilter::CoreProfile);
    technique->graphicsApiFilter()->setMajorVersion(3);
    technique->graphicsApiFilter()->setMinorVersion(1);
    auto *filterKey = new QFilterKey();
    filterKey->setName(QStringLiteral("renderingStyle"));
    filterKey->setValue(QStringLiteral("forward"));
    technique->addFilterKey(filterKey);
    technique->addParameter(new QParameter(QStringLiteral("light.position"), QVector4D(0.f, 0.f, 0.f, 1.f)));
    technique->addParameter(new QParameter(QStringLiteral("light.intensity"), QVector3D(1.f, 1.f, 1.f)));
    technique->addParameter(new QParameter(QStringLiteral("line.width"), 1.0));
    technique->addParameter(new QParameter(QStringLiteral("line.color"), QVector4D(1.f, 1.f, 1.f, 1.f)));

    auto *pass = new QRenderPass();
    auto *program = new QShaderProgram();
    program->setVertexShaderCode(shaderCode(QStringLiteral("://shaders/robustwireframe.vert")));
    program->setGeometryShaderCode(shaderCode(QStringLiteral("://shaders/robustwireframe.geom")));
    program->setFragmentShaderCode(shaderCode(QStringLiteral("://shaders/robustwireframe.frag")));
    pass->setShaderProgram(program);

    technique->addRenderPass(pass);
    effect->addTechnique(technique);
    m->setEffect(effect);
    replaceMaterial(m, MaterialNames::wireframe);
}
