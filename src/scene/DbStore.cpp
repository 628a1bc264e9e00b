/*
 * Writes a scene into the node, mesh, material, node_mesh and dd tables. storeScene checks the
 * root, opens one transaction if it can, then stores the node tree, the meshes, the materials and
 * the duplicate groups, in that order, and stops at the first failure. Nodes, meshes and materials
 * are written by id: an existence check picks a prepared UPDATE or INSERT from the shared
 * m_statements cache. Node relations and dd rows are deleted and rewritten instead. Every store
 * method reports failure by appending text to *error and returning false, and matrices, vectors
 * and geometry are bound as blobs.
 */
#include "scene/DbManager.h"

#include "scene/DbManagerInternals.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QSqlError>
#include <QSqlQuery>

#include <vector>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;
using namespace DbDetail;

namespace {

// Runs an existence check "SELECT id FROM t WHERE id = :id". Returns false when the
// statement fails; *exists tells whether a row came back.
bool rowExists(QSqlQuery *q, uint32_t id, bool *exists)
{
    // A null statement means st.get could not supply one; the caller reports it like a failed
    // exec.
    if (!q)
        return false;
    q->bindValue(QStringLiteral(":id"), QVariant(uint(id)));
    if (!q->exec())
        return false;
    *exists = q->next();
    // finish releases the result, so the same prepared statement can be bound and run again for
    // the next id.
    q->finish();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Store

bool DbManager::storeScene(Scene *scene, QString *error)
{
    // Only a root id of 0 is rejected here; every other id is passed through as given.
    if (!scene || scene->root.id == 0) {
        appendError(error, QStringLiteral("store error: invalid scene."));
        return false;
    }

    // One transaction for the whole scene: without it every row would be its own
    // commit. Rows written before a failure are still committed.
    const bool inTransaction = isOpen() && m_db.transaction();

    // ok short-circuits each later loop, so the first failing write stops everything after it, and
    // the duplicate groups are written only if everything before them succeeded.
    bool ok = storeNode(scene->root, error);
    for (int i = 0; ok && i < scene->meshes.size(); ++i)
        ok = storeMesh(scene->meshes.at(i), error);
    for (int i = 0; ok && i < scene->materials.size(); ++i)
        ok = storeMaterial(scene->materials.at(i), error);
    if (ok)
        ok = storeDd(scene->duplicateGroups, error);

    // A failed commit fails the store even when every write succeeded. The text is added only when
    // ok, because a failed write has already appended its own.
    if (inTransaction && !m_db.commit()) {
        if (ok)
            appendError(error, QStringLiteral("Error in committing scene records: ") + m_db.lastError().text());
        m_db.rollback();
        return false;
    }
    // Without a transaction, each row was committed as it ran, and ok alone decides the result.
    return ok;
}

bool DbManager::storeNode(Node &node, QString *error)
{
    // World matrices and boxes of the whole subtree in one top-down and one
    // bottom-up pass: per node, each would walk the tree again.
    TVK_SCENE::NodeManager::computeSubtreeWorldTransforms(&node);
    TVK_SCENE::NodeManager::boundingBox(&node);

    // An explicit stack walks the subtree in preorder without recursion, so a deep tree does not
    // deepen the call stack. Children are pushed last to first so child 0 is popped next: root R
    // with children A and B, where A has child C, is stored R, A, C, B, each parent before its
    // children.
    std::vector<Node *> stack{&node};
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        // The first failing row stops the walk; the rows already written stay.
        if (!storeNodeRow(*n, error))
            return false;
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.push_back(&n->children[i]);
    }
    return true;
}

bool DbManager::storeNodeRow(Node &node, QString *error)
{
    // Each store method checks the connection itself, because storeScene calls it even when no
    // transaction could be started.
    if (!isOpen()) {
        appendError(error, QStringLiteral("Error in adding node in db, db connection is not open."));
        return false;
    }
    Statements &st = *m_statements;

    // Rows are keyed by node id: a known id is updated and a new one inserted, so storing the same
    // scene twice rewrites its rows rather than duplicating them.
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
    // st.get returns null when it cannot supply the statement; the driver text then comes from the
    // slot's own query object, since there is no q to read.
    if (!q) {
        appendError(error, failText + driverText(exists ? st.nodeUpdate.query : st.nodeInsert.query));
        return false;
    }

    const QMatrix4x4 world = TVK_SCENE::NodeManager::worldTransform(&node);
    const TVK_SCENE::BoundingBox box = *TVK_SCENE::NodeManager::boundingBox(&node);

    // Ids and counts are bound as uint, so values above INT_MAX stay positive: id 3000000000 is
    // stored as 3000000000, where int would give -1294967296.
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
    // The node's relations are rewritten only after its own row succeeded, and a failure there
    // fails the node.
    return storeNodeMeshes(node, error);
}

// Replaces the node's mesh relations by its current mesh list, in list order.
bool DbManager::storeNodeMeshes(const Node &node, QString *error)
{
    Statements &st = *m_statements;
    // All existing relations of the node are deleted first, so a mesh removed from node.meshes
    // loses its row, and a node with no meshes ends with none.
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
            // The schema's UNIQUE(node_id, mesh_id) makes a second entry for the same mesh fail
            // this insert, and with it the whole store.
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

    // The check uses the longest of the six arrays and is done in qint64, so 12 * largest cannot
    // overflow int. For example, a longest array of 1,000,000 vertices gives 12,000,004 bytes,
    // compared with kMaxBlobBytes before anything is bound.
    const qint64 largest = qMax(qMax(qint64(mesh.faces.size()), qint64(mesh.vertices.size())),
                                qMax(qMax(qint64(mesh.normals.size()), qint64(mesh.uvs.size())),
                                     qMax(qint64(mesh.tangents.size()), qint64(mesh.bitangents.size()))));
    if (4 + 12 * largest > kMaxBlobBytes) {
        appendError(error, failText + QStringLiteral("mesh id %1 is too large to store.").arg(mesh.id));
        return false;
    }

    // The *_no columns take the mesh's own count fields and not the sizes of the arrays bound
    // below.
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
    // Materials follow the same upsert by id as nodes and meshes.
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

    // Every material column is bound: booleans as 1 or 0, the real-valued properties as double,
    // and type and the texture fields as int.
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

    // dd is cleared and rebuilt from groups, so it holds only the current groups; an empty groups
    // vector leaves the table empty.
    QSqlQuery *del = st.get(st.ddDelete, "DELETE FROM dd");
    if (!del || !del->exec()) {
        appendError(error, QStringLiteral("Error in removing current dd."));
        return false;
    }
    // Row ids restart at 1 on every call and count rows, not groups. Groups with meshIds {4, 7}
    // and {9} give rows 1→4, 2→7 and 3→9, each carrying its group's vertices and faces. A group
    // with no mesh ids writes no row.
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
            // A null statement and a failed exec share one message, which takes its driver text
            // from the ddInsert slot.
            if (!q || !q->exec()) {
                appendError(error, QStringLiteral("Error in inserting new dd record: ") + driverText(st.ddInsert.query));
                return false;
            }
            ++row;
        }
    }
    return true;
}
