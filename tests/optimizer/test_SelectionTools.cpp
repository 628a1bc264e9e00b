/*
 * Tests findSimilarNodes on small scenes built with the optfix helpers. It checks which nodes get
 * checked and kept in scene.selectedNodeIds, and the subtree vertex, face and volume sums written
 * onto nodes. It also checks the error text for an unknown id, reuse of stored sums on later
 * calls, and the progress overlays. OverlayLog records the global progress bar's signals in order,
 * and SimilarScene builds the five-node scene that several tests share. Each test builds its own
 * scene and tool, so nothing carries over between tests.
 */
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/OptimizerFixtures.h"
#include "optimizer/SelectionTools.h"
#include "scene/Scene.h"

#include <QThread>
#include <QtTest>

#include <cmath>

using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// Records what the overlays were told, in order: "show:<title>", "hide",
// "indicator:<text>", "indicatorHide".
struct OverlayLog
{
    // The bar whose signals are recorded; the constructor points the global progressBar at it, so
    // overlay calls made through that global land here.
    ProgressBar bar;
    QStringList events;

    OverlayLog()
    {
        // QOverload picks the five-argument show among its overloads, and DirectConnection runs
        // every lambda at emission, so events is complete as soon as the call under test returns.
        QObject::connect(&bar, QOverload<QString, float, QString, QString, bool>::of(&ProgressBar::show), &bar,
                         [this](QString title, float, QString, QString, bool) { events << "show:" + title; },
                         Qt::DirectConnection);
        QObject::connect(&bar, &ProgressBar::hide, &bar, [this] { events << "hide"; }, Qt::DirectConnection);
        QObject::connect(&bar, &ProgressBar::indicatorShow, &bar,
                         [this](QString text, QString) { events << "indicator:" + text; }, Qt::DirectConnection);
        QObject::connect(&bar, &ProgressBar::indicatorHide, &bar, [this] { events << "indicatorHide"; },
                         Qt::DirectConnection);
        progressBar = &bar;
    }
    // Clears the global pointer so nothing reaches the bar once it is destroyed.
    ~OverlayLog() { progressBar = nullptr; }

    // Nothing may stay on screen: the last progress event is a hide and every
    // indicator shown was hidden afterwards.
    bool allHidden() const
    {
        // Example: show, indicator, indicatorHide, hide gives lastShow 0, lastIndicator 1,
        // lastIndicatorHide 2 and lastHide 3, which is true. An empty log gives -1 > -1, which is
        // false, so at least one hide is required.
        int lastShow = -1, lastHide = -1, lastIndicator = -1, lastIndicatorHide = -1;
        for (int i = 0; i < events.size(); ++i) {
            if (events[i].startsWith("show:"))
                lastShow = i;
            else if (events[i] == "hide")
                lastHide = i;
            else if (events[i].startsWith("indicator:"))
                lastIndicator = i;
            else if (events[i] == "indicatorHide")
                lastIndicatorHide = i;
        }
        // The indicator test uses >= so a run that never shows an indicator still passes, while
        // progress needs a strict hide after the last show.
        return lastHide > lastShow && lastIndicatorHide >= lastIndicator;
    }
};

// root
//  +- A: cube of volume 8          (the reference)
//  +- B: the same cube moved away  (similar)
//  +- C: cube of volume 3          (5 below: similar)
//  +- D: cube of volume 8.02       (0.02 above: not similar)
//  +- E: a grid                    (other counts)
struct SimilarScene
{
    Scene scene;
    uint32_t a, b, c, d, e;
    uint32_t meshC;

    SimilarScene()
    {
        optfix::initScene(scene);
        const uint32_t ma = optfix::addMesh(scene, optfix::cube(QVector3D(0, 0, 0), 2.f));
        const uint32_t mb = optfix::addMesh(scene, optfix::cube(QVector3D(5, 1, 0), 2.f));
        // The second argument is the edge, so an edge of cbrt(3) gives volume 3; D's edge gives
        // 8.02, just outside the match.
        meshC = optfix::addMesh(scene, optfix::cube(QVector3D(0, 6, 0), float(std::cbrt(3.0))));
        const uint32_t md = optfix::addMesh(scene, optfix::cube(QVector3D(0, 0, 9), float(std::cbrt(8.02))));
        const uint32_t me = optfix::addMesh(scene, optfix::grid(1));
        a = optfix::addNode(scene, 1, {ma}, "A");
        b = optfix::addNode(scene, 1, {mb}, "B");
        c = optfix::addNode(scene, 1, {meshC}, "C");
        d = optfix::addNode(scene, 1, {md}, "D");
        e = optfix::addNode(scene, 1, {me}, "E");
        optfix::finish(scene);
    }
    // Reads the node's checked flag.
    bool checked(uint32_t id) { return scene.getNode(int(id))->checked; }
};

} // namespace

class TestSelectionTools : public QObject
{
    Q_OBJECT

private slots:
    void selectsSimilarNodesByCountsAndVolume();
    void unknownNodeFailsWithoutMarking_data();
    void unknownNodeFailsWithoutMarking();
    void secondCallReusesStoredSums();
    void sceneWithoutMeshesMatchesEveryNode();
    void sharedMeshAddsTwiceToCommonParent();
    void runsOnOwnThread();
};

void TestSelectionTools::selectsSimilarNodesByCountsAndVolume()
{
    SimilarScene s;
    // Checking E beforehand shows that a non-matching node gets unchecked; the expectation below
    // keeps 999, which names no node, in the set.
    s.scene.selectedNodeIds = {int(s.e), 999}; // stale entries leave the set
    s.scene.getNode(int(s.e))->checked = true;

    OverlayLog log;
    SelectionTools tools(&s.scene);
    QString error;
    QVERIFY(tools.findSimilarNodes(int(s.a), error));
    QVERIFY(error.isEmpty());

    QCOMPARE(tools.getSelectedCount(), 3);
    QVERIFY(s.checked(s.a));
    QVERIFY(s.checked(s.b));
    QVERIFY(s.checked(s.c));
    QVERIFY(!s.checked(s.d));
    QVERIFY(!s.checked(s.e));
    // The root, id 1, is not matched.
    QVERIFY(!s.checked(1));
    QCOMPARE(s.scene.selectedNodeIds, (QSet<int>{int(s.a), int(s.b), int(s.c), 999}));
    QVERIFY(s.scene.similarMeasuresReady);

    // Subtree sums: the root holds every mesh.
    const Node *root = s.scene.getNode(1);
    // Four cubes at 8 vertices and 12 faces each, plus grid(1) with 4 vertices and 2 faces.
    QCOMPARE(root->vertexCount, 4 * 8 + 4);
    QCOMPARE(root->faceCount, 4 * 12 + 2);
    const Node *a = s.scene.getNode(int(s.a));
    // A holds one cube of edge 2, so 2^3 = 8.
    QVERIFY(qAbs(a->volumeSum - 8.f) < 1e-4f);

    QVERIFY(log.events.contains("show:Reseting node statistics ..."));
    QVERIFY(log.events.contains("show:Calculating ..."));
    QVERIFY(log.events.contains("indicator:Find duplicates nodes ..."));
    QVERIFY(log.allHidden());
}

void TestSelectionTools::unknownNodeFailsWithoutMarking_data()
{
    // Runs the failure case both before any sums exist and after a successful call has stored
    // them.
    QTest::addColumn<bool>("sumsReady");
    QTest::newRow("first call") << false;
    QTest::newRow("after a first call") << true;
}

void TestSelectionTools::unknownNodeFailsWithoutMarking()
{
    QFETCH(bool, sumsReady);
    SimilarScene s;
    SelectionTools tools(&s.scene);
    QString error;
    if (sumsReady)
        QVERIFY(tools.findSimilarNodes(int(s.e), error));
    const QSet<int> selectionBefore = s.scene.selectedNodeIds;

    OverlayLog log;
    // A preset text shows that the message is appended to error, not assigned.
    error = QStringLiteral("x");
    QVERIFY(!tools.findSimilarNodes(4242, error));
    QCOMPARE(error, QStringLiteral("xerror in selecting current node for finding similars."));
    QCOMPARE(s.scene.selectedNodeIds, selectionBefore);
    // A failed call leaves the readiness flag as it found it.
    QCOMPARE(s.scene.similarMeasuresReady, sumsReady);
    QCOMPARE(s.checked(1), false);
    QCOMPARE(s.checked(s.a), false);
    QVERIFY(log.allHidden());
}

void TestSelectionTools::secondCallReusesStoredSums()
{
    SimilarScene s;
    SelectionTools tools(&s.scene);
    QString error;
    QVERIFY(tools.findSimilarNodes(int(s.a), error));
    QCOMPARE(tools.getSelectedCount(), 3);

    // Changing a mesh afterwards does not change what the stored sums say.
    TVK_SCENE::Mesh *c = s.scene.getMesh(int(s.meshC));
    // If sums were recomputed, C would now have 9 vertices against the 8 of B and would drop out;
    // C staying checked shows the stored sums were used.
    c->vertices.append(QVector3D(7, 7, 7));
    c->vertexCount += 1;

    OverlayLog log;
    QVERIFY(tools.findSimilarNodes(int(s.b), error));
    QCOMPARE(tools.getSelectedCount(), 3);
    QVERIFY(s.checked(s.c));
    // No "Calculating" overlay appears, since the sums are already stored.
    QVERIFY(!log.events.contains("show:Calculating ..."));
    QVERIFY(log.allHidden());

    // Another reference: only D matches itself, and the others leave the set.
    QVERIFY(tools.findSimilarNodes(int(s.d), error));
    QCOMPARE(tools.getSelectedCount(), 4); // D, plus A, B, C are below it
    QVERIFY(error.isEmpty());
}

void TestSelectionTools::sceneWithoutMeshesMatchesEveryNode()
{
    Scene scene;
    optfix::initScene(scene);
    // With no meshes, every sum is zero, so every node, the root included, matches the reference:
    // 4 in all.
    const uint32_t x = optfix::addNode(scene, 1, {});
    optfix::addNode(scene, x, {});
    optfix::addNode(scene, 1, {});
    optfix::finish(scene);

    OverlayLog log;
    SelectionTools tools(&scene);
    QString error;
    QVERIFY(tools.findSimilarNodes(int(x), error));
    QCOMPARE(tools.getSelectedCount(), 4);
    QCOMPARE(scene.selectedNodeIds.size(), 4);
    QCOMPARE(scene.getNode(int(x))->volumeSum, 0.f);
    QVERIFY(log.allHidden());
}

void TestSelectionTools::sharedMeshAddsTwiceToCommonParent()
{
    Scene scene;
    optfix::initScene(scene);
    const uint32_t m = optfix::addMesh(scene, optfix::cube());
    const uint32_t parent = optfix::addNode(scene, 1, {});
    const uint32_t left = optfix::addNode(scene, parent, {m});
    const uint32_t right = optfix::addNode(scene, parent, {m});
    optfix::finish(scene);

    SelectionTools tools(&scene);
    QString error;
    QVERIFY(tools.findSimilarNodes(int(left), error));
    const Node *p = scene.getNode(int(parent));
    // The mesh is added once per referencing child: 2 × 8 vertices, 2 × 12 faces, and 2 × volume
    // 1.
    QCOMPARE(p->vertexCount, 16);
    QCOMPARE(p->faceCount, 24);
    QVERIFY(qAbs(p->volumeSum - 2.f) < 1e-5f);
    // The root sees the same doubled counts through the parent.
    QCOMPARE(scene.getNode(1)->vertexCount, 16);
    // Left and right match each other; the parent's doubled sums do not match.
    QCOMPARE(tools.getSelectedCount(), 2);
    QVERIFY(scene.getNode(int(left))->checked && scene.getNode(int(right))->checked);
}

void TestSelectionTools::runsOnOwnThread()
{
    // The session moves the tool to a thread of its own; the sums must all be in
    // when the call returns. Enough meshes to keep all 12 threads busy.
    Scene scene;
    optfix::initScene(scene);
    QVector<uint32_t> meshes;
    // Odd i gives a cube with 8 vertices and even i gives grid(3) with 16, so there are 20 of
    // each; nodes[1] is a cube, so the 20 cube nodes match.
    for (int i = 0; i < 40; ++i)
        meshes.append(optfix::addMesh(scene, i % 2 ? optfix::cube(QVector3D(3.f * i, 0, 0)) : optfix::grid(3)));
    QVector<uint32_t> nodes;
    for (int i = 0; i < 40; ++i)
        nodes.append(optfix::addNode(scene, 1, {meshes[i]}));
    optfix::finish(scene);

    QThread thread;
    SelectionTools *tools = new SelectionTools(&scene);
    tools->moveToThread(&thread);
    thread.start();
    QString error;
    // Called directly from the test thread, so the call runs synchronously and its results can be
    // read right after.
    const bool ok = tools->findSimilarNodes(int(nodes[1]), error);
    const int count = tools->getSelectedCount();
    // The tool is deleted through deleteLater once its thread finishes, not deleted from the test
    // thread.
    QObject::connect(&thread, &QThread::finished, tools, &QObject::deleteLater);
    thread.quit();
    thread.wait();

    QVERIFY(ok);
    QCOMPARE(count, 20);
    QCOMPARE(scene.getNode(1)->vertexCount, 20 * 8 + 20 * 16);
}

// A Q_OBJECT class defined in a .cpp needs its generated moc file included here.
QTEST_GUILESS_MAIN(TestSelectionTools)
#include "test_SelectionTools.moc"
