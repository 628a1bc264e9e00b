/*
 * Exercises SceneOptimizer on small scenes built from the optfix fixtures: picking target meshes,
 * failing on empty input, the pooled per-mesh operations, hole filling, combining a subtree, and
 * the level-of-detail step. Each test builds a Scene, chooses its targets either by a mesh id or
 * by node ids in selectedNodeIds, and calls prepareMeshes before the operation; the operation
 * works on that stored input list. Results are read back from getCounter, the mesh records, the
 * scene totals, and the show and hide signals of a ProgressBar reached through the global
 * progressBar pointer. Error text is always appended to the caller's string, never put in its
 * place. runOnOwnThread moves the optimiser to a QThread of its own, so worker results reach it
 * through another thread's event loop.
 */
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/OptimizerFixtures.h"
#include "optimizer/QuadricSimplifier.h"
#include "optimizer/SceneOptimizer.h"
#include "scene/Scene.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;
using optfix::Geometry;

namespace {

// One scene with one node per geometry, all under the root, nothing selected.
struct MeshScene
{
    // Owned scene. The constructor fills it, and tests may add more nodes later as long as they
    // call optfix::finish again.
    Scene scene;
    // Ids returned by addMesh, in geometry order. mesh(i) and the expected values in the tests
    // index this list.
    QVector<uint32_t> meshIds;
    // One node per mesh, each under node 1, which the tests treat as the root.
    QVector<uint32_t> nodeIds;

    // Every mesh is added before any node, and finish runs last so the scene's derived data covers
    // all of them.
    explicit MeshScene(const QVector<Geometry> &geometries)
    {
        optfix::initScene(scene);
        for (const Geometry &g : geometries)
            meshIds.append(optfix::addMesh(scene, g));
        for (uint32_t id : meshIds)
            nodeIds.append(optfix::addNode(scene, 1, {id}));
        optfix::finish(scene);
    }
    // Looks the record up again on each call, so it returns null once combine or another operation
    // has removed the mesh.
    Mesh *mesh(int i) { return scene.getMesh(int(meshIds[i])); }
};

// Runs `op` on an optimiser that lives on a thread of its own, the way the
// project session runs it, so that worker results arrive on that other thread.
bool runOnOwnThread(Scene &scene, const std::function<bool(SceneOptimizer &)> &op, int *counter = nullptr)
{
    QThread thread;
    // No parent, because Qt refuses to move an object that has a parent to another thread.
    SceneOptimizer *optimizer = new SceneOptimizer(&scene, nullptr);
    optimizer->moveToThread(&thread);
    // The thread is started before op runs, so its event loop can deliver worker results while op
    // waits for them.
    thread.start();
    const bool ok = op(*optimizer);
    // Read while the optimiser still exists; it is deleted once the thread finishes.
    if (counter)
        *counter = optimizer->getCounter();
    // Connecting finished to deleteLater frees an object that lives in that thread as the thread
    // ends.
    QObject::connect(&thread, &QThread::finished, optimizer, &QObject::deleteLater);
    thread.quit();
    // Waiting matters: destroying a QThread that is still running aborts the program.
    thread.wait();
    return ok;
}

using Operation = std::function<bool(SceneOptimizer &, QString &)>;

// Counts the destructor lines of the identical-vertex workers, from any thread.
QAtomicInt destroyedVertexWorkers;
// Saved when countingHandler is installed, so other messages still reach the earlier handler and
// RestoreHandler can put it back.
QtMessageHandler previousHandler = nullptr;
// Workers log from their own threads, which is why the count is a QAtomicInt.
void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // Only this exact destructor line is counted; any other text leaves the count as it is.
    if (msg == QLatin1String("JoinIdenticalVertex::~JoinIdenticalVertex()"))
        destroyedVertexWorkers.fetchAndAddOrdered(1);
    if (previousHandler)
        previousHandler(type, context, msg);
}

} // namespace

// Needed so QTest::addColumn and QFETCH can carry a std::function column.
Q_DECLARE_METATYPE(Operation)

class TestSceneOptimizer : public QObject
{
    Q_OBJECT

private slots:
    void prepareMeshes_data();
    void prepareMeshes();
    void prepareMeshesUnknownMeshLeavesInputEmpty();
    void emptyInput_data();
    void emptyInput();

    void joinIdenticalVertices_data();
    void joinIdenticalVertices();
    void joinIdenticalFacesCountsRepeatedFaces();
    void nonManifoldCountMarksMeshesAndKeepsStatistics();
    void removeFacesFromNonManifoldEdges();
    void invertFacesReversesWinding();
    void reorientMakesWindingConsistent();
    void generatingNormalsGivesOneNormalPerVertex();
    void pooledOperationsOnOwnThread();

    void holeFillingCountsHolesAndHidesProgress();
    void holeFillingCollectsErrorsOnOwnThread();

    void combineMergesSubtreeIntoFirstMesh();
    void combineErrors_data();
    void combineErrors();

    void sceneLODHalvesFaces();
};

// ---------------------------------------------------------------------------
// Target selection

void TestSceneOptimizer::prepareMeshes_data()
{
    QTest::addColumn<uint>("meshIdIndex"); // 0 = use the selection, else index + 1 into meshIds
    QTest::addColumn<QVector<int>>("selectedNodeIndexes"); // -1 = the root
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector<int>>("expectedMeshIndexes");
    // Text that prepareMeshes is expected to append after the "before|" prefix; it is empty when
    // the call succeeds.
    QTest::addColumn<QString>("error");

    // Scene layout (see prepareMeshes): meshes m0..m3; node A shows m0 and m1, its
    // child A1 shows m2, node B shows m1 (shared with A) and m3, node E is empty.
    QTest::newRow("given mesh") << 3u << QVector<int>{0} << true << QVector<int>{2} << QString();
    // Mesh id 0 with nothing selected gives no target, so the call returns false with this
    // message.
    QTest::newRow("nothing selected") << 0u << QVector<int>{} << false << QVector<int>{}
                                      << "You should select a node or mesh to process.";
    // Selecting the root together with B yields every mesh once, in the scene's mesh order, not in
    // the order the selected nodes reach them.
    QTest::newRow("root with others: every mesh in list order")
        << 0u << QVector<int>{1, -1} << true << QVector<int>{0, 1, 2, 3} << QString();
    // Node A gives m0 and m1, and its child A1 adds m2.
    QTest::newRow("node and subtree") << 0u << QVector<int>{0} << true << QVector<int>{0, 1, 2} << QString();
    // B alone gives its own two meshes. Its m1 is also shown by A, but A is not selected.
    QTest::newRow("shared mesh listed once") << 0u << QVector<int>{1} << true << QVector<int>{1, 3} << QString();
    // Node E shows no meshes. The call still succeeds with an empty list; an operation run on that
    // list fails, as emptyInput shows.
    QTest::newRow("selection without meshes") << 0u << QVector<int>{3} << true << QVector<int>{} << QString();
}

void TestSceneOptimizer::prepareMeshes()
{
    QFETCH(uint, meshIdIndex);
    QFETCH(QVector<int>, selectedNodeIndexes);
    QFETCH(bool, ok);
    QFETCH(QVector<int>, expectedMeshIndexes);
    QFETCH(QString, error);

    Scene scene;
    optfix::initScene(scene);
    QVector<uint32_t> m;
    for (int i = 0; i < 4; ++i)
        m.append(optfix::addMesh(scene, optfix::cube(QVector3D(2.f * i, 0, 0))));
    const uint32_t a = optfix::addNode(scene, 1, {m[0], m[1]}, "A");
    optfix::addNode(scene, a, {m[2]}, "A1");
    const uint32_t b = optfix::addNode(scene, 1, {m[1], m[3]}, "B");
    const uint32_t e = optfix::addNode(scene, 1, {}, "E");
    optfix::finish(scene);
    const QVector<uint32_t> nodes{a, b, 0, e};

    for (int idx : selectedNodeIndexes)
        scene.selectedNodeIds.insert(idx < 0 ? 1 : int(nodes[idx]));

    SceneOptimizer optimizer(&scene);
    QString text = QStringLiteral("before|");
    // Row "given mesh" has 3, which picks m[2]. A 0 passes mesh id 0, which means "use the
    // selection".
    const uint meshId = meshIdIndex == 0 ? 0u : uint(m[int(meshIdIndex) - 1]);
    QCOMPARE(optimizer.prepareMeshes(meshId, text), ok);
    // The prefix shows that the message is appended after existing text.
    QCOMPARE(text, QStringLiteral("before|") + error);

    QVector<uint32_t> got;
    // Compared by id and in order, so both the set of meshes and their order are checked.
    for (Mesh *mesh : optimizer.getInputMeshes())
        got.append(mesh->id);
    QVector<uint32_t> expected;
    for (int i : expectedMeshIndexes)
        expected.append(m[i]);
    QCOMPARE(got, expected);
}

void TestSceneOptimizer::prepareMeshesUnknownMeshLeavesInputEmpty()
{
    MeshScene s({optfix::cube()});
    SceneOptimizer optimizer(&s.scene);
    QString error;
    QVERIFY(optimizer.prepareMeshes(s.meshIds[0], error));
    QCOMPARE(optimizer.getInputMeshes().size(), 1);

    // Id 7 names no mesh. The failure also clears the input kept from the successful call just
    // before.
    QVERIFY(!optimizer.prepareMeshes(7, error));
    QCOMPARE(error, QStringLiteral("Can not find intended mesh."));
    QVERIFY(optimizer.getInputMeshes().isEmpty());

    // The next operation reports the empty input after the first message.
    QVERIFY(!optimizer.generatingNormals(error));
    // The second message follows the first with no separator, because both are appended to the
    // same string.
    QCOMPARE(error, QStringLiteral("Can not find intended mesh.ERROR: Input meshes is empty."));
}

void TestSceneOptimizer::emptyInput_data()
{
    QTest::addColumn<Operation>("op");
    QTest::newRow("generatingNormals") << Operation([](SceneOptimizer &o, QString &e) { return o.generatingNormals(e); });
    QTest::newRow("getNumNonManifold") << Operation([](SceneOptimizer &o, QString &e) { return o.getNumNonManifold(e); });
    QTest::newRow("invertFaces") << Operation([](SceneOptimizer &o, QString &e) { return o.invertFaces(e); });
    QTest::newRow("joinIdenticalFaces") << Operation([](SceneOptimizer &o, QString &e) { return o.joinIdenticalFaces(e); });
    QTest::newRow("joinIdenticalVerticesInNode")
        << Operation([](SceneOptimizer &o, QString &e) { return o.joinIdenticalVerticesInNode(e); });
    QTest::newRow("removeFacesFromNonManofoldedEdges")
        << Operation([](SceneOptimizer &o, QString &e) { return o.removeFacesFromNonManofoldedEdges(e); });
    QTest::newRow("reorientCoherentely") << Operation([](SceneOptimizer &o, QString &e) { return o.reorientCoherentely(e); });
    // The holeFilling arguments are just one valid set; this row only tests the empty-input path.
    QTest::newRow("holeFilling")
        << Operation([](SceneOptimizer &o, QString &e) { return o.holeFilling(true, 2, true, 20, e); });
    QTest::newRow("sceneLOD") << Operation([](SceneOptimizer &o, QString &e) { return o.sceneLOD(e); });
}

void TestSceneOptimizer::emptyInput()
{
    QFETCH(Operation, op);
    MeshScene s({optfix::unweldedCube()});
    // Added after MeshScene's own finish, so finish is called again.
    const uint32_t empty = optfix::addNode(s.scene, 1, {}, "empty");
    optfix::finish(s.scene);

    SceneOptimizer optimizer(&s.scene);
    QString error;
    // A counter left by an earlier operation stays as it was.
    QVERIFY(optimizer.prepareMeshes(0, error) == false);
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error = QString()));
    QVERIFY(optimizer.joinIdenticalVerticesInNode(error));
    const int before = optimizer.getCounter();
    // An unwelded cube has 12 faces × 3 = 36 vertices. Welding leaves 8, so 36 − 8 = 28 vertices
    // are joined.
    QCOMPARE(before, 28);

    // Only the empty node is selected: prepareMeshes succeeds, but the input list is empty.
    s.scene.selectedNodeIds = {int(empty)};
    QVERIFY(optimizer.prepareMeshes(0, error));
    error = QStringLiteral("x");
    QVERIFY(!op(optimizer, error));
    // Each operation appends its message after "x" and leaves the counter at 28.
    QCOMPARE(error, QStringLiteral("xERROR: Input meshes is empty."));
    QCOMPARE(optimizer.getCounter(), before);
}

// ---------------------------------------------------------------------------
// Pooled operations

void TestSceneOptimizer::joinIdenticalVertices_data()
{
    QTest::addColumn<int>("meshes");
    QTest::newRow("one mesh") << 1;
    // Meshes are spread over ranges, one worker per range, with at most 8 workers.
    QTest::newRow("three meshes, three ranges") << 3;
    QTest::newRow("twenty meshes, eight ranges") << 20;
}

void TestSceneOptimizer::joinIdenticalVertices()
{
    QFETCH(int, meshes);
    QVector<Geometry> geometries;
    for (int i = 0; i < meshes; ++i)
        geometries.append(optfix::unweldedCube(QVector3D(2.f * i, 0, 0)));
    MeshScene s(geometries);
    s.scene.selectedNodeIds.insert(1);

    ProgressBar bar;
    // Points the global at a local bar so its signals can be spied on. It is reset to nullptr
    // before the bar goes out of scope.
    progressBar = &bar;
    QSignalSpy shows(&bar, SIGNAL(show(QString, float, QString, QString, bool)));

    SceneOptimizer optimizer(&s.scene);
    QString error;
    QVERIFY(optimizer.prepareMeshes(0, error));
    destroyedVertexWorkers = 0;
    previousHandler = qInstallMessageHandler(countingHandler);
    struct RestoreHandler
    {
        // Runs on every exit, including an early return from a failed QVERIFY, so the counting
        // handler never outlives the test.
        ~RestoreHandler() { qInstallMessageHandler(previousHandler); }
    } restore;
    const bool ok = optimizer.joinIdenticalVerticesInNode(error);
    progressBar = nullptr;
    QVERIFY(ok);
    QVERIFY(error.isEmpty());
    // One worker per range, at most 8, and every one of them is released. A worker
    // is deleted by its own thread as that thread winds down, which may come just
    // after the pool's wait has ended.
    QTRY_COMPARE(int(destroyedVertexWorkers), std::min(meshes, 8));

    // 28 joined vertices per unwelded cube.
    QCOMPARE(optimizer.getCounter(), 28 * meshes);
    for (int i = 0; i < meshes; ++i) {
        QCOMPARE(s.mesh(i)->vertexCount, 8u);
        QCOMPARE(s.mesh(i)->vertices.size(), 8);
        QCOMPARE(s.mesh(i)->faceCount, 12u);
    }
    QCOMPARE(s.scene.vertexCount, uint32_t(8 * meshes)); // statistics refreshed

    // One report per mesh, rising by 1/n, ending at 100%.
    QCOMPARE(shows.size(), meshes);
    for (const QList<QVariant> &args : shows)
        QCOMPARE(args.at(0).toString(), QStringLiteral("Processing for identical vertices ..."));
    QVector<float> values;
    for (const QList<QVariant> &args : shows)
        values.append(args.at(1).toFloat());
    // Reports come from several threads in any order, so the values are sorted before the check.
    // With 3 meshes the sorted values are 1/3, 2/3 and 1.
    std::sort(values.begin(), values.end());
    for (int i = 0; i < meshes; ++i)
        QVERIFY(qAbs(values[i] - float(i + 1) / float(meshes)) < 1e-6f);
    // The last report received shows the full percentage, whichever worker sent it.
    QCOMPARE(shows.last().at(2).toString(), QStringLiteral("100.00%"));
}

void TestSceneOptimizer::joinIdenticalFacesCountsRepeatedFaces()
{
    // The first cube gets 3 extra copies of existing faces; the second cube is plain.
    MeshScene s({optfix::withRepeatedFaces(optfix::cube(), 3), optfix::cube(QVector3D(3, 0, 0))});
    s.scene.vertexCount = 777; // sentinel: the operation recounts
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));
    QVERIFY(optimizer.joinIdenticalFaces(error));
    // The counter holds the 3 repeated faces that were removed, which leaves 12 faces.
    QCOMPARE(optimizer.getCounter(), 3);
    QCOMPARE(s.mesh(0)->faceCount, 12u);
    QCOMPARE(s.mesh(0)->faces.size(), 12);
    // Two cubes of 8 vertices recounted as 16, replacing the 777.
    QCOMPARE(s.scene.vertexCount, 16u);
}

void TestSceneOptimizer::nonManifoldCountMarksMeshesAndKeepsStatistics()
{
    MeshScene s({optfix::fin(), optfix::cube(QVector3D(3, 0, 0))});
    // Marked in advance so the test can show the count clears the mark on a mesh without
    // non-manifold edges.
    s.mesh(1)->marked = true;
    s.scene.vertexCount = 777; // sentinel: this operation does not recount
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));

    ProgressBar bar;
    progressBar = &bar;
    QSignalSpy shows(&bar, SIGNAL(show(QString, float, QString, QString, bool)));
    QVERIFY(optimizer.getNumNonManifold(error));
    progressBar = nullptr;

    // One non-manifold edge in the fin, none in the cube.
    QCOMPARE(optimizer.getCounter(), 1);
    QVERIFY(s.mesh(0)->marked);
    QVERIFY(!s.mesh(1)->marked);
    QCOMPARE(s.mesh(0)->faceCount, 3u);
    QCOMPARE(s.scene.vertexCount, 777u);

    // One report per finished thread from the pool, titled after the operation.
    QCOMPARE(shows.size(), 2);
    QCOMPARE(shows.at(0).at(0).toString(), QStringLiteral("Get number of non-manifold edges ..."));
    QCOMPARE(shows.at(0).at(2).toString(), QStringLiteral("50.00%"));
    QCOMPARE(shows.at(1).at(2).toString(), QStringLiteral("100.00%"));
    QCOMPARE(shows.at(1).at(4).toBool(), false);
}

void TestSceneOptimizer::removeFacesFromNonManifoldEdges()
{
    MeshScene s({optfix::fin(), optfix::cube(QVector3D(3, 0, 0))});
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));
    QVERIFY(optimizer.removeFacesFromNonManofoldedEdges(error));
    const int removed = optimizer.getCounter();
    // How many faces go depends on the operation; at least one must, and the totals below follow
    // from that number.
    QVERIFY(removed >= 1);
    QCOMPARE(s.mesh(0)->faceCount, uint32_t(3 - removed));
    QCOMPARE(s.mesh(1)->faceCount, 12u);
    // The scene total starts at 3 fin faces + 12 cube faces = 15.
    QCOMPARE(s.scene.faceCount, uint32_t(15 - removed));

    // Nothing non-manifold is left.
    QVERIFY(optimizer.getNumNonManifold(error));
    // Counting again on the same input finds nothing left to count.
    QCOMPARE(optimizer.getCounter(), 0);
}

void TestSceneOptimizer::invertFacesReversesWinding()
{
    MeshScene s({optfix::cube(), optfix::cube(QVector3D(3, 0, 0))});
    const QVector<QVector<int>> before = s.mesh(0)->faces;
    SceneOptimizer optimizer(&s.scene);
    QString error;
    // The mesh id narrows the input to the first cube, so the second cube is never touched.
    QVERIFY(optimizer.prepareMeshes(s.meshIds[0], error));
    QVERIFY(optimizer.invertFaces(error));
    // One mesh processed.
    QCOMPARE(optimizer.getCounter(), 1);

    const Mesh *m = s.mesh(0);
    QCOMPARE(m->faces.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        const QVector3D a = m->vertices[m->faces[i][0]], b = m->vertices[m->faces[i][1]],
                        c = m->vertices[m->faces[i][2]];
        // Same corners, opposite orientation: the normal of the face points inward.
        const QVector3D centre(0.5f, 0.5f, 0.5f);
        const QVector3D n = QVector3D::crossProduct(b - a, c - a);
        // A negative product means the face normal points back towards the centre, which is
        // inward.
        QVERIFY(QVector3D::dotProduct(n, (a + b + c) / 3.f - centre) < 0.f);
    }
    QCOMPARE(s.mesh(1)->faces, optfix::cube().faces); // not in the input
}

void TestSceneOptimizer::reorientMakesWindingConsistent()
{
    Geometry g = optfix::cube();
    // Swapping two corners reverses face 4's winding against its neighbours.
    std::swap(g.faces[4][0], g.faces[4][1]); // one face wound against its neighbours
    MeshScene s({g, optfix::cube(QVector3D(3, 0, 0))});
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));
    QVERIFY(optimizer.reorientCoherentely(error));
    QCOMPARE(optimizer.getCounter(), 2);

    // Coherent: every directed edge appears once.
    const Mesh *m = s.mesh(0);
    // In a consistently wound closed mesh, each directed edge belongs to one face only. A reversed
    // face repeats a neighbour's directed edge.
    QSet<QPair<int, int>> directed;
    for (const QVector<int> &f : m->faces) {
        for (int k = 0; k < 3; ++k) {
            const QPair<int, int> e(f[k], f[(k + 1) % 3]);
            QVERIFY2(!directed.contains(e), "edge used twice in the same direction");
            directed.insert(e);
        }
    }
}

void TestSceneOptimizer::generatingNormalsGivesOneNormalPerVertex()
{
    MeshScene s({optfix::cube(), optfix::fin(), optfix::grid(2)});
    // Sentinel. The check below shows the operation replaces it with the new sum.
    s.scene.normalCount = 777;
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));
    QVERIFY(optimizer.generatingNormals(error));
    // One per mesh: cube, fin and grid.
    QCOMPARE(optimizer.getCounter(), 3);
    uint32_t total = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(s.mesh(i)->normalCount, s.mesh(i)->vertexCount);
        QCOMPARE(s.mesh(i)->normals.size(), s.mesh(i)->vertices.size());
        total += s.mesh(i)->normalCount;
    }
    QCOMPARE(s.scene.normalCount, total);
    // Grid normals point along +z.
    for (const QVector3D &n : s.mesh(2)->normals)
        QVERIFY(qAbs(n.z() - 1.f) < 1e-5f);
}

void TestSceneOptimizer::pooledOperationsOnOwnThread()
{
    // Results arrive on the optimiser's thread; every count must be in before the
    // operation returns.
    QVector<Geometry> geometries;
    // i = 0, 3, 6 and 9 give 4 fins; the other 8 entries are unwelded cubes.
    for (int i = 0; i < 12; ++i)
        geometries.append(i % 3 == 0 ? optfix::fin() : optfix::unweldedCube(QVector3D(2.f * i, 0, 0)));
    MeshScene s(geometries);
    s.scene.selectedNodeIds.insert(1);

    int count = -1;
    QString error;
    QVERIFY(runOnOwnThread(
        s.scene, [&](SceneOptimizer &o) { return o.prepareMeshes(0, error) && o.getNumNonManifold(error); }, &count));
    // One non-manifold edge in each of the 4 fins.
    QCOMPARE(count, 4);
    QVERIFY(runOnOwnThread(
        s.scene, [&](SceneOptimizer &o) { return o.prepareMeshes(0, error) && o.joinIdenticalVerticesInNode(error); },
        &count));
    // Each of the 8 unwelded cubes joins 28 vertices; the fins add nothing.
    QCOMPARE(count, 8 * 28);
    QVERIFY(runOnOwnThread(
        s.scene, [&](SceneOptimizer &o) { return o.prepareMeshes(0, error) && o.generatingNormals(error); }, &count));
    // Normals are generated for all 12 meshes.
    QCOMPARE(count, 12);
    QVERIFY(error.isEmpty());
}

// ---------------------------------------------------------------------------
// Hole filling

void TestSceneOptimizer::holeFillingCountsHolesAndHidesProgress()
{
    MeshScene s({optfix::openCube(), optfix::cube(QVector3D(3, 0, 0))});
    SceneOptimizer optimizer(&s.scene);
    QString error;
    s.scene.selectedNodeIds.insert(1);
    QVERIFY(optimizer.prepareMeshes(0, error));

    ProgressBar bar;
    progressBar = &bar;
    QSignalSpy shows(&bar, SIGNAL(show(QString, float, QString, QString, bool)));
    QSignalSpy hides(&bar, SIGNAL(hide()));
    const bool ok = optimizer.holeFilling(true, 1, true, 20, error);
    progressBar = nullptr;

    QVERIFY2(ok, qPrintable(error));
    // The closed cube has no hole, so only the open cube counts.
    QCOMPARE(optimizer.getCounter(), 1); // only the open cube had a hole
    QVERIFY(s.mesh(0)->faceCount > 10u);
    // The filled mesh gets one normal per vertex again.
    QCOMPARE(s.mesh(0)->normalCount, s.mesh(0)->vertexCount);
    QCOMPARE(s.mesh(1)->faceCount, 12u);
    QCOMPARE(s.scene.faceCount, s.mesh(0)->faceCount + 12u);

    // A first report at 0, then one after each of the two meshes.
    QCOMPARE(shows.size(), 3); // start, then one per mesh
    QCOMPARE(shows.at(0).at(0).toString(), QStringLiteral("Filling the holes ..."));
    QCOMPARE(shows.at(0).at(1).toFloat(), 0.f);
    QCOMPARE(shows.at(1).at(2).toString(), QStringLiteral("50.00%"));
    QCOMPARE(shows.at(2).at(2).toString(), QStringLiteral("100.00%"));
    // The bar is hidden once, when the operation ends.
    QCOMPARE(hides.size(), 1);
}

void TestSceneOptimizer::holeFillingCollectsErrorsOnOwnThread()
{
    // The middle mesh is damaged (a face index past its vertex list); its error
    // must be in the text when the operation returns, although the optimiser
    // lives on another thread, and the other two meshes are still processed.
    Geometry broken = optfix::openCube();
    // Index 99 lies past the open cube's vertex list.
    broken.faces[0][2] = 99;
    MeshScene s({optfix::openCube(), broken, optfix::openCube()});
    s.scene.selectedNodeIds.insert(1);

    int count = -1;
    QString error = QStringLiteral("before|");
    QVector<SceneOptimizer::RefusedMesh> refused;
    const bool ok = runOnOwnThread(
        s.scene,
        [&](SceneOptimizer &o) {
            const bool done = o.prepareMeshes(0, error) && o.holeFilling(false, 0, false, 20, error);
            // Read inside op because the optimiser is deleted once its thread finishes.
            refused = o.refusedMeshes();
            return done;
        },
        &count);
    // One refused mesh makes the whole operation fail, even though the other two meshes are still
    // filled.
    QVERIFY(!ok);
    QCOMPARE(refused.size(), 1); // the damaged mesh, with its reason
    QCOMPARE(refused[0].id, s.meshIds[1]);
    QCOMPARE(refused[0].reason, QStringLiteral("HoleFilling::process() - error: invalid mesh."));
    // The refusal reason is appended right after the caller's prefix.
    QVERIFY2(error.startsWith(QStringLiteral("before|HoleFilling::process() - error")), qPrintable(error));
    // Only the two intact meshes are counted.
    QCOMPARE(count, 2);
    // The message appears once, even though it arrives from another thread.
    QVERIFY2(error.count(QStringLiteral("HoleFilling::process() - error")) == 1, qPrintable(error));
    QVERIFY(s.mesh(0)->faceCount > 10u);
    QVERIFY(s.mesh(2)->faceCount > 10u);
}

// ---------------------------------------------------------------------------
// Combine

void TestSceneOptimizer::combineMergesSubtreeIntoFirstMesh()
{
    Scene scene;
    optfix::initScene(scene);
    const uint32_t m1 = optfix::addMesh(scene, optfix::cube(), "first");
    const uint32_t m2 = optfix::addMesh(scene, optfix::cube(QVector3D(0.5f, 0.5f, 0.5f)));
    const uint32_t m3 = optfix::addMesh(scene, optfix::cube(QVector3D(0.25f, 0, 0)));
    const uint32_t other = optfix::addMesh(scene, optfix::cube(QVector3D(9, 0, 0)));
    QMatrix4x4 shift;
    shift.translate(10, 0, 0);
    const uint32_t group = optfix::addNode(scene, 1, {m1}, "group");
    // The child's 10-unit shift along x must end up baked into its mesh's vertices.
    const uint32_t child = optfix::addNode(scene, group, {m2}, "child", shift);
    // The grandchild shows m2 a second time, so m2 has two users.
    optfix::addNode(scene, child, {m3, m2}, "grandchild");
    // A sibling of the group, outside the combined subtree, so it must survive untouched.
    const uint32_t keep = optfix::addNode(scene, 1, {other}, "keep");
    optfix::finish(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combine(group, error), qPrintable(error));

    Node *node = scene.getNode(int(group));
    QVERIFY(node);
    // The subtree collapses into the group node: no children, only m1, and identity transforms.
    QVERIFY(node->children.isEmpty());
    QCOMPARE(node->meshes.size(), 1);
    QCOMPARE(node->meshes[0]->id, m1);
    QVERIFY(node->transformation.isIdentity());
    QVERIFY(node->worldTransformation.isIdentity());

    QVERIFY(!scene.getMesh(int(m2)));
    QVERIFY(!scene.getMesh(int(m3)));
    QVERIFY(scene.getMesh(int(other)));
    QCOMPARE(scene.meshes.size(), 2);
    QVERIFY(scene.getNode(int(keep)));

    Mesh *combined = scene.getMesh(int(m1));
    QCOMPARE(combined->name, QStringLiteral("first"));
    // m2 was shown twice, so the reset gave one of its users a copy: four cubes.
    QCOMPARE(combined->vertexCount, 32u);
    QCOMPARE(combined->faceCount, 48u);
    QCOMPARE(combined->nodes.size(), 1);
    QCOMPARE(combined->nodes[0]->id, group);
    // The child's translation was baked into its mesh.
    float maxX = -1e9f;
    for (const QVector3D &v : combined->vertices)
        maxX = std::max(maxX, v.x());
    // Cube m2 spans x 0.5 to 1.5, and the 10-unit shift moves its far side to 11.5.
    QVERIFY(qAbs(maxX - 11.5f) < 1e-5f);
    // What remains is m1 and other as meshes, and root, group and keep as nodes.
    QCOMPARE(scene.meshCount, 2u);
    QCOMPARE(scene.nodeCount, 3u);
}

void TestSceneOptimizer::combineErrors_data()
{
    QTest::addColumn<bool>("unknownNode");
    QTest::addColumn<QString>("error");
    QTest::newRow("node without meshes") << false << "Error in combine, meshes is empty.";
    QTest::newRow("unknown node") << true << "Can not find intended node.";
}

void TestSceneOptimizer::combineErrors()
{
    QFETCH(bool, unknownNode);
    QFETCH(QString, error);
    MeshScene s({optfix::cube()});
    const uint32_t empty = optfix::addNode(s.scene, 1, {}, "empty");
    optfix::addNode(s.scene, empty, {}, "empty child");
    optfix::finish(s.scene);

    SceneOptimizer optimizer(&s.scene);
    QString text = QStringLiteral("x");
    // 4242 names no node. The empty node has a child but no meshes in its subtree.
    QVERIFY(!optimizer.combine(unknownNode ? 4242u : uint(empty), text));
    QCOMPARE(text, QStringLiteral("x") + error);
    // The failed call leaves the scene as it was.
    QCOMPARE(s.scene.meshes.size(), 1);
    QCOMPARE(s.scene.getNode(int(empty))->children.size(), 1);
}

// ---------------------------------------------------------------------------
// Decimation

void TestSceneOptimizer::sceneLODHalvesFaces()
{
    // A welded grid of 200 faces, an unwelded cube (joined first, then decimated)
    // and a tiny mesh whose target would be below 4 faces.
    Geometry tiny = optfix::fin();
    tiny.faces.append({2, 3, 4});
    tiny.faces.append({0, 2, 4});
    tiny.faces.append({1, 3, 2});
    // 3 fin faces plus these 4 make 7. Half of 7 is 3, which is below the minimum, so the mesh is
    // left alone.
    tiny.faces.append({0, 4, 3}); // 7 faces
    // grid(10) has 200 faces; the cube's 36 vertices are welded before decimation.
    MeshScene s({optfix::grid(10), optfix::unweldedCube(QVector3D(20, 0, 0)), tiny});
    s.scene.selectedNodeIds.insert(1);
    for (int i = 0; i < 2; ++i) {
        Mesh *m = s.mesh(i);
        for (const QVector3D &v : m->vertices) {
            m->uvs.append(QVector3D(v.x(), v.y(), 0.f));
            m->tangents.append(QVector3D(1.f, 0.f, 0.f));
        }
        m->uvCount = m->tangentCount = uint32_t(m->vertices.size());
        // One entry for several vertices. The list is dropped, not remapped, as the checks below
        // show.
        m->bitangents.append(QVector3D(0.f, 1.f, 0.f)); // not one per vertex
        m->bitangentCount = 1;
    }
    SceneOptimizer optimizer(&s.scene);
    QString error;
    QVERIFY(optimizer.prepareMeshes(0, error));
    QVERIFY2(optimizer.sceneLOD(error), qPrintable(error));
    // Only the join adds to the counter: 36 − 8 = 28. Decimation adds nothing.
    QCOMPARE(optimizer.getCounter(), 28); // the joined vertices stay in the counter

    const Mesh *g = s.mesh(0);
    QVERIFY(g->faceCount <= 100u);
    QVERIFY(g->faceCount >= 4u);
    QCOMPARE(uint32_t(g->faces.size()), g->faceCount);
    QCOMPARE(g->normalCount, g->vertexCount);
    // 12 faces give a target of 6.
    QVERIFY(s.mesh(1)->vertexCount < 8u); // welded to 8, then decimated towards 6 faces
    QVERIFY(s.mesh(1)->faceCount <= 6u);
    QCOMPARE(s.mesh(2)->faceCount, 7u);
    // Per-vertex lists follow the vertices; one that never matched them is dropped.
    for (int i = 0; i < 2; ++i) {
        const Mesh *m = s.mesh(i);
        QCOMPARE(m->uvs.size(), m->vertices.size());
        QCOMPARE(m->uvCount, m->vertexCount);
        QCOMPARE(m->tangents.size(), m->vertices.size());
        QCOMPARE(m->tangentCount, m->vertexCount);
        // The bitangent list never matched the vertex count, so both the list and its count are
        // cleared.
        QVERIFY(m->bitangents.isEmpty());
        QCOMPARE(m->bitangentCount, 0u);
    }
    QCOMPARE(s.scene.faceCount, g->faceCount + s.mesh(1)->faceCount + 7u);
    // The simplifier's working lists hold nothing once the step is over.
    QCOMPARE(QuadricSimplifier::vertices.capacity(), size_t(0));
    QCOMPARE(QuadricSimplifier::triangles.capacity(), size_t(0));
    QCOMPARE(QuadricSimplifier::references.capacity(), size_t(0));
}

// No GUI is created. The core event loop still serves QTRY_COMPARE and cross-thread delivery.
QTEST_GUILESS_MAIN(TestSceneOptimizer)
#include "test_SceneOptimizer.moc"
