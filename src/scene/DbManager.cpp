#include "scene/DbManager.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "geometry/Parallel.h"
#include "scene/NodeOperations.h"
#include "scene/ParallelDeflate.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <limits>
#include <vector>
#include <zlib.h>

using TVK_SCENE::FaceList;
using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// What `streamBytes` bytes of a project stream may unpack to.
quint64 unpackLimit(quint64 streamBytes)
{
    return DbManager::kFreeUnpackBytes + streamBytes * DbManager::kMaxUnpackRatio;
}

// Project files from this size on are tried on all cores, up to a declared size that
// bounds what a hostile file can make the runs take in memory.
constexpr quint64 kParallelInflateMin = quint64(1) << 20;
constexpr quint64 kParallelInflateMax = quint64(256) << 20;

// Largest BLOB the store writes; QByteArray and SQLite both stop short of 2 GiB.
constexpr qint64 kMaxBlobBytes = std::numeric_limits<int>::max() - 64;

void appendError(QString *error, const QString &text)
{
    if (error)
        error->append(text);
}

void showProgress(const QString &title, float progress, const QString &desc = QString())
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

inline void putU32(char *&p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
    p += 4;
}

inline void putFloat(char *&p, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    putU32(p, bits);
}

inline quint32 getU32(const char *p) { return qFromBigEndian<quint32>(p); }

inline float getFloat(const char *p)
{
    const quint32 bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void putVector(char *&p, const QVector3D &v)
{
    putFloat(p, v.x());
    putFloat(p, v.y());
    putFloat(p, v.z());
}

inline QVector3D getVector(const char *p) { return QVector3D(getFloat(p), getFloat(p + 4), getFloat(p + 8)); }

// Large geometry BLOBs are converted on several threads; below this many elements
// (vectors or faces) per thread a thread costs more than it saves.
constexpr size_t kCodecChunk = size_t(1) << 16;

// Calls body(begin, end) over [0, count) in chunks, on several threads when the range
// is large. Every element is converted on its own, so the result is the same for any
// split.
template <typename Body>
void forCodecChunks(size_t count, Body &&body)
{
    // Most meshes are small: those go straight through, without asking how many
    // cores are free (which reads system files).
    if (count < 2 * kCodecChunk) {
        body(size_t(0), count);
        return;
    }
    geom::Parallel::forChunks(count, geom::Parallel::chunkCount(count, kCodecChunk),
                              [&](int, size_t begin, size_t end) { body(begin, end); });
}

// 32-bit words between host order and big-endian; either side may be unaligned.
// Written as plain loads and stores so the compiler turns it into vector shuffles.
void swapWords(const char *in, char *out, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        quint32 w;
        std::memcpy(&w, in + 4 * i, 4);
        w = qToBigEndian(w);
        std::memcpy(out + 4 * i, &w, 4);
    }
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

QString driverText(const QSqlQuery &q) { return q.lastError().text(); }

// Fails when a record lacks a column the loader reads, so a foreign table layout is
// reported instead of being read as defaults.
bool hasColumns(const QSqlRecord &record, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (record.indexOf(QLatin1String(name)) < 0)
            return false;
    return true;
}

// The name of the first table the loader must not read, or an empty string. A
// hostile file can put a view (an endless recursive query, say) or computed columns
// under one of our table names, or drop the key that the lookups by id rely on
// (making every lookup a full scan); none of that is evaluated. Missing tables pass:
// the statements that read them report their own failure.
QString unreadableTable(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT lower(name), type, sql FROM sqlite_master "
                               "WHERE lower(name) IN ('material', 'mesh', 'node', 'node_mesh', 'dd')")))
        return QString();
    QStringList tables;
    while (q.next()) {
        const QString name = q.value(0).toString();
        if (q.value(1).toString() != QLatin1String("table")
            || !q.value(2).toString().trimmed().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive))
            return name;
        tables << name;
    }
    q.finish();
    for (const QString &name : qAsConst(tables)) {
        // Only the five fixed names above reach this statement.
        if (!q.exec(QStringLiteral("PRAGMA table_xinfo(") + name + QLatin1Char(')')))
            return name;
        const QSqlRecord rec = q.record();
        const int cName = rec.indexOf(QStringLiteral("name"));
        const int cHidden = rec.indexOf(QStringLiteral("hidden"));
        const int cKey = rec.indexOf(QStringLiteral("pk"));
        if (cName < 0 || cHidden < 0 || cKey < 0)
            return name;
        bool keyed = false;
        while (q.next()) {
            if (q.value(cHidden).toInt() != 0)
                return name;
            if (q.value(cKey).toInt() == 1 && q.value(cName).toString() == QLatin1String("id"))
                keyed = true;
        }
        q.finish();
        if (!keyed && (name == QLatin1String("material") || name == QLatin1String("dd")))
            return name;
    }
    return QString();
}

} // namespace

// ---------------------------------------------------------------------------
// Prepared statements, created once per connection and reused for every row.

struct DbManager::Statements
{
    explicit Statements(const QSqlDatabase &db) : db(db) {}

    struct Stmt
    {
        QSqlQuery query;
        bool prepared = false;
        bool ok = false;
    };

    // The statement, prepared on first use; null when preparing failed (the query then
    // carries the driver's error).
    QSqlQuery *get(Stmt &s, const char *sql)
    {
        if (!s.prepared) {
            s.query = QSqlQuery(db);
            s.query.setForwardOnly(true);
            s.ok = s.query.prepare(QLatin1String(sql));
            s.prepared = true;
        }
        return s.ok ? &s.query : nullptr;
    }

    QSqlDatabase db;
    Stmt nodeExists, nodeInsert, nodeUpdate, nodeMeshDelete, nodeMeshInsert;
    Stmt meshExists, meshInsert, meshUpdate;
    Stmt materialExists, materialInsert, materialUpdate;
    Stmt ddDelete, ddInsert;
    Stmt materialLoad, ddLoad;
};

namespace {

// Runs an existence check "SELECT id FROM t WHERE id = :id". Returns false when the
// statement fails; *exists tells whether a row came back.
bool rowExists(QSqlQuery *q, uint32_t id, bool *exists)
{
    if (!q)
        return false;
    q->bindValue(QStringLiteral(":id"), QVariant(uint(id)));
    if (!q->exec())
        return false;
    *exists = q->next();
    q->finish();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

DbManager::DbManager(QObject *parent) : QObject(parent) {}

DbManager::~DbManager()
{
    closeDatabase();
}

bool DbManager::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

bool DbManager::openDatabase(const QString &fileName, QString *error)
{
    closeDatabase();

    // One project database at a time: every statement runs on Qt's default
    // connection, which is registered anew for each open. Our own handle is dropped
    // first so re-registering does not report it as still in use.
    m_db = QSqlDatabase();
    const QString defaultName = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(defaultName))
        QSqlDatabase::removeDatabase(defaultName);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    m_db.setDatabaseName(fileName);
    if (!m_db.open()) {
        appendError(error, QStringLiteral("Error: connection with database fail."));
        return false;
    }
    m_statements.reset(new Statements(m_db));

    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA synchronous = OFF"))) {
        appendError(error, driverText(q));
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = MEMORY"))) {
        appendError(error, driverText(q));
        return false;
    }
    return true;
}

bool DbManager::closeDatabase()
{
    // Prepared statements hold the connection; they go before it is closed. The
    // connection stays registered until the next open replaces it.
    m_statements.reset();
    if (m_db.isValid() && m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    return true;
}

bool DbManager::createTables(QString *error)
{
    static const struct
    {
        const char *sql;
        const char *message;
    } statements[] = {
        {"CREATE TABLE node (id INTEGER PRIMARY KEY, parentId INTEGER, name TEXT, level INTEGER, "
         "transformation BLOB, world_transformation BLOB, bb_cen BLOB, bb_min BLOB, bb_max BLOB, "
         "bb_length REAL)",
         "Error in creating node table: "},
        {"CREATE TABLE mesh (id INTEGER PRIMARY KEY, name TEXT, material_id INTEGER, face_no INTEGER, "
         "vertex_no INTEGER, normal_no INTEGER, tangent_no INTEGER, bitangent_no INTEGER, uv_no INTEGER, "
         "faces BLOB, vertices BLOB, normals BLOB, tangents BLOB, bitangents BLOB, uvs BLOB)",
         "Error in creating mesh table: "},
        {"CREATE TABLE node_mesh (node_id INTEGER, mesh_id INTEGER, UNIQUE(node_id, mesh_id))",
         "Error in creating node_mesh table: "},
        {"CREATE TABLE material (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, diffuseColor BLOB, "
         "specularColor BLOB, ambientColor BLOB, emissiveColor BLOB, transparentColor BLOB, "
         "reflectiveColor BLOB, wireframe INTEGER, twosided INTEGER, shadingModel TEXT, blendFunc TEXT, "
         "opacity REAL, shininess REAL, shininessStrength REAL, reflective REAL, refracti REAL, "
         "diffuseTexture INTEGER, ambientTexture INTEGER, specularTexture INTEGER, emissiveTexture INTEGER, "
         "normalsTexture INTEGER, opacityTexture INTEGER, reflectionTexture INTEGER, heightTexture INTEGER, "
         "displacementTexture INTEGER, shininessTexture INTEGER)",
         "Error in creating material table: "},
        {"CREATE TABLE dd (id INTEGER PRIMARY KEY, vertices INTEGER, faces INTEGER, mesh_id INTEGER)",
         "Error in creating dd table: "},
        {"CREATE INDEX idx_node_parent ON node (parentId);", "Error in creating index: "},
        {"CREATE INDEX idx_node_mesh_node ON node_mesh (node_id);", "Error in creating index: "},
        {"CREATE INDEX idx_node_mesh_mesh ON node_mesh (mesh_id);", "Error in creating index: "},
    };
    QSqlQuery q(m_db);
    for (const auto &s : statements) {
        if (!q.exec(QLatin1String(s.sql))) {
            appendError(error, QLatin1String(s.message) + driverText(q));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// BLOB codecs: the same bytes QDataStream writes in its default big-endian order with
// single-precision floats, built directly into a buffer sized once.

QByteArray DbManager::matrixToBlob(const QMatrix4x4 &matrix)
{
    if (matrix.isIdentity())
        return QByteArray();
    char bytes[64];
    char *p = bytes;
    const float *values = matrix.constData(); // column by column
    for (int i = 0; i < 16; ++i)
        putFloat(p, values[i]);
    return QByteArray(bytes, 64);
}

QMatrix4x4 DbManager::matrixFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    QMatrix4x4 matrix;
    if (blob.isEmpty())
        return matrix;
    if (blob.size() < 64) {
        setOk(ok, false);
        return matrix;
    }
    float *values = matrix.data();
    const char *p = blob.constData();
    for (int i = 0; i < 16; ++i)
        values[i] = getFloat(p + 4 * i);
    matrix.optimize();
    return matrix;
}

QByteArray DbManager::vector3DToBlob(const QVector3D &vector)
{
    char bytes[12];
    char *p = bytes;
    putVector(p, vector);
    return QByteArray(bytes, 12);
}

QVector3D DbManager::vector3DFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    if (blob.isEmpty())
        return QVector3D(0.f, 0.f, 0.f);
    if (blob.size() < 12) {
        setOk(ok, false);
        return QVector3D(0.f, 0.f, 0.f);
    }
    return getVector(blob.constData());
}

QByteArray DbManager::vectorsToBlob(const QVector<QVector3D> &vectors)
{
    if (vectors.isEmpty())
        return QByteArray();
    const qint64 bytes = 4 + 12 * qint64(vectors.size());
    if (bytes > kMaxBlobBytes)
        return QByteArray();
    QByteArray blob(int(bytes), Qt::Uninitialized);
    char *p = blob.data();
    putU32(p, quint32(vectors.size()));
    static_assert(sizeof(QVector3D) == 12, "QVector3D holds three packed floats");
    const char *in = reinterpret_cast<const char *>(vectors.constData());
    forCodecChunks(size_t(vectors.size()),
                   [&](size_t begin, size_t end) { swapWords(in + 12 * begin, p + 12 * begin, 3 * (end - begin)); });
    return blob;
}

QVector<QVector3D> DbManager::vectorsFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    QVector<QVector3D> vectors;
    if (blob.isEmpty())
        return vectors;
    const char *p = blob.constData();
    const qint64 count = blob.size() >= 4 ? qint32(getU32(p)) : -1;
    // The count must be backed by the BLOB itself before anything is allocated.
    if (count < 0 || count > (blob.size() - 4) / 12) {
        setOk(ok, false);
        return vectors;
    }
    vectors.resize(int(count));
    char *out = reinterpret_cast<char *>(vectors.data());
    p += 4;
    forCodecChunks(size_t(count),
                   [&](size_t begin, size_t end) { swapWords(p + 12 * begin, out + 12 * begin, 3 * (end - begin)); });
    return vectors;
}

QByteArray DbManager::facesToBlob(const FaceList &faces)
{
    if (faces.isEmpty())
        return QByteArray();
    const qint64 bytes = 4 + 12 * qint64(faces.size());
    if (bytes > kMaxBlobBytes)
        return QByteArray();
    QByteArray blob(int(bytes), Qt::Uninitialized);
    char *start = blob.data();
    putU32(start, quint32(3 * faces.size()));
    // Only triangles are stored: the first three indices of every face, which the
    // list keeps flat.
    const char *in = reinterpret_cast<const char *>(faces.triangleData());
    forCodecChunks(size_t(faces.size()),
                   [&](size_t begin, size_t end) { swapWords(in + 12 * begin, start + 12 * begin, 3 * (end - begin)); });
    if (!faces.allTriangles()) {
        // A face short of three indices repeats its last one (0 when it has none).
        const QMap<int, int> odd = faces.oddFaces();
        for (auto it = odd.constBegin(); it != odd.constEnd(); ++it) {
            if (it.value() >= 3)
                continue;
            const FaceList::ConstFace face = faces.at(it.key());
            const int n = face.size();
            const int a = n > 0 ? face[0] : 0;
            const int b = n > 1 ? face[1] : a;
            const int c = n > 2 ? face[2] : b;
            char *p = start + 12 * qsizetype(it.key());
            putU32(p, quint32(a));
            putU32(p, quint32(b));
            putU32(p, quint32(c));
        }
    }
    return blob;
}

FaceList DbManager::facesFromBlob(const QByteArray &blob, bool *ok)
{
    setOk(ok, true);
    if (blob.isEmpty())
        return FaceList();
    const char *p = blob.constData();
    const qint64 indices = blob.size() >= 4 ? qint32(getU32(p)) : -1;
    const qint64 count = indices / 3; // a trailing partial face is ignored
    if (indices < 0 || count > (blob.size() - 4) / 12) {
        setOk(ok, false);
        return FaceList();
    }
    QVector<int> corners;
    corners.resize(int(3 * count));
    char *out = reinterpret_cast<char *>(corners.data());
    p += 4;
    forCodecChunks(size_t(count),
                   [&](size_t begin, size_t end) { swapWords(p + 12 * begin, out + 12 * begin, 3 * (end - begin)); });
    return FaceList::fromTriangles(std::move(corners));
}

// ---------------------------------------------------------------------------
// Store

bool DbManager::storeScene(Scene *scene, QString *error)
{
    if (!scene || scene->root.id == 0) {
        appendError(error, QStringLiteral("store error: invalid scene."));
        return false;
    }

    // One transaction for the whole scene: without it every row would be its own
    // commit. Rows written before a failure are still committed.
    const bool inTransaction = isOpen() && m_db.transaction();

    bool ok = storeNode(scene->root, error);
    for (int i = 0; ok && i < scene->meshes.size(); ++i)
        ok = storeMesh(scene->meshes.at(i), error);
    for (int i = 0; ok && i < scene->materials.size(); ++i)
        ok = storeMaterial(scene->materials.at(i), error);
    if (ok)
        ok = storeDd(scene->duplicateGroups, error);

    if (inTransaction && !m_db.commit()) {
        if (ok)
            appendError(error, QStringLiteral("Error in committing scene records: ") + m_db.lastError().text());
        m_db.rollback();
        return false;
    }
    return ok;
}

bool DbManager::storeNode(Node &node, QString *error)
{
    // World matrices and boxes of the whole subtree in one top-down and one
    // bottom-up pass: per node, each would walk the tree again.
    TVK_SCENE::NodeManager::computeSubtreeWorldTransforms(&node);
    TVK_SCENE::NodeManager::boundingBox(&node);

    std::vector<Node *> stack{&node};
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        if (!storeNodeRow(*n, error))
            return false;
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.push_back(&n->children[i]);
    }
    return true;
}

bool DbManager::storeNodeRow(Node &node, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in adding node in db, db connection is not open."));
        return false;
    }
    Statements &st = *m_statements;

    bool exists = false;
    if (!rowExists(st.get(st.nodeExists, "SELECT id FROM node WHERE id = :id"), node.id, &exists)) {
        appendError(error, QStringLiteral("Error in checking current node record."));
        return false;
    }

    QSqlQuery *q = exists
        ? st.get(st.nodeUpdate,
                 "UPDATE node SET parentId = :parentId, name = :name, level = :level, "
                 "transformation = :transformation, world_transformation = :world_transformation, "
                 "bb_cen = :bb_cen, bb_min = :bb_min, bb_max = :bb_max, bb_length = :bb_length WHERE id = :id")
        : st.get(st.nodeInsert,
                 "INSERT INTO node (id, parentId, name, level, transformation, world_transformation, "
                 "bb_cen, bb_min, bb_max, bb_length) VALUES (:id, :parentId, :name, :level, :transformation, "
                 ":world_transformation, :bb_cen, :bb_min, :bb_max, :bb_length)");
    const QString failText = exists ? QStringLiteral("Error in updating node record: ")
                                    : QStringLiteral("Error in inserting new node record: ");
    if (!q) {
        appendError(error, failText + driverText(exists ? st.nodeUpdate.query : st.nodeInsert.query));
        return false;
    }

    const QMatrix4x4 world = TVK_SCENE::NodeManager::worldTransform(&node);
    const TVK_SCENE::BoundingBox box = *TVK_SCENE::NodeManager::boundingBox(&node);

    q->bindValue(QStringLiteral(":id"), QVariant(uint(node.id)));
    q->bindValue(QStringLiteral(":parentId"), QVariant(uint(node.parentId)));
    q->bindValue(QStringLiteral(":name"), node.name);
    q->bindValue(QStringLiteral(":level"), QVariant(uint(node.level)));
    q->bindValue(QStringLiteral(":transformation"), matrixToBlob(node.transformation));
    q->bindValue(QStringLiteral(":world_transformation"), matrixToBlob(world));
    q->bindValue(QStringLiteral(":bb_cen"), vector3DToBlob(box.center));
    q->bindValue(QStringLiteral(":bb_min"), vector3DToBlob(box.min));
    q->bindValue(QStringLiteral(":bb_max"), vector3DToBlob(box.max));
    q->bindValue(QStringLiteral(":bb_length"), QVariant(double(box.length)));
    if (!q->exec()) {
        appendError(error, failText + driverText(*q));
        return false;
    }

    QSqlQuery *del = st.get(st.nodeMeshDelete, "DELETE FROM node_mesh WHERE node_id = :node_id");
    if (del) {
        del->bindValue(QStringLiteral(":node_id"), QVariant(uint(node.id)));
    }
    if (!del || !del->exec()) {
        appendError(error, QStringLiteral("Error in removing current node relations."));
        return false;
    }

    if (!node.meshes.isEmpty()) {
        QSqlQuery *rel = st.get(st.nodeMeshInsert,
                                "INSERT INTO node_mesh (node_id, mesh_id) VALUES (:node_id, :mesh_id)");
        for (const Mesh *mesh : qAsConst(node.meshes)) {
            bool done = false;
            if (rel && mesh) {
                rel->bindValue(QStringLiteral(":node_id"), QVariant(uint(node.id)));
                rel->bindValue(QStringLiteral(":mesh_id"), QVariant(uint(mesh->id)));
                done = rel->exec();
            }
            if (!mesh)
                continue; // a stale null entry names no mesh: nothing to relate
            if (!done) {
                appendError(error, QStringLiteral("Error in inserting new node_mesh relation record: ")
                                       + driverText(st.nodeMeshInsert.query));
                return false;
            }
        }
    }
    return true;
}

bool DbManager::storeMesh(const Mesh &mesh, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in adding mesh in db, db connection is not open."));
        return false;
    }
    Statements &st = *m_statements;

    bool exists = false;
    if (!rowExists(st.get(st.meshExists, "SELECT id FROM mesh WHERE id = :id"), mesh.id, &exists)) {
        appendError(error, QStringLiteral("Error in checking current mesh record."));
        return false;
    }
    QSqlQuery *q = exists
        ? st.get(st.meshUpdate,
                 "UPDATE mesh SET name = :name, material_id = :material_id, faces = :faces, face_no = :face_no, "
                 "vertices = :vertices, vertex_no = :vertex_no, normals = :normals, normal_no = :normal_no, "
                 "tangents = :tangents, tangent_no = :tangent_no, bitangents = :bitangents, "
                 "bitangent_no = :bitangent_no, uvs = :uvs, uv_no = :uv_no WHERE id = :id")
        : st.get(st.meshInsert,
                 "INSERT INTO mesh (id, name, material_id, face_no, vertex_no, normal_no, tangent_no, "
                 "bitangent_no, uv_no, faces, vertices, normals, tangents, bitangents, uvs) VALUES (:id, :name, "
                 ":material_id, :face_no, :vertex_no, :normal_no, :tangent_no, :bitangent_no, :uv_no, :faces, "
                 ":vertices, :normals, :tangents, :bitangents, :uvs)");
    const QString failText = exists ? QStringLiteral("Error in updating mesh record: ")
                                    : QStringLiteral("Error in inserting new mesh record: ");
    if (!q) {
        appendError(error, failText + driverText(exists ? st.meshUpdate.query : st.meshInsert.query));
        return false;
    }

    const qint64 largest = qMax(qMax(qint64(mesh.faces.size()), qint64(mesh.vertices.size())),
                                qMax(qMax(qint64(mesh.normals.size()), qint64(mesh.uvs.size())),
                                     qMax(qint64(mesh.tangents.size()), qint64(mesh.bitangents.size()))));
    if (4 + 12 * largest > kMaxBlobBytes) {
        appendError(error, failText + QStringLiteral("mesh id %1 is too large to store.").arg(mesh.id));
        return false;
    }

    q->bindValue(QStringLiteral(":id"), QVariant(uint(mesh.id)));
    q->bindValue(QStringLiteral(":name"), mesh.name);
    q->bindValue(QStringLiteral(":material_id"), QVariant(uint(mesh.materialId)));
    q->bindValue(QStringLiteral(":face_no"), QVariant(uint(mesh.faceCount)));
    q->bindValue(QStringLiteral(":vertex_no"), QVariant(uint(mesh.vertexCount)));
    q->bindValue(QStringLiteral(":normal_no"), QVariant(uint(mesh.normalCount)));
    q->bindValue(QStringLiteral(":tangent_no"), QVariant(uint(mesh.tangentCount)));
    q->bindValue(QStringLiteral(":bitangent_no"), QVariant(uint(mesh.bitangentCount)));
    q->bindValue(QStringLiteral(":uv_no"), QVariant(uint(mesh.uvCount)));
    q->bindValue(QStringLiteral(":faces"), facesToBlob(mesh.faces));
    q->bindValue(QStringLiteral(":vertices"), vectorsToBlob(mesh.vertices));
    q->bindValue(QStringLiteral(":normals"), vectorsToBlob(mesh.normals));
    q->bindValue(QStringLiteral(":tangents"), vectorsToBlob(mesh.tangents));
    q->bindValue(QStringLiteral(":bitangents"), vectorsToBlob(mesh.bitangents));
    q->bindValue(QStringLiteral(":uvs"), vectorsToBlob(mesh.uvs));
    const bool done = q->exec();
    // Drop the bound geometry now rather than keeping a copy until the next row.
    for (const char *name : {":faces", ":vertices", ":normals", ":tangents", ":bitangents", ":uvs"})
        q->bindValue(QLatin1String(name), QByteArray());
    if (!done) {
        appendError(error, failText + driverText(*q));
        return false;
    }
    return true;
}

bool DbManager::storeMaterial(const Material &m, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in adding material in db, db connection is not open."));
        return false;
    }
    Statements &st = *m_statements;

    bool exists = false;
    if (!rowExists(st.get(st.materialExists, "SELECT id FROM material WHERE id = :id"), m.id, &exists)) {
        appendError(error, QStringLiteral("Error in checking current material record."));
        return false;
    }
    QSqlQuery *q = exists
        ? st.get(st.materialUpdate,
                 "UPDATE material SET type = :type, name = :name, diffuseColor = :diffuseColor, "
                 "specularColor = :specularColor, ambientColor = :ambientColor, emissiveColor = :emissiveColor, "
                 "transparentColor = :transparentColor, reflectiveColor = :reflectiveColor, "
                 "wireframe = :wireframe, twosided = :twosided, shadingModel = :shadingModel, "
                 "blendFunc = :blendFunc, opacity = :opacity, shininess = :shininess, "
                 "shininessStrength = :shininessStrength, reflective = :reflective, refracti = :refracti, "
                 "diffuseTexture = :diffuseTexture, ambientTexture = :ambientTexture, "
                 "specularTexture = :specularTexture, emissiveTexture = :emissiveTexture, "
                 "normalsTexture = :normalsTexture, opacityTexture = :opacityTexture, "
                 "reflectionTexture = :reflectionTexture, heightTexture = :heightTexture, "
                 "displacementTexture = :displacementTexture, shininessTexture = :shininessTexture "
                 "WHERE id = :id")
        : st.get(st.materialInsert,
                 "INSERT INTO material (id, type, name, diffuseColor, specularColor, ambientColor, "
                 "emissiveColor, transparentColor, reflectiveColor, wireframe, twosided, shadingModel, "
                 "blendFunc, opacity, shininess, shininessStrength, reflective, refracti, diffuseTexture, "
                 "ambientTexture, specularTexture, emissiveTexture, normalsTexture, opacityTexture, "
                 "reflectionTexture, heightTexture, displacementTexture, shininessTexture) VALUES (:id, :type, "
                 ":name, :diffuseColor, :specularColor, :ambientColor, :emissiveColor, :transparentColor, "
                 ":reflectiveColor, :wireframe, :twosided, :shadingModel, :blendFunc, :opacity, :shininess, "
                 ":shininessStrength, :reflective, :refracti, :diffuseTexture, :ambientTexture, "
                 ":specularTexture, :emissiveTexture, :normalsTexture, :opacityTexture, :reflectionTexture, "
                 ":heightTexture, :displacementTexture, :shininessTexture)");
    const QString failText = exists ? QStringLiteral("Error in updating material record: ")
                                    : QStringLiteral("Error in inserting new material record: ");
    if (!q) {
        appendError(error, failText + driverText(exists ? st.materialUpdate.query : st.materialInsert.query));
        return false;
    }

    q->bindValue(QStringLiteral(":id"), QVariant(uint(m.id)));
    q->bindValue(QStringLiteral(":type"), QVariant(int(m.type)));
    q->bindValue(QStringLiteral(":name"), m.name);
    q->bindValue(QStringLiteral(":diffuseColor"), vector3DToBlob(m.diffuseColor));
    q->bindValue(QStringLiteral(":specularColor"), vector3DToBlob(m.specularColor));
    q->bindValue(QStringLiteral(":ambientColor"), vector3DToBlob(m.ambientColor));
    q->bindValue(QStringLiteral(":emissiveColor"), vector3DToBlob(m.emissiveColor));
    q->bindValue(QStringLiteral(":transparentColor"), vector3DToBlob(m.transparentColor));
    q->bindValue(QStringLiteral(":reflectiveColor"), vector3DToBlob(m.reflectiveColor));
    q->bindValue(QStringLiteral(":wireframe"), QVariant(m.wireframe ? 1 : 0));
    q->bindValue(QStringLiteral(":twosided"), QVariant(m.twosided ? 1 : 0));
    q->bindValue(QStringLiteral(":shadingModel"), m.shadingModel);
    q->bindValue(QStringLiteral(":blendFunc"), m.blendFunc);
    q->bindValue(QStringLiteral(":opacity"), QVariant(double(m.opacity)));
    q->bindValue(QStringLiteral(":shininess"), QVariant(double(m.shininess)));
    q->bindValue(QStringLiteral(":shininessStrength"), QVariant(double(m.shininessStrength)));
    q->bindValue(QStringLiteral(":reflective"), QVariant(double(m.reflective)));
    q->bindValue(QStringLiteral(":refracti"), QVariant(double(m.refracti)));
    q->bindValue(QStringLiteral(":diffuseTexture"), QVariant(int(m.diffuseTexture)));
    q->bindValue(QStringLiteral(":ambientTexture"), QVariant(int(m.ambientTexture)));
    q->bindValue(QStringLiteral(":specularTexture"), QVariant(int(m.specularTexture)));
    q->bindValue(QStringLiteral(":emissiveTexture"), QVariant(int(m.emissiveTexture)));
    q->bindValue(QStringLiteral(":normalsTexture"), QVariant(int(m.normalsTexture)));
    q->bindValue(QStringLiteral(":opacityTexture"), QVariant(int(m.opacityTexture)));
    q->bindValue(QStringLiteral(":reflectionTexture"), QVariant(int(m.reflectionTexture)));
    q->bindValue(QStringLiteral(":heightTexture"), QVariant(int(m.heightTexture)));
    q->bindValue(QStringLiteral(":displacementTexture"), QVariant(int(m.displacementTexture)));
    q->bindValue(QStringLiteral(":shininessTexture"), QVariant(int(m.shininessTexture)));
    if (!q->exec()) {
        appendError(error, failText + driverText(*q));
        return false;
    }
    return true;
}

bool DbManager::storeDd(const QVector<DDItem> &groups, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in adding dd in db, db connection is not open."));
        return false;
    }
    Statements &st = *m_statements;

    QSqlQuery *del = st.get(st.ddDelete, "DELETE FROM dd");
    if (!del || !del->exec()) {
        appendError(error, QStringLiteral("Error in removing current dd."));
        return false;
    }
    uint row = 1;
    for (const DDItem &group : groups) {
        for (int meshId : group.meshIds) {
            QSqlQuery *q = st.get(st.ddInsert,
                                  "INSERT INTO dd (id, vertices, faces, mesh_id) VALUES (:id, :vertices, :faces, :mesh_id)");
            if (q) {
                q->bindValue(QStringLiteral(":id"), QVariant(row));
                q->bindValue(QStringLiteral(":vertices"), QVariant(int(group.vertices)));
                q->bindValue(QStringLiteral(":faces"), QVariant(int(group.faces)));
                q->bindValue(QStringLiteral(":mesh_id"), QVariant(meshId));
            }
            if (!q || !q->exec()) {
                appendError(error, QStringLiteral("Error in inserting new dd record: ") + driverText(st.ddInsert.query));
                return false;
            }
            ++row;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Load

// Node rows as read, before the tree is checked and built.
struct DbManager::NodeResources
{
    struct Row
    {
        uint32_t id = 0;
        uint32_t parentId = 0;
        QString name;
        uint32_t level = 0;
        QMatrix4x4 transformation;
        QMatrix4x4 world;
        TVK_SCENE::BoundingBox box;
    };
    QVector<Row> nodes;                          // in row order (ascending id)
    QHash<uint32_t, int> indexById;              // node id -> index in nodes
    QHash<uint32_t, QVector<uint32_t>> children; // parent id -> child ids, row order
    QHash<uint32_t, QVector<uint32_t>> meshes;   // node id -> mesh ids, stored order
};

namespace {

// Where the mesh query holds each column, looked up once for all rows.
struct MeshColumns
{
    explicit MeshColumns(const QSqlRecord &rec)
        : id(rec.indexOf(QStringLiteral("id"))), name(rec.indexOf(QStringLiteral("name"))),
          materialId(rec.indexOf(QStringLiteral("material_id"))), faceNo(rec.indexOf(QStringLiteral("face_no"))),
          vertexNo(rec.indexOf(QStringLiteral("vertex_no"))), normalNo(rec.indexOf(QStringLiteral("normal_no"))),
          tangentNo(rec.indexOf(QStringLiteral("tangent_no"))), bitangentNo(rec.indexOf(QStringLiteral("bitangent_no"))),
          uvNo(rec.indexOf(QStringLiteral("uv_no"))), faces(rec.indexOf(QStringLiteral("faces"))),
          vertices(rec.indexOf(QStringLiteral("vertices"))), normals(rec.indexOf(QStringLiteral("normals"))),
          tangents(rec.indexOf(QStringLiteral("tangents"))), bitangents(rec.indexOf(QStringLiteral("bitangents"))),
          uvs(rec.indexOf(QStringLiteral("uvs")))
    {
    }
    int id, name, materialId, faceNo, vertexNo, normalNo, tangentNo, bitangentNo, uvNo;
    int faces, vertices, normals, tangents, bitangents, uvs;
};

// Reads the current row of a mesh query into `mesh`. Every BLOB must be backed by
// its own bytes and every face index must name a vertex of the mesh.
bool readMeshRecord(const QSqlQuery &q, const MeshColumns &c, Mesh &mesh, Scene *scene, QString *error)
{
    mesh.id = q.value(c.id).toUInt();
    mesh.name = q.value(c.name).toString();
    mesh.materialId = q.value(c.materialId).toUInt();
    mesh.faceCount = q.value(c.faceNo).toUInt();
    mesh.vertexCount = q.value(c.vertexNo).toUInt();
    mesh.normalCount = q.value(c.normalNo).toUInt();
    mesh.tangentCount = q.value(c.tangentNo).toUInt();
    mesh.bitangentCount = q.value(c.bitangentNo).toUInt();
    mesh.uvCount = q.value(c.uvNo).toUInt();
    mesh.scene = scene;

    bool ok[6] = {true, true, true, true, true, true};
    mesh.faces = DbManager::facesFromBlob(q.value(c.faces).toByteArray(), &ok[0]);
    mesh.vertices = DbManager::vectorsFromBlob(q.value(c.vertices).toByteArray(), &ok[1]);
    mesh.normals = DbManager::vectorsFromBlob(q.value(c.normals).toByteArray(), &ok[2]);
    mesh.tangents = DbManager::vectorsFromBlob(q.value(c.tangents).toByteArray(), &ok[3]);
    mesh.bitangents = DbManager::vectorsFromBlob(q.value(c.bitangents).toByteArray(), &ok[4]);
    mesh.uvs = DbManager::vectorsFromBlob(q.value(c.uvs).toByteArray(), &ok[5]);
    for (bool good : ok) {
        if (!good) {
            appendError(error, QStringLiteral("Error in loading mesh record: corrupt geometry data. id: %1").arg(mesh.id));
            return false;
        }
    }

    const uint vertexTotal = uint(mesh.vertices.size());
    const int *corners = mesh.faces.triangleData();
    std::atomic<bool> outOfRange{false};
    forCodecChunks(size_t(mesh.faces.size()), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int *f = corners + 3 * i;
            if (uint(f[0]) >= vertexTotal || uint(f[1]) >= vertexTotal || uint(f[2]) >= vertexTotal) {
                outOfRange = true;
                return;
            }
        }
    });
    if (outOfRange) {
        appendError(error, QStringLiteral("Error in loading mesh record: face index out of range. id: %1").arg(mesh.id));
        return false;
    }
    return true;
}

// Texture indices are kept as stored (the path list is not part of the file); only
// values that cannot be an index at all are read as "no texture".
int32_t textureIndex(const QVariant &value)
{
    const int index = value.toInt();
    return index < -1 ? -1 : index;
}

} // namespace

bool DbManager::loadSceneFromDb(Scene *scene, QString *error)
{
    if (!scene) {
        appendError(error, QStringLiteral("Error in loading scene: no scene given."));
        return false;
    }
    showProgress(QStringLiteral("Loading materials ..."), 0.1f);

    // A read transaction gives every statement below the same snapshot and saves the
    // per-statement lock round trips.
    const bool inTransaction = isOpen() && m_db.transaction();
    struct EndTransaction
    {
        QSqlDatabase &db;
        bool active;
        ~EndTransaction()
        {
            if (active)
                db.rollback();
        }
    } endTransaction{m_db, inTransaction};

    const QString unreadable = unreadableTable(m_db);
    if (!unreadable.isEmpty()) {
        appendError(error, QStringLiteral("Error in loading scene: unexpected layout of table ") + unreadable
                               + QLatin1Char('.'));
        return false;
    }

    // Materials.
    {
        QVector<uint32_t> ids;
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id FROM material ORDER BY id"))) {
            appendError(error, QStringLiteral("Error in loading material records."));
            return false;
        }
        while (q.next())
            ids.append(q.value(0).toUInt());
        q.finish();
        scene->materials.reserve(scene->materials.size() + ids.size());
        for (uint32_t id : qAsConst(ids)) {
            qDebug().nospace() << "Load material id: " << id;
            Material material;
            if (!loadMaterial(id, material, error))
                return false;
            scene->materials.append(material);
        }
    }

    // Meshes, in the order of their ids.
    QHash<uint32_t, int> meshIndex;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM mesh")) || !q.next()) {
            appendError(error, QStringLiteral("Error in loading total mesh count."));
            return false;
        }
        const int n = q.value(0).toInt();
        q.finish();
        if (!q.exec(QStringLiteral("SELECT * FROM mesh ORDER BY id"))
            || !hasColumns(q.record(), {"id", "name", "material_id", "face_no", "vertex_no", "normal_no",
                                        "tangent_no", "bitangent_no", "uv_no", "faces", "vertices", "normals",
                                        "tangents", "bitangents", "uvs"})) {
            appendError(error, QStringLiteral("Error in loading mesh records."));
            return false;
        }
        const MeshColumns columns(q.record());
        scene->meshes.resize(n);
        Mesh *meshes = scene->meshes.data();
        meshIndex.reserve(n);
        int i = 0;
        for (; i < n && q.next(); ++i) {
            showProgress(QStringLiteral("Loading meshes ..."), float(i + 1) * (0.5f / float(n)) + 0.1f,
                         QStringLiteral("Mesh ") + QString::number(i + 1) + QStringLiteral(" of ")
                             + QString::number(n));
            if (!readMeshRecord(q, columns, meshes[i], scene, error))
                return false;
            if (meshIndex.contains(meshes[i].id)) {
                appendError(error, QStringLiteral("Error in loading mesh record: duplicate mesh id %1.").arg(meshes[i].id));
                return false;
            }
            meshIndex.insert(meshes[i].id, i);
        }
        if (i < n)
            scene->meshes.resize(i);
    }

    NodeResources resources;
    if (!loadNodes(resources, error))
        return false;

    showProgress(QStringLiteral("Loading hierarchy ..."), 0.8f);
    scene->root.parent = nullptr;
    if (!loadHierarchy(scene, error, resources, meshIndex))
        return false;

    // Duplicate groups.
    {
        QVector<uint32_t> ids;
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id FROM dd ORDER BY id"))) {
            appendError(error, QStringLiteral("Error in loading dd records."));
            return false;
        }
        while (q.next())
            ids.append(q.value(0).toUInt());
        q.finish();
        QMultiHash<quint64, int> groupIndex;
        for (int g = 0; g < scene->duplicateGroups.size(); ++g) {
            const DDItem &item = scene->duplicateGroups.at(g);
            groupIndex.insert((quint64(quint32(item.vertices)) << 32) | quint32(item.faces), g);
        }
        for (uint32_t id : qAsConst(ids)) {
            if (!loadDdRecord(id, scene->duplicateGroups, groupIndex, error))
                return false;
        }
    }
    return true;
}

bool DbManager::loadMaterial(uint32_t id, Material &m, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in loading material, db connection is not open."));
        return false;
    }
    QSqlQuery *q = m_statements->get(m_statements->materialLoad, "SELECT * FROM material WHERE id = :id");
    if (q)
        q->bindValue(QStringLiteral(":id"), QVariant(uint(id)));
    if (!q || !q->exec()) {
        appendError(error, QStringLiteral("Error in loading material record."));
        return false;
    }
    if (!q->next()) {
        q->finish();
        appendError(error, QStringLiteral("error in loading material, material not found! id: ") + QString::number(id));
        return false;
    }
    const QSqlRecord rec = q->record();
    if (!hasColumns(rec, {"id", "type", "name", "diffuseColor", "specularColor", "ambientColor", "emissiveColor",
                          "transparentColor", "reflectiveColor", "wireframe", "twosided", "shadingModel", "blendFunc",
                          "opacity", "shininess", "shininessStrength", "reflective", "refracti", "diffuseTexture",
                          "ambientTexture", "specularTexture", "emissiveTexture", "normalsTexture", "opacityTexture",
                          "reflectionTexture", "heightTexture", "displacementTexture", "shininessTexture"})) {
        q->finish();
        appendError(error, QStringLiteral("Error in loading material record."));
        return false;
    }
    auto value = [&](const char *column) { return q->value(rec.indexOf(QLatin1String(column))); };
    bool ok = true;
    auto colour = [&](const char *column) {
        bool good = true;
        const QVector3D v = vector3DFromBlob(value(column).toByteArray(), &good);
        ok = ok && good;
        return v;
    };

    m.id = value("id").toUInt();
    const int type = value("type").toInt();
    m.type = type == 0 ? 0 : (type == 1 ? 1 : 2);
    m.name = value("name").toString();
    m.diffuseColor = colour("diffuseColor");
    m.specularColor = colour("specularColor");
    m.ambientColor = colour("ambientColor");
    m.emissiveColor = colour("emissiveColor");
    m.transparentColor = colour("transparentColor");
    m.reflectiveColor = colour("reflectiveColor");
    m.wireframe = value("wireframe").toInt() == 1;
    m.twosided = value("twosided").toInt() == 1;
    m.shadingModel = value("shadingModel").toString();
    m.blendFunc = value("blendFunc").toString();
    m.opacity = value("opacity").toFloat();
    m.shininess = value("shininess").toFloat();
    m.shininessStrength = value("shininessStrength").toFloat();
    m.reflective = value("reflective").toFloat();
    m.refracti = value("refracti").toFloat();
    m.diffuseTexture = textureIndex(value("diffuseTexture"));
    m.ambientTexture = textureIndex(value("ambientTexture"));
    m.specularTexture = textureIndex(value("specularTexture"));
    m.emissiveTexture = textureIndex(value("emissiveTexture"));
    m.normalsTexture = textureIndex(value("normalsTexture"));
    m.opacityTexture = textureIndex(value("opacityTexture"));
    m.reflectionTexture = textureIndex(value("reflectionTexture"));
    m.heightTexture = textureIndex(value("heightTexture"));
    m.displacementTexture = textureIndex(value("displacementTexture"));
    m.shininessTexture = textureIndex(value("shininessTexture"));
    q->finish();
    if (!ok) {
        appendError(error, QStringLiteral("Error in loading material record: corrupt colour data. id: ") + QString::number(id));
        return false;
    }
    return true;
}

bool DbManager::loadNodes(NodeResources &res, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in making node resource, db connection is not open."));
        return false;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM node")) || !q.next()) {
        appendError(error, QStringLiteral("Error in loading total node count."));
        return false;
    }
    const int c = q.value(0).toInt();
    q.finish();
    if (!q.exec(QStringLiteral("SELECT * FROM node ORDER BY id"))
        || !hasColumns(q.record(), {"id", "parentId", "name", "level", "transformation", "world_transformation",
                                    "bb_cen", "bb_min", "bb_max", "bb_length"})) {
        appendError(error, QStringLiteral("Error in loading node record."));
        return false;
    }
    const QSqlRecord rec = q.record();
    const int cId = rec.indexOf(QStringLiteral("id"));
    const int cParent = rec.indexOf(QStringLiteral("parentId"));
    const int cName = rec.indexOf(QStringLiteral("name"));
    const int cLevel = rec.indexOf(QStringLiteral("level"));
    const int cLocal = rec.indexOf(QStringLiteral("transformation"));
    const int cWorld = rec.indexOf(QStringLiteral("world_transformation"));
    const int cCen = rec.indexOf(QStringLiteral("bb_cen"));
    const int cMin = rec.indexOf(QStringLiteral("bb_min"));
    const int cMax = rec.indexOf(QStringLiteral("bb_max"));
    const int cLength = rec.indexOf(QStringLiteral("bb_length"));

    res.nodes.resize(c);
    res.indexById.reserve(c);
    res.children.reserve(c);
    NodeResources::Row *rows = res.nodes.data();
    int p = 0;
    for (; p < c && q.next(); ++p) {
        showProgress(QStringLiteral("Loading nodes ..."), float(p + 1) * (0.2f / float(c)) + 0.6f,
                     QStringLiteral("Node ") + QString::number(p + 1) + QStringLiteral(" of ") + QString::number(c));
        NodeResources::Row &row = rows[p];
        row.id = q.value(cId).toUInt();
        row.parentId = q.value(cParent).toUInt();
        qDebug().nospace() << "Load node id: " << row.id;
        if (res.indexById.contains(row.id)) {
            appendError(error, QStringLiteral("Error in loading node record: duplicate node id %1.").arg(row.id));
            return false;
        }
        res.children[row.parentId].append(row.id);
        res.indexById.insert(row.id, p);

        bool ok[6];
        row.name = q.value(cName).toString();
        row.level = q.value(cLevel).toUInt();
        row.transformation = matrixFromBlob(q.value(cLocal).toByteArray(), &ok[0]);
        row.world = matrixFromBlob(q.value(cWorld).toByteArray(), &ok[1]);
        row.box.min = vector3DFromBlob(q.value(cMin).toByteArray(), &ok[2]);
        row.box.max = vector3DFromBlob(q.value(cMax).toByteArray(), &ok[3]);
        row.box.center = vector3DFromBlob(q.value(cCen).toByteArray(), &ok[4]);
        row.box.length = q.value(cLength).toFloat();
        ok[5] = true;
        for (bool good : ok) {
            if (!good) {
                appendError(error, QStringLiteral("Error in loading node record: corrupt data. id: %1").arg(row.id));
                return false;
            }
        }
    }
    if (p < c)
        res.nodes.resize(p);
    q.finish();

    qDebug() << "Loading node meshes relations";
    showProgress(QStringLiteral("Loading node meshes relations ..."), 0.8f);

    // Row order is the order the relations were written in, which is the order of
    // each node's mesh list; the covering UNIQUE index would otherwise hand them back
    // sorted by mesh id.
    if (!q.exec(QStringLiteral("SELECT node_id, mesh_id FROM node_mesh ORDER BY rowid"))) {
        appendError(error, QStringLiteral("Error in loading node_mesh record."));
        return false;
    }
    QSet<quint64> seen;
    while (q.next()) {
        const uint32_t nodeId = q.value(0).toUInt();
        const uint32_t meshId = q.value(1).toUInt();
        qDebug().nospace() << "Load node_mesh id: " << nodeId;
        const quint64 key = (quint64(nodeId) << 32) | meshId;
        if (seen.contains(key))
            continue; // a node lists each mesh once
        seen.insert(key);
        res.meshes[nodeId].append(meshId);
    }
    return true;
}

bool DbManager::loadHierarchy(Scene *scene, QString *error, const NodeResources &res,
                              const QHash<uint32_t, int> &meshIndex)
{
    qDebug().nospace() << "Load hierarchy id: " << 1;
    const int rootIndex = res.indexById.value(1, -1);
    if (rootIndex < 0 || rootIndex >= res.nodes.size()) {
        appendError(error, QStringLiteral("Node id ") + QString::number(1) + QStringLiteral(" not found in the resources"));
        return false;
    }

    // Check the whole tree before building any of it: each node reachable from the
    // root once (no cycle through the parent links). Any depth is fine: nothing
    // below recurses. Nodes that cannot be reached from the root are dropped.
    {
        std::vector<char> visited(size_t(res.nodes.size()), 0);
        std::vector<int> stack; // node indices
        stack.push_back(rootIndex);
        visited[size_t(rootIndex)] = 1;
        while (!stack.empty()) {
            const int index = stack.back();
            stack.pop_back();
            const auto kids = res.children.constFind(res.nodes.at(index).id);
            if (kids == res.children.constEnd())
                continue;
            for (uint32_t childId : *kids) {
                const int childIndex = res.indexById.value(childId, -1);
                if (childIndex < 0 || childIndex >= res.nodes.size()) {
                    appendError(error, QStringLiteral("Node id ") + QString::number(childId)
                                           + QStringLiteral(" not found in the resources"));
                    return false;
                }
                if (visited[size_t(childIndex)]) {
                    appendError(error, QStringLiteral("Error in loading hierarchy: node id %1 is its own ancestor.")
                                           .arg(childId));
                    return false;
                }
                visited[size_t(childIndex)] = 1;
                stack.push_back(childIndex);
            }
        }
    }

    Mesh *meshes = scene->meshes.data();
    // Pre-order with an explicit stack. A child list is sized before any child is
    // filled, so the addresses handed to meshes and to the stack stay put.
    std::vector<std::pair<int, Node *>> stack; // row index, target record
    stack.emplace_back(rootIndex, &scene->root);
    while (!stack.empty()) {
        const auto [rowIndex, targetPtr] = stack.back();
        stack.pop_back();
        const NodeResources::Row &row = res.nodes.at(rowIndex);
        if (targetPtr != &scene->root)
            qDebug().nospace() << "Load hierarchy id: " << row.id;
        Node &target = *targetPtr;
        target.id = row.id;
        target.parentId = row.parentId;
        target.name = row.name;
        target.level = row.level;
        target.transformation = row.transformation;
        target.scene = scene;
        TVK_SCENE::NodeManager::setWorldTransform(&target, row.world);
        TVK_SCENE::NodeManager::setBoundingBox(&target, row.box);

        const auto meshIds = res.meshes.constFind(row.id);
        if (meshIds != res.meshes.constEnd()) {
            target.meshes.reserve(meshIds->size());
            for (uint32_t meshId : *meshIds) {
                const int index = meshIndex.value(meshId, -1);
                if (index < 0) {
                    qWarning().nospace() << "Load hierarchy: node " << row.id << " names missing mesh " << meshId
                                         << ", relation dropped";
                    continue;
                }
                target.meshes.append(&meshes[index]);
                meshes[index].nodes.append(&target);
            }
        }

        const auto kids = res.children.constFind(row.id);
        if (kids == res.children.constEnd())
            continue;
        target.children.resize(kids->size());
        Node *childSlots = target.children.data();
        for (int i = kids->size() - 1; i >= 0; --i) {
            childSlots[i].parent = &target;
            stack.emplace_back(res.indexById.value(kids->at(i)), &childSlots[i]);
        }
    }
    return true;
}

bool DbManager::loadDdRecord(uint32_t id, QVector<DDItem> &groups, QMultiHash<quint64, int> &groupIndex,
                             QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in loading dd, db connection is not open."));
        return false;
    }
    QSqlQuery *q = m_statements->get(m_statements->ddLoad, "SELECT * FROM dd WHERE id = :id");
    if (q)
        q->bindValue(QStringLiteral(":id"), QVariant(uint(id)));
    if (!q || !q->exec()) {
        appendError(error, QStringLiteral("Error in loading dd record."));
        return false;
    }
    if (!q->next()) {
        q->finish();
        appendError(error, QStringLiteral("error in loading dd, dd not found! id: ") + QString::number(id));
        return false;
    }
    const QSqlRecord rec = q->record();
    if (!hasColumns(rec, {"vertices", "faces", "mesh_id"})) {
        q->finish();
        appendError(error, QStringLiteral("Error in loading dd record."));
        return false;
    }
    const int meshId = q->value(rec.indexOf(QStringLiteral("mesh_id"))).toInt();
    const int vertices = q->value(rec.indexOf(QStringLiteral("vertices"))).toInt();
    const int faces = q->value(rec.indexOf(QStringLiteral("faces"))).toInt();
    q->finish();
    addDdEntry(meshId, vertices, faces, groups, groupIndex);
    return true;
}

void DbManager::addDdEntry(int meshId, int vertices, int faces, QVector<DDItem> &groups,
                           QMultiHash<quint64, int> &groupIndex)
{
    const quint64 key = (quint64(quint32(vertices)) << 32) | quint32(faces);
    bool matched = false;
    for (auto it = groupIndex.constFind(key); it != groupIndex.constEnd() && it.key() == key; ++it) {
        groups[it.value()].meshIds.append(meshId);
        matched = true;
    }
    if (matched)
        return;
    DDItem item;
    item.vertices = vertices;
    item.faces = faces;
    item.volume = -1.f; // not stored; duplicate detection recomputes it
    item.meshIds.append(meshId);
    groupIndex.insert(key, groups.size());
    groups.append(item);
}

// ---------------------------------------------------------------------------
// Project file container

QByteArray DbManager::compressProjectData(const QByteArray &database)
{
    // Level 9 over a large database takes seconds on one core; the blocks of the
    // parallel pass join into the same kind of stream, read by qUncompress alike.
    if (size_t(database.size()) <= ParallelDeflate::kDefaultBlockSize)
        return qCompress(database, 9);
    const size_t size = size_t(database.size());
    const std::vector<unsigned char> stream = ParallelDeflate::compress(
        reinterpret_cast<const unsigned char *>(database.constData()), size, 9, ParallelDeflate::blockSizeFor(size));
    if (stream.empty())
        return QByteArray();
    QByteArray out(int(stream.size()) + 4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(database.size()), out.data());
    std::memcpy(out.data() + 4, stream.data(), stream.size());
    return out;
}

DbManager::Extract DbManager::extractProjectData(QIODevice &source, QFile &target, QString *reason,
                                                const ExtractProgress &progress)
{
    auto invalid = [&](const QString &why) {
        if (reason)
            *reason = why;
        target.resize(0);
        target.seek(0);
        return Extract::Invalid;
    };

    const qint64 total = source.size();
    if (total < 4)
        return invalid(QStringLiteral("the file is too short to be a project file"));
    char header[4];
    if (source.read(header, 4) != 4)
        return invalid(QStringLiteral("the file header cannot be read"));
    const quint64 expected = getU32(header);
    const quint64 payload = quint64(total - 4);
    if (payload == 0) {
        if (expected == 0)
            return Extract::Ok;
        return invalid(QStringLiteral("the file holds no compressed data"));
    }
    // Refuse a length out of proportion to the compressed bytes before any output is
    // produced: a file of a few MB cannot hold a database of GBs.
    if (expected > unpackLimit(payload))
        return invalid(QStringLiteral("its declared size of %1 bytes is out of proportion to its %2 bytes of "
                                      "compressed data")
                           .arg(expected)
                           .arg(payload));

    // A stream written with restart spots (see ParallelDeflate) is inflated on all
    // cores; any other, or one that does not check out, in the single pass below.
    QFile *file = qobject_cast<QFile *>(&source);
    if (file && payload >= kParallelInflateMin && expected <= kParallelInflateMax) {
        // Every thread reads its own run through a handle of its own.
        const QString name = file->fileName();
        const auto read = [name](size_t offset, size_t length, unsigned char *into) {
            QFile part(name);
            return part.open(QIODevice::ReadOnly) && part.seek(qint64(4 + offset))
                && part.read(reinterpret_cast<char *>(into), qint64(length)) == qint64(length);
        };
        // The runs must end exactly at the end of the file, so the declared length,
        // bounded by the file's size above, bounds the output.
        bool writeFailed = false;
        quint64 delivered = 0;
        const auto sink = [&](const unsigned char *bytes, size_t length) {
            writeFailed = target.write(reinterpret_cast<const char *>(bytes), qint64(length)) != qint64(length);
            delivered += length;
            if (progress && !writeFailed)
                progress(delivered, expected);
            return !writeFailed;
        };
        if (ParallelDeflate::inflateParallel(read, size_t(payload), size_t(expected), sink))
            return target.flush() ? Extract::Ok : Extract::WriteFailed;
        if (writeFailed)
            return Extract::WriteFailed;
        if (!target.resize(0) || !target.seek(0))
            return Extract::WriteFailed;
        if (!source.seek(4))
            return invalid(QStringLiteral("the file cannot be read again"));
    }

    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        return invalid(QStringLiteral("the decompressor cannot start"));
    struct InflateEnd
    {
        z_stream &zs;
        ~InflateEnd() { inflateEnd(&zs); }
    } inflateEndGuard{zs};

    constexpr int kChunk = 1 << 20;
    QByteArray in(kChunk, Qt::Uninitialized);
    QByteArray out(kChunk, Qt::Uninitialized);
    quint64 written = 0;
    bool finished = false;
    while (!finished) {
        if (zs.avail_in == 0) {
            const qint64 got = source.read(in.data(), kChunk);
            if (got <= 0)
                return invalid(QStringLiteral("the compressed data is truncated"));
            zs.next_in = reinterpret_cast<Bytef *>(in.data());
            zs.avail_in = uInt(got);
        }
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(kChunk);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END)
            finished = true;
        else if (ret != Z_OK && ret != Z_BUF_ERROR)
            return invalid(QStringLiteral("the compressed data is corrupt"));
        const quint64 produced = quint64(kChunk) - zs.avail_out;
        written += produced;
        if (written > expected)
            return invalid(QStringLiteral("the data is larger than its declared size %1").arg(expected));
        // Only the stream read so far counts, not what the file holds behind it.
        if (written > unpackLimit(zs.total_in))
            return invalid(QStringLiteral("its data expands out of proportion, %1 bytes from %2 compressed bytes")
                               .arg(written)
                               .arg(quint64(zs.total_in)));
        if (produced > 0 && target.write(out.constData(), qint64(produced)) != qint64(produced))
            return Extract::WriteFailed;
        if (progress && produced > 0)
            progress(written, expected);
    }
    if (!target.flush())
        return Extract::WriteFailed;
    return Extract::Ok;
}

bool DbManager::writeProjectFile(const QString &databasePath, const QString &projectPath, QString *error)
{
    QSaveFile out(projectPath);
    if (!out.open(QIODevice::WriteOnly)) {
        appendError(error, QStringLiteral("Error in opening output file to save!"));
        return false;
    }
    qDebug().noquote() << "FILE NAME: " + QFileInfo(projectPath).fileName();

    QFile db(databasePath);
    if (!db.open(QIODevice::ReadOnly)) {
        appendError(error, QStringLiteral("Error in reading temporary db file!"));
        return false; // QSaveFile discards its temporary file; the old project stays
    }
    // The database is compressed straight from the page cache through a mapping;
    // where the file cannot be mapped it is read whole.
    const qint64 size = db.size();
    if (size > qint64(std::numeric_limits<quint32>::max())) {
        appendError(error, QStringLiteral("Error in reading temporary db file!"));
        return false;
    }
    QByteArray bytes;
    const uchar *data = size > 0 ? db.map(0, size) : nullptr;
    if (!data) {
        bytes = db.readAll();
        if (bytes.size() != size) {
            appendError(error, QStringLiteral("Error in reading temporary db file!"));
            return false;
        }
        data = reinterpret_cast<const uchar *>(bytes.constData());
    }

    showProgress(QStringLiteral("Compress scene data ..."), 0.58f);
    // Same bytes as compressProjectData; the blocks are written as they are done.
    char length[4];
    qToBigEndian<quint32>(quint32(size), length);
    bool written = out.write(length, 4) == 4;
    const auto sink = [&out](const unsigned char *piece, size_t pieceSize) {
        return out.write(reinterpret_cast<const char *>(piece), qint64(pieceSize)) == qint64(pieceSize);
    };
    written = written
        && ParallelDeflate::compressTo(data, size_t(size), 9, sink, ParallelDeflate::blockSizeFor(size_t(size)));
    db.close(); // drops the mapping
    bytes = QByteArray();

    showProgress(QStringLiteral("Writing project file ..."), 0.8f);
    if (!written || !out.commit()) {
        appendError(error, QStringLiteral("Error in writing project file!"));
        return false;
    }
    return true;
}
