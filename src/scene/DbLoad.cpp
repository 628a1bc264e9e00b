/*
 * Reads a whole scene from the database inside one read transaction. Table layouts are checked
 * first, then materials, meshes, node rows and node-mesh links, then the node tree, then duplicate
 * groups; the first failure stops the load with a message appended to error. Meshes are decoded
 * into a vector sized once, and nodes keep pointers into it, so it must not be resized after
 * loadMeshes returns. Node rows are gathered into NodeResources keyed by id, and checkHierarchy
 * proves the tree from root id 1 free of cycles before loadHierarchy builds it with an explicit
 * stack.
 */
#include "scene/DbManager.h"

#include "scene/DbManagerInternals.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <vector>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;
using namespace DbDetail;

namespace {

// Fails when a record lacks a column the loader reads, so a foreign table layout is
// reported instead of being read as defaults.
bool hasColumns(const QSqlRecord &record, std::initializer_list<const char *> names)
{
    // QSqlRecord::indexOf gives -1 for an absent column, so one missing name fails the whole
    // check.
    for (const char *name : names)
        if (record.indexOf(QLatin1String(name)) < 0)
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Load

// Node rows as read, before the tree is checked and built.
struct DbManager::NodeResources
{
    struct Row
    {
        uint32_t id = 0;
        // This is the key of the children map and is copied to the built node as read.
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
    // Each index would be -1 for an absent column; loadMeshes runs hasColumns on the same record
    // first, so every index readMeshRecord uses names a column.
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
    // The stored counts are taken as they are; this function never compares them with the decoded
    // list sizes.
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

    // Each decoder sets its own slot, so one pass afterwards finds any BLOB that failed, and the
    // first failure ends the record with a single message naming the mesh id.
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

    // facesFromBlob only builds triangles, so the corner array holds three ints per face and face
    // i starts at corner 3 * i.
    const uint vertexTotal = uint(mesh.vertices.size());
    const int *corners = mesh.faces.triangleData();
    // Chunks may run on several threads, so the shared flag is atomic; each chunk stops at its own
    // first bad face while others may finish their range.
    std::atomic<bool> outOfRange{false};
    forCodecChunks(size_t(mesh.faces.size()), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int *f = corners + 3 * i;
            // The unsigned cast turns a negative index into a value of at least 2^31, so one
            // compare rejects it too: with 10 vertices, both -1 and 10 fail while 9 passes.
            if (uint(f[0]) >= vertexTotal || uint(f[1]) >= vertexTotal || uint(f[2]) >= vertexTotal) {
                outOfRange = true;
                return;
            }
        }
    });
    // The slot keeps whatever was read so far; loadMeshes then abandons the whole load.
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
    // QVariant::toInt gives 0 for a null or non-numeric value; anything below -1 becomes -1, so -7
    // reads as -1 while -1, 0 and 12 are kept.
    const int index = value.toInt();
    return index < -1 ? -1 : index;
}

// Runs a query of ids and collects them in row order. False when it fails.
bool selectIds(const QSqlDatabase &db, const char *sql, QVector<uint32_t> &ids)
{
    QSqlQuery q(db);
    // A forward-only query lets the driver drop rows already read; finish() releases the result
    // once all ids are collected.
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(sql)))
        return false;
    while (q.next())
        ids.append(q.value(0).toUInt());
    q.finish();
    return true;
}

// Duplicate groups are told apart by their vertex and face counts.
quint64 ddKey(int vertices, int faces)
{
    // Vertices fill the high 32 bits and faces the low 32, and the quint32 casts keep a negative
    // count from spilling sign bits into the other half. Example: 5 vertices and 3 faces give 5 *
    // 2^32 + 3 = 21474836483.
    return (quint64(quint32(vertices)) << 32) | quint32(faces);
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
    // The transaction is rolled back on every return, success included; the load only reads, so a
    // rollback just ends the snapshot. When no transaction began, active is false and nothing is
    // done.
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

    // A non-empty result names the table whose layout does not fit, and the load stops before any
    // record is read.
    const QString unreadable = unreadableTable(m_db);
    if (!unreadable.isEmpty()) {
        appendError(error, QStringLiteral("Error in loading scene: unexpected layout of table ") + unreadable
                               + QLatin1Char('.'));
        return false;
    }

    // The order matters: meshes must exist before the hierarchy links nodes to them by address,
    // and node rows must be complete before the tree is checked. Records loaded before a failure
    // stay in the scene.
    if (!loadMaterials(scene, error))
        return false;

    QHash<uint32_t, int> meshIndex;
    if (!loadMeshes(scene, meshIndex, error))
        return false;

    NodeResources resources;
    if (!loadNodes(resources, error))
        return false;

    showProgress(QStringLiteral("Loading hierarchy ..."), 0.8f);
    // The root has no parent record; its children get pointers to it while the tree is built.
    scene->root.parent = nullptr;
    if (!loadHierarchy(scene, error, resources, meshIndex))
        return false;

    return loadDuplicateGroups(scene, error);
}

bool DbManager::loadMaterials(Scene *scene, QString *error)
{
    QVector<uint32_t> ids;
    if (!selectIds(m_db, "SELECT id FROM material ORDER BY id", ids)) {
        appendError(error, QStringLiteral("Error in loading material records."));
        return false;
    }
    // Materials are appended after any already in the scene, in ascending id order.
    scene->materials.reserve(scene->materials.size() + ids.size());
    for (uint32_t id : qAsConst(ids)) {
        qDebug().nospace() << "Load material id: " << id;
        Material material;
        // One failing material ends the load; those appended before it stay.
        if (!loadMaterial(id, material, error))
            return false;
        scene->materials.append(material);
    }
    return true;
}

// Meshes, in the order of their ids; `meshIndex` learns where each id went.
bool DbManager::loadMeshes(Scene *scene, QHash<uint32_t, int> &meshIndex, QString *error)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The row count is read first so the mesh vector is sized once and every row is decoded into
    // its slot in place.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM mesh")) || !q.next()) {
        appendError(error, QStringLiteral("Error in loading total mesh count."));
        return false;
    }
    const int n = q.value(0).toInt();
    q.finish();
    // hasColumns guards MeshColumns; without it a missing column would be index -1 and read as a
    // default on every row.
    if (!q.exec(QStringLiteral("SELECT * FROM mesh ORDER BY id"))
        || !hasColumns(q.record(), {"id", "name", "material_id", "face_no", "vertex_no", "normal_no",
                                    "tangent_no", "bitangent_no", "uv_no", "faces", "vertices", "normals",
                                    "tangents", "bitangents", "uvs"})) {
        appendError(error, QStringLiteral("Error in loading mesh records."));
        return false;
    }
    const MeshColumns columns(q.record());
    // Slots are filled through a raw pointer, and apart from the trim below the vector is not
    // resized again, so node pointers taken into it later stay valid.
    scene->meshes.resize(n);
    Mesh *meshes = scene->meshes.data();
    meshIndex.reserve(n);
    int i = 0;
    // The loop stops at the counted total or when the rows run out, whichever comes first.
    for (; i < n && q.next(); ++i) {
        // Progress runs from 0.1 to 0.6: with n = 4, mesh 1 reports 0.225 and mesh 4 reports 0.6.
        showProgress(QStringLiteral("Loading meshes ..."), float(i + 1) * (0.5f / float(n)) + 0.1f,
                     QStringLiteral("Mesh ") + QString::number(i + 1) + QStringLiteral(" of ")
                         + QString::number(n));
        if (!readMeshRecord(q, columns, meshes[i], scene, error))
            return false;
        // meshIndex maps an id to one slot, so a second row with the same id fails the load
        // instead of hiding the first.
        if (meshIndex.contains(meshes[i].id)) {
            appendError(error, QStringLiteral("Error in loading mesh record: duplicate mesh id %1.").arg(meshes[i].id));
            return false;
        }
        meshIndex.insert(meshes[i].id, i);
    }
    // When fewer rows came back than were counted, the unfilled slots are dropped.
    if (i < n)
        scene->meshes.resize(i);
    return true;
}

bool DbManager::loadDuplicateGroups(Scene *scene, QString *error)
{
    QVector<uint32_t> ids;
    if (!selectIds(m_db, "SELECT id FROM dd ORDER BY id", ids)) {
        appendError(error, QStringLiteral("Error in loading dd records."));
        return false;
    }
    // Groups already in the scene are indexed first, so dd rows with a matching vertex and face
    // count join them instead of starting new groups.
    QMultiHash<quint64, int> groupIndex;
    for (int g = 0; g < scene->duplicateGroups.size(); ++g) {
        const DDItem &item = scene->duplicateGroups.at(g);
        groupIndex.insert(ddKey(item.vertices, item.faces), g);
    }
    for (uint32_t id : qAsConst(ids)) {
        if (!loadDdRecord(id, scene->duplicateGroups, groupIndex, error))
            return false;
    }
    return true;
}

bool DbManager::loadMaterial(uint32_t id, Material &m, QString *error)
{
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in loading material, db connection is not open."));
        return false;
    }
    // The statement is prepared once and cached; a null from get is reported the same way as a
    // failed exec.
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
    // Every listed column must exist before any is read, so the value lookups below never get
    // index -1.
    if (!hasColumns(rec, {"id", "type", "name", "diffuseColor", "specularColor", "ambientColor", "emissiveColor",
                          "transparentColor", "reflectiveColor", "wireframe", "twosided", "shadingModel", "blendFunc",
                          "opacity", "shininess", "shininessStrength", "reflective", "refracti", "diffuseTexture",
                          "ambientTexture", "specularTexture", "emissiveTexture", "normalsTexture", "opacityTexture",
                          "reflectionTexture", "heightTexture", "displacementTexture", "shininessTexture"})) {
        q->finish();
        appendError(error, QStringLiteral("Error in loading material record."));
        return false;
    }
    // The column is looked up by name on each call, in the record checked above.
    auto value = [&](const char *column) { return q->value(rec.indexOf(QLatin1String(column))); };
    bool ok = true;
    // Every colour is decoded even after one fails; ok gathers the results and is tested once at
    // the end.
    auto colour = [&](const char *column) {
        bool good = true;
        const QVector3D v = vector3DFromBlob(value(column).toByteArray(), &good);
        ok = ok && good;
        return v;
    };

    m.id = value("id").toUInt();
    const int type = value("type").toInt();
    // Types other than 0 and 1 all become 2: 0 stays 0, 1 stays 1, and 5 or -1 read as 2.
    m.type = type == 0 ? 0 : (type == 1 ? 1 : 2);
    m.name = value("name").toString();
    m.diffuseColor = colour("diffuseColor");
    m.specularColor = colour("specularColor");
    m.ambientColor = colour("ambientColor");
    m.emissiveColor = colour("emissiveColor");
    m.transparentColor = colour("transparentColor");
    m.reflectiveColor = colour("reflectiveColor");
    // Only a stored 1 counts as true; 2 or a null value read as false.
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
    // The cached statement is finished before returning so it can be bound and run again for the
    // next id.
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
    // Links are read after the rows but do not depend on them: a link naming a node without a row
    // is kept and simply never reached.
    if (!loadNodeRows(res, error))
        return false;

    qDebug() << "Loading node meshes relations";
    showProgress(QStringLiteral("Loading node meshes relations ..."), 0.8f);
    return loadNodeMeshLinks(res, error);
}

bool DbManager::loadNodeRows(NodeResources &res, QString *error)
{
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

    // The vector is sized to the counted rows and filled in place; slots not reached are trimmed
    // after the loop.
    res.nodes.resize(c);
    res.indexById.reserve(c);
    res.children.reserve(c);
    NodeResources::Row *rows = res.nodes.data();
    int p = 0;
    for (; p < c && q.next(); ++p) {
        // Progress runs from 0.6 to 0.8 over the node rows.
        showProgress(QStringLiteral("Loading nodes ..."), float(p + 1) * (0.2f / float(c)) + 0.6f,
                     QStringLiteral("Node ") + QString::number(p + 1) + QStringLiteral(" of ") + QString::number(c));
        NodeResources::Row &row = rows[p];
        row.id = q.value(cId).toUInt();
        row.parentId = q.value(cParent).toUInt();
        qDebug().nospace() << "Load node id: " << row.id;
        // The duplicate test comes before both insertions, so a repeated id never reaches the
        // children list.
        if (res.indexById.contains(row.id)) {
            appendError(error, QStringLiteral("Error in loading node record: duplicate node id %1.").arg(row.id));
            return false;
        }
        // The map is keyed by parent id whether or not that parent has a row; lists under ids that
        // no reachable node carries are never read.
        res.children[row.parentId].append(row.id);
        res.indexById.insert(row.id, p);

        // The array is left uninitialised because every decoder writes its slot (each starts by
        // setting it true); slot 5 is set by hand because bb_length has no BLOB to check.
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
    // When fewer rows came back than were counted, the unfilled slots are dropped.
    if (p < c)
        res.nodes.resize(p);
    q.finish();
    return true;
}

bool DbManager::loadNodeMeshLinks(NodeResources &res, QString *error)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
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
        // The node id goes in the high half and the mesh id in the low half: node 2 with mesh 7
        // gives 2 * 2^32 + 7. A repeated pair is skipped, while the same mesh under another node
        // is kept.
        const quint64 key = (quint64(nodeId) << 32) | meshId;
        if (seen.contains(key))
            continue; // a node lists each mesh once
        seen.insert(key);
        // Links are kept even for nodes without a row; loadHierarchy reads only the lists of nodes
        // it reaches.
        res.meshes[nodeId].append(meshId);
    }
    return true;
}

// Each node reachable from the root once (no cycle through the parent links). Any
// depth is fine: nothing below recurses. Nodes that cannot be reached from the root
// are dropped.
bool DbManager::checkHierarchy(const NodeResources &res, int rootIndex, QString *error)
{
    // visited is indexed by row, not id, and each reachable row is marked when it is first pushed.
    std::vector<char> visited(size_t(res.nodes.size()), 0);
    std::vector<int> stack; // node indices
    stack.push_back(rootIndex);
    // The root is marked before the walk, so a link back to it is caught as a cycle. Example: node
    // 1 with parent 3 and node 3 with parent 1; the walk pushes 3, then finds 1 among its children
    // already visited and fails.
    visited[size_t(rootIndex)] = 1;
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        const auto kids = res.children.constFind(res.nodes.at(index).id);
        if (kids == res.children.constEnd())
            continue;
        for (uint32_t childId : *kids) {
            // A child id with no row of its own fails the load instead of being skipped.
            const int childIndex = res.indexById.value(childId, -1);
            if (childIndex < 0 || childIndex >= res.nodes.size()) {
                appendError(error, QStringLiteral("Node id ") + QString::number(childId)
                                       + QStringLiteral(" not found in the resources"));
                return false;
            }
            // Each row sits in exactly one children list, its parent's, so a second visit can only
            // come from a cycle back into the part already walked.
            if (visited[size_t(childIndex)]) {
                appendError(error, QStringLiteral("Error in loading hierarchy: node id %1 is its own ancestor.")
                                       .arg(childId));
                return false;
            }
            visited[size_t(childIndex)] = 1;
            stack.push_back(childIndex);
        }
    }
    return true;
}

bool DbManager::loadHierarchy(Scene *scene, QString *error, const NodeResources &res,
                              const QHash<uint32_t, int> &meshIndex)
{
    qDebug().nospace() << "Load hierarchy id: " << 1;
    // The tree always starts at node id 1; without that row nothing is built.
    const int rootIndex = res.indexById.value(1, -1);
    if (rootIndex < 0 || rootIndex >= res.nodes.size()) {
        appendError(error, QStringLiteral("Node id ") + QString::number(1) + QStringLiteral(" not found in the resources"));
        return false;
    }

    // Check the whole tree before building any of it.
    if (!checkHierarchy(res, rootIndex, error))
        return false;

    // Nodes keep pointers into scene->meshes, which loadMeshes sized and trimmed and which is not
    // resized here.
    Mesh *meshes = scene->meshes.data();
    // Pre-order with an explicit stack. A child list is sized before any child is
    // filled, so the addresses handed to meshes and to the stack stay put.
    std::vector<std::pair<int, Node *>> stack; // row index, target record
    stack.emplace_back(rootIndex, &scene->root);
    while (!stack.empty()) {
        // The entry is copied out of the stack, so pop_back on the next line does not invalidate
        // it.
        const auto [rowIndex, targetPtr] = stack.back();
        stack.pop_back();
        const NodeResources::Row &row = res.nodes.at(rowIndex);
        // The root was already logged above, so only the other nodes log here.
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
                // A link to a mesh id that loadMeshes never saw is dropped with a warning, and the
                // load goes on.
                const int index = meshIndex.value(meshId, -1);
                if (index < 0) {
                    qWarning().nospace() << "Load hierarchy: node " << row.id << " names missing mesh " << meshId
                                         << ", relation dropped";
                    continue;
                }
                target.meshes.append(&meshes[index]);
                // The link is recorded on both sides, from node to mesh and from mesh back to
                // node.
                meshes[index].nodes.append(&target);
            }
        }

        const auto kids = res.children.constFind(row.id);
        if (kids == res.children.constEnd())
            continue;
        target.children.resize(kids->size());
        Node *childSlots = target.children.data();
        // Children are pushed last to first so the first child is popped next: kids {4, 5, 6} are
        // pushed as 6, 5, 4, and 4 is built first, keeping pre-order in row order.
        for (int i = kids->size() - 1; i >= 0; --i) {
            childSlots[i].parent = &target;
            // checkHierarchy already found a row for every child id reachable from the root, so
            // this lookup always hits.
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
    // The values are copied out before finish, so the cached statement is free for the next id.
    q->finish();
    addDdEntry(meshId, vertices, faces, groups, groupIndex);
    return true;
}

void DbManager::addDdEntry(int meshId, int vertices, int faces, QVector<DDItem> &groups,
                           QMultiHash<quint64, int> &groupIndex)
{
    const quint64 key = ddKey(vertices, faces);
    bool matched = false;
    // QMultiHash keeps the entries of one key together, so the walk from constFind ends at the
    // first other key; the mesh id joins every group with this count pair.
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
    // The index is recorded before the append, so it equals the new group's position.
    groupIndex.insert(key, groups.size());
    groups.append(item);
}

