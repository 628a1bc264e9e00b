#pragma once
// DbManager: writes a whole TVK_SCENE::Scene into an SQLite database and reads one
// back, plus the ".cbt" project file container (the database file compressed with
// qCompress at level 9).
//
// The file layout is an external interface: every project written by any version
// must keep loading, so table and column names, BLOB byte layouts (big-endian,
// 32-bit floats and ints, matrices column by column) and the container stay fixed.
//
// Every operation returns bool and, on failure, appends one readable message to the
// caller's error text. The loader treats the database as untrusted input: BLOB sizes,
// face indices, the node tree (missing root, cycles, depth) and node-mesh links are
// checked, so a corrupt or hostile file ends in an error, never in a crash, a hang or
// a huge allocation.
//
// Every statement runs on Qt's default "QSQLITE" connection, so one project database
// is open at a time in the process: opening one closes and replaces any other. A
// connection belongs to the thread that opened it: use one DbManager from one thread
// only.

#include "scene/SceneRecords.h"

#include <QByteArray>
#include <QHash>
#include <QMatrix4x4>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <QVector3D>

#include <functional>
#include <memory>

class QFile;
class QIODevice;

namespace TVK_SCENE {
class Scene;
}

class DbManager : public QObject
{
    Q_OBJECT
public:
    explicit DbManager(QObject *parent = nullptr);
    // Closes the connection when it is still open.
    ~DbManager() override;

    // Opens (creating when absent) the database file and sets "PRAGMA synchronous = OFF"
    // and "PRAGMA journal_mode = MEMORY". An open connection is closed first.
    bool openDatabase(const QString &fileName, QString *error);
    // Creates the five tables and three indexes in a new database.
    bool createTables(QString *error);
    // Writes the whole scene (node tree in pre-order, meshes and materials in list
    // order, duplicate groups) in one transaction. Fails without writing when the
    // root id is 0.
    bool storeScene(TVK_SCENE::Scene *scene, QString *error);
    // Fills a new, empty scene from the database. On failure the scene is filled up
    // to the failing step; the tree is only attached once it has been checked.
    bool loadSceneFromDb(TVK_SCENE::Scene *scene, QString *error);
    // Closes the connection when it is open (it stays registered until the next
    // openDatabase replaces it). Always true.
    bool closeDatabase();

    // BLOB codecs. Readers set *ok to false (when given) for a BLOB whose size cannot
    // hold what it declares; they then return an empty/default value.
    static QByteArray matrixToBlob(const QMatrix4x4 &matrix);
    static QMatrix4x4 matrixFromBlob(const QByteArray &blob, bool *ok = nullptr);
    static QByteArray vector3DToBlob(const QVector3D &vector);
    static QVector3D vector3DFromBlob(const QByteArray &blob, bool *ok = nullptr);
    static QByteArray vectorsToBlob(const QVector<QVector3D> &vectors);
    static QVector<QVector3D> vectorsFromBlob(const QByteArray &blob, bool *ok = nullptr);
    static QByteArray facesToBlob(const TVK_SCENE::FaceList &faces);
    static TVK_SCENE::FaceList facesFromBlob(const QByteArray &blob, bool *ok = nullptr);

    // Project file container, as qCompress at level 9 writes it: 4 bytes big-endian
    // uncompressed length, then one zlib stream (level 9 on all cores, see
    // ParallelDeflate; qUncompress reads it).
    static QByteArray compressProjectData(const QByteArray &database);

    // What opening a project may unpack: kFreeUnpackBytes to any file, and beyond
    // them at most kMaxUnpackRatio bytes of database per byte of compressed stream
    // read. Saved projects measure at most 8:1 once their database passes 256 KiB
    // (the model corpus, a flat floor of one normal, 20,000 copies of one mesh) and
    // 46:1 for near-empty 40 KiB databases, which the free allowance covers; the
    // deflate format itself allows 1032:1 (see bench_project_ratio).
    static constexpr quint64 kFreeUnpackBytes = quint64(64) << 20;
    static constexpr quint64 kMaxUnpackRatio = 100;

    enum class Extract { Ok, Invalid, WriteFailed };
    // Streams the container in `source` into `target` without ever holding the whole
    // database in memory. Before anything is written the declared length is checked
    // against what the compressed bytes may expand to (kMaxUnpackRatio), and while
    // unpacking the output may exceed neither the declared length nor that ratio to
    // the stream bytes actually read, so bytes behind the stream buy nothing.
    // Invalid (not a container, truncated, corrupt, size mismatch, out of
    // proportion): `target` is left empty, as qUncompress leaves nothing, and *reason
    // says why. WriteFailed: writing `target` failed. `progress`, when given, learns
    // the bytes written so far and the declared length; it may be called on other
    // threads.
    using ExtractProgress = std::function<void(quint64 written, quint64 declared)>;
    static Extract extractProjectData(QIODevice &source, QFile &target, QString *reason = nullptr,
                                      const ExtractProgress &progress = ExtractProgress());

    // Compresses the database file into the project file without ever leaving a
    // half-written project behind: the bytes go to a temporary file beside it that
    // replaces the old project only after every write succeeded. Shows the save's
    // "Compress scene data ..." (0.58) and "Writing project file ..." (0.8) steps on
    // the process-wide progress bar when there is one. Messages: "Error in
    // opening output file to save!", "Error in reading temporary db file!", "Error in
    // writing project file!".
    static bool writeProjectFile(const QString &databasePath, const QString &projectPath,
                                 QString *error);

private:
    struct Statements;

    // Writes the node and its subtree in pre-order, without recursion.
    bool storeNode(TVK_SCENE::Node &node, QString *error);
    bool storeNodeRow(TVK_SCENE::Node &node, QString *error);
    bool storeNodeMeshes(const TVK_SCENE::Node &node, QString *error);
    bool storeMesh(const TVK_SCENE::Mesh &mesh, QString *error);
    bool storeMaterial(const TVK_SCENE::Material &material, QString *error);
    bool storeDd(const QVector<DDItem> &groups, QString *error);

    struct NodeResources;
    bool loadMaterials(TVK_SCENE::Scene *scene, QString *error);
    bool loadMaterial(uint32_t id, TVK_SCENE::Material &material, QString *error);
    // Meshes in the order of their ids; `meshIndex` maps each id to its index.
    bool loadMeshes(TVK_SCENE::Scene *scene, QHash<uint32_t, int> &meshIndex, QString *error);
    bool loadNodes(NodeResources &resources, QString *error);
    bool loadNodeRows(NodeResources &resources, QString *error);
    bool loadNodeMeshLinks(NodeResources &resources, QString *error);
    static bool checkHierarchy(const NodeResources &resources, int rootIndex, QString *error);
    bool loadHierarchy(TVK_SCENE::Scene *scene, QString *error, const NodeResources &resources,
                       const QHash<uint32_t, int> &meshIndex);
    bool loadDdRecord(uint32_t id, QVector<DDItem> &groups, QMultiHash<quint64, int> &groupIndex,
                      QString *error);
    bool loadDuplicateGroups(TVK_SCENE::Scene *scene, QString *error);
    static void addDdEntry(int meshId, int vertices, int faces, QVector<DDItem> &groups,
                           QMultiHash<quint64, int> &groupIndex);

    bool isOpen() const;

    QSqlDatabase m_db;
    std::unique_ptr<Statements> m_statements;
};
