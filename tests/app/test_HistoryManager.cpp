// Undo history: records, undo/redo/load/remove semantics, records that stay as
// they were made, the mesh-count limit and the cap on the number of records.

#include "AppTestSupport.h"

// Each slot makes its own AppHarness before it touches historyManager, uiConnector or
// currentScene.
class TestHistoryManager : public QObject
{
    Q_OBJECT

    // Two recorded actions after the open: three records, current 2.
    static void twoActions(AppHarness &h)
    {
        // The open adds record 0, "File Opened". Inverting faces and generating normals on node 1
        // each add one more, giving indices 0 to 2.
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        QVERIFY(uiConnector->soGeneratingNormals());
        QCOMPARE(historyManager->items().size(), 3);
        QCOMPARE(historyManager->currentIndex(), 2);
    }

    // The vertex indices of the first face of mesh 0. Inverting faces changes them, so they show
    // which state a scene is in.
    static QVector<int> firstFace(TVK_SCENE::Scene *scene) { return scene->meshes[0].faces[0]; }

private slots:
    void emptyHistoryRefusesEverything()
    {
        AppHarness h;
        // With no records, every call is refused and the current index stays at -1.
        QVERIFY(!historyManager->undo());
        QVERIFY(!historyManager->redo());
        QVERIFY(!historyManager->load(0));
        QVERIFY(!historyManager->remove(0));
        QCOMPARE(historyManager->currentIndex(), -1);
    }

    void undoRedoMoveTheLiveScene()
    {
        AppHarness h;
        twoActions(h);
        // The spy is attached after the actions, so it counts only the list updates from undo.
        QSignalSpy list(historyManager, &HistoryManager::updateListView);
        QVERIFY(historyManager->undo());
        QVERIFY(historyManager->undo());
        // The third undo fails at record 0 and emits nothing, which is why the list count at the
        // end is 2 and not 3.
        QVERIFY(!historyManager->undo());
        QCOMPARE(historyManager->currentIndex(), 0);
        QVERIFY(historyManager->items()[0].selected);
        QVERIFY(!historyManager->items()[2].selected);
        // Undo moves the harness's scene and currentScene together.
        QCOMPARE(h.scene(), currentScene);
        QCOMPARE(list.count(), 2);
        QVERIFY(list.last().at(0).value<HistoryListModel *>());
        // Undoing moves the current index but drops no records: the list still shows all three.
        QCOMPARE(list.last().at(0).value<HistoryListModel *>()->rowCount(), 3);
        QVERIFY(historyManager->redo());
        QCOMPARE(historyManager->currentIndex(), 1);
        // load jumps straight to the last record, where redo has nothing left. Loads at 3 and -1
        // are out of range and leave the index at 2.
        QVERIFY(historyManager->load(2));
        QVERIFY(!historyManager->redo());
        QVERIFY(!historyManager->load(3));
        QVERIFY(!historyManager->load(-1));
        QCOMPARE(historyManager->currentIndex(), 2);
    }

    void recordsNeverChangeAfterTheyAreMade()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        const QVector<int> original = firstFace(h.scene());
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        QVERIFY(historyManager->undo());
        // The live scene is a copy: inverting it again leaves record 0 as opened.
        QVERIFY(currentScene != historyManager->items()[0].snapshot);
        QCOMPARE(firstFace(currentScene), original);
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        // The snapshot in record 0 still holds the opened face even though the live scene was
        // inverted again.
        QCOMPARE(firstFace(historyManager->items()[0].snapshot), original);
        QVERIFY(firstFace(currentScene) != original);
        // The new inversion made after the undo replaced the old "Invert Faces" record instead of
        // adding to it, so there are still only two names.
        QCOMPARE(h.historyNames(), (QStringList{QStringLiteral("File Opened"), QStringLiteral("Invert Faces")}));
        QVERIFY(historyManager->undo());
        // Undoing copies record 0 back into the live scene, restoring the original face.
        QCOMPARE(firstFace(currentScene), original);
    }

    void newActionAfterUndoDropsTheRedoTail()
    {
        AppHarness h;
        twoActions(h);
        QVERIFY(historyManager->undo());
        QVERIFY(historyManager->undo());
        QVERIFY(uiConnector->checkNode(1));
        // A new action at index 0 drops records 1 and 2 and becomes record 1.
        QVERIFY(uiConnector->soReorientCoherentely());
        QCOMPARE(h.historyNames(),
                 (QStringList{QStringLiteral("File Opened"), QStringLiteral("Re-orienting faces coherentely")}));
        QCOMPARE(historyManager->currentIndex(), 1);
    }

    void removeCases_data()
    {
        QTest::addColumn<int>("undos");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("currentName");
        // Starting from current 2: removing record 0 shifts every later record down, so
        // "Generating Normals" becomes index 1. Removing the current last record makes index 1,
        // "Invert Faces", current.
        QTest::newRow("before current") << 0 << 0 << true << 2 << 1 << "Generating Normals";
        QTest::newRow("current last") << 0 << 2 << true << 2 << 1 << "Invert Faces";
        // After two undos the current record is 0. Removing it moves the next record, "Invert
        // Faces", into index 0 and makes it current.
        QTest::newRow("current first") << 2 << 0 << true << 2 << 0 << "Invert Faces";
        QTest::newRow("after current") << 2 << 2 << true << 2 << 0 << "File Opened";
        // Out-of-range indices are refused and leave all three records and current index 2
        // untouched.
        QTest::newRow("negative") << 0 << -1 << false << 3 << 2 << "Generating Normals";
        QTest::newRow("past the end") << 0 << 3 << false << 3 << 2 << "Generating Normals";
    }

    void removeCases()
    {
        QFETCH(int, undos);
        QFETCH(int, index);
        QFETCH(bool, result);
        QFETCH(int, records);
        QFETCH(int, current);
        QFETCH(QString, currentName);
        AppHarness h;
        twoActions(h);
        for (int i = 0; i < undos; ++i)
            QVERIFY(historyManager->undo());
        QCOMPARE(historyManager->remove(index), result);
        QCOMPARE(historyManager->items().size(), records);
        QCOMPARE(historyManager->currentIndex(), current);
        QCOMPARE(historyManager->items()[current].name, currentName);
        // The selected flag follows whichever record is current after the removal.
        QVERIFY(historyManager->items()[current].selected);
    }

    void theOnlyRecordStays()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // A single remaining record cannot be removed.
        QVERIFY(!historyManager->remove(0));
        QCOMPARE(historyManager->items().size(), 1);
    }

    // The record of an action holds the scene as the action left it, whether or
    // not the action recounted the statistics itself.
    void recordsShowTheSceneAfterTheirAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::newRow("invert faces") << "invert faces" << "Invert Faces";
        QTest::newRow("delete node") << "delete node" << "Delete Node";
        QTest::newRow("duplicate: delete mesh") << "dd delete mesh" << "DD Delete Mesh";
        QTest::newRow("duplicate: delete group") << "dd delete group" << "DD Delete Group Of Meshes";
        QTest::newRow("duplicate: instantiate all") << "dd instantiate all" << "DD Instanciate All";
    }

    void recordsShowTheSceneAfterTheirAction()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(4)));
        QSignalSpy lists(historyManager, &HistoryManager::updateListView);
        // The id of the entry at position 2 of the flattened node list, used as the target of the
        // non-dd actions.
        const int second = int(h.scene()->flattenNodes().at(2)->id);
        // Rows whose action starts with "dd" require exactly one duplicate group in the scene
        // before their action runs.
        if (action.startsWith(QLatin1String("dd"))) {
            uiConnector->dd(1, 0, 2, false, 0.f);
            QCOMPARE(h.scene()->duplicateGroups.size(), 1);
        }
        if (action == QLatin1String("invert faces")) {
            QVERIFY(uiConnector->checkNode(second));
            QVERIFY(uiConnector->soInvertFaces());
        } else if (action == QLatin1String("delete node")) {
            QVERIFY(uiConnector->deleteNode(second));
        } else if (action == QLatin1String("dd delete mesh")) {
            QVERIFY(uiConnector->ddDeleteOneItem(0, {h.scene()->duplicateGroups.first().meshIds.last()}));
        } else if (action == QLatin1String("dd delete group")) {
            QVERIFY(uiConnector->ddDeleteGroup(0));
        } else if (action == QLatin1String("dd instantiate all")) {
            QVERIFY(uiConnector->ddInstantiateAll());
        }

        QCOMPARE(historyManager->items().last().name, title);
        // Totals are summed from the live scene after the action, as quint64 to match the
        // toULongLong roles they are compared against.
        quint64 vertices = 0, faces = 0;
        for (const TVK_SCENE::Mesh &mesh : h.scene()->meshes) {
            vertices += quint64(mesh.vertices.size());
            faces += quint64(mesh.faces.size());
        }
        // The model from the last list update; its last row is the record the action just made.
        auto *rows = lists.last().at(0).value<HistoryListModel *>();
        QVERIFY(rows);
        const QModelIndex record = rows->index(rows->rowCount() - 1, 0);
        QCOMPARE(rows->data(record, HistoryListModel::NameRole).toString(), title);
        QCOMPARE(rows->data(record, HistoryListModel::VerticesRole).toULongLong(), vertices);
        QCOMPARE(rows->data(record, HistoryListModel::FacesRole).toULongLong(), faces);
        // The stored snapshot's meshCount must equal the number of meshes actually left in the
        // live scene.
        QCOMPARE(historyManager->items().last().snapshot->meshCount, uint(h.scene()->meshes.size()));
    }

    void meshLimit_data()
    {
        QTest::addColumn<uint>("meshes");
        QTest::addColumn<bool>("recorded");
        // The limit lies between these two counts: 99999 meshes is still recorded, 100000 is not.
        QTest::newRow("99999") << 99999u << true;
        QTest::newRow("100000") << 100000u << false;
    }

    void meshLimit()
    {
        QFETCH(uint, meshes);
        QFETCH(bool, recorded);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // Overwriting the count on the live scene tests the limit without building that many
        // meshes.
        currentScene->meshCount = meshes;
        // add returns true in both rows, even when recording is refused. The refusal shows only in
        // the record count and a type 1 message.
        QVERIFY(historyManager->add(QStringLiteral("Big")));
        QCOMPARE(historyManager->items().size(), recorded ? 2 : 1);
        if (!recorded) {
            QCOMPARE(h.lastMessage(), QStringLiteral("History disabled due to large number of meshes in the scene."));
            QCOMPARE(h.lastType(), 1);
        }
    }

    void recordCountIsCapped()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // Together with "File Opened", kMaxRecords + 6 records are added. The oldest fall away,
        // the size stays at kMaxRecords, and the last record is the final loop step, "Step
        // kMaxRecords+4".
        for (int i = 0; i < HistoryManager::kMaxRecords + 5; ++i)
            QVERIFY(historyManager->add(QStringLiteral("Step %1").arg(i)));
        QCOMPARE(historyManager->items().size(), HistoryManager::kMaxRecords);
        QCOMPARE(historyManager->currentIndex(), HistoryManager::kMaxRecords - 1);
        QCOMPARE(historyManager->items().last().name, QStringLiteral("Step %1").arg(HistoryManager::kMaxRecords + 4));
    }

    void memoryBudget_data()
    {
        QTest::addColumn<qint64>("sceneBytes");
        QTest::addColumn<int>("records");
        // Empty and one-byte scenes get the full kMaxRecords. A scene a tenth of the budget allows
        // 10 records. A scene of the whole budget or beyond falls to the floor kMinRecords.
        QTest::newRow("empty") << qint64(0) << HistoryManager::kMaxRecords;
        QTest::newRow("small") << qint64(1) << HistoryManager::kMaxRecords;
        QTest::newRow("a tenth of the budget") << HistoryManager::kMemoryBudget / 10 << 10;
        QTest::newRow("whole budget") << HistoryManager::kMemoryBudget << HistoryManager::kMinRecords;
        QTest::newRow("beyond") << HistoryManager::kMemoryBudget * 4 << HistoryManager::kMinRecords;
    }

    void memoryBudget()
    {
        QFETCH(qint64, sceneBytes);
        QFETCH(int, records);
        QCOMPARE(HistoryManager::maxRecordsFor(sceneBytes), records);
    }

    void clearKeepsTheShownScene()
    {
        AppHarness h;
        twoActions(h);
        QVERIFY(historyManager->undo());
        TVK_SCENE::Scene *live = currentScene;
        // Clearing drops every record and sets the index to -1, but keeps the scene that was being
        // shown.
        QVERIFY(historyManager->clear());
        QCOMPARE(historyManager->currentIndex(), -1);
        QCOMPARE(currentScene, live);
        QCOMPARE(h.scene(), live);
        QCOMPARE(live->meshCount, 2u); // still a whole scene, usable by the session
        // Only closing the project lets go of the kept scene and leaves currentScene null.
        QVERIFY(uiConnector->closeProject());
        QVERIFY(!currentScene);
    }
};

QTEST_MAIN(TestHistoryManager)
#include "test_HistoryManager.moc"
