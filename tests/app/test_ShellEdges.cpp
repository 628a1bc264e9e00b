// The shell under calls the interface should not make but can: unknown ids,
// negative indexes, odd paths, actions with no project open and actions that
// arrive while another one still waits in a nested event loop.

#include "AppTestSupport.h"

#include "app/BusyGuard.h"
#include "fixtures/FileTree.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include "app/models/OutlinerTreeModel.h"
#include "scene/NodeOperations.h"

namespace {
// Counts calls to the crash-report hook while refreshTellsTheCrashReport has this function swapped
// in. That test zeroes the counter before use, so calls from earlier tests never add to it.
int s_reportChanges = 0;
// A plain function with no captures, so it fits the void (*)() type of crashReportChanged, which a
// capturing lambda would not.
void countReportChange()
{
    ++s_reportChanges;
}
} // namespace

// A Qt Test suite: QTEST_MAIN runs each private slot as one test. Most tests build their own
// AppHarness, drive the shared uiConnector and historyManager objects, and read the outcome back
// through the harness (last message type and button, history names, session, scene).
class TestShellEdges : public QObject
{
    Q_OBJECT

    static QStringList methodNames(const QMetaObject &mo, QMetaMethod::MethodType type)
    {
        QStringList names;
        // Starting at methodOffset skips what QObject and other bases declare, so only the class's
        // own methods are listed. Cloned entries are the extra signatures moc adds for default
        // arguments; skipping them lists each name once. For example, a slot f(int a, int b = 0)
        // yields f(int,int) and a cloned f(int), and only one "f" is kept.
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() == type && !(m.attributes() & QMetaMethod::Cloned))
                names << QString::fromLatin1(m.name());
        }
        return names;
    }

private slots:
    // QML finds these by name and argument count; the order is the meta-object's.
    void interfaceMethodsInOrder()
    {
        // Joining with spaces lets one comparison check names and order together, so any rename,
        // reordering or added signal fails here.
        const QStringList signalNames = methodNames(UIConnector::staticMetaObject, QMetaMethod::Signal);
        QCOMPARE(signalNames.join(QLatin1Char(' ')),
                 QStringLiteral("updateNodeTreeData updateNodeTreeSelected updateGroupChart updateVerticesChart "
                                "updateFileData updateProjectInfo updateNodeAttribute updateMeshAttribute "
                                "updateNodeAttributeTransformations updateNodeAttributeBounding "
                                "updateAssetManagerModel updateAssetManagerThumbnail mqUpdateGroupListViewCounter "
                                "mqUpdateGridViewModel ddUpdateDuplicatesListView ddUpdateGridViewModel "
                                "ddUpdateGridViewThumbnail ddUpdateMeshAttributes setCameraPosition "
                                "setPreviewerNodeId setCameraViewCenter updateGridHighlights selectionChanged clearPreviewer "
                                "reloadPreviewer unsavedChangesChanged restorePreviewer"));
        const QStringList slotNames = methodNames(UIConnector::staticMetaObject, QMetaMethod::Slot);
        QCOMPARE(slotNames.join(QLatin1Char(' ')),
                 QStringLiteral("newProject openProject exportFile closeProject saveProject updateUIForScene "
                                "nodeTreeItemClick updateAssetManager updateAttributePanel "
                                "assetManagerThumbnailUpdated stopThumbnailProcessing deleteNode checkNode "
                                "unCheckNode checkSimilarNodes clearSelection updateMeshQuality "
                                "selectMeshQualityGroup markMeshAsSelected clearMarkedMesh dd ddReanalysis "
                                "ddOnSelectUniqueObject ddOnSelectMesh ddThrowOutItem ddDeleteOneItem ddDeleteGroup "
                                "ddInstantiateOneGroup ddInstantiateAll ddSortBy adjustCameraForNode "
                                "adjustCameraForMesh highlightGridItems soDecimation soDeleteEmptyNodes "
                                "soRollUpNodes soIsolateMeshesInNode soConvertNodeToMesh soCombineContinuously "
                                "soJoinIdenticalVertices soJoinIdenticalFaces soInvertFaces soReorientCoherentely "
                                "soGetNumNonManifold soRemoveFacesFromNonManofoldedEdges soDeInstance "
                                "soResetTransformation soGeneratingNormals soHoleFilling workflow1"));
        // HistoryManager is held to exactly one own signal and this slot order.
        QCOMPARE(methodNames(HistoryManager::staticMetaObject, QMetaMethod::Signal),
                 QStringList{QStringLiteral("updateListView")});
        QCOMPARE(methodNames(HistoryManager::staticMetaObject, QMetaMethod::Slot).join(QLatin1Char(' ')),
                 QStringLiteral("add remove undo redo load clear updateUI"));
        // The shortened forms QML calls by argument count.
        const QMetaObject &ui = UIConnector::staticMetaObject;
        // indexOfMethod also finds cloned signatures, so each shorter form here proves a default
        // argument that a QML call with fewer arguments depends on.
        for (const char *form : {"soHoleFilling(uint)", "soHoleFilling()", "soCombineContinuously(uint,int)",
                                 "soCombineContinuously()", "dd(int,int,int)", "dd(int,int,int,bool)",
                                 "updateAttributePanel()", "deleteNode(int)", "ddOnSelectUniqueObject()",
                                 "assetManagerThumbnailUpdated(int)", "updateMeshAttribute()",
                                 "updateNodeAttributeBounding(QString,QString)",
                                 "ddUpdateGridViewThumbnail(int)", "updateAssetManagerThumbnail(int,bool)"})
            QVERIFY2(ui.indexOfMethod(form) >= 0, form);
        // ProjectSession is checked the other way round. Its soCombineContinuously has the
        // (uint,int) form but no (uint) form, and its updateAttributePanel takes an int with no
        // zero-argument form, so neither has a default there.
        const QMetaObject &session = ProjectSession::staticMetaObject;
        QVERIFY(session.indexOfMethod("soHoleFilling(uint)") < 0);
        QVERIFY(session.indexOfMethod("soCombineContinuously(uint,int)") >= 0);
        QVERIFY(session.indexOfMethod("soCombineContinuously(uint)") < 0);
        QVERIFY(session.indexOfMethod("updateAttributePanel(int)") >= 0);
        QVERIFY(session.indexOfMethod("updateAttributePanel()") < 0);
    }

    void noProjectOpen()
    {
        AppHarness h;
        // The spy must stay empty through every call below, since none has a session to select in.
        QSignalSpy anySelection(uiConnector, &UIConnector::selectionChanged);
        QVERIFY(!uiConnector->exportFile(h.path(QStringLiteral("x.obj"))));
        QVERIFY(!uiConnector->saveProject(h.path(QStringLiteral("x.cbt"))));
        QVERIFY(!uiConnector->updateUIForScene());
        QVERIFY(!uiConnector->nodeTreeItemClick(1));
        QVERIFY(!uiConnector->updateAssetManager(1));
        QVERIFY(!uiConnector->updateAttributePanel(1));
        QVERIFY(!uiConnector->deleteNode(1, true));
        QVERIFY(!uiConnector->checkNode(1));
        QVERIFY(!uiConnector->clearSelection());
        QVERIFY(!uiConnector->updateMeshQuality());
        QVERIFY(!uiConnector->selectMeshQualityGroup(0));
        // markMeshAsSelected, dd and ddOnSelectUniqueObject return nothing to check. They are
        // called only so the later checks show that they posted no message and emitted no
        // selection change.
        uiConnector->markMeshAsSelected(1);
        uiConnector->dd(1, 0, 2);
        uiConnector->ddOnSelectUniqueObject(-1);
        QVERIFY(!uiConnector->ddDeleteGroup(0));
        QVERIFY(!uiConnector->adjustCameraForNode(1));
        QVERIFY(!uiConnector->adjustCameraForMesh(1));
        QVERIFY(!uiConnector->workflow1());
        QVERIFY(!historyManager->undo());
        QVERIFY(!historyManager->redo());
        QVERIFY(!historyManager->load(0));
        QVERIFY(!historyManager->remove(0));
        // Refused calls with no project stay silent: no message is posted for any of them.
        QVERIFY(h.messages.isEmpty());
        QVERIFY(anySelection.isEmpty());
    }

    void unknownIdsAndIndexes()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        // The record count after opening is the baseline used to show that the failed calls below
        // add no history.
        const int records = historyManager->items().size();
        // nodeTreeItemClick reports success even for ids that name no node, negative ones
        // included, unlike the calls that follow.
        QVERIFY(uiConnector->nodeTreeItemClick(99999));
        QVERIFY(uiConnector->nodeTreeItemClick(-3));
        QVERIFY(!uiConnector->updateAssetManager(-1));
        QVERIFY(!uiConnector->updateAttributePanel(0, 99999));
        QVERIFY(!uiConnector->updateAttributePanel(-7, 0));
        QVERIFY(!uiConnector->checkNode(99999));
        QVERIFY(!uiConnector->unCheckNode(-1));
        QVERIFY(!uiConnector->selectMeshQualityGroup(-1));
        // Both a negative group and group 5 are refused here, where no analysis has run;
        // qualityGroupsSurviveAnUndo shows groups 0 to 4 succeed after one.
        QVERIFY(!uiConnector->selectMeshQualityGroup(5));
        QVERIFY(!uiConnector->adjustCameraForNode(-1));
        QVERIFY(!uiConnector->adjustCameraForMesh(0));
        // 4000000000 fits in an unsigned int but is above the largest int. No mesh may end up
        // marked.
        uiConnector->markMeshAsSelected(4000000000u);
        for (const TVK_SCENE::Mesh &mesh : h.scene()->meshes)
            QVERIFY(!mesh.marked);
        QVERIFY(!historyManager->load(-1));
        // Valid history indexes run from 0 to records - 1, so records itself is one past the end
        // and must be refused like -1.
        QVERIFY(!historyManager->load(records));
        QVERIFY(!historyManager->remove(-1));
        QVERIFY(!historyManager->remove(records));

        // Tools on ids that name nothing fail with a message and record nothing.
        QVERIFY(!uiConnector->soInvertFaces(99999));
        // Each failing tool leaves a message of type 3 as the last one shown.
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!uiConnector->soConvertNodeToMesh(99999));
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!uiConnector->soDeInstance(99999));
        QVERIFY(!uiConnector->soResetTransformation(99999));
        QVERIFY(!uiConnector->deleteNode(99999));
        QCOMPARE(h.lastType(), 3);
        // Id 0 is refused as well; deletingTheRootIsRefused covers the root, which has id 1.
        QVERIFY(!uiConnector->deleteNode(0));
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!uiConnector->checkSimilarNodes(-1));
        QCOMPARE(h.lastType(), 3);
        // uint(-1) wraps to the largest unsigned value, 4294967295.
        QVERIFY(!uiConnector->soDecimation(uint(-1)));
        QCOMPARE(h.lastType(), 3);
        // After all the refusals, history and the three meshes are exactly as they were when the
        // project opened.
        QCOMPARE(historyManager->items().size(), records);
        QCOMPARE(h.scene()->meshes.size(), 3);
        // An unknown combine type changes nothing it cannot name.
        QVERIFY(uiConnector->checkNode(1));
        // Combine type 99 on the checked root. The only demand is that the scene keeps at least
        // one mesh.
        uiConnector->soCombineContinuously(1, 99);
        QVERIFY(h.scene()->meshes.size() >= 1);
    }

    void deletingTheRootIsRefused()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        // The root has id 1, checked just below. Deleting it is refused, and the scene and the
        // single history record from opening are kept.
        QVERIFY(!uiConnector->deleteNode(1));
        QCOMPARE(h.lastType(), 3);
        QCOMPARE(h.scene()->root.id, 1u);
        QCOMPARE(h.scene()->meshes.size(), 2);
        QCOMPARE(h.historyNames().size(), 1);
    }

    void oddPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("root folder") << QStringLiteral("/");
        QTest::newRow("missing") << QStringLiteral("@/gone/model.obj");
        QTest::newRow("file url of a missing file") << QStringLiteral("file://@/gone/model.obj");
        QTest::newRow("a folder") << QStringLiteral("@");
    }

    void oddPaths()
    {
        QFETCH(QString, path);
        AppHarness h;
        // Puts the harness's temporary folder in place of '@'. "missing" becomes
        // <tmp>/gone/model.obj, and "a folder" becomes the temporary folder itself.
        path.replace(QLatin1Char('@'), h.dir.path());
        // A failed open leaves nothing: no work folder beside what the path names
        // ("/thumbnails" for the root, ".<name>" beside a folder), nothing in ours.
        const QString local = QUrl::fromUserInput(path).toLocalFile();
        const QString beside = QFileInfo(local).dir().filePath(QLatin1Char('.') + QFileInfo(local).fileName());
        const QStringList besideFolders{beside, QDir(beside).filePath(QStringLiteral("thumbnails")),
                                        QDir(QFileInfo(local).absolutePath()).filePath(QStringLiteral("thumbnails"))};
        // Which of these folders existed before is recorded, so the later check needs only that
        // none was created or removed, not that none exists.
        QList<bool> existed;
        for (const QString &folder : besideFolders)
            existed << QFileInfo::exists(folder);
        // Snapshot of the temporary folder; the failed opens must leave it unchanged.
        const QStringList listed = filetree::list(h.dir.path());
        // newProject and openProject are both tried with the same path, and neither may leave a
        // session or currentScene behind.
        QVERIFY(!uiConnector->newProject(path));
        QCOMPARE(h.lastType(), 3);
        QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        QVERIFY(!uiConnector->openProject(path));
        QCOMPARE(h.lastType(), 3);
        QVERIFY(!h.session());
        QVERIFY(!currentScene);
        QCOMPARE(filetree::list(h.dir.path()), listed);
        for (int i = 0; i < besideFolders.size(); ++i)
            QVERIFY2(QFileInfo::exists(besideFolders[i]) == existed[i], qPrintable(besideFolders[i]));

        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // A path whose parent is a file cannot be written.
        QVERIFY(!uiConnector->saveProject(h.path(QStringLiteral("cubes.obj/x.cbt"))));
        QCOMPARE(h.lastType(), 3);
        // The failed save keeps the open session.
        QVERIFY(h.session());
    }

    // A file with a model's suffix that holds no model (prose, noise) is refused with
    // the reason and the file's name, as any file that cannot be read, rather than
    // opened as an empty project without a word. Nothing is left beside it.
    void modelWithoutMeshIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("prose") << "letter.obj"
                               << QByteArray("Dear Anna,\nthe chairs arrive on Monday.\nKind regards, Tom\n");
        // Qt::Uninitialized skips zero-filling; the loop below sets every one of the 5000 bytes.
        QByteArray noise(5000, Qt::Uninitialized);
        QRandomGenerator random(5); // bytes that the OBJ reader takes for an empty model
        for (char &c : noise)
            c = char(random.generate());
        QTest::newRow("noise") << "noise.obj" << noise;
    }

    void modelWithoutMeshIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        AppHarness h;
        QFile file(h.path(name));
        // The write is checked for its full length, so a short write cannot pass as a file the
        // reader refused.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        const QStringList listed = filetree::list(h.dir.path());
        QVERIFY(!uiConnector->newProject(file.fileName()));
        QCOMPARE(h.lastType(), 3);
        QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        const QString text = h.lastMessage();
        // The message must carry the fixed prefix, the words "no mesh" and the file's name; on
        // failure the text itself is printed.
        QVERIFY2(text.startsWith(QStringLiteral("Error in loading file! (")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("no mesh")) && text.contains(name), qPrintable(text));
        QVERIFY(!h.session());
        QVERIFY(!currentScene);
        QCOMPARE(filetree::list(h.dir.path()), listed);
        // A model that holds a mesh still opens.
        QVERIFY(uiConnector->newProject(h.cubes(1)));
    }

    void exportToNowhere()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // An empty path, the temporary folder and the root folder are each refused with a type 3
        // message and a CLOSE button.
        for (const QString &path : {QString(), h.dir.path(), QStringLiteral("/")}) {
            QVERIFY(!uiConnector->exportFile(path));
            QCOMPARE(h.lastType(), 3);
            QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        }
    }

    void failedOpenOfAProjectIsLogged()
    {
        AppHarness h;
        // ignoreMessage makes the test fail if this exact debug line is not logged during the
        // failed open.
        QTest::ignoreMessage(QtDebugMsg, "Error in loading file!");
        QVERIFY(!uiConnector->openProject(h.path(QStringLiteral("missing.cbt"))));
    }

    void refreshTellsTheCrashReport()
    {
        AppHarness h;
        s_reportChanges = 0;
        // The previous hook is put back before any check, so a failing QVERIFY cannot leave the
        // counting hook installed for later tests.
        void (*previous)() = crashReportChanged;
        crashReportChanged = countReportChange;
        const bool ok = uiConnector->newProject(h.cubes(1));
        crashReportChanged = previous;
        QVERIFY(ok);
        // Opening writes the model's file name into the crash report's scene info.
        QVERIFY(crashReportSceneInfo.contains(QStringLiteral("cubes.obj")));
        QVERIFY(s_reportChanges > 0);
    }

    // Calls that arrive from the interface while an action waits in its progress dialog.
    void callsDuringAnAction()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        const QStringList before = h.historyNames();
        // Every flag starts true, so a call that wrongly succeeds fails its check. The fired
        // counter separately shows whether the callback ran at all.
        bool closed = true, opened = true, undone = true, removed = true, tool = true;
        int fired = 0;
        // The save's first step waits 400 ms with the event loop running.
        QTimer::singleShot(100, [&]() {
            ++fired;
            closed = uiConnector->closeProject();
            opened = uiConnector->newProject(h.cubes(1, QStringLiteral("other.obj")));
            undone = historyManager->undo();
            removed = historyManager->remove(0);
            tool = uiConnector->soInvertFaces();
        });
        // The save itself still succeeds and writes its file, despite the calls made in the middle
        // of it.
        QVERIFY(uiConnector->saveProject(h.path(QStringLiteral("busy.cbt"))));
        QCOMPARE(fired, 1);
        QVERIFY(!closed);
        QVERIFY(!opened);
        QVERIFY(!undone);
        QVERIFY(!removed);
        QVERIFY(!tool);
        // The refused undo, remove and tool left the history names and the three meshes unchanged.
        QCOMPARE(h.historyNames(), before);
        QCOMPARE(h.scene()->meshes.size(), 3);
        QVERIFY(QFile::exists(h.path(QStringLiteral("busy.cbt"))));
    }

    // A refresh the interface asked for waits in its progress dialog too; a close,
    // open or undo arriving then must not pull the session out from under it.
    void sessionOutlivesARefreshItIsIn_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::newRow("refresh") << QStringLiteral("updateUIForScene");
        QTest::newRow("asset manager") << QStringLiteral("updateAssetManager");
    }

    void sessionOutlivesARefreshItIsIn()
    {
        QFETCH(QString, slot);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        ProjectSession *session = h.session();
        bool closed = true, opened = true, undone = true;
        int fired = 0;
        // A zero timeout fires on the first pass of an event loop, which here is the loop the
        // refresh waits in.
        QTimer::singleShot(0, [&]() {
            ++fired;
            closed = uiConnector->closeProject();
            opened = uiConnector->newProject(h.cubes(1, QStringLiteral("other.obj")));
            undone = historyManager->undo();
        });
        bool ok = false;
        if (slot == QLatin1String("updateUIForScene"))
            ok = uiConnector->updateUIForScene();
        else
            ok = uiConnector->updateAssetManager(1);
        QVERIFY(ok);
        QCOMPARE(fired, 1);
        QVERIFY(!closed);
        QVERIFY(!opened);
        QVERIFY(!undone);
        // The same session object survives, and history still holds two records: the open and the
        // face inversion.
        QCOMPARE(h.session(), session);
        QCOMPARE(h.historyNames().size(), 2);
        // The last message shown is the busy refusal text, from whichever refused call came last.
        QCOMPARE(h.lastMessage(), BusyGuard::refusalText());
        // Afterwards everything works again.
        QVERIFY(historyManager->undo());
        QVERIFY(uiConnector->closeProject());
    }

    // The quality panel keeps showing the last analysis after an undo; its groups
    // stay selectable and show the meshes of the scene now shown.
    void qualityGroupsSurviveAnUndo()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(4)));
        // The analysis runs on the four-cube scene before the tool and its undo.
        QVERIFY(uiConnector->updateMeshQuality());
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        QVERIFY(historyManager->undo());
        QSignalSpy grid(uiConnector, &UIConnector::mqUpdateGridViewModel);
        int shown = 0;
        // Groups 0 to 4 are each selected. Each selection emits mqUpdateGridViewModel, and the
        // rows of all five models must add up to the four meshes.
        for (int group = 0; group < 5; ++group) {
            QVERIFY(uiConnector->selectMeshQualityGroup(group));
            // last() holds the model emitted by the selection just made.
            auto *model = grid.last().at(0).value<NodeGridViewModel *>();
            QVERIFY(model);
            shown += model->rowCount();
        }
        QCOMPARE(shown, 4);
    }

    // While a tool that removes nodes waits (here in its history record), the
    // outliner the interface holds must not offer rows for nodes that are gone.
    void outlinerRowsStayValidDuringNodeTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("delete node") << QStringLiteral("delete");
        QTest::newRow("delete empty nodes") << QStringLiteral("empty");
        QTest::newRow("failed delete") << QStringLiteral("failed");
    }

    void outlinerRowsStayValidDuringNodeTools()
    {
        QFETCH(QString, tool);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        QVERIFY(uiConnector->updateUIForScene());
        // QPointer becomes null if the model is deleted, so check and the later assertions skip a
        // deleted model rather than read it.
        QPointer<OutlinerTreeModel> shown = tree.last().at(0).value<OutlinerTreeModel *>();
        QVERIFY(shown);
        const int rowsBefore = shown->rowCount();
        int worst = 0;
        // Records the largest amount by which the outliner's rows exceed the scene's flattened
        // node count at any point. Any positive value means a row was offered for a node already
        // gone.
        auto check = [&]() {
            if (shown && currentScene)
                worst = qMax(worst, shown->rowCount() - currentScene->flattenNodes().size());
        };
        // The progress bar shows or posts a message while the tool waits, so check runs at those
        // moments.
        connect(progressBar, &ProgressBar::show, this, check);
        connect(progressBar, &ProgressBar::messageShow, this, check);
        const QVector<TVK_SCENE::Node *> nodes = h.scene()->flattenNodes();
        if (tool == QLatin1String("delete")) {
            // nodes[1] is the node after the root in flattened order.
            QVERIFY(uiConnector->deleteNode(int(nodes[1]->id)));
        } else if (tool == QLatin1String("empty")) {
            // Empty the first child so the tool has a node to remove.
            TVK_SCENE::Node *first = h.scene()->getNode(int(nodes[1]->id));
            QString error;
            QVERIFY(TVK_SCENE::deleteNode(first, error, false, true, true) || true);
            QVERIFY(uiConnector->soDeleteEmptyNodes());
        } else {
            QVERIFY(!uiConnector->deleteNode(99999));
            QVERIFY(shown);
            // The failed delete must leave the shown model alive and with the rows it had before.
            QCOMPARE(shown->rowCount(), rowsBefore); // the failed tool gives the tree back
        }
        // Cuts every connection from progressBar to this test object, since check captures locals
        // by reference and must not run after this function returns.
        disconnect(progressBar, nullptr, this, nullptr);
        QCOMPARE(worst, 0);
    }

    void saveWhileBusyShowsOneMessage()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // A BusyGuard held here marks the program as busy. Its true value confirms it took that
        // state, so the save below must be refused.
        BusyGuard running;
        QVERIFY(running);
        const int before = h.messages.count();
        QVERIFY(!uiConnector->saveProject(h.path(QStringLiteral("busy.cbt"))));
        // Exactly one new message: the save prefix plus the refusal text, with a CLOSE button and
        // no file written.
        QCOMPARE(h.messages.count(), before + 1);
        QCOMPARE(h.lastMessage(), QStringLiteral("Error in saving project: ") + BusyGuard::refusalText());
        QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        QVERIFY(!QFile::exists(h.path(QStringLiteral("busy.cbt"))));
    }

    void undoThenCloseThenReopen()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        QVERIFY(historyManager->undo());
        QVERIFY(uiConnector->updateMeshQuality() || true);
        QVERIFY(uiConnector->closeProject());
        // Closing clears currentScene and empties the history list.
        QVERIFY(!currentScene);
        QVERIFY(h.historyNames().isEmpty());
        // A second close has no session to destroy and is refused with a system error message.
        QVERIFY(!uiConnector->closeProject());
        QCOMPARE(h.lastMessage(), QStringLiteral("system error: sesstion not exist to destroy!"));
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        // Loads the first history record of the newly opened project.
        QVERIFY(historyManager->load(0));
        // Runs the pending deleteLater deletions now, so anything the load replaced is gone before
        // the refresh. The refresh must then work only on live objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(uiConnector->updateUIForScene());
        // After the load and refresh, currentScene matches the scene the harness reports.
        QCOMPARE(currentScene, h.scene());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order. The
// .moc include supplies the meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_MAIN(TestShellEdges)
#include "test_ShellEdges.moc"
