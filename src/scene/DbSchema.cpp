#include "scene/DbManager.h"

#include "scene/DbManagerInternals.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace DbDetail {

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

} // namespace DbDetail

using namespace DbDetail;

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
