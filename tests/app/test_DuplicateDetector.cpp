// The duplicate panel's detector: what reaches the interface through
// UIConnector and ProgressBar, refusals of unknown groups, the scene edits of
// its actions, and following the live scene when the history replaces it.

#include "app/DuplicateDetector.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "app/models/DDDuplicatesListModel.h"
#include "app/models/NodeGridViewModel.h"
#include "fixtures/OptimizerFixtures.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using TVK_SCENE::Scene;
using optfix::moved;

namespace {

// Meshes 1-3: cubes at different places; mesh 4: a 2 x 2 grid. Each on its own node.
void buildScene(Scene &scene)
{
    // The tests below rely on the three cubes getting ids 1, 2 and 3 and the grid getting 4, as
    // the groups they build by hand and the grids they compare show. Every mesh is added before
    // any node, and each node then takes one of the collected ids.
    optfix::initScene(scene);
    QVector<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(optfix::addMesh(scene, moved(optfix::cube(), QVector3D(3.f * i, 0, 0)), QStringLiteral("cube")));
    ids.append(optfix::addMesh(scene, optfix::grid(2), QStringLiteral("grid")));
    for (uint32_t id : ids)
        optfix::addNode(scene, 1, {id});
    optfix::finish(scene);
}

// Reads one argument of the spy's latest emission. With no emission it returns a
// default-constructed T, a null model for pointer types, instead of calling last() on an empty
// list.
template <typename T> T lastArgument(QSignalSpy &spy, int at = 0)
{
    return spy.isEmpty() ? T() : qvariant_cast<T>(spy.last().at(at));
}

// Gathers the first argument of every ProgressBar::show emission in the order they were sent, so a
// test can check which step titles appeared, and which came first and last.
QStringList titles(QSignalSpy &progressSpy)
{
    QStringList out;
    for (const QList<QVariant> &call : qAsConst(progressSpy))
        out.append(call.at(0).toString());
    return out;
}

// Reads the ItemIdRole of column 0 for each row in order, so a grid can be compared with a list of
// mesh ids. A null model yields an empty list.
QList<int> gridIds(NodeGridViewModel *grid)
{
    QList<int> out;
    for (int r = 0; grid && r < grid->rowCount(); ++r)
        out.append(grid->data(grid->index(r, 0), NodeGridViewModel::ItemIdRole).toInt());
    return out;
}

} // namespace

// The progress bar, connector and history are members of the test object, so they live for the
// whole run. They are installed as process-wide pointers once, and each test spies on them.
class TestDuplicateDetector : public QObject
{
    Q_OBJECT

    ProgressBar bar;
    UIConnector connector;
    HistoryManager history;

private slots:
    // The model pointer types must be registered as metatypes so that QSignalSpy can store them in
    // QVariants and lastArgument can cast them back.
    void initTestCase()
    {
        qRegisterMetaType<DDDuplicatesListModel *>();
        qRegisterMetaType<NodeGridViewModel *>();
        // The detector reaches the interface only through these pointers, so they are pointed at
        // the members the spies watch.
        progressBar = &bar;
        uiConnector = &connector;
        historyManager = &history;
    }

    // Runs after every test function. Most scenes live on a test's stack, so currentScene and the
    // recorded history are cleared before the next test can reach a destroyed scene.
    void cleanup()
    {
        currentScene = nullptr;
        history.clear();
    }

    void detectionFillsThePanel()
    {
        Scene scene;
        buildScene(scene);
        DuplicateDetector detector(&scene);
        QSignalSpy progress(&bar, &ProgressBar::show);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        QSignalSpy grids(&connector, &UIConnector::ddUpdateGridViewModel);
        // With these arguments the three cubes form one group with ids 1, 2 and 3, and the grid,
        // which does not match them, is left out.
        detector.detectDuplicates(0, 0, 2);

        QCOMPARE(scene.duplicateGroups.size(), 1);
        QCOMPARE(scene.duplicateGroups.first().meshIds, (QVector<int>{1, 2, 3}));
        const QStringList shown = titles(progress);
        QCOMPARE(shown.first(), QStringLiteral("Finding duplicate objects ..."));
        QVERIFY(shown.contains(QStringLiteral("Analysing meshes ...")));
        QVERIFY(shown.contains(QStringLiteral("Sorting result ...")));
        QCOMPARE(shown.last(), QStringLiteral("Cleaning up ..."));

        QCOMPARE(lists.count(), 1);
        auto *list = lastArgument<DDDuplicatesListModel *>(lists);
        QVERIFY(list);
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(list->data(list->index(0, 0), DDDuplicatesListModel::MembersRole), QVariant(3));
        QCOMPARE(grids.count(), 1);
        auto *grid = lastArgument<NodeGridViewModel *>(grids);
        QCOMPARE(gridIds(grid), (QList<int>{1, 2, 3}));
        // Row 1 holds mesh 2. Its name is "SHAPE #" followed by the id, not the name given to
        // addMesh, and its thumbnail is the mesh icon resource.
        QCOMPARE(grid->data(grid->index(1, 0), NodeGridViewModel::NameRole), QVariant(QStringLiteral("SHAPE #2")));
        QCOMPARE(grid->data(grid->index(1, 0), NodeGridViewModel::ThumbRole),
                 QVariant(QStringLiteral("qrc:/assets/images/icon_mesh.png")));

        // Past the last group: an empty grid.
        detector.onSelectUniqueObject(5);
        // Index 5 is past the single group, and it still publishes a grid, an empty one.
        QCOMPARE(gridIds(lastArgument<NodeGridViewModel *>(grids)), QList<int>());
    }

    // A generator run that writes no image must not point the duplicate grid at a
    // missing file; the cell keeps its placeholder.
    void thumbnailsThatDidNotAppearAreNotReported()
    {
        // A fresh temporary folder holds the thumbnails, so no image from an earlier run can be
        // found there.
        QTemporaryDir dir;
        Scene scene;
        buildScene(scene);
        scene.thumbnailDir = dir.path();
        ThumbnailGeneratorPool pool;
        thumbnailPool = &pool;
        const QString generator = C3DThumbnailProvider::generatorProgram();
        // /bin/true exits successfully and writes nothing, so each generator run ends without
        // producing a file. The previous program is saved first so it can be put back.
        C3DThumbnailProvider::setGeneratorProgram(QStringLiteral("/bin/true"));
        DuplicateDetector detector(&scene);
        QSignalSpy thumbs(&connector, &UIConnector::ddUpdateGridViewThumbnail);
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        detector.detectDuplicates(0, 0, 2);
        // Waits up to 20 seconds until at least one run has ended, the queue is empty and nothing
        // is running, so every thumbnail run has had its chance to report.
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && pool.queuedCount() == 0 && !pool.isRunning(), 20000);
        // The generator and the pool pointer are restored before the comparison, because a failing
        // QCOMPARE returns early and would skip any restore placed after it.
        C3DThumbnailProvider::setGeneratorProgram(generator);
        thumbnailPool = nullptr;
        QCOMPARE(thumbs.count(), 0);
    }

    void nothingFoundWarns()
    {
        Scene scene;
        buildScene(scene);
        DuplicateDetector detector(&scene);
        QSignalSpy messages(&bar, &ProgressBar::messageShow);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        // With these arguments no group forms. The message carries its text, the type 2 and the
        // button label "OK".
        detector.detectDuplicates(1, 0, 4);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.first().at(0).toString(),
                 QStringLiteral("Seems like there are no duplicates currently in the file."));
        QCOMPARE(messages.first().at(1).toInt(), 2);
        QCOMPARE(messages.first().at(2).toString(), QStringLiteral("OK"));
        // An empty result still publishes a list model, one with no rows.
        QCOMPARE(lastArgument<DDDuplicatesListModel *>(lists)->rowCount(), 0);
    }

    void byVolumeComputesVolumes()
    {
        Scene scene;
        buildScene(scene);
        DuplicateDetector detector(&scene);
        QSignalSpy progress(&bar, &ProgressBar::show);
        // Passing true with a 0.01 tolerance adds a volume step. The group records the volume 1.0,
        // and each measured mesh keeps its own volume.
        detector.detectDuplicates(1, 0, 2, true, 0.01f);
        QVERIFY(titles(progress).contains(QStringLiteral("Calculating meshes volume ...")));
        QCOMPARE(scene.duplicateGroups.size(), 1);
        QCOMPARE(scene.duplicateGroups.first().volume, 1.f);
        QCOMPARE(scene.getMesh(2)->volume, 1.f);
    }

    void meshAttributes()
    {
        Scene scene;
        buildScene(scene);
        // The volume is set by hand, so the attributes report shows it formatted with two
        // decimals, "2.50".
        scene.getMesh(2)->volume = 2.5f;
        DuplicateDetector detector(&scene);
        QSignalSpy attributes(&connector, &UIConnector::ddUpdateMeshAttributes);
        detector.onSelectMesh(2);
        // Id 99 names no mesh and emits nothing, which is why exactly one emission is expected.
        detector.onSelectMesh(99);
        QCOMPARE(attributes.count(), 1);
        const QList<QVariant> a = attributes.first();
        QCOMPARE(a.at(0).toUInt(), 2u);
        QCOMPARE(a.at(1).toString(), QStringLiteral("SHAPE #2"));
        // 8 and 12 are the cube's counts, the same pair the groups built by hand in these tests
        // carry.
        QCOMPARE(a.at(2).toUInt(), 8u);
        QCOMPARE(a.at(3).toUInt(), 12u);
        QCOMPARE(a.at(8).toString(), QStringLiteral("2.50"));
    }

    void unknownGroupsAreRefused()
    {
        Scene scene;
        buildScene(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        DuplicateDetector detector(&scene);
        // Only group index 0 exists here, so indices 1, -1 and 7 are each refused, and the mesh
        // list and the group stay untouched.
        QVERIFY(!detector.throwOutItem(1, {1}));
        QVERIFY(!detector.deleteOneItem(-1, {1}));
        QVERIFY(!detector.deleteGroup(7));
        QVERIFY(!detector.instantiateOneGroup(1));
        QVERIFY(!detector.deleteOneItem(0, {42})); // names no mesh: nothing done
        QCOMPARE(scene.meshes.size(), 4);
        QCOMPARE(scene.duplicateGroups.first().meshIds, (QVector<int>{1, 2, 3}));
        // A refused deletion leaves the group as it was, even when the group
        // still lists an id whose mesh is gone.
        scene.duplicateGroups.first().meshIds.append(42);
        // Id 42 is listed in the group but names no mesh, so the deletion is refused and 42 stays
        // listed.
        QVERIFY(!detector.deleteOneItem(0, {42}));
        QCOMPARE(scene.duplicateGroups.first().meshIds, (QVector<int>{1, 2, 3, 42}));
    }

    void throwOutKeepsMeshes()
    {
        Scene scene;
        buildScene(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        DuplicateDetector detector(&scene);
        QSignalSpy grids(&connector, &UIConnector::ddUpdateGridViewModel);
        // Throwing out every member empties the group's id list but keeps the group entry and all
        // four meshes. The published grid is then empty.
        QVERIFY(detector.throwOutItem(0, {1, 2, 3}));
        QCOMPARE(scene.duplicateGroups.size(), 1);
        QVERIFY(scene.duplicateGroups.first().meshIds.isEmpty());
        QCOMPARE(scene.meshes.size(), 4);
        QCOMPARE(gridIds(lastArgument<NodeGridViewModel *>(grids)), QList<int>());
    }

    // The shown group list hears of members taken out of a group, so its header
    // counts what the group's grid shows; the list keeps its rows and its place.
    void groupHeaderFollowsItsMembers_data()
    {
        QTest::addColumn<bool>("deleteMeshes");
        QTest::newRow("throw out") << false;
        QTest::newRow("delete") << true;
    }
    void groupHeaderFollowsItsMembers()
    {
        QFETCH(bool, deleteMeshes);
        Scene scene;
        buildScene(scene);
        DuplicateDetector detector(&scene);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        QSignalSpy grids(&connector, &UIConnector::ddUpdateGridViewModel);
        // With these arguments two groups form. Their order is not fixed, so the cubes' group is
        // found by its three members.
        detector.detectDuplicates(0, 0, 1);
        QCOMPARE(scene.duplicateGroups.size(), 2);
        const int cubes = scene.duplicateGroups.at(0).meshIds.size() == 3 ? 0 : 1;
        auto *list = lastArgument<DDDuplicatesListModel *>(lists);
        QVERIFY(list);
        // The spies sit on the list model itself. The connector spy is cleared so that only
        // publications caused by the action are counted.
        QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(list, &QAbstractItemModel::modelReset);
        lists.clear();

        detector.onSelectUniqueObject(cubes);
        QVERIFY(deleteMeshes ? detector.deleteOneItem(cubes, {2}) : detector.throwOutItem(cubes, {2}));
        QCOMPARE(gridIds(lastArgument<NodeGridViewModel *>(grids)), (QList<int>{1, 3}));
        // The update is exactly one dataChanged on the cubes' row, with no reset and no new list,
        // so the view keeps its rows and its place while the header count drops from 3 to 2.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), cubes);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), cubes);
        QCOMPARE(list->data(list->index(cubes, 0), DDDuplicatesListModel::MembersRole), QVariant(2));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(lists.count(), 0);
    }

    void sortTypeThreeKeepsOrder()
    {
        Scene scene;
        buildScene(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1}}, {8, 12, 0.f, {2, 3}}};
        DuplicateDetector detector(&scene);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        // Sort type 3 keeps the present order, so group {1} stays first, and one list is
        // published.
        QVERIFY(detector.sortBy(3));
        QCOMPARE(detector.sortType(), 3);
        QCOMPARE(scene.duplicateGroups.first().meshIds, QVector<int>{1});
        QCOMPARE(lists.count(), 1);
        // Sort type 0 puts the larger group {2, 3} first. With false as the second argument no new
        // list is published, so the count stays at 1.
        QVERIFY(detector.sortBy(0, false));
        QCOMPARE(scene.duplicateGroups.first().meshIds, (QVector<int>{2, 3}));
        QCOMPARE(lists.count(), 1);
    }

    // The session records each action; after undo the detector works on the
    // restored live scene with its groups.
    void followsTheLiveSceneAfterUndo()
    {
        Scene scene;
        buildScene(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        // currentScene must point at this scene before the first history entry, so that each add
        // records the scene as it is at that moment.
        currentScene = &scene;
        history.add(QStringLiteral("File Opened"));
        DuplicateDetector detector(&scene);

        QVERIFY(detector.deleteOneItem(0, {2}));
        // Deleting a mesh lowers both the mesh list and meshCount, and removes the id from its
        // group.
        QCOMPARE(scene.meshes.size(), 3);
        QCOMPARE(scene.meshCount, 3u);
        QCOMPARE(scene.duplicateGroups.first().meshIds, (QVector<int>{1, 3}));
        history.add(QStringLiteral("DD Delete Mesh"));

        QVERIFY(detector.deleteGroup(0));
        QCOMPARE(scene.meshes.size(), 1);
        QVERIFY(scene.duplicateGroups.isEmpty());
        history.add(QStringLiteral("DD Delete Group Of Meshes"));

        // Two undos return to the "File Opened" state. The history installs a different scene
        // object as currentScene, so the test's own scene is no longer live.
        QVERIFY(history.undo());
        QVERIFY(history.undo());
        QVERIFY(currentScene != &scene);
        QSignalSpy grids(&connector, &UIConnector::ddUpdateGridViewModel);
        // The next action switches the detector to currentScene, which still has all four meshes
        // and the group {1, 2, 3}.
        detector.onSelectUniqueObject(0);
        QCOMPARE(detector.scene(), currentScene);
        QCOMPARE(currentScene->meshes.size(), 4);
        QCOMPARE(gridIds(lastArgument<NodeGridViewModel *>(grids)), (QList<int>{1, 2, 3}));
    }

    void instancing()
    {
        Scene scene;
        buildScene(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2}}, {8, 12, 0.f, {3}}};
        DuplicateDetector detector(&scene);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);

        // Instancing group {1, 2} removes mesh 2 and attaches mesh 1 to both nodes. The finished
        // group leaves the list, so one row remains.
        QVERIFY(detector.instantiateOneGroup(0));
        QCOMPARE(scene.meshes.size(), 3);
        QCOMPARE(scene.getMesh(1)->nodes.size(), 2);
        QCOMPARE(lastArgument<DDDuplicatesListModel *>(lists)->rowCount(), 1);

        // The remaining group {3} has no second member to replace, so the mesh count stays at 3,
        // yet the group is still removed and the list is emptied.
        QVERIFY(detector.instantiateAll());
        QVERIFY(scene.duplicateGroups.isEmpty());
        QCOMPARE(scene.meshes.size(), 3);
        QCOMPARE(lastArgument<DDDuplicatesListModel *>(lists)->rowCount(), 0);
        QVERIFY(!detector.instantiateOneGroup(0)); // nothing left to instance
    }

    // The user is told how many meshes became instances and how many stayed
    // because they only look alike (a stretched cube has a cube's counts); the
    // group that kept one stays listed.
    void instancingTellsWhatHappened_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("withUnlike");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("groupsLeft");
        // The kept text starts with a space because it is appended directly after the replaced
        // count.
        const QString kept = QStringLiteral(" 1 mesh(es) kept: they are not copies of their group's first mesh. "
                                            "Their groups stay in the list.");
        QTest::newRow("all, copies") << true << false << "2 mesh(es) replaced by instances." << 1 << 0;
        // With one unlike mesh, only mesh 2 becomes an instance, so 1 is replaced and 1 is kept.
        // The message type becomes 2, and the group stays listed.
        QTest::newRow("all, one unlike") << true << true << "1 mesh(es) replaced by instances." + kept << 2 << 1;
        QTest::newRow("one group, copies") << false << false << "2 mesh(es) replaced by instances." << 1 << 0;
        QTest::newRow("one group, one unlike") << false << true << "1 mesh(es) replaced by instances." + kept << 2
                                               << 1;
    }

    void instancingTellsWhatHappened()
    {
        QFETCH(bool, all);
        QFETCH(bool, withUnlike);
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, groupsLeft);
        Scene scene;
        optfix::initScene(scene);
        QVector<optfix::Geometry> shapes;
        for (int i = 0; i < 3; ++i)
            shapes.append(moved(optfix::cube(), QVector3D(3.f * i, 0, 0)));
        // Stretching the third cube threefold along x keeps its 8 vertices and 12 triangles, so
        // its counts still match the group while its shape does not.
        if (withUnlike)
            for (QVector3D &v : shapes[2].vertices)
                v.setX(v.x() * 3.f);
        for (const optfix::Geometry &g : shapes)
            optfix::addNode(scene, 1, {optfix::addMesh(scene, g)});
        optfix::finish(scene);
        // The group is declared by hand, so instancing compares all three meshes and none of them
        // is checked by detection first.
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        DuplicateDetector detector(&scene);
        QSignalSpy messages(&bar, &ProgressBar::messageShow);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        QVERIFY(all ? detector.instantiateAll() : detector.instantiateOneGroup(0));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.last().at(0).toString(), text);
        QCOMPARE(messages.last().at(1).toInt(), type);
        QCOMPARE(messages.last().at(2).toString(), QStringLiteral("OK"));
        QCOMPARE(scene.duplicateGroups.size(), groupsLeft);
        QCOMPARE(lastArgument<DDDuplicatesListModel *>(lists)->rowCount(), groupsLeft);
    }

    void newSceneRepublishesThePanel()
    {
        Scene first, second;
        buildScene(first);
        buildScene(second);
        second.duplicateGroups = {{8, 12, 0.f, {3, 1}}, {8, 12, 0.f, {2}}};
        DuplicateDetector detector(&first);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        QSignalSpy grids(&connector, &UIConnector::ddUpdateGridViewModel);
        // Nothing has been published on the first scene yet, so switching scenes emits nothing.
        detector.setScene(&second); // nothing shown yet: nothing to republish
        QCOMPARE(lists.count(), 0);
        detector.setScene(&first);
        // After reAnalysis a list is shown. From then on each setScene republishes the list, along
        // with the grid of the new scene's first group, whose ids stay in the group's own order, 3
        // and then 1.
        detector.reAnalysis();
        detector.setScene(&second);
        QCOMPARE(lists.count(), 2);
        QCOMPARE(lastArgument<DDDuplicatesListModel *>(lists)->rowCount(), 2);
        QCOMPARE(gridIds(lastArgument<NodeGridViewModel *>(grids)), (QList<int>{3, 1}));
    }

    void sceneGoneRefusesAndEmptiesThePanel()
    {
        // The scene is allocated on the heap so that the test can destroy it while the detector
        // and its published model still exist.
        auto *scene = new Scene;
        buildScene(*scene);
        scene->duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        DuplicateDetector detector(scene);
        QSignalSpy lists(&connector, &UIConnector::ddUpdateDuplicatesListView);
        detector.reAnalysis();
        QPointer<DDDuplicatesListModel> list = lastArgument<DDDuplicatesListModel *>(lists);
        scene->duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}};
        QCOMPARE(list->rowCount(), 1);
        // Destroying the scene empties the shown list and clears the detector's scene, so the
        // actions that follow are refused.
        delete scene;
        QCOMPARE(list->rowCount(), 0);
        QVERIFY(!detector.scene());
        QVERIFY(!detector.deleteGroup(0));
        QVERIFY(!detector.instantiateAll());
        // Detection without a scene returns without touching anything.
        detector.detectDuplicates(0, 0, 2); // nothing to do, no crash
    }

    // No meshes at all, meshes of points without faces and meshes without
    // vertices: nothing to measure, yet detection and instancing stay sound.
    void scenesWithoutSurfaces()
    {
        Scene empty;
        optfix::initScene(empty);
        optfix::finish(empty);
        DuplicateDetector onEmpty(&empty);
        QSignalSpy messages(&bar, &ProgressBar::messageShow);
        // A scene with no meshes forms no group and shows one message. instantiateAll reports
        // success with nothing to do, while a group index is refused.
        onEmpty.detectDuplicates(0, 0, 2, true, 0.01f);
        QVERIFY(empty.duplicateGroups.isEmpty());
        QCOMPARE(messages.count(), 1);
        QVERIFY(onEmpty.instantiateAll());
        QVERIFY(!onEmpty.instantiateOneGroup(0));

        Scene scene;
        optfix::initScene(scene);
        optfix::Geometry points;
        // Three vertices with no faces give a point mesh. It is copied to three places, and two
        // meshes are added with no vertices at all.
        points.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        QVector<uint32_t> ids;
        for (int i = 0; i < 3; ++i)
            ids.append(optfix::addMesh(scene, moved(points, QVector3D(2.f * i, 0, 0))));
        for (int i = 0; i < 2; ++i)
            ids.append(optfix::addMesh(scene, optfix::Geometry()));
        for (uint32_t id : ids)
            optfix::addNode(scene, 1, {id});
        optfix::finish(scene);
        DuplicateDetector detector(&scene);
        // Every mesh here has volume 0, so volume detection forms no group.
        detector.detectDuplicates(0, 0, 2, true, 0.01f); // every volume is 0: no group
        QVERIFY(scene.duplicateGroups.isEmpty());
        // Without volume, the point meshes and the empty meshes form two groups. Instancing them
        // leaves one mesh of each kind, and every node's mesh pointer must still resolve by its id
        // to a mesh in the scene.
        detector.detectDuplicates(0, 0, 2);
        QCOMPARE(scene.duplicateGroups.size(), 2);
        QVERIFY(detector.instantiateAll());
        QCOMPARE(scene.meshes.size(), 2);
        for (TVK_SCENE::Node *node : scene.flattenNodes())
            for (TVK_SCENE::Mesh *mesh : node->meshes)
                QVERIFY(mesh && scene.getMesh(int(mesh->id)) == mesh);
    }
};

// QTEST_MAIN builds the application and runs the private slots in order. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDuplicateDetector)
#include "test_DuplicateDetector.moc"
