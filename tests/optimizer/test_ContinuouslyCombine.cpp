#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/OptimizerFixtures.h"
#include "optimizer/SceneOptimizer.h"
#include "optimizer/workers/ContinuouslyCombine.h"
#include "scene/MeshCombination.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using TVK_SCENE::Mesh;
using TVK_SCENE::Scene;

namespace {
// A flat square of n x n cells in z = `z`, shifted by (dx, 0, 0): open, so mode 0
// joins two that cross each other.
optfix::Geometry sheetAt(int n, float dx, float dz, bool vertical)
{
    optfix::Geometry g = optfix::grid(n);
    for (QVector3D &v : g.vertices) {
        if (vertical)
            v = QVector3D(v.x() + dx, 0.5f, v.y() - 0.5f + dz);
        else
            v = QVector3D(v.x() + dx, v.y(), v.z() + dz);
    }
    return g;
}

QVector<Mesh *> pointers(Scene &scene)
{
    QVector<Mesh *> out;
    for (Mesh &m : scene.meshes)
        out.append(&m);
    return out;
}

// Every vertex as the scene draws it.
QVector<QVector3D> worldPoints(Scene &scene)
{
    QVector<QVector3D> out;
    for (TVK_SCENE::Node *node : scene.flattenNodes()) {
        const QMatrix4x4 w = TVK_SCENE::NodeManager::worldTransform(node, true);
        for (Mesh *m : node->meshes)
            for (const QVector3D &v : m->vertices)
                out.append(w.map(v));
    }
    return out;
}

// Each point of `a` lies on some point of `b`.
bool covered(const QVector<QVector3D> &a, const QVector<QVector3D> &b)
{
    for (const QVector3D &p : a) {
        bool found = false;
        for (const QVector3D &q : b)
            found = found || (p - q).length() < 1e-3f;
        if (!found)
            return false;
    }
    return true;
}

// Everything of the scene a combine could change: the tree (ids, names,
// parents, shown meshes, matrices) and every mesh (id, name, geometry, users).
QStringList sceneState(Scene &scene)
{
    QStringList out = optfix::treeOf(scene);
    for (const Mesh &m : scene.meshes) {
        QString line = QStringLiteral("mesh ") + QString::number(m.id) + QLatin1Char(' ') + m.name +
                       QStringLiteral(" faces ") + QString::number(m.faces.size()) + QStringLiteral(" users");
        for (TVK_SCENE::Node *n : m.nodes)
            line += QLatin1Char(' ') + QString::number(n ? int(n->id) : -1);
        for (const QVector3D &v : m.vertices)
            line += QStringLiteral(" %1,%2,%3").arg(double(v.x())).arg(double(v.y())).arg(double(v.z()));
        out.append(line);
    }
    out.append(QStringLiteral("counters %1 %2 %3").arg(scene.nodeCount).arg(scene.nodeIdCounter).arg(scene.meshIdCounter));
    return out;
}

QList<QList<QVariant>> calls(const QSignalSpy &spy)
{
    QList<QList<QVariant>> out;
    for (const auto &c : spy)
        out.append(c);
    return out;
}
// The plain scheme, as the worker ran before it looked at boxes: every mesh is
// walked against the whole list, every failed pair is remembered both ways, and
// the grown mesh forgets its own pairs. After the first sort, meshes of equal
// vertex count keep the order they have. The worker must make exactly its merges.
struct PlainRun
{
    QVector<int> removedIds;
    QVector<uint32_t> survivorIds;
    QList<QList<QVariant>> merged;
    QList<QList<QVariant>> passes;
    int pairsTried = 0;
};

PlainRun plainCombine(const QVector<Mesh *> &meshes, int type)
{
    PlainRun run;
    using Entry = std::pair<uint32_t, Mesh *>;
    std::vector<Entry> work;
    for (Mesh *m : meshes)
        work.emplace_back(m->vertexCount, m);
    auto byKey = [](const Entry &a, const Entry &b) { return a.first < b.first; };
    std::sort(work.begin(), work.end(), byKey);
    QHash<uint32_t, QSet<uint32_t>> failed;
    TVK_SCENE::MeshManager::VertexCache vertexCache;
    TVK_SCENE::MeshManager::FaceCache faceCache;
    int progressIndex = 0;
    size_t cursor = 0;
    while (cursor < work.size()) {
        Mesh *a = work[cursor].second;
        bool merged = false;
        for (size_t j = 0; j < work.size(); ++j) {
            Mesh *b = work[j].second;
            if (b->id == a->id)
                continue;
            const auto it = failed.constFind(a->id);
            if (it != failed.constEnd() && it->contains(b->id))
                continue;
            ++run.pairsTried;
            if (TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(*a, *b, vertexCache,
                                                                                             faceCache, type)) {
                run.removedIds.append(int(b->id));
                failed.remove(a->id);
                vertexCache.erase(b->id);
                faceCache.erase(b->id);
                run.merged.append({progressIndex + 1, int(work.size()) + 1});
                for (Entry &e : work)
                    if (e.second == a)
                        e.first = a->vertexCount;
                std::stable_sort(work.begin(), work.end(), byKey);
                work.erase(std::find_if(work.begin(), work.end(), [b](const Entry &e) { return e.second == b; }));
                cursor = 0;
                progressIndex = 0;
                merged = true;
                break;
            }
            failed[a->id].insert(b->id);
            failed[b->id].insert(a->id);
        }
        if (!merged)
            ++cursor;
        ++progressIndex;
        run.passes.append({progressIndex, int(work.size()) + 1});
    }
    for (const Entry &e : work)
        run.survivorIds.append(e.second->id);
    return run;
}

// A scene of small meshes dropped at random into a box of side `spread`: unit
// sheets (flat or upright, n x n cells) and unit cubes. Crowded enough, they
// cross in chains, so merges make new neighbours.
void scatter(Scene &scene, quint32 seed, int sheets, int cubes, float spread, int largestSheet)
{
    QRandomGenerator rng(seed);
    auto coord = [&rng, spread] { return float(rng.bounded(spread)); };
    for (int i = 0; i < sheets + cubes; ++i) {
        const QVector3D at(coord(), coord(), coord());
        if (i < cubes) {
            optfix::addMesh(scene, optfix::cube(at));
        } else {
            const int n = 1 + int(rng.bounded(largestSheet));
            optfix::Geometry g = sheetAt(n, 0.f, 0.f, rng.bounded(2) == 1);
            optfix::addMesh(scene, optfix::moved(g, at));
        }
    }
}

// A mesh's shape whatever the order of its vertices and faces: the boolean union
// does not always list them in the same order for the same input.
QString geometryOf(const Mesh &m)
{
    auto point = [&m](int i) {
        const QVector3D &v = m.vertices.value(i);
        return QStringLiteral("%1,%2,%3").arg(double(v.x())).arg(double(v.y())).arg(double(v.z()));
    };
    QStringList faces;
    for (int f = 0; f < m.faces.size(); ++f) {
        QStringList corners;
        for (int k = 0; k < m.faces[f].size(); ++k)
            corners.append(point(m.faces[f].at(k)));
        // Start at the smallest corner, keeping the winding.
        const int first = int(std::min_element(corners.begin(), corners.end()) - corners.begin());
        std::rotate(corners.begin(), corners.begin() + first, corners.end());
        faces.append(corners.join(QLatin1Char(' ')));
    }
    faces.sort();
    QStringList points;
    for (int i = 0; i < m.vertices.size(); ++i)
        points.append(point(i));
    points.sort();
    return QString::number(m.id) + QLatin1Char('|') + points.join(QLatin1Char(' ')) + QLatin1Char('|')
           + faces.join(QLatin1Char(';'));
}

// `part` is `whole` with some entries left out, the last one kept.
bool reportsAlong(const QList<QList<QVariant>> &part, const QList<QList<QVariant>> &whole)
{
    int j = 0;
    for (const auto &p : part) {
        while (j < whole.size() && whole[j] != p)
            ++j;
        if (j == whole.size())
            return false;
        ++j;
    }
    return part.isEmpty() == whole.isEmpty() && (part.isEmpty() || part.last() == whole.last());
}
// Where a worker's run parted from the plain scheme's: the merges, their
// signals, the passes reported and the survivors; empty when it did not.
QString differenceFromPlain(const ContinuouslyCombine &worker, const QSignalSpy &one, const QSignalSpy &merged,
                            const PlainRun &plain)
{
    if (worker.removedIds != plain.removedIds)
        return QStringLiteral("other merges");
    if (calls(merged) != plain.merged)
        return QStringLiteral("other merge signals");
    if (!reportsAlong(calls(one), plain.passes))
        return QStringLiteral("passes reported out of step");
    QVector<uint32_t> survivorIds;
    for (Mesh *m : worker.survivors)
        survivorIds.append(m->id);
    if (survivorIds != plain.survivorIds)
        return QStringLiteral("other survivors");
    return QString();
}
} // namespace

class TestContinuouslyCombine : public QObject
{
    Q_OBJECT
private slots:
    void emptyInputOnlyFinishes();
    void singleMeshMakesOnePass();
    void separateMeshesAreTriedOnce();
    void crossingSheetsMergeIntoTheSmaller();
    void abortKeepsEveryMesh();
    void sameMergesAsThePlainScheme_data();
    void sameMergesAsThePlainScheme();
    void everythingMergingKeepsOneCopy();
    void apartPairsAreNeverTried_data();
    void apartPairsAreNeverTried();
    void flatPairsMoveOneEntryPerMerge_data();
    void flatPairsMoveOneEntryPerMerge();
    void sameSceneCombinesTheSameWay();
    void combineContinuouslyJoinsCrossingSheets();
    void combineContinuouslySegmentsManyMeshes();
    void sharedMeshOutsideTheNodeIsKept();
    void combiningKeepsWorldPositions_data();
    void combiningKeepsWorldPositions();
    void abortInOctantPassSkipsFinalPass_data();
    void abortInOctantPassSkipsFinalPass();
    void nothingMergedLeavesTheSceneAsItCame_data();
    void nothingMergedLeavesTheSceneAsItCame();
    void mergingSharedMeshesKeepsWorldPositions_data();
    void mergingSharedMeshesKeepsWorldPositions();
};

void TestContinuouslyCombine::emptyInputOnlyFinishes()
{
    ContinuouslyCombine worker({});
    QSignalSpy finished(&worker, &ContinuouslyCombine::finished);
    QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
    QVERIFY(worker.process());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(one.count(), 0);
    QVERIFY(worker.survivors.isEmpty());
}

void TestContinuouslyCombine::singleMeshMakesOnePass()
{
    Scene scene;
    optfix::initScene(scene);
    optfix::addMesh(scene, optfix::cube());
    ContinuouslyCombine worker(pointers(scene));
    QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
    worker.process();
    QCOMPARE(calls(one), (QList<QList<QVariant>>{{1, 2}}));
    QCOMPARE(worker.survivors.size(), 1);
}

void TestContinuouslyCombine::separateMeshesAreTriedOnce()
{
    Scene scene;
    optfix::initScene(scene);
    optfix::addMesh(scene, optfix::cube());
    optfix::addMesh(scene, optfix::cube(QVector3D(5, 0, 0)));
    for (int mode : {0, 1, 2}) {
        ContinuouslyCombine worker(pointers(scene));
        worker.setType(mode);
        QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
        QSignalSpy merged(&worker, &ContinuouslyCombine::onItemMerged);
        worker.process();
        QCOMPARE(calls(one), (QList<QList<QVariant>>{{1, 3}, {2, 3}}));
        QCOMPARE(merged.count(), 0);
        QCOMPARE(worker.survivors.size(), 2);
        QVERIFY(worker.removedIds.isEmpty());
    }
}

void TestContinuouslyCombine::crossingSheetsMergeIntoTheSmaller()
{
    Scene scene;
    optfix::initScene(scene);
    const uint32_t big = optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false));   // 16 vertices
    const uint32_t small = optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true)); // 4 vertices, crosses it
    ContinuouslyCombine worker(pointers(scene));
    worker.setType(0);
    QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
    QSignalSpy merged(&worker, &ContinuouslyCombine::onItemMerged);
    worker.process();
    QCOMPARE(calls(merged), (QList<QList<QVariant>>{{1, 3}}));
    QCOMPARE(calls(one), (QList<QList<QVariant>>{{1, 2}, {2, 2}}));
    QCOMPARE(worker.removedIds, QVector<int>{int(big)});
    QCOMPARE(worker.survivors.size(), 1);
    Mesh *survivor = worker.survivors.first();
    QCOMPARE(survivor->id, small);
    QCOMPARE(survivor->vertexCount, 20u);
    QVERIFY(survivor->combined);
}

void TestContinuouslyCombine::abortKeepsEveryMesh()
{
    Scene scene;
    optfix::initScene(scene);
    optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false));
    optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true));
    ContinuouslyCombine worker(pointers(scene));
    QSignalSpy finished(&worker, &ContinuouslyCombine::finished);
    worker.abort();
    QTest::ignoreMessage(QtDebugMsg, "ABORTED!");
    worker.process();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(worker.survivors.size(), 2);
    QVERIFY(worker.removedIds.isEmpty());
}

void TestContinuouslyCombine::sameMergesAsThePlainScheme_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("cubes");
    QTest::addColumn<float>("spread");
    QTest::addColumn<int>("largestSheet");
    QTest::addColumn<int>("type");
    // Equal vertex counts everywhere: the sort's own order decides who grows.
    QTest::newRow("unit sheets, crowded") << 11u << 120 << 0 << 6.f << 1 << 0;
    QTest::newRow("unit sheets, sparse") << 12u << 150 << 0 << 10.f << 1 << 0;
    QTest::newRow("sheets of three sizes") << 13u << 110 << 0 << 7.f << 3 << 0;
    QTest::newRow("sheets of three sizes, other seed") << 14u << 110 << 0 << 7.f << 3 << 2;
    QTest::newRow("sheets and cubes, both kinds") << 15u << 50 << 25 << 5.f << 2 << 2;
    QTest::newRow("sheets and cubes, detached only") << 16u << 50 << 25 << 5.f << 2 << 0;
    QTest::newRow("cubes, union") << 17u << 0 << 24 << 4.f << 1 << 1;
}

void TestContinuouslyCombine::sameMergesAsThePlainScheme()
{
    QFETCH(quint32, seed);
    QFETCH(int, sheets);
    QFETCH(int, cubes);
    QFETCH(float, spread);
    QFETCH(int, largestSheet);
    QFETCH(int, type);
    Scene plainScene, scene;
    optfix::initScene(plainScene);
    optfix::initScene(scene);
    scatter(plainScene, seed, sheets, cubes, spread, largestSheet);
    scatter(scene, seed, sheets, cubes, spread, largestSheet);

    const PlainRun plain = plainCombine(pointers(plainScene), type);
    QVERIFY2(plain.removedIds.size() >= 3, "the scene should make merges");

    ContinuouslyCombine worker(pointers(scene));
    worker.setType(type);
    QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
    QSignalSpy merged(&worker, &ContinuouslyCombine::onItemMerged);
    QVERIFY(worker.process());
    const QString difference = differenceFromPlain(worker, one, merged, plain);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    for (Mesh *m : worker.survivors)
        QCOMPARE(geometryOf(*m), geometryOf(*plainScene.getMesh(int(m->id))));
    QVERIFY(worker.pairsTried() < plain.pairsTried);
}

void TestContinuouslyCombine::apartPairsAreNeverTried_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<float>("step");
    QTest::addColumn<int>("mergesExpected");
    // Apart: nothing is tried and nothing remembered.
    QTest::newRow("cubes apart") << 3000 << 2.f << 0;
    // A row of sheets, each crossing the next: only neighbours are ever tried.
    QTest::newRow("row of crossing sheets") << 400 << 0.5f << 399;
}

void TestContinuouslyCombine::apartPairsAreNeverTried()
{
    QFETCH(int, count);
    QFETCH(float, step);
    QFETCH(int, mergesExpected);
    Scene scene;
    optfix::initScene(scene);
    for (int i = 0; i < count; ++i) {
        const float x = float(i % 60) * step, y = float(i / 60) * (step > 1.f ? step : 10.f);
        if (step > 1.f)
            optfix::addMesh(scene, optfix::cube(QVector3D(x, y, 0)));
        else
            optfix::addMesh(scene, sheetAt(1, float(i) * step, 0.f, i % 2 == 1));
    }
    ContinuouslyCombine worker(pointers(scene));
    worker.setType(0);
    QVERIFY(worker.process());
    QCOMPARE(worker.removedIds.size(), mergesExpected);
    QCOMPARE(worker.survivors.size(), count - mergesExpected);
    if (mergesExpected == 0) {
        QCOMPARE(worker.pairsTried(), 0);
        QCOMPARE(worker.recordEntries(), size_t(0));
    } else {
        // Each merge tries the grown mesh against the few it now meets, and the
        // record keeps at most one bit per mesh for each merge (the plain scheme
        // kept an id for every pair of the list).
        QVERIFY2(worker.pairsTried() <= 4 * count, qPrintable(QString::number(worker.pairsTried())));
        QVERIFY2(worker.recordEntries() <= size_t(count + 64) * size_t(mergesExpected),
                 qPrintable(QString::number(worker.recordEntries())));
    }
}

// Flat pairs: cubes in rows, each with an open box of the same vertex count
// shifted by half its edge, the bench's layout. Every pair merges, and each
// merge moves only the grown entry in the working list: the list's comparisons
// stay near n log n (a sort of the whole list after every merge took that much
// per merge). The merges are those of the plain scheme.
QVector<uint32_t> addFlatPairs(Scene &scene, int pairs)
{
    QVector<uint32_t> ids;
    for (int slot = 0; slot < pairs; ++slot) {
        const QVector3D origin(2.f * float(slot % 200), 2.f * float(slot / 200), 0.f);
        ids.append(optfix::addMesh(scene, optfix::cube(origin)));
        ids.append(optfix::addMesh(scene, optfix::openCube(origin + QVector3D(0.5f, 0.5f, 0.5f))));
    }
    return ids;
}

void TestContinuouslyCombine::flatPairsMoveOneEntryPerMerge_data()
{
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("againstPlain");
    QTest::newRow("300 pairs") << 300 << true;
    QTest::newRow("8,000 pairs") << 8000 << false;
}

void TestContinuouslyCombine::flatPairsMoveOneEntryPerMerge()
{
    QFETCH(int, pairs);
    QFETCH(bool, againstPlain);
    Scene scene;
    optfix::initScene(scene);
    addFlatPairs(scene, pairs);
    ContinuouslyCombine worker(pointers(scene));
    worker.setType(0);
    QSignalSpy one(&worker, &ContinuouslyCombine::finishedOne);
    QSignalSpy merged(&worker, &ContinuouslyCombine::onItemMerged);
    QVERIFY(worker.process());
    QCOMPARE(worker.removedIds.size(), pairs);
    QCOMPARE(worker.survivors.size(), pairs);
    const double n = 2.0 * pairs;
    QVERIFY2(double(worker.listSteps()) <= 16.0 * n * std::log2(n),
             qPrintable(QString::number(worker.listSteps())));
    if (!againstPlain)
        return;
    Scene plainScene;
    optfix::initScene(plainScene);
    addFlatPairs(plainScene, pairs);
    const PlainRun plain = plainCombine(pointers(plainScene), 0);
    const QString difference = differenceFromPlain(worker, one, merged, plain);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The octants' survivors meet in the final pass in octant order, whichever
// octant's thread ends first, so two runs on the same scene leave the same
// meshes in the same order (the pairs straddle the octants, so the final pass
// decides which mesh of each pair survives).
void TestContinuouslyCombine::sameSceneCombinesTheSameWay()
{
    QStringList runs;
    for (int run = 0; run < 4; ++run) {
        Scene scene;
        optfix::initScene(scene);
        const QVector<uint32_t> ids = addFlatPairs(scene, 600);
        const uint32_t group = optfix::addNode(scene, 1, ids, "group");
        optfix::finish(scene);
        SceneOptimizer optimizer(&scene);
        QString error;
        QVERIFY2(optimizer.combineContinuously(group, 0, false, error), qPrintable(error));
        QCOMPARE(optimizer.getCounter(), 600);
        QString shape;
        for (const TVK_SCENE::Node &child : scene.getNode(int(group))->children)
            for (const Mesh *m : child.meshes)
                shape += QString::number(m->id) + ':' + QString::number(m->vertices.first().x()) + ' ';
        runs.append(shape);
    }
    for (const QString &shape : qAsConst(runs))
        QCOMPARE(shape, runs.first());
}

// Open boxes on a grid, each overlapping its neighbours: everything merges into
// one mesh. A mesh merged away gives its lists up, so no step of a growing mesh
// stays alive beside the next one: the scene then holds every vertex once, and
// the merged lists have little room to spare.
void TestContinuouslyCombine::everythingMergingKeepsOneCopy()
{
    Scene scene;
    optfix::initScene(scene);
    const int side = 16, count = side * side;
    for (int i = 0; i < count; ++i)
        optfix::addMesh(scene, optfix::openCube(QVector3D(0.75f * float(i % side), 0.75f * float(i / side), 0.f)));
    ContinuouslyCombine worker(pointers(scene));
    worker.setType(0);
    QVERIFY(worker.process());
    QCOMPARE(worker.survivors.size(), 1);
    QCOMPARE(worker.removedIds.size(), count - 1);
    int vertices = 0, faces = 0;
    for (const Mesh &m : scene.meshes) {
        vertices += m.vertices.size();
        faces += m.faces.size();
    }
    const Mesh &left = *worker.survivors.first();
    QCOMPARE(left.vertices.size(), 8 * count);
    QCOMPARE(vertices, left.vertices.size());
    QCOMPARE(faces, left.faces.size());
    QVERIFY(left.vertices.capacity() <= 2 * left.vertices.size());
    QVERIFY(left.faces.capacity() <= 2 * left.faces.size());

    // Through the optimizer, the scene keeps only what the merged lists hold.
    Scene whole;
    optfix::initScene(whole);
    QVector<uint32_t> ids;
    for (int i = 0; i < count; ++i)
        ids.append(optfix::addMesh(whole, optfix::openCube(QVector3D(0.75f * float(i % side), 0.75f * float(i / side), 0.f))));
    const uint32_t group = optfix::addNode(whole, 1, ids, "group");
    optfix::finish(whole);
    SceneOptimizer optimizer(&whole);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 0, false, error), qPrintable(error));
    QCOMPARE(whole.meshes.size(), 1);
    const Mesh &merged = whole.meshes.first();
    QCOMPARE(merged.vertices.size(), 8 * count);
    QCOMPARE(merged.vertices.capacity(), merged.vertices.size());
    QCOMPARE(merged.faces.capacity(), merged.faces.size());
}

void TestContinuouslyCombine::combineContinuouslyJoinsCrossingSheets()
{
    Scene scene;
    optfix::initScene(scene);
    const uint32_t a = optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false));
    const uint32_t b = optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true));
    const uint32_t c = optfix::addMesh(scene, optfix::cube(QVector3D(10, 10, 10)));
    QMatrix4x4 up;
    up.translate(0, 0, 2);
    const uint32_t group = optfix::addNode(scene, 1, {}, "group", up);
    optfix::addNode(scene, group, {a}, "a");
    optfix::addNode(scene, group, {b}, "b");
    optfix::addNode(scene, group, {c}, "c");
    optfix::finish(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 0, false, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), 1);
    QCOMPARE(scene.meshes.size(), 2);
    TVK_SCENE::Node *node = scene.getNode(int(group));
    QVERIFY(node);
    QVERIFY(node->meshes.isEmpty());
    QCOMPARE(node->children.size(), 2); // two survivors, each isolated in a child
    QVERIFY(node->transformation.isIdentity());
    // The reset baked the group's lift into the vertices: nothing moved.
    Mesh *cube = scene.getMesh(int(c));
    QVERIFY(cube);
    QCOMPARE(TVK_SCENE::MeshManager::boundingBox(*cube).min, QVector3D(10, 10, 12));
}

void TestContinuouslyCombine::combineContinuouslySegmentsManyMeshes()
{
    Scene scene;
    optfix::initScene(scene);
    QVector<uint32_t> ids;
    // Four crossing pairs far apart: eight meshes, so the octant pass runs.
    const QVector3D offsets[4] = {{0, 0, 0}, {20, 0, 0}, {0, 20, 0}, {20, 20, 20}};
    for (const QVector3D &o : offsets) {
        optfix::Geometry flat = sheetAt(3, o.x(), o.z(), false);
        optfix::Geometry cross = sheetAt(1, o.x() + 0.2f, o.z(), true);
        for (QVector3D &v : flat.vertices)
            v.setY(v.y() + o.y());
        for (QVector3D &v : cross.vertices)
            v.setY(v.y() + o.y());
        ids.append(optfix::addMesh(scene, flat));
        ids.append(optfix::addMesh(scene, cross));
    }
    const uint32_t group = optfix::addNode(scene, 1, {}, "group");
    for (uint32_t id : ids)
        optfix::addNode(scene, group, {id});
    optfix::finish(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 2, false, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), 4);
    QCOMPARE(scene.meshes.size(), 4);
    QCOMPARE(scene.getNode(int(group))->children.size(), 4);
}

void TestContinuouslyCombine::sharedMeshOutsideTheNodeIsKept()
{
    Scene scene;
    optfix::initScene(scene);
    const uint32_t a = optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false));
    const uint32_t b = optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true));
    const uint32_t group = optfix::addNode(scene, 1, {}, "group");
    optfix::addNode(scene, group, {a}, "a");
    optfix::addNode(scene, group, {b}, "b");
    const uint32_t outside = optfix::addNode(scene, 1, {a}, "outside");
    optfix::finish(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    // Without the reset (which would give the outside node its own copy) the
    // shared mesh must stay out of the merge.
    QVERIFY2(optimizer.combineContinuously(group, 0, true, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), 0);
    TVK_SCENE::Node *other = scene.getNode(int(outside));
    QVERIFY(other);
    QCOMPARE(other->meshes.size(), 1);
    QCOMPARE(other->meshes.first()->id, a);
    QCOMPARE(other->meshes.first()->vertexCount, 16u);
}

void TestContinuouslyCombine::combiningKeepsWorldPositions_data()
{
    QTest::addColumn<int>("pairs");
    QTest::newRow("final pass only") << 1;
    QTest::newRow("octant pass") << 4;
}

void TestContinuouslyCombine::combiningKeepsWorldPositions()
{
    // The node sits under a turned and moved parent, has a matrix of its own, and
    // its children carry matrices too: after the reset, the merge and the rebuild
    // the scene must draw every vertex where it drew it before.
    QFETCH(int, pairs);
    Scene scene;
    optfix::initScene(scene);
    QMatrix4x4 parentMatrix;
    parentMatrix.translate(1, 2, 3);
    parentMatrix.rotate(30.f, QVector3D(0, 0, 1));
    QMatrix4x4 nodeMatrix;
    nodeMatrix.translate(0, 0, 2);
    nodeMatrix.scale(2.f);
    QVector<uint32_t> ids;
    for (int k = 0; k < pairs; ++k) {
        ids.append(optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false)));
        ids.append(optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true)));
    }
    const uint32_t cube = optfix::addMesh(scene, optfix::cube());
    const uint32_t parent = optfix::addNode(scene, 1, {}, "parent", parentMatrix);
    const uint32_t group = optfix::addNode(scene, parent, {}, "group", nodeMatrix);
    for (int k = 0; k < pairs; ++k) {
        QMatrix4x4 place;
        place.translate(20.f * (k % 2), 20.f * (k / 2), 0);
        place.rotate(15.f * k, QVector3D(1, 0, 0));
        const uint32_t pairNode = optfix::addNode(scene, group, {}, QString(), place);
        optfix::addNode(scene, pairNode, {ids[2 * k]});
        optfix::addNode(scene, pairNode, {ids[2 * k + 1]});
    }
    QMatrix4x4 away;
    away.translate(-30, 0, 0);
    away.rotate(40.f, QVector3D(0, 1, 0));
    optfix::addNode(scene, group, {cube}, "cube", away);
    optfix::finish(scene);
    const QVector<QVector3D> before = worldPoints(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 0, false, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), pairs);
    QCOMPARE(scene.meshes.size(), pairs + 1);
    const QVector<QVector3D> after = worldPoints(scene);
    QVERIFY(covered(before, after));
    QVERIFY(covered(after, before));
}

void TestContinuouslyCombine::abortInOctantPassSkipsFinalPass_data()
{
    QTest::addColumn<bool>("abortIt");
    QTest::newRow("runs to the end") << false;
    QTest::newRow("aborted in the octant pass") << true;
}

void TestContinuouslyCombine::abortInOctantPassSkipsFinalPass()
{
    // Six cubes far out in octants 0..5 and two crossing sheets whose centres fall
    // in octants 7 and 6: only the final pass can merge the sheets.
    QFETCH(bool, abortIt);
    Scene scene;
    optfix::initScene(scene);
    QVector<uint32_t> ids;
    const QVector3D signs[6] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}};
    for (const QVector3D &s : signs)
        ids.append(optfix::addMesh(scene, optfix::cube(s * 10.f - QVector3D(0.5f, 0.5f, 0.5f))));
    ids.append(optfix::addMesh(scene, sheetAt(3, -2.8f, 0.3f, false)));
    ids.append(optfix::addMesh(scene, sheetAt(1, -0.1f, 0.3f, true)));
    const uint32_t group = optfix::addNode(scene, 1, {}, "group");
    for (uint32_t id : ids)
        optfix::addNode(scene, group, {id});
    optfix::finish(scene);

    ProgressBar bar;
    progressBar = &bar;
    // The first abortable report of the octant pass presses ABORT.
    bool pressed = false;
    QObject::connect(&bar, QOverload<QString, float, QString, QString, bool>::of(&ProgressBar::show), &bar,
                     [&](QString title, float, QString, QString, bool abortable) {
                         if (abortIt && !pressed && abortable && title == "Combine continuously meshes ...") {
                             pressed = true;
                             emit bar.abort();
                         }
                     },
                     Qt::DirectConnection);
    SceneOptimizer optimizer(&scene);
    QString error;
    const bool ok = optimizer.combineContinuously(group, 0, true, error);
    progressBar = nullptr;

    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(pressed, abortIt);
    QCOMPARE(optimizer.getCounter(), abortIt ? 0 : 1);
    QCOMPARE(scene.meshes.size(), abortIt ? 8 : 7);
    TVK_SCENE::Node *node = scene.getNode(int(group));
    QVERIFY(node->meshes.isEmpty());
    QCOMPARE(node->children.size(), scene.meshes.size());
    for (const TVK_SCENE::Node &child : node->children)
        QCOMPARE(child.meshes.size(), 1);
}

void TestContinuouslyCombine::nothingMergedLeavesTheSceneAsItCame_data()
{
    QTest::addColumn<int>("cubes");
    QTest::addColumn<bool>("skipReset");
    QTest::newRow("final pass only, reset") << 5 << false;
    QTest::newRow("final pass only, reset skipped") << 5 << true;
    QTest::newRow("octant pass, reset") << 9 << false;
    QTest::newRow("octant pass, reset skipped") << 9 << true;
}

void TestContinuouslyCombine::nothingMergedLeavesTheSceneAsItCame()
{
    // Closed cubes apart from each other: a union joins none of them. The node
    // has a matrix, its children have matrices and one cube is shown twice
    // under it and once outside it, all of which a reset would bake, copy or
    // rebuild. With nothing merged none of that may happen.
    QFETCH(int, cubes);
    QFETCH(bool, skipReset);
    Scene scene;
    optfix::initScene(scene);
    QVector<uint32_t> ids;
    for (int i = 0; i < cubes; ++i)
        ids.append(optfix::addMesh(scene, optfix::cube(QVector3D(3.f * float(i % 3), 3.f * float(i / 3), 0.f)),
                                   QStringLiteral("cube %1").arg(i)));
    QMatrix4x4 lift;
    lift.translate(0, 0, 2);
    lift.rotate(20.f, QVector3D(0, 0, 1));
    const uint32_t group = optfix::addNode(scene, 1, {}, QStringLiteral("group"), lift);
    for (int i = 0; i < cubes; ++i) {
        QMatrix4x4 place;
        place.translate(0.f, 0.f, float(i));
        optfix::addNode(scene, group, {ids[i]}, QStringLiteral("part %1").arg(i), place);
    }
    QMatrix4x4 far;
    far.translate(40, 0, 0);
    optfix::addNode(scene, group, {ids[0]}, QStringLiteral("again"), far);
    optfix::addNode(scene, 1, {ids[1]}, QStringLiteral("outside"));
    optfix::finish(scene);
    const QStringList before = sceneState(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 1, skipReset, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), 0);
    QCOMPARE(sceneState(scene), before);
}

void TestContinuouslyCombine::mergingSharedMeshesKeepsWorldPositions_data()
{
    QTest::addColumn<bool>("sharedOutside");
    QTest::newRow("shared inside the node") << false;
    QTest::newRow("shared inside and outside the node") << true;
}

void TestContinuouslyCombine::mergingSharedMeshesKeepsWorldPositions()
{
    // One flat sheet is shown by two nodes of the subtree (and by a node outside
    // it): the reset gives the users copies of their own. A crossing sheet meets
    // only the first placement, so exactly that user's mesh merges away, and
    // every other placement must still be drawn where it was.
    QFETCH(bool, sharedOutside);
    Scene scene;
    optfix::initScene(scene);
    const uint32_t flat = optfix::addMesh(scene, sheetAt(3, 0.f, 0.f, false), QStringLiteral("flat"));
    const uint32_t cross = optfix::addMesh(scene, sheetAt(1, 0.2f, 0.f, true), QStringLiteral("cross"));
    const uint32_t group = optfix::addNode(scene, 1, {}, QStringLiteral("group"));
    QMatrix4x4 away;
    away.translate(10, 0, 0);
    away.rotate(30.f, QVector3D(1, 0, 0));
    optfix::addNode(scene, group, {flat}, QStringLiteral("here"));
    optfix::addNode(scene, group, {flat}, QStringLiteral("away"), away);
    optfix::addNode(scene, group, {cross}, QStringLiteral("cross"));
    if (sharedOutside) {
        QMatrix4x4 outside;
        outside.translate(0, -10, 0);
        optfix::addNode(scene, 1, {flat}, QStringLiteral("outside"), outside);
    }
    optfix::finish(scene);
    const QVector<QVector3D> before = worldPoints(scene);

    SceneOptimizer optimizer(&scene);
    QString error;
    QVERIFY2(optimizer.combineContinuously(group, 0, false, error), qPrintable(error));
    QCOMPARE(optimizer.getCounter(), 1);
    QCOMPARE(scene.meshes.size(), sharedOutside ? 3 : 2);
    QCOMPARE(scene.getNode(int(group))->children.size(), 2);
    const QVector<QVector3D> after = worldPoints(scene);
    QVERIFY(covered(before, after));
    QVERIFY(covered(after, before));
    for (const Mesh &m : scene.meshes)
        QCOMPARE(m.nodes.size(), 1);
}

QTEST_MAIN(TestContinuouslyCombine)
#include "test_ContinuouslyCombine.moc"
