// Every panel agrees with the scene after every action a user starts from the
// tool strip, the toolbar, the history and the duplicate detector, run one after
// the other on spider.obj in the real program. After each step every panel is
// compared with the scene (PanelCheck); all disagreements are listed at the end.
// Screenshots of each step go to ORV_SCREENSHOT_DIR.
#include "MainWindowDriver.h"
#include "PanelCheck.h"

#include "scene/Scene.h"

#include <QTemporaryDir>

#include <functional>

class PanelsAgreeFlow : public QObject
{
    Q_OBJECT

    MainWindowDriver ui;
    QTemporaryDir work;

    TVK_SCENE::Scene *scene() const { return ui.scene(); }

    // The busy indicator of the thumbnail queue takes the clicks while it shows, as
    // it does for the user, who waits for it to go.
    void waitForIndicator()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!ui.eval(QStringLiteral("indicator.visible")).toBool(), 30000);
    }

    // Clicks a tool of the strip once the selection has made it usable.
    void tool(const QString &text)
    {
        waitForIndicator();
        QQuickItem *button = ui.itemWithText(QStringLiteral("sceneOptimizer"), text);
        QVERIFY2(button, qPrintable(text));
        QTRY_VERIFY2(!button->property("disabled").toBool(), qPrintable(text));
        ui.click(button);
    }
    // Clicks the button `text` of a dialog once the dialog shows.
    void dialogButton(const QString &text)
    {
        QQuickItem *button = nullptr;
        QTRY_VERIFY2((button = ui.itemWithText(QStringLiteral("modalDialogs"), text)), qPrintable(text));
        ui.click(button);
    }
    void duplicateTool(const QString &text)
    {
        ui.click(ui.itemWithText(QStringLiteral("navInventory.duplicateDetector"), text));
    }
    void tab(const QString &text) { ui.click(ui.itemWithText(QStringLiteral("navInventory"), text)); }
    // Checks only the outliner row `row`. A click on a row shown checked unchecks
    // it, so a second click follows when the first one did that.
    void checkRow(int row)
    {
        const int id = int(scene()->flattenNodes().at(row)->id);
        const QSet<int> only{id};
        // The thumbnail queue's indicator (the asset manager fills its grid) takes
        // the clicks while it shows, as it does the user's.
        for (int attempt = 0; attempt < 2 && scene()->selectedNodeIds != only; ++attempt) {
            waitForIndicator();
            ui.click(ui.outlinerRow(row));
        }
        QCOMPARE(scene()->selectedNodeIds, only);
    }
    // Picks the last cell of a grid view.
    void pickLastCell(const QString &grid)
    {
        const int count = ui.eval(grid + QStringLiteral(".gridView.count")).toInt();
        QVERIFY(count > 0);
        ui.click(qvariant_cast<QQuickItem *>(
            ui.eval(QStringLiteral("%1.gridView.itemAtIndex(%2)").arg(grid).arg(count - 1))));
    }
    // Makes the first group with at least `members` members the current one.
    void pickGroupWith(int members)
    {
        const QVector<DDItem> &groups = scene()->duplicateGroups;
        for (int i = 0; i < groups.size(); ++i)
            if (groups[i].meshIds.size() >= members) {
                ui.click(qvariant_cast<QQuickItem *>(
                    ui.eval(QStringLiteral("navInventory.duplicateDetector.groupList.itemAtIndex(%1)").arg(i))));
                return;
            }
        QFAIL("no duplicate group is big enough");
    }
    void historyButton(int row, const QString &icon)
    {
        ui.click(ui.find(QStringLiteral("rightPanel.history.listView.itemAtIndex(%1)").arg(row),
                         QStringLiteral("function(o) { return o.source !== undefined && o.visible &&"
                                        " String(o.source).indexOf('%1') !== -1 }")
                             .arg(icon)));
    }

    struct Step
    {
        QString name;
        PanelCheck::Page page;
        QString record; // the undo step the action adds, if it adds one
        std::function<void()> run;
    };

    QVector<Step> steps()
    {
        const QString ddGrid = QStringLiteral("navInventory.duplicateDetector.grid");
        const auto dd = PanelCheck::DuplicatePage;
        const auto other = PanelCheck::OtherPage;
        return {
            {"find duplicates", dd, "", [=] {
                 tab(QStringLiteral("DUPLICATE DETECTOR"));
                 duplicateTool(QStringLiteral("Find Duplicates"));
             }},
            {"throw out", dd, "DD Throw out", [=] {
                 pickGroupWith(3);
                 pickLastCell(ddGrid);
                 duplicateTool(QStringLiteral("Throw Out"));
             }},
            {"delete one mesh", dd, "DD Delete Mesh", [=] {
                 pickGroupWith(2);
                 pickLastCell(ddGrid);
                 duplicateTool(QStringLiteral("Delete"));
             }},
            {"delete group", dd, "DD Delete Group Of Meshes", [=] { duplicateTool(QStringLiteral("Delete Group")); }},
            {"sort by vertices", dd, "", [=] { duplicateTool(QStringLiteral("SORT BY V")); }},
            // No member of spider's groups is a copy of its group's first mesh (the
            // legs are mirrored): instancing keeps them all and records nothing.
            {"instantiate group", dd, "", [=] {
                 pickGroupWith(2);
                 duplicateTool(QStringLiteral("Instantiate"));
             }},
            {"reanalysis", dd, "", [=] { duplicateTool(QStringLiteral("Reanalysis")); }},
            {"find duplicates again", dd, "", [=] { duplicateTool(QStringLiteral("Find Duplicates")); }},
            {"instantiate all", dd, "", [=] { duplicateTool(QStringLiteral("Instantiate All")); }},
            {"undo", other, "", [=] { QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier); }},
            {"redo", other, "", [=] { QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
            {"restore first record", other, "", [=] {
                 ui.click(ui.itemWithText(QStringLiteral("rightPanel"), QStringLiteral("HISTORY")));
                 historyButton(0, QStringLiteral("icon_restore"));
             }},
            {"remove last record", other, "", [=] {
                 historyButton(ui.objects->historyManager()->items().size() - 1, QStringLiteral("icon_remove"));
             }},
            {"remove duplicate vertices", other, "Remove Duplicate Vertices", [=] {
                 checkRow(1);
                 tool(QStringLiteral("REMOVE DUPLICATE VERTICES IN SELECTED NODE"));
             }},
            {"remove duplicate faces", other, "Remove Duplicate Faces", [=] { tool(QStringLiteral("REMOVE DUPLICATE FACES IN SELECTED NODE")); }},
            {"invert faces", other, "Invert Faces", [=] { tool(QStringLiteral("INVERT FACES ORIENTATION")); }},
            {"re-orient faces", other, "Re-orienting faces coherentely", [=] { tool(QStringLiteral("RE-ORIENT ALL FACES COHERENTELY")); }},
            {"count non-manifold", other, "",
             [=] { tool(QStringLiteral("SELECT & GET TOTAL NUMBER OF NON-MANIFOLD FACES IN SELECTED")); }},
            {"remove non-manifold", other, "All faces from non-manifolded edges successfully removed.",
             [=] { tool(QStringLiteral("REMOVING FACES FROM NON-MANIFOLDED EDGES IN SELECTED")); }},
            {"decimation", other, "LOD", [=] { tool(QStringLiteral("DECIMATION (LOD) 50% FOR SELECTED NODE")); }},
            {"generate normals", other, "Generating Normals", [=] { tool(QStringLiteral("GENERATING NORMALS")); }},
            {"fill holes", other, "Hole Filling", [=] {
                 tool(QStringLiteral("FILING THE HOLES"));
                 dialogButton(QStringLiteral("CONTINUE"));
             }},
            {"mesh quality", PanelCheck::QualityPage, "", [=] { tab(QStringLiteral("MESH QUALITY HISTOGRAM")); }},
            {"decimate a picked mesh", other, "LOD", [=] {
                 pickLastCell(QStringLiteral("navInventory.meshQuality.grid"));
                 tool(QStringLiteral("DECIMATION (LOD) 50% FOR SELECTED NODE"));
             }},
            {"re-analyze mesh quality", PanelCheck::QualityPage, "", [=] {
                 ui.click(ui.find(QStringLiteral("navInventory.meshQuality"),
                                  QStringLiteral("function(o) { return o.text === 'RE-ANALYZE MESH QUALITY' }")));
             }},
            // The asset manager stays shown from here on.
            {"isolate meshes", other, "Isolate Meshes", [=] {
                 tab(QStringLiteral("ASSET MANAGER"));
                 checkRow(0);
                 tool(QStringLiteral("ISOLATE MESHES IN NODE"));
             }},
            {"roll up nodes", other, "Rollup nodes", [=] { checkRow(0); tool(QStringLiteral("ROLL UP NODES")); }},
            {"delete empty nodes", other, "Delete Empty Nodes", [=] { checkRow(0); tool(QStringLiteral("DELETE EMPTY NODES")); }},
            {"de-instance", other, "Make Duplicates", [=] { checkRow(2); tool(QStringLiteral("DE-INSTANCIATE")); }},
            {"reset transformation", other, "Reset Transformation", [=] { checkRow(2); tool(QStringLiteral("RESET TRANSFORMATION")); }},
            {"delete node", other, "Delete Node", [=] { checkRow(2); tool(QStringLiteral("DELETE SELECTED NODE")); }},
            {"combine continuously", other, "Combine Continuously", [=] {
                 checkRow(0);
                 tool(QStringLiteral("COMBINE CONTINUOUSLY"));
                 dialogButton(QStringLiteral("CONTINUE"));
             }},
            {"combine", other, "Combine", [=] { checkRow(0); tool(QStringLiteral("COMBINE")); }},
            {"export", other, "", [=] {
                 ui.objects->uiConnector()->exportFile(QUrl::fromLocalFile(work.filePath("out.obj")).toString());
             }},
            {"save project", other, "", [=] {
                 ui.objects->uiConnector()->saveProject(QUrl::fromLocalFile(work.filePath("spider.cbt")).toString());
             }},
            {"close project", other, "",
             [=] { ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Close Project"))); }},
            {"open project", other, "File Opened", [=] {
                 ui.objects->uiConnector()->openProject(QUrl::fromLocalFile(work.filePath("spider.cbt")).toString());
             }},
            {"import model", other, "File Opened", [=] {
                 ui.objects->uiConnector()->newProject(QUrl::fromLocalFile(work.filePath("spider.obj")).toString());
             }},
        };
    }

private slots:
    void initTestCase()
    {
        if (!copySpiderModel(work.path()))
            QSKIP("the assimp test models are not installed");
        ui.startWithSpider(work.path(), QStringLiteral("orvantile-panels-agree"));
    }

    void everyPanelAgreesAfterEveryAction()
    {
        PanelCheck check(ui);
        QStringList found = check.disagreements(scene());
        for (QString &line : found)
            line.prepend(QStringLiteral("opened: "));
        HistoryManager *history = ui.objects->historyManager();
        for (const Step &step : steps()) {
            waitForIndicator();
            const TVK_SCENE::Scene *newest = history->items().isEmpty() ? nullptr : history->items().last().snapshot;
            step.run();
            if (QTest::currentTestFailed())
                return;
            // The action took place: it left its undo step.
            if (!step.record.isEmpty()) {
                QTRY_VERIFY2(!history->items().isEmpty() && history->items().last().snapshot != newest,
                             qPrintable(step.name));
                QCOMPARE(history->items().last().name, step.record);
            }
            // What the action reports, as the user reads it before closing it.
            const QString said = ui.messageText();
            ui.shot(QString(step.name).replace(QLatin1Char(' '), QLatin1Char('_')));
            if (ui.eval(QStringLiteral("message.visible && message.type === 3")).toBool())
                found << step.name + QStringLiteral(": the action failed: ") + said;
            ui.dismissMessage();
            QTest::qWait(200);
            for (const QString &line : check.disagreements(scene(), step.page))
                found << step.name + QStringLiteral(": ") + line;
        }
        for (const QString &line : qAsConst(found))
            qWarning().noquote() << "DISAGREES" << line;
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() { ui.stop(); }
};

int main(int argc, char **argv)
{
    return runFlow<PanelsAgreeFlow>(argc, argv, 390000);
}

#include "test_PanelsAgreeFlow.moc"
