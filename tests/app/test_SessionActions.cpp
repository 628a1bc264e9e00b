// Scene actions of a session as the interface calls them: history titles,
// success and failure messages, node-id resolution, refusals while busy.

#include "AppTestSupport.h"

#include "app/BusyGuard.h"
#include "fixtures/OptimizerFixtures.h"

#include <QMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {
// The threads on which the hole filler wrote its log lines, from any thread.
QMutex fillerThreadsLock;
// Every thread that logged a line starting with "HoleFilling::" while the handler was installed.
// Only fillerThreadsLock guards it, because the filler's worker threads write to it.
// holeFillingRunsOffTheInterfaceThread clears it before each run and reads it afterwards.
QSet<QThread *> fillerThreads;
// Holds the handler that qInstallMessageHandler returned. recordFillerThread forwards to it, and
// it is reinstalled once the hole filling call returns.
QtMessageHandler previousHandler = nullptr;
// Runs on whichever thread emits a Qt log message. It notes the emitting thread only for hole
// filler lines and then passes every message on unchanged.
void recordFillerThread(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // The prefix test keeps the interface thread's own log lines out of the set. Otherwise the
    // check that the filler never ran on the current thread would fail for reasons unrelated to
    // the filler.
    if (msg.startsWith(QLatin1String("HoleFilling::"))) {
        // Several filler threads may log at the same moment, and QSet has no protection against
        // concurrent inserts.
        QMutexLocker lock(&fillerThreadsLock);
        fillerThreads.insert(QThread::currentThread());
    }
    // Forwarding keeps the normal log output visible while the recorder is installed. The null
    // check skips forwarding when no earlier handler was returned.
    if (previousHandler)
        previousHandler(type, context, msg);
}
} // namespace

// Each slot builds its own AppHarness and opens a fresh project through the shared uiConnector. It
// then checks the message text and type, the history names and the emitted signals. QTest pairs
// each slot with the slot of the same name ending in _data and runs it once per row.
class TestSessionActions : public QObject
{
    Q_OBJECT

private slots:
    // Columns: tool names the slot to invoke by name. title is the history step the tool must add,
    // and an empty title means no step. message is the required ending of the last message.
    void meshToolsRecordTitleAndMessage_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("invert") << "soInvertFaces" << "Invert Faces" << "All faces inverted.";
        QTest::newRow("normals") << "soGeneratingNormals" << "Generating Normals"
                                 << "Generating normals for the meshes successfully completed.";
        // The message starts with a space because the expected text is only the end of the
        // message, after whatever count the tool reports.
        QTest::newRow("faces") << "soJoinIdenticalFaces" << "Remove Duplicate Faces" << " faces joined.";
        QTest::newRow("vertices") << "soJoinIdenticalVertices" << "Remove Duplicate Vertices" << " vertices joined.";
        QTest::newRow("reorient") << "soReorientCoherentely" << "Re-orienting faces coherentely"
                                  << "Reoriention Done.";
        QTest::newRow("non-manifold faces") << "soRemoveFacesFromNonManofoldedEdges"
                                            << "All faces from non-manifolded edges successfully removed."
                                            << " faces from non-manifolded edges removed.";
        // A counting tool changes nothing, so it records no history step. Instead it is expected
        // to emit setPreviewerNodeId once (checked further down).
        QTest::newRow("count non-manifold") << "soGetNumNonManifold" << ""
                                            << "The scene contains 0 non-manifolded edges.";
    }

    void meshToolsRecordTitleAndMessage()
    {
        QFETCH(QString, tool);
        QFETCH(QString, title);
        QFETCH(QString, message);
        AppHarness h;
        // The spies are created after newProject, so signals from opening the project are not
        // counted.
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QSignalSpy previewer(uiConnector, &UIConnector::setPreviewerNodeId);
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        // The tools act on the checked node. toolWithoutSelectionFails covers the same call with
        // nothing checked.
        QVERIFY(uiConnector->checkNode(1));
        bool ok = false;
        // The outer QVERIFY fails if no slot with that name returning bool exists. ok receives the
        // tool's own result.
        QVERIFY(QMetaObject::invokeMethod(uiConnector, tool.toLatin1().constData(), Q_RETURN_ARG(bool, ok)));
        QVERIFY2(ok, qPrintable(h.lastMessage()));
        // endsWith lets rows whose text begins with a number match whatever count the scene
        // produced.
        QVERIFY2(h.lastMessage().endsWith(message), qPrintable(h.lastMessage()));
        QCOMPARE(h.lastType(), 1);
        QCOMPARE(tree.count(), 1);
        // newProject always leaves "File Opened" as the only step. A tool with a title must add
        // exactly one step after it.
        QStringList expected{QStringLiteral("File Opened")};
        if (!title.isEmpty())
            expected << title;
        QCOMPARE(h.historyNames(), expected);
        // Worked example: the "count non-manifold" row has an empty title, so it expects 1
        // previewer signal. Every other row expects 0.
        QCOMPARE(previewer.count(), title.isEmpty() ? 1 : 0);
    }

    // With no node checked, the tool must refuse before touching anything. It gets type 3, no tree
    // refresh, and the history stays at its single step.
    void toolWithoutSelectionFails()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        QVERIFY(!uiConnector->soInvertFaces());
        QCOMPARE(h.lastMessage(), QStringLiteral("You should select a node or mesh to process."));
        QCOMPARE(h.lastType(), 3);
        QCOMPARE(tree.count(), 0);
        QCOMPARE(h.historyNames().size(), 1);
        // An id that matches no mesh gives a different refusal than having nothing selected.
        QVERIFY(!uiConnector->soInvertFaces(999));
        QCOMPARE(h.lastMessage(), QStringLiteral("Can not find intended mesh."));
    }

    // Node tools take the single checked node. Two checked nodes are refused, one is accepted, and
    // none or an unknown id fails. Only the successful reset adds a history step, so the history
    // ends at size 2.
    void nodeToolsResolveTheCheckedNode()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        const QVector<TVK_SCENE::Node *> nodes = h.scene()->flattenNodes();
        // Indexes 1 and 2 are read below, so at least three flattened nodes are required.
        QVERIFY(nodes.size() >= 3);
        const int a = int(nodes[1]->id), b = int(nodes[2]->id);
        QVERIFY(uiConnector->checkNode(a));
        QVERIFY(uiConnector->checkNode(b));
        // Refused with two nodes checked, and the history must stay unchanged (checked next).
        QVERIFY(!uiConnector->soConvertNodeToMesh());
        QVERIFY(h.lastMessage().startsWith(QStringLiteral("Multiple nodes selected.")));
        QCOMPARE(h.historyNames().size(), 1);
        // Leaving only node a checked lets the next tool resolve it without an explicit id.
        QVERIFY(uiConnector->unCheckNode(b));
        QVERIFY(uiConnector->soResetTransformation());
        QCOMPARE(h.lastMessage(), QStringLiteral("Reset transformation successfully finished."));
        QCOMPARE(h.historyNames().last(), QStringLiteral("Reset Transformation"));
        QVERIFY(uiConnector->clearSelection());
        QVERIFY(!uiConnector->soDeInstance()); // nothing checked: nothing to work on
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!uiConnector->soDeInstance(987654));
        QCOMPARE(h.historyNames().size(), 2);
    }

    // These tools work on the whole hierarchy, so no node is checked first. The expected message
    // is compared exactly, not by its ending.
    void hierarchyTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty nodes") << "soDeleteEmptyNodes" << "Delete Empty Nodes" << "Scene successfully cleaned.";
        QTest::newRow("roll up") << "soRollUpNodes" << "Rollup nodes" << "Scene successfully cleaned.";
        QTest::newRow("isolate") << "soIsolateMeshesInNode" << "Isolate Meshes" << "Meshes successfully isolated.";
    }

    void hierarchyTools()
    {
        QFETCH(QString, tool);
        QFETCH(QString, title);
        QFETCH(QString, message);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        bool ok = false;
        QVERIFY(QMetaObject::invokeMethod(uiConnector, tool.toLatin1().constData(), Q_RETURN_ARG(bool, ok)));
        QVERIFY2(ok, qPrintable(h.lastMessage()));
        QCOMPARE(h.lastMessage(), message);
        QCOMPARE(h.historyNames().last(), title);
    }

    // Every failing form of deleteNode must leave the history untouched: id 0 with nothing
    // checked, the same with the second argument true, and the root. After that, deleting two
    // checked nodes must remove exactly those two, empty the selection and report a count of 0.
    void deleteNodeReportsWhenNothingWasDeleted()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QSignalSpy selection(uiConnector, &UIConnector::selectionChanged);
        QVERIFY(!uiConnector->deleteNode(0));
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!uiConnector->deleteNode(0, true)); // nothing checked
        QVERIFY(!uiConnector->deleteNode(1)); // the root has no parent to leave
        QCOMPARE(h.historyNames().size(), 1);

        const QVector<TVK_SCENE::Node *> nodes = h.scene()->flattenNodes();
        const int a = int(nodes[1]->id), b = int(nodes[2]->id);
        // nodeCount is captured before checking, so the expected drop is exactly the number of
        // nodes deleted.
        const uint32_t nodesBefore = h.scene()->nodeCount;
        QVERIFY(uiConnector->checkNode(a));
        QVERIFY(uiConnector->checkNode(b));
        // The checkNode calls above already emitted selectionChanged. Clearing makes first() the
        // emission caused by the delete.
        selection.clear();
        QVERIFY(uiConnector->deleteNode(0, true));
        QCOMPARE(h.lastMessage(), QStringLiteral("Node successfully deleted."));
        // The first argument is the new selection size, and it must reach 0 in the delete's first
        // emission.
        QCOMPARE(selection.first().at(0).toInt(), 0);
        QVERIFY(h.scene()->selectedNodeIds.isEmpty());
        QCOMPARE(h.scene()->nodeCount, nodesBefore - 2);
        QCOMPARE(h.historyNames().last(), QStringLiteral("Delete Node"));
    }

    // The tool strip's "DELETE SELECTED NODE" sends id 0: the checked nodes.
    void toolStripDeletesTheCheckedNodes_data()
    {
        QTest::addColumn<int>("checked");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    // Worked example: for the "two" row, ids holds nodes[1] and nodes[2]. After deleteNode(0),
    // nodeCount is nodesBefore - 2 and getNode returns null for both ids.
    void toolStripDeletesTheCheckedNodes()
    {
        QFETCH(int, checked);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        const QVector<TVK_SCENE::Node *> nodes = h.scene()->flattenNodes();
        QVector<int> ids;
        // Starting at 1 leaves nodes[0] unchecked, and the loop also uses nodes[0] when checked is
        // 1 or 2.
        for (int i = 1; i <= checked; ++i)
            ids.append(int(nodes[i]->id));
        for (int id : ids)
            QVERIFY(uiConnector->checkNode(id));
        const uint32_t nodesBefore = h.scene()->nodeCount;
        QSignalSpy selection(uiConnector, &UIConnector::selectionChanged);
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        QVERIFY2(uiConnector->deleteNode(0), qPrintable(h.lastMessage()));
        QCOMPARE(h.lastMessage(), QStringLiteral("Node successfully deleted."));
        QCOMPARE(h.lastType(), 1);
        // Deleting several nodes still records a single "Delete Node" step.
        QCOMPARE(h.historyNames(), (QStringList{QStringLiteral("File Opened"), QStringLiteral("Delete Node")}));
        // One tree refresh, not one per deleted node.
        QCOMPARE(tree.count(), 1);
        QCOMPARE(h.scene()->nodeCount, nodesBefore - uint32_t(checked));
        for (int id : ids)
            QVERIFY(!h.scene()->getNode(id));
        QVERIFY(h.scene()->selectedNodeIds.isEmpty());
        QCOMPARE(selection.last().at(0).toInt(), 0);
    }

    // After every action the checked flags, the set of selected ids and the count
    // the tool strip was last given agree.
    void selectionAgreesAfterEveryAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("failed delete") << "failed delete";
        QTest::newRow("failed delete, clear") << "failed delete, clear";
        QTest::newRow("delete one by id") << "delete one by id";
        QTest::newRow("similar nodes") << "similar nodes";
        QTest::newRow("undo") << "undo";
        QTest::newRow("undo, redo") << "undo, redo";
        QTest::newRow("load record") << "load record";
        QTest::newRow("close") << "close";
    }

    // The same invariant is checked after each action: every node's checked flag matches its
    // membership in selectedNodeIds. The last selectionChanged count must also equal that set's
    // size.
    void selectionAgreesAfterEveryAction()
    {
        QFETCH(QString, action);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QVector<int> ids;
        for (TVK_SCENE::Node *node : h.scene()->flattenNodes())
            ids.append(int(node->id));
        const int a = ids[1], b = ids[2];
        QVERIFY(uiConnector->checkNode(a));
        QVERIFY(uiConnector->checkNode(b));
        // For the undo and load rows, Invert Faces records a step while a and b are checked.
        // Checking ids[3] afterwards makes the live selection differ from the recorded one, so
        // restoring the record must replace the selection.
        if (action.startsWith(QLatin1String("undo")) || action == QLatin1String("load record")) {
            // A record taken while two nodes are checked, then back to the first record.
            QVERIFY(uiConnector->soInvertFaces());
            QVERIFY(uiConnector->checkNode(ids[3]));
        }
        // Created after the setup, so the spy sees only what the action itself emits.
        QSignalSpy selection(uiConnector, &UIConnector::selectionChanged);

        if (action.startsWith(QLatin1String("failed delete"))) {
            // A refused delete must still leave the flags, the set and the reported count in
            // agreement.
            QVERIFY(!uiConnector->deleteNode(1)); // the root cannot go
            QCOMPARE(h.lastType(), 3);
            if (action.endsWith(QLatin1String("clear")))
                QVERIFY(uiConnector->clearSelection());
        } else if (action == QLatin1String("delete one by id")) {
            QVERIFY(uiConnector->deleteNode(a));
        } else if (action == QLatin1String("similar nodes")) {
            QVERIFY(uiConnector->clearSelection());
            // The spy is cleared after clearSelection, so the last emission comes from
            // checkSimilarNodes.
            selection.clear();
            QVERIFY(uiConnector->checkSimilarNodes(a));
            QVERIFY(h.scene()->selectedNodeIds.size() >= 3); // the three cubes
        } else if (action.startsWith(QLatin1String("undo"))) {
            QVERIFY(historyManager->undo());
            if (action.endsWith(QLatin1String("redo"))) {
                QVERIFY(historyManager->redo());
            }
        } else if (action == QLatin1String("load record")) {
            // Index 0 is the first history record, "File Opened".
            QVERIFY(historyManager->load(0));
        } else if (action == QLatin1String("close")) {
            // After closing, only the emitted count of 0 is checked. The function returns before
            // the scene checks below run.
            QVERIFY(uiConnector->closeProject());
            QVERIFY(!selection.isEmpty());
            QCOMPARE(selection.last().at(0).toInt(), 0);
            return;
        }

        TVK_SCENE::Scene *scene = h.scene();
        QVERIFY(scene);
        // Each action must emit selectionChanged at least once, even one that failed.
        QVERIFY2(!selection.isEmpty(), "the tool strip was not told");
        QCOMPARE(selection.last().at(0).toInt(), scene->selectedNodeIds.size());
        int checked = 0;
        for (TVK_SCENE::Node *node : scene->flattenNodes()) {
            // A node whose flag is set but is missing from the set, or the reverse, fails here.
            QCOMPARE(node->checked, scene->selectedNodeIds.contains(int(node->id)));
            checked += node->checked ? 1 : 0;
        }
        // Together with the loop, this also catches ids in the set that belong to no flattened
        // node.
        QCOMPARE(checked, scene->selectedNodeIds.size());
    }

    // While the BusyGuard is alive, tools, undo, close and a new project are all refused. The
    // session survives, and the history keeps only "File Opened".
    void secondActionIsRefusedWhileOneRuns()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QVERIFY(uiConnector->checkNode(1));
        BusyGuard running;
        // Checks that the guard was actually acquired. Otherwise the refusals below would prove
        // nothing.
        QVERIFY(running);
        QVERIFY(!uiConnector->soInvertFaces());
        QCOMPARE(h.lastMessage(), BusyGuard::refusalText());
        QVERIFY(!historyManager->undo());
        QVERIFY(!uiConnector->closeProject());
        // closeProject was refused, so the session must still exist.
        QVERIFY(h.session());
        QVERIFY(!uiConnector->newProject(h.cubes(1)));
        QCOMPARE(h.historyNames().size(), 1);
    }

    // A group's grid reads and draws the meshes that instancing workers rewrite,
    // so a click on a group waits for the running action like every other call.
    void duplicateGridWaitsForTheRunningAction()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        // The test relies on this call producing exactly one duplicate group from the three equal
        // cubes (checked next).
        uiConnector->dd(1, 0, 2);
        QCOMPARE(h.scene()->duplicateGroups.size(), 1);
        QSignalSpy grids(uiConnector, &UIConnector::ddUpdateGridViewModel);
        QSignalSpy attributes(uiConnector, &UIConnector::ddUpdateMeshAttributes);
        {
            // The scope limits the guard's lifetime. Leaving the scope releases it before the
            // final call.
            BusyGuard running;
            // Refused while busy: no grid signal and the refusal message.
            uiConnector->ddOnSelectUniqueObject(0);
            QCOMPARE(grids.count(), 0);
            QCOMPARE(h.lastMessage(), BusyGuard::refusalText());
            uiConnector->ddOnSelectMesh(uint(h.scene()->duplicateGroups.first().meshIds.first()));
            // ddOnSelectMesh is not refused: it emits the attribute signal even while the guard is
            // held.
            QCOMPARE(attributes.count(), 1); // reading counts is harmless
        }
        // Same call after the guard is released: now exactly one grid update arrives.
        uiConnector->ddOnSelectUniqueObject(0);
        QCOMPARE(grids.count(), 1);
    }

    // Undo, close or another duplicate action arriving while instancing waits in
    // its progress dialog would replace or edit the scene under its workers.
    void duplicateInstancingKeepsItsScene()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        uiConnector->dd(1, 0, 2);
        TVK_SCENE::Scene *scene = h.scene();
        // All four start as true, so a timer that never fired makes the checks below fail.
        bool undone = true, closed = true, deleted = true, again = true;
        int grids = 0;
        // The timer fires once ddInstantiateAll is already running and pumping events, so every
        // call in the lambda arrives while instancing is in progress.
        QTimer::singleShot(100, [&]() {
            QSignalSpy gridSpy(uiConnector, &UIConnector::ddUpdateGridViewModel);
            undone = historyManager->undo();
            closed = uiConnector->closeProject();
            deleted = uiConnector->ddDeleteGroup(0);
            again = uiConnector->ddInstantiateAll();
            uiConnector->ddOnSelectUniqueObject(0);
            grids = gridSpy.count();
        });
        // This call returns only after instancing has finished, and by then the lambda has run.
        QVERIFY(uiConnector->ddInstantiateAll());
        QVERIFY(!undone);
        QVERIFY(!closed);
        QVERIFY(!deleted);
        QVERIFY(!again);
        QCOMPARE(grids, 0);
        // Same scene pointer: neither undo nor close replaced the scene under the workers.
        QCOMPARE(h.scene(), scene);
        // The three identical cubes end up sharing one mesh, and the group list is emptied.
        QCOMPARE(scene->meshes.size(), 1);
        QVERIFY(scene->duplicateGroups.isEmpty());
        QCOMPARE(h.historyNames().last(), QStringLiteral("DD Instanciate All"));
    }

    // Instancing that keeps every member (a stretched cube has a cube's counts
    // but is no copy of it) changes nothing: no new nodes, no step to undo, no
    // unsaved changes.
    void instancingThatKeptEveryMemberChangesNothing_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("instantiate all") << true;
        QTest::newRow("instantiate one group") << false;
    }

    void instancingThatKeptEveryMemberChangesNothing()
    {
        QFETCH(bool, all);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        TVK_SCENE::Scene *scene = h.scene();
        QCOMPARE(scene->meshes.size(), 2);
        // Tripling X keeps the second mesh's vertex and face counts, so dd still groups the two
        // meshes, but the shapes now differ.
        for (QVector3D &v : scene->meshes[1].vertices)
            v.setX(v.x() * 3.f);
        uiConnector->dd(1, 0, 2);
        QCOMPARE(scene->duplicateGroups.size(), 1);
        // The history, the unsaved flag and the node count are captured before instancing, so each
        // can be compared afterwards.
        const QStringList history = h.historyNames();
        const bool unsaved = h.session()->hasUnsavedChanges();
        const int nodes = scene->flattenNodes().size();
        // The same checks apply whether every group is instanced or only group 0.
        QVERIFY(all ? uiConnector->ddInstantiateAll() : uiConnector->ddInstantiateOneGroup(0));
        QVERIFY2(h.lastMessage().startsWith(QStringLiteral("0 mesh(es) replaced")), qPrintable(h.lastMessage()));
        QCOMPARE(scene->flattenNodes().size(), nodes);
        QCOMPARE(h.historyNames(), history);
        QCOMPARE(h.session()->hasUnsavedChanges(), unsaved);
        // The group is kept, since none of its members was replaced.
        QCOMPARE(scene->duplicateGroups.size(), 1);
    }

    // Combining continuously records a step only when it combined something:
    // with nothing combined the scene, its names, the history and the saved
    // state are as they were.
    void combineContinuouslyRecordsOnlyWhatItCombined_data()
    {
        QTest::addColumn<bool>("overlapping");
        QTest::newRow("nothing combined") << false;
        QTest::newRow("two cubes joined") << true;
    }

    void combineContinuouslyRecordsOnlyWhatItCombined()
    {
        QFETCH(bool, overlapping);
        AppHarness h;
        const QString file = h.path(QStringLiteral("pair.obj"));
        // The second cube is placed either at (0.5, 0.5, 0.5) or at (3, 0, 0), giving the two
        // rows: "two cubes joined" and "nothing combined".
        QVERIFY(appfix::writeCubesObj(file, {QVector3D(0, 0, 0), overlapping ? QVector3D(0.5f, 0.5f, 0.5f)
                                                                                : QVector3D(3, 0, 0)}));
        QVERIFY(uiConnector->newProject(file));
        TVK_SCENE::Scene *scene = h.scene();
        QVERIFY(uiConnector->checkNode(1));
        // Takes a snapshot of each node's id, name and mesh count, so any renaming or regrouping
        // shows up as a difference.
        auto tree = [scene]() {
            QStringList out;
            for (TVK_SCENE::Node *n : scene->flattenNodes())
                out << QString::number(n->id) + QLatin1Char(' ') + n->name + QLatin1Char(' ') +
                           QString::number(n->meshes.size());
            return out;
        };
        const QStringList before = tree();
        const QStringList history = h.historyNames();
        const bool unsaved = h.session()->hasUnsavedChanges();
        const int meshes = scene->meshes.size();

        // The call succeeds in both rows. Only the reported count differs: 1 when the cubes
        // overlap, 0 otherwise.
        QVERIFY(uiConnector->soCombineContinuously(0, 2, false));
        QCOMPARE(h.lastMessage(), QStringLiteral("%1 mesh(es) continuously combined.").arg(overlapping ? 1 : 0));
        QCOMPARE(h.lastType(), 1);
        // Worked example: for overlapping cubes the two meshes become 1, "Combine Continuously" is
        // appended to the history, the session is marked unsaved, and the function returns early.
        if (overlapping) {
            QCOMPARE(scene->meshes.size(), 1);
            QCOMPARE(h.historyNames(), history + QStringList{QStringLiteral("Combine Continuously")});
            QVERIFY(h.session()->hasUnsavedChanges());
            return;
        }
        // With nothing combined, the tree, mesh count, history and unsaved flag must all equal
        // their snapshots.
        QCOMPARE(tree(), before);
        QCOMPARE(scene->meshes.size(), meshes);
        QCOMPARE(h.historyNames(), history);
        QCOMPARE(h.session()->hasUnsavedChanges(), unsaved);
    }

    // The workflow instances the copies it finds, yet tells the user once.
    void workflowShowsOnlyItsOwnMessage()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        // Cleared after newProject, so the count below covers only the workflow's own messages.
        h.messages.clear();
        QVERIFY(uiConnector->workflow1());
        QCOMPARE(h.scene()->meshes.size(), 1);
        // The instancing done inside the workflow must add no message of its own.
        QCOMPARE(h.messages.count(), 1);
        QCOMPARE(h.lastMessage(), QStringLiteral("Workflow 1 successfully finished."));
        QCOMPARE(h.historyNames().last(), QStringLiteral("WorkFlow 1"));
    }

    void holeFillingRunsOffTheInterfaceThread()
    {
        // Filling a large mesh takes seconds: the filler must work on a thread of
        // its own while the interface thread waits in an event loop that keeps
        // painting the progress, not inside the filler itself.
        AppHarness h;
        const QString file = h.path(QStringLiteral("open.obj"));
        // One open cube with a hole and one closed cube at x = 3.
        QVERIFY(appfix::writeObj(file, {optfix::openCube(), optfix::cube(QVector3D(3, 0, 0))}));
        QVERIFY(uiConnector->newProject(file));
        QVERIFY(uiConnector->checkNode(1));
        const int facesBefore = int(h.scene()->faceCount);
        // Cleared so the progress calls collected below come only from the filling run.
        h.shows.clear();

        fillerThreads.clear();
        // The recorder is active only around soHoleFilling. The earlier handler is reinstalled
        // right after, so later log lines go where they went before.
        previousHandler = qInstallMessageHandler(recordFillerThread);
        const bool ok = uiConnector->soHoleFilling();
        qInstallMessageHandler(previousHandler);

        QVERIFY2(ok, qPrintable(h.lastMessage()));
        QCOMPARE(h.lastMessage(), QStringLiteral("1 hole(s) filled completely."));
        QVERIFY(int(h.scene()->faceCount) > facesBefore);
        QCOMPARE(h.historyNames().last(), QStringLiteral("Hole Filling"));
        // Not empty: the filler did log. Not containing the current thread: it did not log from
        // the test's thread.
        QVERIFY(!fillerThreads.isEmpty());
        QVERIFY(!fillerThreads.contains(QThread::currentThread()));
        QStringList steps;
        // Keeps the third field of every progress call titled "Filling the holes ...". The
        // expected sequence is an empty first step, then "50.00%" and "100.00%".
        for (const QList<QVariant> &show : qAsConst(h.shows))
            if (show.at(0).toString() == QLatin1String("Filling the holes ..."))
                steps << show.at(2).toString();
        QCOMPARE(steps, QStringList({QString(), QStringLiteral("50.00%"), QStringLiteral("100.00%")}));
    }

    // A mesh the filler refuses (a rim face turned over) does not undo the holes
    // filled in the others: whatever the order, a scene that changed gets its undo
    // step, the unsaved mark, a refresh and one warning naming what was left and
    // why. Only a run that changed nothing is an error without a step.
    void holeFillingKeepsWhatItFilled_data()
    {
        QTest::addColumn<QString>("kinds"); // f: fillable open cube, r: refused one
        QTest::newRow("fillable, then refused") << "fr";
        QTest::newRow("refused, then fillable") << "rf";
        QTest::newRow("refused alone") << "r";
    }
    // Worked example: for "rf", mesh 0 is a refused cube at x = 0 and mesh 1 a fillable cube at x
    // = 3. The run changes the scene, returns true and reports type 2. It also adds "Hole
    // Filling", refreshes the tree once, and its text names mesh 0 in quotes.
    void holeFillingKeepsWhatItFilled()
    {
        QFETCH(QString, kinds);
        AppHarness h;
        QVector<optfix::Geometry> objects;
        for (int i = 0; i < kinds.size(); ++i) {
            // Each cube is shifted 3 units along X per index, so the cubes are separate objects.
            optfix::Geometry g = optfix::openCube(QVector3D(3.f * i, 0, 0));
            if (kinds[i] == QLatin1Char('r'))
                std::swap(g.faces[3][1], g.faces[3][2]); // (0, 5, 4) on the rim becomes (0, 4, 5)
            objects.append(g);
        }
        const QString file = h.path(QStringLiteral("open.obj"));
        QVERIFY(appfix::writeObj(file, objects));
        QVERIFY(uiConnector->newProject(file));
        QVERIFY(uiConnector->checkNode(1));
        TVK_SCENE::Scene *scene = h.scene();
        QCOMPARE(scene->meshes.size(), kinds.size());
        // Each mesh's original vertices and faces are copied, so the refused ones can be shown to
        // be untouched afterwards.
        QVector<QVector<QVector3D>> vertices;
        QVector<TVK_SCENE::FaceList> faces;
        for (const TVK_SCENE::Mesh &m : scene->meshes) {
            vertices.append(m.vertices);
            faces.append(m.faces);
        }
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        const int messagesBefore = h.messages.size();

        const bool ok = uiConnector->soHoleFilling();

        // The scene counts as changed exactly when at least one fillable cube is present.
        const bool changed = kinds.contains(QLatin1Char('f'));
        QCOMPARE(ok, changed);
        // One message per run, whether it succeeded, partly succeeded or failed.
        QCOMPARE(h.messages.size(), messagesBefore + 1);
        const QString text = h.lastMessage();
        const QString reason = QStringLiteral("HoleFilling::process() - error: the hole could not be closed.");
        QCOMPARE(h.lastType(), changed ? 2 : 3);
        QCOMPARE(h.historyNames(), changed ? QStringList({"File Opened", "Hole Filling"}) : QStringList{"File Opened"});
        QCOMPARE(h.session()->hasUnsavedChanges(), changed);
        QCOMPARE(tree.count(), changed ? 1 : 0);
        // The scene is read again after the run before checking meshes.
        scene = h.scene();
        for (int i = 0; i < kinds.size(); ++i) {
            const TVK_SCENE::Mesh &m = scene->meshes[i];
            if (kinds[i] == QLatin1Char('f')) {
                // A threshold on the face count stands in for proof that faces were added to the
                // fillable cube.
                QVERIFY2(m.faceCount > 10u, qPrintable(QString::number(m.faceCount)));
            } else {
                // A refused mesh must match its snapshot exactly, faces and vertices alike.
                QCOMPARE(m.faces, faces[i]);
                QCOMPARE(m.vertices, vertices[i]);
                if (changed)
                    QVERIFY2(text.contains(QLatin1Char('"') + m.name + QLatin1Char('"')), qPrintable(text));
            }
        }
        // A partial success lists what was left and ends with the filler's reason. A run that
        // changed nothing reports only the reason.
        if (changed)
            QVERIFY2(text.startsWith(QStringLiteral("1 hole(s) filled; 1 mesh(es) left as they were:\n"))
                         && text.endsWith(reason),
                     qPrintable(text));
        else
            QCOMPARE(text, reason);
    }

    // Selecting similar nodes only changes the selection, so no history step is added. An unknown
    // id fails with type 3.
    void similarNodesSelectsWithoutHistory()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        const int first = int(h.scene()->flattenNodes()[1]->id);
        QVERIFY(uiConnector->checkSimilarNodes(first));
        QVERIFY(h.lastMessage().endsWith(QStringLiteral(" node(s) selected.")));
        QCOMPARE(h.historyNames().size(), 1);
        QVERIFY(!uiConnector->checkSimilarNodes(777777));
        QCOMPARE(h.lastType(), 3);
    }
};

// QTEST_MAIN supplies main and runs every private slot. Including the moc output is required
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestSessionActions)
#include "test_SessionActions.moc"
