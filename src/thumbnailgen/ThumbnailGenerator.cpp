#include "thumbnailgen/ThumbnailGenerator.h"

#include "thumbnailgen/OffscreenEngine.h"
#include "thumbnailgen/OffscreenEngineDelegate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QSaveFile>
#include <QVector3D>
#include <QtEndian>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QCameraLens>
#include <Qt3DRender/QGeometry>
#include <Qt3DRender/QGeometryRenderer>
#include <Qt3DRender/QPointLight>

#include <cstring>

namespace {

QByteArray unpack(const QJsonValue &value)
{
    const QByteArray compressed = QByteArray::fromBase64(value.toString().toUtf8());
    if (compressed.size() < 4)
        return QByteArray();
    return qUncompress(compressed);
}

QVector3D vectorOf(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    return QVector3D(float(a.at(0).toDouble()), float(a.at(1).toDouble()), float(a.at(2).toDouble()));
}

QVector3D floatsAt(const char *data, int index)
{
    float xyz[3];
    for (int k = 0; k < 3; ++k) {
        const quint32 bits = qFromLittleEndian<quint32>(data + (index * 3 + k) * 4);
        std::memcpy(&xyz[k], &bits, 4);
    }
    return QVector3D(xyz[0], xyz[1], xyz[2]);
}

void storeFloats(char *data, int index, const QVector3D &v)
{
    const float xyz[3] = {v.x(), v.y(), v.z()};
    for (int k = 0; k < 3; ++k) {
        quint32 bits;
        std::memcpy(&bits, &xyz[k], 4);
        qToLittleEndian(bits, data + (index * 3 + k) * 4);
    }
}

// Area-weighted vertex normals, for meshes that come without normals: unlit
// geometry would show as a flat dark silhouette.
QByteArray vertexNormals(const QByteArray &positions, int vertexCount, const QVector<quint32> &indices)
{
    QVector<QVector3D> sums(vertexCount);
    for (int t = 0; t + 2 < indices.size(); t += 3) {
        const quint32 a = indices.at(t), b = indices.at(t + 1), c = indices.at(t + 2);
        const QVector3D pa = floatsAt(positions.constData(), int(a));
        const QVector3D n = QVector3D::crossProduct(floatsAt(positions.constData(), int(b)) - pa,
                                                    floatsAt(positions.constData(), int(c)) - pa);
        sums[int(a)] += n;
        sums[int(b)] += n;
        sums[int(c)] += n;
    }
    QByteArray out(vertexCount * 12, Qt::Uninitialized);
    for (int i = 0; i < vertexCount; ++i)
        storeFloats(out.data(), i, sums.at(i).normalized());
    return out;
}

} // namespace

ThumbnailGenerator::ThumbnailGenerator(QObject *parent) : QObject(parent) {}

ThumbnailGenerator::~ThumbnailGenerator()
{
    delete delegate;
}

QString ThumbnailGenerator::imagePathFor(const QString &descriptionPath)
{
    // Only the suffix goes: a folder or file name containing ".json" elsewhere stays.
    static const QString suffix = QStringLiteral(".json");
    if (!descriptionPath.endsWith(suffix) || descriptionPath.size() == suffix.size())
        return QString();
    return descriptionPath.left(descriptionPath.size() - suffix.size());
}

bool ThumbnailGenerator::loadScene(const QString &path, const QSize &size)
{
    error.clear();
    builtMeshes = 0;
    outputPath = imagePathFor(path);
    if (outputPath.isEmpty()) {
        error = QStringLiteral("the scene description must be a \".json\" file: ") + path;
        return false;
    }
    if (size.width() <= 0 || size.height() <= 0) {
        error = QStringLiteral("the image size must be a positive number");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the scene description ") + path + QStringLiteral(": ")
                + file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("the scene description is not a JSON object: ") + parseError.errorString();
        return false;
    }
    const QJsonObject object = document.object();

    rootEntity = new Qt3DCore::QEntity();
    const QJsonArray meshes = object.value(QStringLiteral("meshes")).toArray();
    for (int m = 0; m < meshes.size(); ++m) {
        const QJsonObject meshObject = meshes.at(m).toObject();
        const int vn = meshObject.value(QStringLiteral("vn")).toInt();
        const int fn = meshObject.value(QStringLiteral("fn")).toInt();
        int nn = meshObject.value(QStringLiteral("nn")).toInt();
        QByteArray positions = unpack(meshObject.value(QStringLiteral("v")));
        QByteArray normals = unpack(meshObject.value(QStringLiteral("n")));
        const QByteArray faces = unpack(meshObject.value(QStringLiteral("f")));

        // Counts that do not match the data would make the renderer read past its
        // buffers; such a mesh is left out rather than drawn from garbage.
        if (vn <= 0 || fn <= 0 || positions.size() < qint64(vn) * 12) {
            qWarning() << "ThumbnailGenerator: mesh" << m << "has no drawable data, left out";
            continue;
        }
        const qint64 indexCount = qint64(fn) * 3;
        // The count is checked against the data before anything is sized by it: a
        // face count far past the index bytes must not allocate or wrap.
        const int indexWidth = faces.size() == indexCount * 4 ? 4 : faces.size() == indexCount * 2 ? 2 : 0;
        QVector<quint32> indices;
        if (indexWidth > 0)
            indices.resize(int(indexCount));
        if (indexWidth == 4) {
            for (int i = 0; i < indexCount; ++i)
                indices[i] = qFromLittleEndian<quint32>(faces.constData() + i * 4);
        } else if (indexWidth == 2) {
            // Descriptions with 16-bit indices.
            for (int i = 0; i < indexCount; ++i)
                indices[i] = qFromLittleEndian<quint16>(faces.constData() + i * 2);
        } else {
            qWarning() << "ThumbnailGenerator: mesh" << m << "has" << faces.size() << "index bytes for" << fn
                       << "triangles, left out";
            continue;
        }
        bool inRange = true;
        for (quint32 index : qAsConst(indices))
            inRange = inRange && index < quint32(vn);
        if (!inRange) {
            qWarning() << "ThumbnailGenerator: mesh" << m << "indexes past its" << vn << "vertices, left out";
            continue;
        }
        // Normals are bound per vertex only; any other count is replaced.
        if (nn != vn || normals.size() < qint64(nn) * 12) {
            normals = vertexNormals(positions, vn, indices);
            nn = vn;
        }
        QByteArray indexBytes(int(indexCount * 4), Qt::Uninitialized);
        std::memcpy(indexBytes.data(), indices.constData(), size_t(indexCount) * 4);
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
            // GPU buffers take host order; descriptions are little-endian.
            for (int i = 0; i < vn * 3; ++i) {
                const quint32 bits = qFromLittleEndian<quint32>(positions.constData() + i * 4);
                std::memcpy(positions.data() + i * 4, &bits, 4);
                const quint32 nbits = qFromLittleEndian<quint32>(normals.constData() + i * 4);
                std::memcpy(normals.data() + i * 4, &nbits, 4);
            }
        }

        auto *entity = new Qt3DCore::QEntity(rootEntity);
        auto *renderer = new Qt3DRender::QGeometryRenderer();
        auto *geometry = new Qt3DRender::QGeometry(renderer);
        // Vertex or index use follows from the attribute type of each buffer.
        auto *positionBuffer = new Qt3DRender::QBuffer(geometry);
        auto *normalBuffer = new Qt3DRender::QBuffer(geometry);
        auto *indexBuffer = new Qt3DRender::QBuffer(geometry);
        positionBuffer->setData(positions);
        normalBuffer->setData(normals);
        indexBuffer->setData(indexBytes);

        auto *position = new Qt3DRender::QAttribute();
        position->setAttributeType(Qt3DRender::QAttribute::VertexAttribute);
        position->setBuffer(positionBuffer);
        position->setVertexBaseType(Qt3DRender::QAttribute::Float);
        position->setVertexSize(3);
        position->setByteOffset(0);
        position->setByteStride(12);
        position->setCount(uint(vn));
        position->setName(Qt3DRender::QAttribute::defaultPositionAttributeName());

        auto *normal = new Qt3DRender::QAttribute();
        normal->setAttributeType(Qt3DRender::QAttribute::VertexAttribute);
        normal->setBuffer(normalBuffer);
        normal->setVertexBaseType(Qt3DRender::QAttribute::Float);
        normal->setVertexSize(3);
        normal->setByteOffset(0);
        normal->setByteStride(0);
        normal->setCount(uint(nn));
        normal->setName(Qt3DRender::QAttribute::defaultNormalAttributeName());

        auto *index = new Qt3DRender::QAttribute();
        index->setAttributeType(Qt3DRender::QAttribute::IndexAttribute);
        index->setBuffer(indexBuffer);
        index->setVertexBaseType(Qt3DRender::QAttribute::UnsignedInt);
        index->setVertexSize(1);
        index->setByteOffset(0);
        index->setByteStride(0);
        index->setCount(uint(indexCount));

        geometry->addAttribute(position);
        geometry->addAttribute(normal);
        geometry->addAttribute(index);
        renderer->setFirstVertex(0);
        renderer->setFirstInstance(0);
        renderer->setPrimitiveType(Qt3DRender::QGeometryRenderer::Triangles);
        renderer->setGeometry(geometry);
        renderer->setVertexCount(int(indexCount));
        entity->addComponent(renderer);

        const QJsonArray t = meshObject.value(QStringLiteral("transform")).toArray();
        float values[16];
        for (int i = 0; i < 16; ++i)
            values[i] = t.size() == 16 ? float(t.at(i).toDouble()) : (i % 5 == 0 ? 1.f : 0.f);
        auto *transform = new Qt3DCore::QTransform();
        transform->setMatrix(QMatrix4x4(values));
        entity->addComponent(transform);

        entity->addComponent(new Qt3DExtras::QPhongMaterial());
        ++builtMeshes;
    }

    auto *camera = new Qt3DRender::QCamera(rootEntity);
    camera->lens()->setPerspectiveProjection(45.f, 1.f, 0.1f, 100000.f);
    camera->setPosition(vectorOf(object.value(QStringLiteral("camPos"))));
    camera->setViewCenter(vectorOf(object.value(QStringLiteral("camCen"))));
    camera->setUpVector(vectorOf(object.value(QStringLiteral("camUpV"))));

    auto *light = new Qt3DCore::QEntity(rootEntity);
    auto *pointLight = new Qt3DRender::QPointLight(light);
    pointLight->setColor(QColor(QStringLiteral("white")));
    pointLight->setIntensity(1.f);
    auto *lightTransform = new Qt3DCore::QTransform(light);
    lightTransform->setTranslation(camera->position());
    light->addComponent(pointLight);
    light->addComponent(lightTransform);

    auto *engine = new OffscreenEngine(camera, size);
    engine->setSceneRoot(rootEntity);
    delegate = new OffscreenEngineDelegate(engine, this);
    connect(delegate, &OffscreenEngineDelegate::imageReady, this, &ThumbnailGenerator::onImageRendered);
    return true;
}

void ThumbnailGenerator::onImageRendered()
{
    if (!delegate)
        return;
    const QImage image = delegate->image().convertToFormat(QImage::Format_RGB32);
    // Released later: this runs inside the delegate's own signal.
    delegate->deleteLater();
    delegate = nullptr;

    QSaveFile file(outputPath);
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&file, "png");
        writer.setText(QStringLiteral("Author"), QStringLiteral("Orvantile by Tarquell"));
        written = writer.write(image);
        if (!written) {
            qWarning() << "ThumbnailGenerator: cannot encode the image:" << writer.errorString();
            file.cancelWriting();
        }
        written = file.commit() && written;
    }
    if (!written)
        qWarning() << "ThumbnailGenerator: cannot write" << outputPath << file.errorString();
    QCoreApplication::exit(written ? 0 : 1);
}
