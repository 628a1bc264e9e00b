// Node and duplicate actions as a user meets them on spider.obj: checking rows,
// deleting them from the tool strip, undo, the outliner's context menu, combining
// continuously, instancing the duplicates and the fixed workflow; the selection
// shown (rows, tool strip count) must follow the scene after each step.
// Screenshots go to ORV_SCREENSHOT_DIR.
#include "MainWindowDriver.h"
#include "PanelCheck.h"

#include "scene/Scene.h"

#include <QSignalSpy>
#include <QTemporaryDir>

// The test object for QtTest, which runs its private slots in declaration order against one
// running program. Each slot starts from the scene the one before left behind; for example, the
// undo test takes back the deletion made just before it.
class NodeActionsFlow : public QObject
{
    Q_OBJECT

    MainWindowDriver ui;
    // Holds the copied spider model, and later the files the program writes; QTemporaryDir removes
    // it when the test object is destroyed.
    QTemporaryDir work;

    TVK_SCENE::Scene *scene() const { return ui.scene(); }
    // The selection count as the QML tool strip shows it, read from its nodeSelectionSize property
    // rather than from the scene.
    int toolStripCount() { return ui.eval(QStringLiteral("sceneOptimizer.nodeSelectionSize")).toInt(); }
    int greenRows() { return PanelCheck::checkedRows(ui); }
    // The outliner lists the tree flattened in pre-order.
    int nodeIdOfRow(int row) { return int(scene()->flattenNodes().at(row)->id); }
    // Checks one count in three places: the tool strip, the scene's selected ids and the checked
    // outliner rows. The QTRY forms wait for QML to catch up. The scene set is compared once the
    // strip already shows the count, so it is not polled. Any other panel disagreement then fails
    // too.
    void expectSelectionShown(int count)
    {
        QTRY_COMPARE(toolStripCount(), count);
        QCOMPARE(scene()->selectedNodeIds.size(), count);
        QTRY_COMPARE(greenRows(), count);
        expectPanelsAgree();
    }
    void expectPanelsAgree(PanelCheck::Page page = PanelCheck::OtherPage)
    {
        // Each disagreement is one line; they are joined into the failure message so every
        // mismatch is listed, not only the first.
        const QStringList found = PanelCheck(ui).disagreements(scene(), page);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
    // The node tree as the outliner names it, in its order.
    QStringList nodeNames()
    {
        QStringList out;
        for (TVK_SCENE::Node *n : scene()->flattenNodes())
            out << QString::number(n->id) + QLatin1Char(' ') + n->name;
        return out;
    }
    QStringList historyNames()
    {
        QStringList out;
        for (const HistoryItem &item : ui.objects->historyManager()->items())
            out << item.name;
        return out;
    }
    bool unsaved()
    {
        ProjectSession *session = ui.objects->projects()->activeSession();
        // Counts as saved when no session is active.
        return session && session->hasUnsavedChanges();
    }

private slots:
    void initTestCase()
    {
        // Copies spider.obj into the temporary directory so the program edits a copy.
        if (!copySpiderModel(work.path()))
            QSKIP("the assimp test models are not installed");
        ui.startWithSpider(work.path(), QStringLiteral("orvantile-node-actions"));
    }

    void deleteTwoCheckedNodesFromTheToolStrip()
    {
        // Taken before the deletion, so afterwards the outliner must have exactly two rows fewer.
        const int rows = ui.outlinerRows();
        // Two leaves: the last rows of the flattened tree.
        const int first = nodeIdOfRow(rows - 1), second = nodeIdOfRow(rows - 2);
        // Row 0 is the root with id 1, as the combine test shows, so ids above 1 keep the root out
        // of the deletion.
        QVERIFY(first > 1 && second > 1);
        ui.click(ui.outlinerRow(rows - 1));
        // Ctrl adds the second row to the selection instead of replacing the first.
        ui.click(ui.outlinerRow(rows - 2), Qt::ControlModifier);
        expectSelectionShown(2);
        ui.shot(QStringLiteral("two_checked"));

        ui.click(ui.itemWithText(QStringLiteral("sceneOptimizer"), QStringLiteral("DELETE SELECTED NODE")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Node successfully deleted.")), 20000);
        ui.shot(QStringLiteral("deleted_from_tool_strip"));
        ui.pressMessageButton(QStringLiteral("OK"));
        QTRY_COMPARE(ui.outlinerRows(), rows - 2);
        // Both ids must now be unknown to the scene, not merely hidden from the outliner.
        QVERIFY(!scene()->getNode(first) && !scene()->getNode(second));
        QCOMPARE(ui.objects->historyManager()->items().last().name, QStringLiteral("Delete Node"));
        // Deleted nodes must not stay counted as selected in any view.
        expectSelectionShown(0);
    }

    void undoShowsTheRestoredSelection()
    {
        // A node checked now is not checked in the record that undo brings back.
        ui.click(ui.outlinerRow(2));
        expectSelectionShown(1);
        // Undo steps the history index back by one; the count of outliner rows then returns to the
        // scene's full node count.
        const int before = ui.objects->historyManager()->currentIndex();
        QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(ui.objects->historyManager()->currentIndex(), before - 1);
        QTRY_COMPARE(ui.outlinerRows(), int(scene()->nodeCount));
        // Zero, since the row checked above is not in the restored record.
        expectSelectionShown(0);
        ui.shot(QStringLiteral("after_undo"));
    }

    void similarNodesFromTheContextMenu()
    {
        const int row = ui.outlinerRows() - 1;
        ui.click(ui.outlinerRow(row), Qt::NoModifier, Qt::RightButton);
        QTRY_VERIFY(ui.eval(QStringLiteral("outliner.tree.contextMenu.opened")).toBool());
        ui.shot(QStringLiteral("context_menu"));
        // The fifth menu entry. Its text is checked next, so a reordered menu fails there with a
        // clear message instead of clicking the wrong action.
        auto *item = qvariant_cast<QQuickItem *>(ui.eval(QStringLiteral("outliner.tree.contextMenu.itemAt(4)")));
        QVERIFY(item);
        QCOMPARE(item->property("text").toString(), QStringLiteral("Check Similar Nodes"));
        ui.click(item);
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral(" node(s) selected.")), 20000);
        // The menu is gone before the result is shown, not at the next click.
        QVERIFY(!ui.eval(QStringLiteral("outliner.tree.contextMenu.visible")).toBool());
        // The count is the message's first word: "3 node(s) selected." gives 3.
        const int selected = ui.messageText().section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(selected >= 1);
        ui.shot(QStringLiteral("similar_nodes"));
        ui.pressMessageButton(QStringLiteral("OK"));
        // The count the action reported must be the selection shown everywhere.
        expectSelectionShown(selected);
    }

    // Union finds no closed meshes to unite in the spider: the action reports
    // that nothing was combined, and the tree (names included), the meshes and the
    // history are as they were.
    void combineContinuouslyThatCombinedNothingLeavesTheScene()
    {
        ui.click(ui.outlinerRow(0));
        expectSelectionShown(1);
        // Row 0 is the root, id 1, so the action covers the whole tree.
        QCOMPARE(scene()->selectedNodeIds, QSet<int>{1});
        // Everything compared after the action is recorded here first: names, meshes, rows,
        // history, its index and the unsaved flag.
        const QStringList names = nodeNames();
        const int meshes = scene()->meshes.size();
        const int rows = ui.outlinerRows();
        const QStringList history = historyNames();
        const int current = ui.objects->historyManager()->currentIndex();
        const bool wasUnsaved = unsaved();

        ui.click(ui.itemWithText(QStringLiteral("sceneOptimizer"), QStringLiteral("COMBINE CONTINUOUSLY")));
        QTRY_VERIFY(ui.eval(QStringLiteral("modalDialogs.combineContinuouslyDialog.visible")).toBool());
        ui.click(ui.itemWithText(QStringLiteral("modalDialogs.combineContinuouslyDialog"),
                                 QStringLiteral("Union (combine intersecting meshes)")));
        // Choosing the Union option sets combineType to 1.
        QCOMPARE(ui.eval(QStringLiteral("modalDialogs.combineContinuouslyDialog.combineType")).toInt(), 1);
        ui.shot(QStringLiteral("combine_continuously_dialog"));
        ui.click(ui.itemWithText(QStringLiteral("modalDialogs.combineContinuouslyDialog"), QStringLiteral("CONTINUE")));
        // Combining can take long, hence the 60 second wait.
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral(" mesh(es) continuously combined.")), 60000);
        ui.shot(QStringLiteral("combined_nothing"));
        QCOMPARE(ui.messageText(), QStringLiteral("0 mesh(es) continuously combined."));
        ui.pressMessageButton(QStringLiteral("OK"));

        QCOMPARE(nodeNames(), names);
        QCOMPARE(scene()->meshes.size(), meshes);
        // The outliner may rebuild after the message closes, so its row count is polled.
        QTRY_COMPARE(ui.outlinerRows(), rows);
        QCOMPARE(historyNames(), history);
        QCOMPARE(ui.objects->historyManager()->currentIndex(), current);
        // An action that changed nothing must not mark the project as changed.
        QCOMPARE(unsaved(), wasUnsaved);
    }

    void instantiateAllTellsWhatItDid()
    {
        ui.click(ui.itemWithText(QStringLiteral("navInventory"), QStringLiteral("DUPLICATE DETECTOR")));
        ui.click(ui.itemWithText(QStringLiteral("navInventory.duplicateDetector"), QStringLiteral("Find Duplicates")));
        // Waits until the search has filled the group list.
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("navInventory.duplicateDetector.groupList.count")).toInt() > 0,
                                 30000);
        ui.dismissMessage();
        // Members of all groups before instancing, each group's first mesh included.
        int members = 0;
        for (const DDItem &group : scene()->duplicateGroups)
            members += group.meshIds.size();
        const int groups = scene()->duplicateGroups.size();
        const int meshes = scene()->meshes.size();
        ui.shot(QStringLiteral("duplicates_found"));

        ui.click(ui.itemWithText(QStringLiteral("navInventory.duplicateDetector"), QStringLiteral("Instantiate All")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("replaced by instances.")), 30000);
        ui.shot(QStringLiteral("instantiated_all"));
        const QString text = ui.messageText();
        // The number of replaced meshes is the message's first word; each one leaves the mesh
        // list.
        const int replaced = text.section(QLatin1Char(' '), 0, 0).toInt();
        QCOMPARE(scene()->meshes.size(), meshes - replaced);
        int keptMembers = 0;
        for (const DDItem &group : scene()->duplicateGroups)
            keptMembers += group.meshIds.size() - 1;
        // Every member but the groups' first meshes is accounted for.
        QCOMPARE(replaced + keptMembers, members - groups);
        // Kept meshes must be named in the message, and the list must show exactly the groups that
        // remain.
        if (keptMembers > 0) {
            QVERIFY2(text.contains(QString::number(keptMembers) + QStringLiteral(" mesh(es) kept")), qPrintable(text));
            QCOMPARE(ui.eval(QStringLiteral("navInventory.duplicateDetector.groupList.count")).toInt(),
                     scene()->duplicateGroups.size());
        }
        ui.pressMessageButton(QStringLiteral("OK"));
        ui.shot(QStringLiteral("groups_left"));
        // Compared on the duplicate page, which is the page still on screen.
        expectPanelsAgree(PanelCheck::DuplicatePage);
    }

    // The workflow instances the duplicates it finds among its steps, yet the
    // user is told once, by the workflow.
    void workflowShowsOneMessage()
    {
        // Created before the workflow starts, so it records every message shown during the run.
        QSignalSpy messages(ui.objects->progressBar(), &ProgressBar::messageShow);
        // The toolbar keeps its workflow button hidden; pressed, it calls this.
        QQuickItem *button =
            ui.find(QStringLiteral("topToolbar"), QStringLiteral("function(o) { return o.text === \"WORKFLOW 1\" }"));
        QVERIFY(button);
        QVERIFY(QMetaObject::invokeMethod(button, "onClickFunction"));
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Workflow 1 successfully finished.")), 90000);
        ui.shot(QStringLiteral("workflow_finished"));
        QStringList texts;
        // The first argument of each emission is the message text.
        for (const QList<QVariant> &m : qAsConst(messages))
            texts << m.at(0).toString();
        // Exactly one message: messages from the inner instancing step would make the list longer.
        QVERIFY2(texts == QStringList{QStringLiteral("Workflow 1 successfully finished.")},
                 qPrintable(texts.join(QStringLiteral(" | "))));
        // The whole workflow ends up as a single undo record.
        QCOMPARE(historyNames().last(), QStringLiteral("WorkFlow 1"));
        ui.pressMessageButton(QStringLiteral("OK"));
    }

    // Stops the driven program once every slot has run.
    void cleanupTestCase() { ui.stop(); }
};

int main(int argc, char **argv)
{
    // Runs the test class in the driven program and returns the result as the exit code.
    return runFlow<NodeActionsFlow>(argc, argv);
}

#include "test_NodeActionsFlow.moc"
