#include "view/C3DThumbnailProvider.h"

#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "scene/SceneRecords.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

QString &generatorProgramPath()
{
    static QString path;
    return path;
}

int &generatorTimeoutMs()
{
    // Far above a normal run (well under a second for small meshes, a few seconds for
    // millions of triangles on a software renderer); only a stuck generator gets here.
    static int msec = 60000;
    return msec;
}

// Jobs that wrote a description and have not handed it to a generator yet, per
// path. Two jobs for one item (a grid rebuilt while its old jobs are still
// queued) share the file: only the last one to let go may delete it.
QHash<QString, int> &descriptionClaims()
{
    static QHash<QString, int> claims;
    return claims;
}

// Drops one claim; true when nobody else still counts on the file.
bool releaseClaim(const QString &path)
{
    QHash<QString, int> &claims = descriptionClaims();
    auto it = claims.find(path);
    if (it == claims.end())
        return true;
    if (--it.value() > 0)
        return false;
    claims.erase(it);
    return true;
}

// Descriptions handed to a generator that has not ended yet: the generator reads
// and deletes them itself, so no dropped job may remove them meanwhile.
QSet<QString> &descriptionsInUse()
{
    static QSet<QString> paths;
    return paths;
}

QSet<QProcess *> &runningProcesses()
{
    static QSet<QProcess *> processes;
    return processes;
}

void hookProgramExit()
{
    static QPointer<QCoreApplication> hooked;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || hooked == app)
        return;
    hooked = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &C3DThumbnailProvider::endRunningGenerators);
}

void appendFloat(char *&out, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    qToLittleEndian(bits, out);
    out += 4;
}

void appendVector(char *&out, const QVector3D &v)
{
    appendFloat(out, v.x());
    appendFloat(out, v.y());
    appendFloat(out, v.z());
}

QString packed(const QByteArray &raw)
{
    // Past a megabyte zlib's fastest level is about four times faster than the
    // default at nearly the same size; qUncompress reads either the same.
    const int level = raw.size() > (1 << 20) ? 1 : -1;
    return QString::fromLatin1(qCompress(raw, level).toBase64());
}

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// The box to frame: the record's own box, or, when a broken vertex (infinite
// coordinates) has spoilt it, the box of the finite vertices placed by `matrix`.
TVK_SCENE::BoundingBox framingBox(const TVK_SCENE::BoundingBox &box, const QVector<const TVK_SCENE::Mesh *> &meshes,
                                  const QMatrix4x4 &matrix)
{
    if (isFinite(box.min) && isFinite(box.max))
        return box;
    bool any = false;
    QVector3D lo, hi;
    for (const TVK_SCENE::Mesh *m : meshes) {
        for (const QVector3D &vertex : m->vertices) {
            if (!isFinite(vertex))
                continue;
            const QVector3D p = matrix.map(vertex);
            if (!isFinite(p))
                continue;
            lo = any ? QVector3D(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()), std::min(lo.z(), p.z())) : p;
            hi = any ? QVector3D(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()), std::max(hi.z(), p.z())) : p;
            any = true;
        }
    }
    TVK_SCENE::BoundingBox finite;
    finite.min = lo;
    finite.max = hi;
    finite.center = (lo + hi) * 0.5f;
    finite.length = lo.distanceToPoint(hi);
    return finite;
}

QJsonArray vectorArray(const QVector3D &v)
{
    return QJsonArray{double(v.x()), double(v.y()), double(v.z())};
}

// Triangles the generator can draw: faces with at least three corners, all of
// them inside the vertex list (an index past it would make the renderer read
// outside the vertex buffer). Returns the index of the first three corners per
// face and the face each triangle came from.
void drawableTriangles(const TVK_SCENE::Mesh &mesh, QVector<quint32> &corners, QVector<int> &sourceFace)
{
    const int vertexCount = mesh.vertices.size();
    corners.reserve(mesh.faces.size() * 3);
    sourceFace.reserve(mesh.faces.size());
    for (int i = 0; i < mesh.faces.size(); ++i) {
        const auto face = mesh.faces.at(i);
        if (face.size() < 3)
            continue;
        const int a = face.at(0), b = face.at(1), c = face.at(2);
        if (a < 0 || b < 0 || c < 0 || a >= vertexCount || b >= vertexCount || c >= vertexCount)
            continue;
        corners << quint32(a) << quint32(b) << quint32(c);
        sourceFace << i;
    }
}

bool hasDrawableFace(const TVK_SCENE::Mesh *mesh)
{
    if (!mesh)
        return false;
    const int vertexCount = mesh->vertices.size();
    for (const auto &face : mesh->faces) {
        if (face.size() < 3)
            continue;
        if (face.at(0) >= 0 && face.at(1) >= 0 && face.at(2) >= 0 && face.at(0) < vertexCount
            && face.at(1) < vertexCount && face.at(2) < vertexCount)
            return true;
    }
    return false;
}

// One element of "meshes". Indices are 32-bit so meshes past 65,535 vertices
// draw correctly. Normals travel per vertex: a list with one normal per vertex is
// written as it is; one normal per face is expanded onto unshared corners (each
// triangle gets its own three vertices carrying its face normal); any other count
// is dropped rather than bound with the wrong length.
QJsonObject meshObject(const TVK_SCENE::Mesh &mesh, const QMatrix4x4 &transform)
{
    QVector<quint32> corners;
    QVector<int> sourceFace;
    drawableTriangles(mesh, corners, sourceFace);
    const int triangleCount = sourceFace.size();

    const int vertexCount = mesh.vertices.size();
    const int normalCount = mesh.normals.size();
    const bool perVertex = normalCount > 0 && normalCount == vertexCount;
    const bool perFace = !perVertex && normalCount > 0 && normalCount == mesh.faces.size();

    QByteArray v, n, f;
    int vn = 0, nn = 0;
    if (perFace) {
        vn = nn = triangleCount * 3;
        v.resize(vn * 12);
        n.resize(nn * 12);
        f.resize(vn * 4);
        char *vo = v.data(), *no = n.data(), *fo = f.data();
        for (int t = 0; t < triangleCount; ++t) {
            const QVector3D &normal = mesh.normals.at(sourceFace.at(t));
            for (int k = 0; k < 3; ++k) {
                appendVector(vo, mesh.vertices.at(int(corners.at(t * 3 + k))));
                appendVector(no, normal);
                qToLittleEndian(quint32(t * 3 + k), fo);
                fo += 4;
            }
        }
    } else {
        vn = vertexCount;
        v.resize(vn * 12);
        char *vo = v.data();
        for (const QVector3D &p : mesh.vertices)
            appendVector(vo, p);
        if (perVertex) {
            nn = normalCount;
            n.resize(nn * 12);
            char *no = n.data();
            for (const QVector3D &p : mesh.normals)
                appendVector(no, p);
        }
        f.resize(corners.size() * 4);
        char *fo = f.data();
        for (quint32 index : corners) {
            qToLittleEndian(index, fo);
            fo += 4;
        }
    }

    QJsonArray matrix;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            matrix.append(double(transform(row, column)));

    QJsonObject object;
    object.insert(QStringLiteral("transform"), matrix);
    object.insert(QStringLiteral("v"), packed(v));
    object.insert(QStringLiteral("vn"), vn);
    object.insert(QStringLiteral("f"), packed(f));
    object.insert(QStringLiteral("fn"), triangleCount);
    object.insert(QStringLiteral("n"), packed(n));
    object.insert(QStringLiteral("nn"), nn);
    return object;
}

QByteArray description(const QString &type, int id, const QJsonArray &meshes, const QVector3D &camPos,
                       const QVector3D &camCen, const QVector3D &camUpV)
{
    QJsonObject root;
    root.insert(QStringLiteral("type"), type);
    root.insert(QStringLiteral("id"), id);
    root.insert(QStringLiteral("meshes"), meshes);
    root.insert(QStringLiteral("camPos"), vectorArray(camPos));
    root.insert(QStringLiteral("camCen"), vectorArray(camCen));
    root.insert(QStringLiteral("camUpV"), vectorArray(camUpV));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

C3DThumbnailProvider::C3DThumbnailProvider(QSize size, bool flag, bool forceRegenerate, QObject *parent)
    : QObject(parent), size(size), flag(flag), forceRegenerate(forceRegenerate)
{
}

C3DThumbnailProvider::~C3DThumbnailProvider()
{
    emit finished();
    qDebug() << "C3DThumbnailProvider::~C3DThumbnailProvider();";
    if (process) {
        // A job deleted while its generator runs reports nothing any more.
        process->disconnect(this);
        runningProcesses().remove(process);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
        if (!reported) {
            descriptionsInUse().remove(descriptionPath());
            // The ended generator may not have got to its description.
            if (!descriptionClaims().contains(descriptionPath()))
                QFile::remove(descriptionPath());
        }
    }
    // A job dropped before it ran leaves no description behind in the thumbnail
    // folder, unless a newer job for the same item wrote it too.
    if (claimed && releaseClaim(descriptionPath()) && !descriptionsInUse().contains(descriptionPath()))
        QFile::remove(descriptionPath());
}

void C3DThumbnailProvider::frameBox(const TVK_SCENE::BoundingBox &box, QVector3D &position, QVector3D &center,
                                    QVector3D &up)
{
    const float length = box.min.distanceToPoint(box.max);
    const QVector3D c = box.center;
    const float k = std::sqrt(std::tan(1.1693707f) * length / 3.f);
    const float r = std::sqrt(c.x() * c.x() + c.y() * c.y() + c.z() * c.z());
    const float s = r < 1.f ? 1.f : 4.f * std::log10(r);
    const float m = std::max(2.5f, s);
    QVector3D offset(-m * k, -1.25f * m * k, m * k);
    // The offset grows only with the root of the size, so past a few units it would
    // put the camera inside the object: then it moves out along the same line until
    // the box's sphere fits the generator's 45-degree view.
    const float fit = length / 2.f / std::sin(22.5f * float(M_PI) / 180.f);
    const float distance = offset.length();
    if (distance > 0.f && distance < fit)
        offset *= fit / distance;
    position = c + offset;
    center = c;
    up = QVector3D(0.f, 0.f, 1.f);
}

bool C3DThumbnailProvider::generateForMesh(TVK_SCENE::Mesh *target)
{
    node = nullptr;
    mesh = nullptr;
    type = QStringLiteral("mesh");
    if (!target) {
        type.clear();
        return true;
    }
    itemId = int(target->id);
    thumbPath = TVK_SCENE::MeshManager::thumbnailPath(*target);
    scene = target->scene;

    // No thumbnail folder: the path would lie at the file-system root.
    if (!target->scene || target->scene->thumbnailDir.isEmpty() || !hasDrawableFace(target)) {
        type.clear();
        return true;
    }
    if (QFile::exists(thumbPath) && !forceRegenerate) {
        type.clear();
        return true;
    }

    mesh = target;
    frameBox(framingBox(TVK_SCENE::MeshManager::boundingBox(*target), {target}, QMatrix4x4()), camPos, camCen,
             camUpV);
    const QJsonArray meshes{meshObject(*target, QMatrix4x4())};
    if (!writeDescription(description(type, itemId, meshes, camPos, camCen, camUpV))) {
        mesh = nullptr;
        type.clear();
    }
    return true;
}

bool C3DThumbnailProvider::generateForNode(TVK_SCENE::Node *target)
{
    node = nullptr;
    mesh = nullptr;
    if (!target) {
        type.clear();
        return true;
    }
    qDebug().nospace().noquote() << "C3DThumbnailProvider::generateForNode: " << target->id;
    type = QStringLiteral("node");
    itemId = int(target->id);
    thumbPath = TVK_SCENE::NodeManager::thumbnailPath(target);
    scene = target->scene;

    if (!target->children.isEmpty() || target->meshes.isEmpty()) {
        type.clear();
        return true;
    }
    if (!target->scene || target->scene->thumbnailDir.isEmpty()) {
        type.clear();
        return true;
    }
    bool drawable = false;
    for (const TVK_SCENE::Mesh *m : target->meshes)
        drawable = drawable || hasDrawableFace(m);
    if (!drawable) {
        type.clear();
        return true;
    }
    if (QFile::exists(thumbPath) && !forceRegenerate) {
        type.clear();
        return true;
    }

    node = target;
    const TVK_SCENE::BoundingBox *box = TVK_SCENE::NodeManager::boundingBox(target);
    const QMatrix4x4 world = TVK_SCENE::NodeManager::worldTransform(target);
    QVector<const TVK_SCENE::Mesh *> ownMeshes;
    for (const TVK_SCENE::Mesh *m : target->meshes) {
        if (m)
            ownMeshes << m;
    }
    frameBox(framingBox(box ? *box : TVK_SCENE::BoundingBox(), ownMeshes, world), camPos, camCen, camUpV);
    QJsonArray meshes;
    for (const TVK_SCENE::Mesh *m : target->meshes) {
        if (m)
            meshes.append(meshObject(*m, world));
    }
    // Always written afresh: a description left from an earlier request may show
    // meshes the node no longer has.
    if (!writeDescription(description(type, itemId, meshes, camPos, camCen, camUpV))) {
        node = nullptr;
        type.clear();
    }
    return true;
}

bool C3DThumbnailProvider::writeDescription(const QByteArray &json)
{
    // A plain file: the generator starts only after it is complete, and a synced
    // save would cost more than a small thumbnail's whole description.
    QFile file(descriptionPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size() || !file.flush()) {
        file.close();
        QFile::remove(descriptionPath());
        qWarning() << "C3DThumbnailProvider: cannot write" << descriptionPath() << file.errorString();
        return false;
    }
    if (!claimed) {
        claimed = true;
        ++descriptionClaims()[descriptionPath()];
    }
    return true;
}

bool C3DThumbnailProvider::launch()
{
    emit started();
    if (launched) {
        // One run per job; a second start only repeats the report.
        emit imageReady(itemId, type == QLatin1String("mesh"));
        return false;
    }
    waitCount = 0;
    if (type.isEmpty()) {
        onImageRendered();
        return false;
    }
    launched = true;
    if (claimed) {
        claimed = false;
        releaseClaim(descriptionPath());
    }
    if (!QFile::exists(descriptionPath())) {
        // Another job for the same item ran on this description already; its image,
        // if there is one, is this job's too.
        imageRendered = QFile::exists(thumbPath);
        onImageRendered();
        return false;
    }

    hookProgramExit();
    process = new QProcess(this);
    process->setProgram(generatorProgram());
    process->setArguments({descriptionPath(), QStringLiteral("256")});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &C3DThumbnailProvider::waitingForExternalRender);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning() << "C3DThumbnailProvider: cannot start" << process->program();
            waitingForExternalRender();
        }
    });
    watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, &C3DThumbnailProvider::waitingForExternalRender);
    runningProcesses().insert(process);
    descriptionsInUse().insert(descriptionPath());
    watchdog->start(generatorTimeout());
    process->start();
    return true;
}

bool C3DThumbnailProvider::start()
{
    if (launch() && !reported) {
        qDebug() << "WAITING FOR EXTERNAL GENERATIONS.";
        QEventLoop loop;
        connect(this, &C3DThumbnailProvider::imageReady, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool C3DThumbnailProvider::isRunning() const
{
    return process && !reported;
}

void C3DThumbnailProvider::waitingForExternalRender()
{
    if (reported)
        return;
    ++waitCount;
    if (process && process->state() != QProcess::NotRunning) {
        // Only the watchdog gets here: the generator is stuck.
        qWarning() << "C3DThumbnailProvider: the thumbnail generator did not finish in time for" << thumbPath;
        process->kill();
        process->waitForFinished(2000);
    } else if (process && process->exitStatus() == QProcess::NormalExit && process->exitCode() != 0) {
        qWarning() << "C3DThumbnailProvider: the thumbnail generator failed with code" << process->exitCode()
                   << "for" << thumbPath;
    }
    onImageRendered();
}

void C3DThumbnailProvider::onImageRendered(bool offScreen)
{
    Q_UNUSED(offScreen)
    if (reported)
        return;
    reported = true;
    if (watchdog)
        watchdog->stop();
    const bool ran = launched && process;
    bool succeeded = false;
    if (process) {
        runningProcesses().remove(process);
        succeeded = process->error() != QProcess::FailedToStart && process->exitStatus() == QProcess::NormalExit
                    && process->exitCode() == 0;
        process->disconnect(this);
        // Released later: this may run inside one of the process's own signals.
        process->deleteLater();
    }
    if (ran) {
        descriptionsInUse().remove(descriptionPath());
        // Normally gone already (the generator deletes it once read); a newer job
        // for the same item may have written a fresh one meanwhile.
        if (!descriptionClaims().contains(descriptionPath()))
            QFile::remove(descriptionPath());
        imageRendered = succeeded && QFile::exists(thumbPath);
    }

    if (imageRendered && scene) {
        const QString url = TVK_SCENE::localFileUrl(thumbPath);
        if (type == QLatin1String("node")) {
            if (TVK_SCENE::Node *record = scene->getNode(itemId))
                record->thumbnailUrl = url;
        } else if (type == QLatin1String("mesh")) {
            if (TVK_SCENE::Mesh *record = scene->getMesh(itemId))
                record->thumbnailUrl = url;
        }
    }
    node = nullptr;
    mesh = nullptr;
    emit imageReady(itemId, type == QLatin1String("mesh"));
}

void C3DThumbnailProvider::setGeneratorProgram(const QString &path)
{
    generatorProgramPath() = path;
}

QString C3DThumbnailProvider::generatorProgram()
{
    if (!generatorProgramPath().isEmpty())
        return generatorProgramPath();
    return QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("OrvantileThumbnailGenerator");
}

void C3DThumbnailProvider::setGeneratorTimeout(int msec)
{
    generatorTimeoutMs() = msec > 0 ? msec : 60000;
}

int C3DThumbnailProvider::generatorTimeout()
{
    return generatorTimeoutMs();
}

void C3DThumbnailProvider::endRunningGenerators()
{
    const QSet<QProcess *> processes = runningProcesses();
    runningProcesses().clear();
    for (QProcess *p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
}
