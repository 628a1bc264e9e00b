// Project store: BLOB byte layouts, schema, full round trips (database and ".cbt"
// container), the loader's checks against corrupt and hostile files, and saves that
// fail without touching the old project.
#include "fixtures/SceneFixtures.h"
#include "fixtures/StoreFixtures.h"
#include "geometry/Parallel.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace StoreFixtures;
using TVK_SCENE::Scene;

namespace {

// The reference encoder: what QDataStream writes in its default byte order with
// single-precision floats.
template <typename Writer> QByteArray streamBytes(Writer write)
{
    // Single precision is set before the writer runs so each float takes 4 bytes. QDataStream's
    // default writes floats as 8-byte doubles, which would never match the 64-byte matrix or
    // 12-byte vector blobs.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    write(stream);
    return bytes;
}

// Each qint32 becomes four big-endian bytes in order, so intBytes({6, 0, 1, 2}) is 16 bytes. It
// builds the expected face blobs and hand-made count headers for the corrupt-blob rows.
QByteArray intBytes(const QVector<qint32> &values)
{
    return streamBytes([&](QDataStream &s) {
        for (qint32 v : values)
            s << v;
    });
}

// Uses a fresh DbManager per call. The && skips the load when the open fails. An empty string
// means success, so a failure that set no text gets a placeholder and still fails a comparison
// against QString().
QString loadError(const QString &dbPath, Scene &scene)
{
    DbManager db;
    QString error;
    if (db.openDatabase(dbPath, &error) && db.loadSceneFromDb(&scene, &error))
        return QString();
    return error.isEmpty() ? QStringLiteral("(failed without text)") : error;
}

} // namespace

// Every slot writes its own file names inside m_dir, so tests do not read each other's files. The
// data-driven slots derive the name from the row count or tag.
class TestDbManager : public QObject
{
    Q_OBJECT

private:
    // QTemporaryDir removes itself and its contents when the test object is destroyed.
    // initTestCase checks that it was created before any slot uses path().
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A fresh copy of the fixture scene's database.
    QString fixtureDb(const QString &name)
    {
        // Builds the store fixture scene and writes it to a new file. The path is returned even
        // when the store failed; the error is only logged, so the step that next uses the file is
        // the one that reports it.
        Scene scene;
        buildStoreScene(scene);
        const QString p = path(name);
        const QString error = storeToDatabase(scene, p);
        if (!error.isEmpty())
            qWarning() << error;
        return p;
    }

private slots:
    // Runs before every other slot. Without a valid directory every path() below would point
    // nowhere.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void blobLayout()
    {
        QMatrix4x4 identity;
        // An identity matrix is stored as an empty blob rather than 64 bytes.
        QVERIFY(DbManager::matrixToBlob(identity).isEmpty());

        // Translation plus rotation makes most of the 16 elements differ from identity, so a
        // column/row mix-up in the encoder would show in the comparison.
        QMatrix4x4 m;
        m.translate(7.f, -8.f, 9.5f);
        m.rotate(30.f, 0, 1, 0);
        const QByteArray blob = DbManager::matrixToBlob(m);
        // 16 floats × 4 bytes = 64.
        QCOMPARE(blob.size(), 64);
        QCOMPARE(blob, streamBytes([&](QDataStream &s) {
                     for (int i = 0; i < 16; ++i)
                         s << m.constData()[i]; // column by column
                 }));
        // Translation at floats 12..14, big-endian: 7.0f is 0x40E00000.
        QCOMPARE(blob.mid(48, 4), QByteArray::fromHex("40e00000"));
        // The decoder must give back the exact matrix, not an approximation.
        QCOMPARE(DbManager::matrixFromBlob(blob), m);
        // 1.0000001f is a distinct float from 1.0f, so the matrix is not identity and is written
        // in full. Only an exact identity gets the empty encoding.
        QMatrix4x4 almost;
        almost(3, 3) = 1.0000001f;
        QCOMPARE(DbManager::matrixToBlob(almost).size(), 64);

        const QVector3D v(1.f, -2.5f, 3.25f);
        QCOMPARE(DbManager::vector3DToBlob(v), streamBytes([&](QDataStream &s) { s << v.x() << v.y() << v.z(); }));
        // Unlike matrices, a zero vector has no empty shortcut: vector blobs are always the 12
        // bytes of x, y, z.
        QCOMPARE(DbManager::vector3DToBlob(QVector3D()).size(), 12);

        const QVector<QVector3D> list{{1, 2, 3}, {4, 5, 6}};
        // Layout is a qint32 element count followed by x, y, z per element; two vectors give 4 +
        // 24 = 28 bytes.
        QCOMPARE(DbManager::vectorsToBlob(list), streamBytes([&](QDataStream &s) {
                     s << qint32(2);
                     for (const QVector3D &p : list)
                         s << p.x() << p.y() << p.z();
                 }));
        // An empty list gives no bytes at all, not a zero count header.
        QVERIFY(DbManager::vectorsToBlob({}).isEmpty());

        const QVector<QVector<int>> faces{{0, 1, 2}, {2, 1, 70000}};
        // The header counts indices, not faces: two triangles give 6. Index 70000 checks that
        // indices are written as full 32-bit values.
        QCOMPARE(DbManager::facesToBlob(faces), intBytes({6, 0, 1, 2, 2, 1, 70000}));
        QVERIFY(DbManager::facesToBlob({}).isEmpty());
        // Only triangles are stored: a longer face gives its first three indices.
        QCOMPARE(DbManager::facesToBlob(QVector<QVector<int>>{{4, 5, 6, 7, 8}, {1, 2, 3}}), intBytes({6, 4, 5, 6, 1, 2, 3}));
    }

    // Large lists are converted on several threads: the bytes are still exactly
    // QDataStream's, whatever the thread count, and read back to the same lists
    // (faces short of three indices included, and a face index out of range refused
    // by the loader wherever it lies).
    void largeBlobsOnThreads_data()
    {
        // Five elements is a small list; 70001 and 400003 are large and not multiples of 8, so
        // splitting them among eight threads leaves uneven parts. Each count runs with one thread
        // and with eight.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        for (int count : {5, 70001, 400003})
            for (int threads : {1, 8})
                QTest::newRow(qPrintable(QStringLiteral("%1 elements, %2 threads").arg(count).arg(threads)))
                    << count << threads;
    }
    void largeBlobsOnThreads()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        // threadLimit() returns a reference, so assigning it changes the limit for all later
        // conversions. The old value is kept to restore.
        const int saved = geom::Parallel::threadLimit();
        geom::Parallel::threadLimit() = threads;
        QVector<QVector3D> vectors(count);
        QVector<QVector<int>> faces(count);
        // A linear congruential generator seeded from count gives each row its own reproducible
        // data without a random library.
        uint32_t state = 12345u + uint32_t(count);
        for (int i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // Values mix negative, fractional and large magnitudes so the float bytes vary widely.
            // y = -i/3 also makes every vertex distinct.
            vectors[i] = QVector3D(float(int(state)) * 1e-7f, -float(i) / 3.f, float(state >> 7) * 1e-3f);
            // Every index here is in [0, count), so the loader accepts these faces.
            faces[i] = {i, int(state % uint32_t(count)), count - 1 - i};
        }
        faces[count / 2] = {count / 3}; // written as three times that index
        const QByteArray vectorBlob = DbManager::vectorsToBlob(vectors);
        const QByteArray faceBlob = DbManager::facesToBlob(faces);
        // Restored before the comparisons because a failing QCOMPARE returns from the slot. That
        // would leave the thread limit changed for later tests.
        geom::Parallel::threadLimit() = saved;

        // For count 5 the expected vector blob is 4 + 5 × 12 = 64 bytes.
        QCOMPARE(vectorBlob, streamBytes([&](QDataStream &s) {
                     s << qint32(count);
                     for (const QVector3D &v : vectors)
                         s << v.x() << v.y() << v.z();
                 }));
        // Short faces are padded by repeating their last index: {5} writes 5, 5, 5 and {5, 6}
        // writes 5, 6, 6. For count 5 the header is 15.
        QCOMPARE(faceBlob, streamBytes([&](QDataStream &s) {
                     s << qint32(3 * count);
                     for (const QVector<int> &f : faces)
                         s << qint32(f.value(0)) << qint32(f.value(1, f.value(0))) << qint32(f.value(2, f.value(1, f.value(0))));
                 }));

        geom::Parallel::threadLimit() = threads;
        bool ok = false;
        // ok must come back true for both decoders; the results are compared only after the limit
        // is restored.
        const QVector<QVector3D> vectorsBack = DbManager::vectorsFromBlob(vectorBlob, &ok);
        QVERIFY(ok);
        const QVector<QVector<int>> facesBack = DbManager::facesFromBlob(faceBlob, &ok);
        QVERIFY(ok);
        geom::Parallel::threadLimit() = saved;
        QCOMPARE(vectorsBack, vectors);
        // The padded one-index face decodes as three equal indices, so the expected list is
        // updated before comparing.
        faces[count / 2] = {count / 3, count / 3, count / 3};
        QCOMPARE(facesBack, faces);

        // Through the store and the loader, with one index out of range near the end.
        Scene scene;
        // A minimal scene: a root with id 1, which the loader looks up, and one mesh whose counts
        // match its lists.
        scene.root.id = 1;
        scene.root.name = QStringLiteral("Root");
        TVK_SCENE::Mesh mesh;
        mesh.id = 1;
        mesh.scene = &scene;
        mesh.vertices = vectors;
        mesh.vertexCount = uint32_t(count);
        mesh.faces = faces;
        mesh.faceCount = uint32_t(count);
        scene.meshes.append(mesh);
        // The file name carries only the count, so the one-thread and eight-thread rows for the
        // same count write the same path in turn.
        const QString dbPath = m_dir.filePath(QStringLiteral("large%1.db").arg(count));
        QCOMPARE(storeToDatabase(scene, dbPath), QString());
        // The load decodes the blobs under the row's thread limit, so threading in the loader path
        // is checked too.
        geom::Parallel::threadLimit() = threads;
        Scene loaded;
        const QString loadedError = loadError(dbPath, loaded);
        geom::Parallel::threadLimit() = saved;
        QCOMPARE(loadedError, QString());
        QCOMPARE(loaded.meshes.size(), 1);
        QCOMPARE(loaded.meshes[0].faces, faces);
        QCOMPARE(loaded.meshes[0].vertices, vectors);

        // Index count is one past the last vertex; for count 5 the face at 3 becomes {0, 5, 1}
        // while only 0..4 exist. It sits near the end of the list.
        scene.meshes[0].faces[count - 2] = {0, count, 1};
        QCOMPARE(storeToDatabase(scene, dbPath), QString());
        geom::Parallel::threadLimit() = threads;
        Scene refused;
        const QString refusedError = loadError(dbPath, refused);
        geom::Parallel::threadLimit() = saved;
        // contains() is used because the full message also names the mesh.
        QVERIFY2(refusedError.contains(QStringLiteral("face index out of range")), qPrintable(refusedError));
    }

    void blobReaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");

        // An empty face blob is valid and means no faces.
        QTest::newRow("faces empty") << "faces" << QByteArray() << true << 0;
        // Seven indices make two whole triangles; the seventh is dropped without failing.
        QTest::newRow("faces 7 -> 2 faces, rest ignored") << "faces" << intBytes({7, 0, 1, 2, 3, 4, 5, 6}) << true << 2;
        // The header promises 6 indices but only 4 follow.
        QTest::newRow("faces truncated") << "faces" << intBytes({6, 0, 1, 2, 3}) << false << 0;
        // A count far beyond the bytes present must be refused, not allocated.
        QTest::newRow("faces huge count") << "faces" << intBytes({0x7fffffff, 0, 1, 2}) << false << 0;
        QTest::newRow("faces negative count") << "faces" << intBytes({-3, 0, 1, 2}) << false << 0;
        // Two bytes cannot hold the 4-byte count header.
        QTest::newRow("faces short header") << "faces" << QByteArray("\x00\x00", 2) << false << 0;
        QTest::newRow("vectors two") << "vectors" << DbManager::vectorsToBlob({{1, 2, 3}, {4, 5, 6}}) << true << 2;
        // Five vectors need 60 bytes after the header; only 12 follow.
        QTest::newRow("vectors truncated") << "vectors" << intBytes({5, 0, 0, 0}) << false << 0;
        QTest::newRow("vectors huge count") << "vectors" << intBytes({0x7fffffff}) << false << 0;
        QTest::newRow("vectors negative count") << "vectors" << intBytes({-1}) << false << 0;
        // A matrix blob must be 64 bytes (or empty) and a vector blob 12. Ten and eleven bytes are
        // each short.
        QTest::newRow("matrix short") << "matrix" << QByteArray(10, 'x') << false << 0;
        QTest::newRow("vector short") << "vector" << QByteArray(11, 'x') << false << 0;
    }

    void blobReaders()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, blob);
        QFETCH(bool, ok);
        QFETCH(int, count);
        // good starts as the opposite of the expected flag, so the check passes only if the reader
        // really writes its ok output.
        bool good = !ok;
        int got = 0;
        // For matrix and vector rows got stays 0. Those rows instead check that a failed read
        // returns identity or the zero vector.
        if (kind == QLatin1String("faces"))
            got = DbManager::facesFromBlob(blob, &good).size();
        else if (kind == QLatin1String("vectors"))
            got = DbManager::vectorsFromBlob(blob, &good).size();
        else if (kind == QLatin1String("matrix"))
            QCOMPARE(DbManager::matrixFromBlob(blob, &good), QMatrix4x4());
        else
            QCOMPARE(DbManager::vector3DFromBlob(blob, &good), QVector3D());
        QCOMPARE(good, ok);
        QCOMPARE(got, count);
    }

    void schema()
    {
        const QString p = path("schema.db");
        DbManager db;
        QString error;
        QVERIFY(db.openDatabase(p, &error));
        QVERIFY2(db.createTables(&error), qPrintable(error));
        // The second call fails because the tables exist. The message names the node table, which
        // is therefore created first.
        QVERIFY(!db.createTables(&error));
        QVERIFY2(error.startsWith(QLatin1String("Error in creating node table: ")), qPrintable(error));
        db.closeDatabase();

        // The exact SQL text stored by SQLite is compared, so any change to a table's columns,
        // their order or types, or the indexes fails here.
        const QStringList expected{
            "CREATE TABLE node (id INTEGER PRIMARY KEY, parentId INTEGER, name TEXT, level INTEGER, transformation "
            "BLOB, world_transformation BLOB, bb_cen BLOB, bb_min BLOB, bb_max BLOB, bb_length REAL)",
            "CREATE TABLE mesh (id INTEGER PRIMARY KEY, name TEXT, material_id INTEGER, face_no INTEGER, vertex_no "
            "INTEGER, normal_no INTEGER, tangent_no INTEGER, bitangent_no INTEGER, uv_no INTEGER, faces BLOB, "
            "vertices BLOB, normals BLOB, tangents BLOB, bitangents BLOB, uvs BLOB)",
            "CREATE TABLE node_mesh (node_id INTEGER, mesh_id INTEGER, UNIQUE(node_id, mesh_id))",
            "CREATE TABLE material (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, diffuseColor BLOB, specularColor "
            "BLOB, ambientColor BLOB, emissiveColor BLOB, transparentColor BLOB, reflectiveColor BLOB, wireframe "
            "INTEGER, twosided INTEGER, shadingModel TEXT, blendFunc TEXT, opacity REAL, shininess REAL, "
            "shininessStrength REAL, reflective REAL, refracti REAL, diffuseTexture INTEGER, ambientTexture INTEGER, "
            "specularTexture INTEGER, emissiveTexture INTEGER, normalsTexture INTEGER, opacityTexture INTEGER, "
            "reflectionTexture INTEGER, heightTexture INTEGER, displacementTexture INTEGER, shininessTexture INTEGER)",
            "CREATE TABLE dd (id INTEGER PRIMARY KEY, vertices INTEGER, faces INTEGER, mesh_id INTEGER)",
            "CREATE INDEX idx_node_parent ON node (parentId)",
            "CREATE INDEX idx_node_mesh_node ON node_mesh (node_id)",
            "CREATE INDEX idx_node_mesh_mesh ON node_mesh (mesh_id)"};
        QStringList actual;
        {
            // A separately named connection reads the file, leaving the default connection (which
            // DbManager uses) untouched.
            QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "schema_check");
            check.setDatabaseName(p);
            QVERIFY(check.open());
            // Internal autoindexes, such as the one behind node_mesh's UNIQUE constraint, have
            // NULL sql and are excluded. rowid order is creation order.
            QSqlQuery q("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", check);
            while (q.next())
                actual << q.value(0).toString();
        }
        // The inner block has already destroyed the query and the handle, so Qt can remove the
        // connection without a still-in-use warning.
        QSqlDatabase::removeDatabase("schema_check");
        QCOMPARE(actual, expected);
    }

    void roundTrip()
    {
        Scene source;
        buildStoreScene(source);
        const QString dbPath = path("round.db");
        // Saving is two steps: first the database file, then the project container built from it.
        QCOMPARE(storeToDatabase(source, dbPath), QString());
        // The store computed and cached the world matrices and boxes it wrote.
        QVERIFY(source.root.children[0].children[0].worldValid);
        QVERIFY(source.root.boxValid);

        const QByteArray database = readAll(dbPath);
        const QString projectPath = path("round.cbt");
        QString error;
        QVERIFY2(DbManager::writeProjectFile(dbPath, projectPath, &error), qPrintable(error));
        const QByteArray project = readAll(projectPath);
        // The container is exactly the database compressed by qCompress at level 9, with nothing
        // added.
        QCOMPARE(project, qCompress(database, 9));
        // qCompress prefixes the uncompressed length as a big-endian 32-bit number.
        QCOMPARE(qFromBigEndian<quint32>(project.constData()), quint32(database.size()));

        QFile in(projectPath);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(path("round_unpacked.db"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Extraction streams from one open device to another and must reproduce the database byte
        // for byte.
        QCOMPARE(DbManager::extractProjectData(in, out), DbManager::Extract::Ok);
        out.close();
        QCOMPARE(readAll(out.fileName()), database);

        Scene loaded;
        QCOMPARE(loadError(out.fileName(), loaded), QString());
        // compareStoredScene returns an empty string when every stored field matches, otherwise a
        // description of the first differences.
        const QString diff = compareStoredScene(source, loaded);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // Not stored: caches and flags come back at their defaults.
        QCOMPARE(loaded.meshes[0].volume, -1.f);
        QCOMPARE(loaded.root.vertexCount, -1);
    }

    // A project written before the faces were kept flat (the fixture file, saved by
    // that build from the store scene) opens to the same scene, and the database
    // written now for that scene is the one inside it, byte for byte, so a build of
    // either kind opens what the other saved.
    void projectFromFlatFacesAgoOpensTheSame()
    {
        // ORV_FIXTURE_FILES is a compile-time path to the checked-in fixtures.
        const QString fixture = QStringLiteral(ORV_FIXTURE_FILES "/store_scene.cbt");
        QFile in(fixture);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(path("old_unpacked.db"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(DbManager::extractProjectData(in, out), DbManager::Extract::Ok);
        out.close();
        Scene source;
        buildStoreScene(source);
        const QString dbPath = path("new.db");
        QCOMPARE(storeToDatabase(source, dbPath), QString()); // also fills the world caches compared below
        // Byte equality also requires the store to be deterministic: the same scene must produce
        // the same file bytes every time.
        QCOMPARE(readAll(dbPath), readAll(out.fileName()));

        Scene loaded;
        QCOMPARE(loadError(out.fileName(), loaded), QString());
        const QString diff = compareStoredScene(source, loaded);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void storeRejectsInvalidScene()
    {
        // A default-constructed Scene has no root id set and is refused as a whole before any row
        // is written.
        Scene scene;
        const QString p = path("invalid.db");
        QCOMPARE(storeToDatabase(scene, p), QStringLiteral("store error: invalid scene."));
        QCOMPARE(countRows(p, "node"), 0);
        QCOMPARE(countRows(p, "mesh"), 0);
        Scene loaded;
        // The refused store still leaves a file that opens, but loading it fails at the lookup of
        // root id 1.
        QCOMPARE(loadError(p, loaded), QStringLiteral("Node id 1 not found in the resources"));

        // A manager that was never opened fails at its first node insert with the connection
        // message.
        DbManager closed;
        QString error;
        Scene fixture;
        buildStoreScene(fixture);
        QVERIFY(!closed.storeScene(&fixture, &error));
        QCOMPARE(error, QStringLiteral("Error in adding node in db, db connection is not open."));
    }

    void loadLenientCases()
    {
        const QString p = fixtureDb("lenient.db");
        // Material 2 gets an unknown type, a wireframe flag of 2, an empty colour blob and texture
        // indices below and above any path list. The load below must accept all of these.
        QCOMPARE(execOnDatabase(p, "UPDATE material SET type = 7, wireframe = 2, diffuseColor = ?, "
                                   "ambientTexture = -7, specularTexture = 99 WHERE id = 2",
                                {QByteArray()}),
                 QString());
        // An extra duplicate-group row naming mesh 2 is accepted, not refused.
        QCOMPARE(execOnDatabase(p, "INSERT INTO dd (id, vertices, faces, mesh_id) VALUES (9, 3, 1, 2)"), QString());
        // A link to mesh 999, which does not exist, is dropped silently.
        QCOMPARE(execOnDatabase(p, "INSERT INTO node_mesh (node_id, mesh_id) VALUES (6, 999)"), QString());
        // Node 50's parent 40 does not exist, so the node cannot be reached from the root and is
        // left out.
        QCOMPARE(execOnDatabase(p, "INSERT INTO node (id, parentId, name, level) VALUES (50, 40, 'orphan', 1)"),
                 QString());
        // Seven indices give two triangles, as in the blobReaders row.
        QCOMPARE(execOnDatabase(p, "UPDATE mesh SET faces = ? WHERE id = 2", {intBytes({7, 0, 1, 2, 0, 2, 3, 1})}),
                 QString());

        Scene scene;
        QCOMPARE(loadError(p, scene), QString());
        const TVK_SCENE::Material &m = scene.materials[1];
        // Unknown type 7 comes back as 2, and wireframe 2 as false, not as "nonzero is true".
        QCOMPARE(m.type, 2);
        QCOMPARE(m.wireframe, false);
        QCOMPARE(m.twosided, true);
        // An empty colour blob reads as black, while a 5-byte one fails the load (see
        // hostileDatabase).
        QCOMPARE(m.diffuseColor, QVector3D(0, 0, 0));
        QCOMPARE(m.ambientTexture, -1); // cannot be an index
        QCOMPARE(m.specularTexture, 99); // kept; the path list is not part of the file
        QCOMPARE(scene.duplicateGroups.size(), 2);
        QCOMPARE(scene.duplicateGroups[0].meshIds, QVector<int>({1, 3, 2}));
        QVERIFY(scene.root.children[2].meshes.isEmpty()); // link to a missing mesh dropped
        QCOMPARE(scene.meshes[1].faces.size(), 2);
        QCOMPARE(scene.root.children.size(), 3); // the unreachable node is dropped
    }

    void hostileDatabase_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("error");

        // An index past the vertex count and a negative index give the same message.
        QTest::newRow("face index out of range")
            << "UPDATE mesh SET faces = ? WHERE id = 3" << QVariantList{intBytes({3, 0, 1, 3})}
            << "Error in loading mesh record: face index out of range. id: 3";
        QTest::newRow("negative face index")
            << "UPDATE mesh SET faces = ? WHERE id = 3" << QVariantList{intBytes({3, 0, -1, 2})}
            << "Error in loading mesh record: face index out of range. id: 3";
        // Three vectors need 36 bytes after the header; 16 follow.
        QTest::newRow("truncated vertices")
            << "UPDATE mesh SET vertices = ? WHERE id = 1" << QVariantList{intBytes({3, 0, 0, 0, 0})}
            << "Error in loading mesh record: corrupt geometry data. id: 1";
        // The normals blob is checked like vertices, with the same corrupt-geometry message.
        QTest::newRow("huge vertex count")
            << "UPDATE mesh SET normals = ? WHERE id = 2" << QVariantList{intBytes({0x7fffffff})}
            << "Error in loading mesh record: corrupt geometry data. id: 2";
        // A count just below the maximum int is refused as corrupt rather than allocated.
        QTest::newRow("huge face count")
            << "UPDATE mesh SET faces = ? WHERE id = 2" << QVariantList{intBytes({0x7ffffffe, 0, 1, 2})}
            << "Error in loading mesh record: corrupt geometry data. id: 2";
        // Twenty bytes is neither empty nor 64, so the matrix cannot be decoded.
        QTest::newRow("bad matrix")
            << "UPDATE node SET transformation = ? WHERE id = 4" << QVariantList{QByteArray(20, 'x')}
            << "Error in loading node record: corrupt data. id: 4";
        QTest::newRow("bad colour")
            << "UPDATE material SET specularColor = ? WHERE id = 1" << QVariantList{QByteArray(5, 'x')}
            << "Error in loading material record: corrupt colour data. id: 1";
        // Pointing the root's parent at a lower node makes a loop; the loader reports it instead
        // of following it forever.
        QTest::newRow("parent cycle") << "UPDATE node SET parentId = 3 WHERE id = 1" << QVariantList{}
                                      << "Error in loading hierarchy: node id 1 is its own ancestor.";
        QTest::newRow("self parent root") << "UPDATE node SET parentId = 1 WHERE id = 1" << QVariantList{}
                                          << "Error in loading hierarchy: node id 1 is its own ancestor.";
        // The root must be the node with id 1. Deleting it or renumbering it fails at the same
        // lookup.
        QTest::newRow("missing root") << "DELETE FROM node WHERE id = 1" << QVariantList{}
                                      << "Node id 1 not found in the resources";
        QTest::newRow("root with other id") << "UPDATE node SET id = 100 WHERE id = 1" << QVariantList{}
                                            << "Node id 1 not found in the resources";
        QTest::newRow("missing table") << "DROP TABLE mesh" << QVariantList{} << "Error in loading total mesh count.";
        // With bb_min renamed, the node select no longer finds its columns.
        QTest::newRow("foreign columns") << "ALTER TABLE node RENAME COLUMN bb_min TO other" << QVariantList{}
                                         << "Error in loading node record.";
        // Layouts that would make the reads themselves endless or huge are refused
        // before anything is read (statements separated by " ;; ").
        QTest::newRow("endless view in place of a table")
            << "DROP TABLE dd ;; CREATE VIEW dd AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
               "SELECT x AS id, 3 AS vertices, 1 AS faces, 1 AS mesh_id FROM c"
            << QVariantList{} << "Error in loading scene: unexpected layout of table dd.";
        // A generated column that computes a huge blob would be read with every row. The layout
        // check refuses it first.
        QTest::newRow("computed column")
            << "ALTER TABLE mesh ADD COLUMN extra BLOB AS (zeroblob(900000000))" << QVariantList{}
            << "Error in loading scene: unexpected layout of table mesh.";
        // CREATE TABLE AS copies the rows but not the PRIMARY KEY, so material ids could repeat;
        // this layout is refused.
        QTest::newRow("material ids without key")
            << "CREATE TABLE m2 AS SELECT * FROM material ;; DROP TABLE material ;; ALTER TABLE m2 RENAME TO material"
            << QVariantList{} << "Error in loading scene: unexpected layout of table material.";
    }

    void hostileDatabase()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(QString, error);
        // Each row works on its own fresh fixture copy named from the row tag, with spaces turned
        // into underscores.
        const QString p = fixtureDb(QStringLiteral("hostile_%1.db").arg(QTest::currentDataTag()).replace(' ', '_'));
        // Multi-statement rows are split and run one by one. The same values are passed to each,
        // and every row that splits has none.
        for (const QString &statement : sql.split(QStringLiteral(" ;; ")))
            QCOMPARE(execOnDatabase(p, statement, values), QString());
        Scene scene;
        // The full error text is compared, so the message from the first failing check must be
        // exactly this one.
        QCOMPARE(loadError(p, scene), error);
    }

    // Any depth the save writes loads again: a chain of 100,000 nodes goes through
    // store, load and destruction without recursion; world matrices and boxes
    // come out as the top-down products.
    void deepChainRoundTrip()
    {
        const int depth = 100000;
        Scene scene;
        SceneFixtures::buildChain(scene, depth);

        const QString p = path("chain.db");
        QCOMPARE(storeToDatabase(scene, p), QString());
        // One row per node, the root included: ids run 1..depth.
        QCOMPARE(countRows(p, "node"), depth);

        Scene loaded;
        QCOMPARE(loadError(p, loaded), QString());
        const TVK_SCENE::Node *m = &loaded.root;
        int levels = 1;
        while (!m->children.isEmpty()) {
            QCOMPARE(m->children.size(), 1);
            m = &m->children.at(0);
            ++levels;
        }
        QCOMPARE(levels, depth);
        // The deepest node has the last id and carries the chain's only mesh.
        QCOMPARE(m->id, uint32_t(depth));
        QCOMPARE(m->meshes.size(), 1);
        // The loader composes world matrices top-down without recursion; for this chain the
        // deepest node ends at x = depth - 1.
        QCOMPARE(m->worldTransformation.column(3).toVector3D(), QVector3D(depth - 1, 0, 0));
        // The root's box encloses that single mesh in world space, so it spans x from depth - 1 to
        // depth.
        QCOMPARE(loaded.root.box.min, QVector3D(depth - 1, 0, 0));
        QCOMPARE(loaded.root.box.max, QVector3D(depth, 1, 0));
    }

    // A flat tree as wide as the deep chain is long stores and loads the same way,
    // siblings in their order, each with its own world matrix.
    void wideTreeRoundTrip()
    {
        const int width = 100000;
        Scene scene;
        scene.root.id = 1;
        scene.root.scene = &scene;
        // The wide tree is built by hand. Each child has id k + 2, parent 1 and its own
        // translation of k along x.
        scene.root.children.resize(width);
        for (int k = 0; k < width; ++k) {
            TVK_SCENE::Node &c = scene.root.children[k];
            c.id = uint32_t(k + 2);
            c.parentId = 1;
            c.parent = &scene.root;
            c.level = 1;
            c.scene = &scene;
            c.transformation.translate(float(k), 0.f, 0.f);
        }
        // One triangle mesh is linked to the first child (at x 0) and the last (at x width - 1).
        // Its world boxes together span x 0..width and y 0..1, as checked below.
        SceneFixtures::addTriangleMesh(scene, {&scene.root.children[0], &scene.root.children[width - 1]});

        const QString p = path("wide.db");
        QCOMPARE(storeToDatabase(scene, p), QString());
        // width children plus the root.
        QCOMPARE(countRows(p, "node"), width + 1);

        Scene loaded;
        QCOMPARE(loadError(p, loaded), QString());
        QCOMPARE(loaded.root.children.size(), width);
        // Children come back in id order. Ids rise with k here, so the loaded order matches the
        // built one.
        for (int k = 0; k < width; ++k) {
            const TVK_SCENE::Node &c = loaded.root.children.at(k);
            QCOMPARE(c.id, uint32_t(k + 2));
            QCOMPARE(c.worldTransformation.column(3).x(), float(k));
        }
        QCOMPARE(loaded.root.box.min, QVector3D(0, 0, 0));
        QCOMPARE(loaded.root.box.max, QVector3D(width, 1, 0));
        // Both node links are restored to the mesh's node list.
        QCOMPARE(loaded.meshes.at(0).nodes.size(), 2);
    }

    void containerExtract_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("content");

        // 15 characters × 5000 = 75,000 bytes of highly compressible data.
        const QByteArray data = QByteArray("SQLite format 3").repeated(5000);
        const QByteArray good = qCompress(data, 9);
        QByteArray huge = good;
        // The length header of 75,000 is 00 01 24 F8; overwriting the top two bytes makes it FF FF
        // 24 F8, about 4.29 billion. This must be refused rather than allocated.
        huge[0] = char(0xff);
        huge[1] = char(0xff);
        QByteArray smaller = good;
        // The header declares 74,999 while the stream inflates to 75,000, so one byte goes past
        // the declared size.
        qToBigEndian<quint32>(quint32(data.size() - 1), smaller.data());
        QByteArray flipped = good;
        // Flipping bits in the middle of the compressed stream corrupts it without changing the
        // header.
        flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x5a);

        const int ok = int(DbManager::Extract::Ok);
        const int invalid = int(DbManager::Extract::Invalid);
        QTest::newRow("valid") << good << ok << data;
        // A compressed empty database is valid and extracts to an empty file.
        QTest::newRow("empty database") << qCompress(QByteArray(), 9) << ok << QByteArray();
        QTest::newRow("empty file") << QByteArray() << invalid << QByteArray();
        QTest::newRow("not compressed") << QByteArray("plain text, not a project") << invalid << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() / 2) << invalid << QByteArray();
        // Only the length header, with no stream after it.
        QTest::newRow("header only") << good.left(4) << invalid << QByteArray();
        QTest::newRow("huge declared size") << huge << invalid << QByteArray();
        QTest::newRow("data beyond declared size") << smaller << invalid << QByteArray();
        QTest::newRow("corrupt stream") << flipped << invalid << QByteArray();
    }

    void containerExtract()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, result);
        QFETCH(QByteArray, content);
        // A QBuffer source shows that extraction reads any QIODevice, not only files.
        QBuffer source(&file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile target(path("extract.db"));
        // The file first holds stale bytes and is then truncated, so the final content is only
        // what extraction wrote.
        QVERIFY(writeAll(target.fileName(), "stale bytes"));
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString reason;
        QCOMPARE(int(DbManager::extractProjectData(source, target, &reason)), result);
        target.close();
        // Failed rows expect an empty target, so a stream that fails partway must leave no partial
        // output.
        QCOMPARE(readAll(target.fileName()), content);
        // A reason is filled in exactly when extraction fails.
        QCOMPARE(reason.isEmpty(), result == int(DbManager::Extract::Ok));
    }

    void failedSaveKeepsOldProject()
    {
        const QString project = path("keep.cbt");
        const QByteArray old = qCompress(QByteArray("old project"), 9);
        QVERIFY(writeAll(project, old));
        QString error;
        // The source database does not exist, so the save fails before the project file is opened,
        // and the old bytes stay as they were.
        QVERIFY(!DbManager::writeProjectFile(path("no_such.db"), project, &error));
        QCOMPARE(error, QStringLiteral("Error in reading temporary db file!"));
        QCOMPARE(readAll(project), old);

        error.clear();
        // fixtureDb also creates keep.db here, which the successful save at the end reads. The
        // output directory does not exist, so opening the target fails.
        QVERIFY(!DbManager::writeProjectFile(fixtureDb("keep.db"), path("missing_dir/keep.cbt"), &error));
        QCOMPARE(error, QStringLiteral("Error in opening output file to save!"));

        // A successful save replaces the file completely.
        error.clear();
        QVERIFY(DbManager::writeProjectFile(path("keep.db"), project, &error));
        // The new file is exactly the compressed database, with none of the old content left
        // behind.
        QCOMPARE(readAll(project), qCompress(readAll(path("keep.db")), 9));
    }

    void oneDatabaseOnTheDefaultConnection()
    {
        Scene scene;
        buildStoreScene(scene);
        DbManager first;
        DbManager second;
        QString error;
        // Both managers share Qt's default connection.
        QVERIFY(first.openDatabase(path("first.db"), &error) && first.createTables(&error));
        // Statements run on Qt's default connection, so plain queries see this database.
        QCOMPARE(QSqlDatabase::database().databaseName(), path("first.db"));
        QVERIFY(QSqlQuery("SELECT COUNT(*) FROM node").exec());

        // Opening another database replaces the connection of the first.
        QVERIFY(second.openDatabase(path("second.db"), &error) && second.createTables(&error));
        // Once second has opened, first finds the connection no longer open and fails with the
        // same message as a manager never opened.
        QVERIFY(!first.storeScene(&scene, &error));
        QCOMPARE(error, QStringLiteral("Error in adding node in db, db connection is not open."));
        error.clear();
        QVERIFY2(second.storeScene(&scene, &error), qPrintable(error));
        QVERIFY(second.closeDatabase());
        // The false argument avoids opening the default connection just to check it, so it shows
        // that closeDatabase really closed it.
        QVERIFY(!QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen());
        // The store fixture scene has six nodes.
        QCOMPARE(countRows(path("second.db"), "node"), 6);

        // A store on another thread while nothing is open here, then a load back here.
        QString threadError = QStringLiteral("not run");
        // The worker stores a whole scene on its own thread while no connection is open on this
        // one.
        std::thread worker([&] {
            Scene c;
            buildLargeScene(c, 50, 4, 100);
            threadError = storeToDatabase(c, path("third.db"));
        });
        // Joining before reading threadError means the main thread sees the worker's final write.
        worker.join();
        QCOMPARE(threadError, QString());
        QCOMPARE(countRows(path("third.db"), "mesh"), 51);
        Scene back;
        // The later load on the main thread opens its own database again and reads the file the
        // second manager wrote.
        QCOMPARE(loadError(path("second.db"), back), QString());
        QCOMPARE(compareStoredScene(scene, back), QString());
    }

    void siblingOrderFollowsIds()
    {
        // The file keeps no sibling order: children come back by id. A node's mesh
        // list keeps its stored order.
        Scene scene;
        scene.meshes.resize(2);
        for (int i = 0; i < 2; ++i) {
            scene.meshes[i].id = uint32_t(i + 1);
            scene.meshes[i].scene = &scene;
        }
        scene.root.id = 1;
        scene.root.scene = &scene;
        scene.root.children.resize(2);
        // Children are built with ids 9 then 3, the reverse of id order.
        const uint32_t childIds[] = {9, 3};
        for (int i = 0; i < 2; ++i) {
            TVK_SCENE::Node &child = scene.root.children[i];
            child.id = childIds[i];
            child.parentId = 1;
            child.level = 1;
            child.parent = &scene.root;
            child.scene = &scene;
        }
        // Node 9 lists mesh 2 before mesh 1.
        scene.root.children[0].meshes = {&scene.meshes[1], &scene.meshes[0]};
        QCOMPARE(storeToDatabase(scene, path("order.db")), QString());

        Scene loaded;
        QCOMPARE(loadError(path("order.db"), loaded), QString());
        QCOMPARE(loaded.root.children.size(), 2);
        // Children come back sorted by id, so 3 now comes first.
        QCOMPARE(loaded.root.children[0].id, 3u);
        QCOMPARE(loaded.root.children[1].id, 9u);
        const TVK_SCENE::Node &nine = loaded.root.children[1];
        QCOMPARE(nine.meshes.size(), 2);
        // Mesh links keep the order node 9 stored them in.
        QCOMPARE(nine.meshes[0]->id, 2u);
        QCOMPARE(nine.meshes[1]->id, 1u);
    }
};

QTEST_GUILESS_MAIN(TestDbManager)
#include "test_DbManager.moc"
