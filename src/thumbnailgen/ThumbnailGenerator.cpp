/*
 * Reads one JSON scene description, checks every mesh, builds a Qt3D scene from it, and saves the
 * first useful captured frame as a PNG. Geometry arrives as little-endian binary wrapped in zlib
 * and Base64. unpack, countOf and numbersOf check the raw fields, and decodeMesh turns each mesh
 * into host-order float and 32-bit index buffers. loadScene then adds one entity per mesh, a
 * camera, and a point light at the camera. It hands an OffscreenEngine to an
 * OffscreenEngineDelegate, whose imageReady signal leads to onImageRendered, which writes the file
 * and ends the event loop.
 */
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

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// One geometry field: Base64 (standard alphabet) of qCompress output. False when
// the text is not Base64, the framing is short, or the zlib stream does not inflate
// to the length its header announces.
bool unpack(const QJsonValue &value, QByteArray &out)
{
    if (!value.isString())
        return false;
    // With AbortOnBase64DecodingErrors, any character outside the alphabet makes the result false
    // instead of being skipped.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 4)
        return false;
    const QByteArray &compressed = decoded.decoded;
    // qCompress output begins with the uncompressed length as 4 big-endian bytes, read here before
    // inflating.
    const quint32 announced = qFromBigEndian<quint32>(compressed.constData());
    // An announced length of zero is accepted only with no stream after the header, so empty
    // geometry needs no zlib data.
    if (announced == 0) {
        out.clear();
        return compressed.size() == 4;
    }
    out = qUncompress(compressed);
    // qUncompress gives an empty array on a broken stream, so a short or corrupt stream fails this
    // comparison against the header.
    return quint32(out.size()) == announced;
}

// A count field: a whole number from 0 up.
bool countOf(const QJsonValue &value, qint64 &out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The negated test also rejects NaN. A value such as 3.5 fails the floor test. The upper bound
    // keeps every count within int, so products like vn * 12 stay well inside qint64.
    if (!(d >= 0) || d > double(std::numeric_limits<int>::max()) || d != std::floor(d))
        return false;
    out = qint64(d);
    return true;
}

// `count` finite numbers.
bool numbersOf(const QJsonValue &value, int count, float *out)
{
    const QJsonArray a = value.toArray();
    if (!value.isArray() || a.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        // The check is made after narrowing to float, so a double such as 1e39 that becomes
        // infinite as a float is refused.
        if (!a.at(i).isDouble() || !std::isfinite(float(a.at(i).toDouble())))
            return false;
        out[i] = float(a.at(i).toDouble());
    }
    return true;
}

QVector3D vectorOf(const float *xyz)
{
    return QVector3D(xyz[0], xyz[1], xyz[2]);
}

QVector3D floatsAt(const char *data, int index)
{
    float xyz[3];
    for (int k = 0; k < 3; ++k) {
        // Element k of vertex `index` starts at byte (index * 3 + k) * 4; for example, the y of
        // vertex 2 is at byte 28.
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
    // Callers pass only indices already checked against vertexCount, so every index into sums and
    // positions is in range.
    QVector<QVector3D> sums(vertexCount);
    // The cross product's length is twice the triangle's area, so larger triangles pull the sum
    // harder than small ones.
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

// One element of "meshes", checked and turned into GPU-ready buffers.
struct MeshData
{
    QByteArray positions; // 3 floats per vertex, host order
    QByteArray normals;   // 3 floats per vertex, host order
    QByteArray indices;   // 32-bit, host order
    int vertexCount = 0;
    int indexCount = 0;
    // Sixteen numbers in the description's order; QMatrix4x4 later reads them row by row.
    float transform[16];
};

// Empty when the element is a sound mesh; otherwise why it is not. A mesh with no
// vertices or no triangles is sound and leaves `data.indexCount` zero.
QString decodeMesh(const QJsonValue &element, MeshData &data)
{
    if (!element.isObject())
        return QStringLiteral("is not an object");
    const QJsonObject mesh = element.toObject();
    qint64 vn = 0, fn = 0, nn = 0;
    if (!countOf(mesh.value(QStringLiteral("vn")), vn) || !countOf(mesh.value(QStringLiteral("fn")), fn)
        || !countOf(mesh.value(QStringLiteral("nn")), nn))
        return QStringLiteral("\"vn\", \"fn\" and \"nn\" must be whole numbers from 0 up");
    QByteArray positions, faces, normals;
    if (!unpack(mesh.value(QStringLiteral("v")), positions))
        return QStringLiteral("\"v\" is not Base64 of zlib data");
    if (!unpack(mesh.value(QStringLiteral("f")), faces))
        return QStringLiteral("\"f\" is not Base64 of zlib data");
    if (!unpack(mesh.value(QStringLiteral("n")), normals))
        return QStringLiteral("\"n\" is not Base64 of zlib data");
    if (!numbersOf(mesh.value(QStringLiteral("transform")), 16, data.transform))
        return QStringLiteral("\"transform\" is not 16 finite numbers");
    // Extra bytes beyond vn vertices are allowed here and cut off below, while too few are
    // refused.
    if (vn * 12 > positions.size())
        return QStringLiteral("%1 vertices but data for %2").arg(vn).arg(positions.size() / 12);
    if (nn * 12 > normals.size())
        return QStringLiteral("%1 normals but data for %2").arg(nn).arg(normals.size() / 12);
    // Indices are 32-bit, or 16-bit in descriptions of small meshes; the data must
    // be exactly one of the two.
    const qint64 indexCount = fn * 3;
    // With fn = 2, six indices need 24 bytes for width 4 or 12 bytes for width 2; any other size
    // gives 0. When fn is 0, an empty field matches width 4.
    const int indexWidth = faces.size() == indexCount * 4 ? 4 : faces.size() == indexCount * 2 ? 2 : 0;
    if (indexWidth == 0)
        return QStringLiteral("%1 triangles but %2 bytes of indices").arg(fn).arg(faces.size());

    // Once the width matches, indexCount times 2 or 4 equals a QByteArray size, so indexCount fits
    // in an int.
    QVector<quint32> indices(static_cast<int>(indexCount));
    for (int i = 0; i < indexCount; ++i) {
        indices[i] = indexWidth == 4 ? qFromLittleEndian<quint32>(faces.constData() + i * 4)
                                     : qFromLittleEndian<quint16>(faces.constData() + i * 2);
        // When vn is 0, every index fails this test, so triangles over no vertices are refused,
        // not skipped.
        if (indices[i] >= quint64(vn))
            return QStringLiteral("index %1 past its %2 vertices").arg(indices[i]).arg(vn);
    }
    if (vn == 0 || fn == 0)
        return QString();

    // Checked above: vn * 12 is at most positions.size(), so the int cast cannot overflow.
    positions.truncate(int(vn * 12));
    // Normals are bound per vertex only; any other count is replaced.
    if (nn == vn)
        normals.truncate(int(nn * 12));
    else
        normals = vertexNormals(positions, int(vn), indices);
    // On little-endian hosts the bytes are already in host order. The loop covers vn * 3 floats,
    // and the normals have exactly that many after the branch above.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        // GPU buffers take host order; descriptions are little-endian.
        for (int i = 0; i < vn * 3; ++i) {
            const quint32 bits = qFromLittleEndian<quint32>(positions.constData() + i * 4);
            std::memcpy(positions.data() + i * 4, &bits, 4);
            const quint32 nbits = qFromLittleEndian<quint32>(normals.constData() + i * 4);
            std::memcpy(normals.data() + i * 4, &nbits, 4);
        }
    }
    data.positions = positions;
    data.normals = normals;
    // Indices are always stored 32 bits wide, even when the description used 16-bit ones.
    data.indices = QByteArray(reinterpret_cast<const char *>(indices.constData()), int(indexCount * 4));
    data.vertexCount = int(vn);
    data.indexCount = int(indexCount);
    return QString();
}

} // namespace

ThumbnailGenerator::ThumbnailGenerator(QObject *parent) : QObject(parent) {}

ThumbnailGenerator::~ThumbnailGenerator()
{
    // The delegate deletes the engine in its own destructor, so this also releases the engine when
    // no image came.
    delete delegate;
}

QString ThumbnailGenerator::imagePathFor(const QString &descriptionPath)
{
    // Only the suffix goes: a folder or file name containing ".json" elsewhere stays.
    static const QString suffix = QStringLiteral(".json");
    // For example, "a/b.json" gives "a/b", while ".json" alone and "b.json.txt" give an empty
    // path.
    if (!descriptionPath.endsWith(suffix) || descriptionPath.size() == suffix.size())
        return QString();
    return descriptionPath.left(descriptionPath.size() - suffix.size());
}

bool ThumbnailGenerator::loadScene(const QString &path, const QSize &size)
{
    // These are reset first so that a failed call reports only its own error and a mesh count of
    // zero.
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
    // A valid JSON array still fails this test, since only an object has the expected fields.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("the scene description is not a JSON object: ") + parseError.errorString();
        return false;
    }
    const QJsonObject object = document.object();

    // Everything is checked before anything is built. The main program cannot tell
    // an image with some meshes missing from a true one: it would keep it as the
    // thumbnail. So one bad mesh refuses the whole description, and the image
    // already there stays.
    const QJsonValue meshesValue = object.value(QStringLiteral("meshes"));
    if (!meshesValue.isArray()) {
        error = QStringLiteral("the scene description has no \"meshes\" array");
        return false;
    }
    float camPos[3], camCen[3], camUpV[3];
    if (!numbersOf(object.value(QStringLiteral("camPos")), 3, camPos)
        || !numbersOf(object.value(QStringLiteral("camCen")), 3, camCen)
        || !numbersOf(object.value(QStringLiteral("camUpV")), 3, camUpV)) {
        error = QStringLiteral("\"camPos\", \"camCen\" and \"camUpV\" must each be 3 finite numbers");
        return false;
    }
    const QJsonArray meshes = meshesValue.toArray();
    // Every mesh is decoded before any entity exists, so an early return here leaves nothing
    // built.
    QVector<MeshData> decoded(meshes.size());
    for (int m = 0; m < meshes.size(); ++m) {
        const QString why = decodeMesh(meshes.at(m), decoded[m]);
        if (!why.isEmpty()) {
            error = QStringLiteral("mesh %1 of %2: %3").arg(m).arg(meshes.size()).arg(why);
            return false;
        }
    }

    // rootEntity owns every node below; setSceneRoot later parents it to the engine's own root.
    rootEntity = new Qt3DCore::QEntity();
    for (const MeshData &mesh : qAsConst(decoded)) {
        // A mesh without triangles draws nothing.
        if (mesh.indexCount == 0)
            continue;
        auto *entity = new Qt3DCore::QEntity(rootEntity);
        // The renderer and attributes get no parent here; adding them as a component or attribute
        // gives them one.
        auto *renderer = new Qt3DRender::QGeometryRenderer();
        auto *geometry = new Qt3DRender::QGeometry(renderer);
        // Vertex or index use follows from the attribute type of each buffer.
        auto *positionBuffer = new Qt3DRender::QBuffer(geometry);
        auto *normalBuffer = new Qt3DRender::QBuffer(geometry);
        auto *indexBuffer = new Qt3DRender::QBuffer(geometry);
        positionBuffer->setData(mesh.positions);
        normalBuffer->setData(mesh.normals);
        indexBuffer->setData(mesh.indices);

        auto *position = new Qt3DRender::QAttribute();
        position->setAttributeType(Qt3DRender::QAttribute::VertexAttribute);
        position->setBuffer(positionBuffer);
        position->setVertexBaseType(Qt3DRender::QAttribute::Float);
        position->setVertexSize(3);
        position->setByteOffset(0);
        // Stride 12 and the stride 0 used below mean the same thing here, three tightly packed
        // floats per vertex.
        position->setByteStride(12);
        position->setCount(uint(mesh.vertexCount));
        position->setName(Qt3DRender::QAttribute::defaultPositionAttributeName());

        auto *normal = new Qt3DRender::QAttribute();
        normal->setAttributeType(Qt3DRender::QAttribute::VertexAttribute);
        normal->setBuffer(normalBuffer);
        normal->setVertexBaseType(Qt3DRender::QAttribute::Float);
        normal->setVertexSize(3);
        normal->setByteOffset(0);
        normal->setByteStride(0);
        normal->setCount(uint(mesh.vertexCount));
        normal->setName(Qt3DRender::QAttribute::defaultNormalAttributeName());

        auto *index = new Qt3DRender::QAttribute();
        index->setAttributeType(Qt3DRender::QAttribute::IndexAttribute);
        index->setBuffer(indexBuffer);
        // UnsignedInt matches decodeMesh, which always widens indices to 32 bits.
        index->setVertexBaseType(Qt3DRender::QAttribute::UnsignedInt);
        index->setVertexSize(1);
        index->setByteOffset(0);
        index->setByteStride(0);
        index->setCount(uint(mesh.indexCount));

        geometry->addAttribute(position);
        geometry->addAttribute(normal);
        geometry->addAttribute(index);
        renderer->setFirstVertex(0);
        renderer->setFirstInstance(0);
        renderer->setPrimitiveType(Qt3DRender::QGeometryRenderer::Triangles);
        renderer->setGeometry(geometry);
        // For indexed drawing, the vertex count is the number of indices read, three per triangle.
        renderer->setVertexCount(mesh.indexCount);
        entity->addComponent(renderer);

        auto *transform = new Qt3DCore::QTransform();
        // QMatrix4x4 reads the sixteen floats in row-major order.
        transform->setMatrix(QMatrix4x4(mesh.transform));
        entity->addComponent(transform);

        entity->addComponent(new Qt3DExtras::QPhongMaterial());
        ++builtMeshes;
    }

    auto *camera = new Qt3DRender::QCamera(rootEntity);
    // A vertical field of view of 45 degrees with aspect 1. The wide near and far range keeps
    // large models inside the clip volume.
    camera->lens()->setPerspectiveProjection(45.f, 1.f, 0.1f, 100000.f);
    camera->setPosition(vectorOf(camPos));
    camera->setViewCenter(vectorOf(camCen));
    camera->setUpVector(vectorOf(camUpV));

    auto *light = new Qt3DCore::QEntity(rootEntity);
    auto *pointLight = new Qt3DRender::QPointLight(light);
    pointLight->setColor(QColor(QStringLiteral("white")));
    pointLight->setIntensity(1.f);
    auto *lightTransform = new Qt3DCore::QTransform(light);
    // The light is placed once at the camera's position, so surfaces facing the viewer are lit.
    lightTransform->setTranslation(camera->position());
    light->addComponent(pointLight);
    light->addComponent(lightTransform);

    // The engine is built with this camera, so its camera selector renders through it.
    auto *engine = new OffscreenEngine(camera, size);
    engine->setSceneRoot(rootEntity);
    // The delegate asks for the first capture in its constructor. Connecting right after is still
    // in time, because imageReady comes only from a later completed signal.
    delegate = new OffscreenEngineDelegate(engine, this);
    connect(delegate, &OffscreenEngineDelegate::imageReady, this, &ThumbnailGenerator::onImageRendered);
    return true;
}

void ThumbnailGenerator::onImageRendered()
{
    // This guards against a second imageReady after the delegate has already been released.
    if (!delegate)
        return;
    // The image is copied out before the delegate is scheduled for deletion.
    const QImage image = delegate->image().convertToFormat(QImage::Format_RGB32);
    // Released later: this runs inside the delegate's own signal.
    delegate->deleteLater();
    delegate = nullptr;

    // QSaveFile writes to a temporary file and replaces outputPath only on a successful commit.
    QSaveFile file(outputPath);
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&file, "png");
        writer.setText(QStringLiteral("Author"), QStringLiteral("Orvantile by Tarquell"));
        written = writer.write(image);
        if (!written) {
            qWarning() << "ThumbnailGenerator: cannot encode the image:" << writer.errorString();
            // After cancelWriting, commit returns false and drops the temporary file, so a
            // half-encoded image never replaces the old one.
            file.cancelWriting();
        }
        // commit is called even after a failed encode, so the temporary file is always either
        // renamed or removed.
        written = file.commit() && written;
    }
    if (!written)
        qWarning() << "ThumbnailGenerator: cannot write" << outputPath << file.errorString();
    // Ends the event loop, with exit code 0 only when the file was written.
    QCoreApplication::exit(written ? 0 : 1);
}
