// The whole program behind its interface: the real context objects and Main.qml,
// driven the way a user drives them (clicks on rows, tabs, tools and message
// buttons; names typed into the file dialogs), with a screenshot of every step
// written to ORV_SCREENSHOT_DIR.
#include "MainWindowDriver.h"
#include "fixtures/AppFixtures.h"
#include "io/ReadFile.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

class MainWindowFlow : public QObject
{
    Q_OBJECT

private:
    MainWindowDriver ui;
    QTemporaryDir work;
    bool progressShot = false;

    // The names the dialog lists in its folder under its filter.
    static QStringList listedFiles(QFileDialog *dialog)
    {
        QStringList names;
        auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        QAbstractItemModel *model = view ? view->model() : nullptr;
        const QModelIndex folder = view ? view->rootIndex() : QModelIndex();
        for (int row = 0; model && row < model->rowCount(folder); ++row)
            names << model->index(row, 0, folder).data().toString();
        return names;
    }

private slots:
    void initTestCase()
    {
        if (!copySpiderModel(work.path()))
            QSKIP("the assimp test models are not installed");
        ui.start(QStringLiteral("orvantile-flow"));

        // One picture of the progress dialog while a model loads.
        connect(ui.objects->progressBar(), &ProgressBar::show, this, [this](QString, float p) {
            if (!progressShot && p > 0.2f && p < 0.95f) {
                progressShot = true;
                QCoreApplication::processEvents();
                ui.window->grabWindow().save(ui.shots + QStringLiteral("/02_progress.png"));
            }
        });
        ui.shot(QStringLiteral("empty"));
        ++ui.shotIndex;
    }

    void importDialogOpens()
    {
        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Import File")));
        QTRY_VERIFY(ui.eval(QStringLiteral("topToolbar.importDialog.visible")).toBool());
        QCOMPARE(ui.eval(QStringLiteral("topToolbar.importDialog.title")).toString(), QStringLiteral("Choose a file"));
        QTest::qWait(500);
        // The dialog is the platform's file dialog, a window of its own.
        ++ui.shotIndex;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->grab().save(QStringLiteral("%1/%2_import_dialog.png").arg(ui.shots).arg(ui.shotIndex, 2, 10, QLatin1Char('0')));
        // Once it is gone, nothing of it watches the folder it listed: a busy folder
        // would otherwise keep the idle program working.
        QFileDialog *dialog = MainWindowDriver::visibleFileDialog();
        QVERIFY(dialog);
        // It starts on the Desktop, or at home without one; never in the folder
        // the program runs in.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString start = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(start).canonicalPath());
        QVERIFY(QDir(dialog->directory()).canonicalPath() != QDir::current().canonicalPath());
        dialog->setDirectory(work.path());
        QTRY_VERIFY(appfix::inotifyWatches(work.path()) > 0);
        ui.eval(QStringLiteral("topToolbar.importDialog.close()"));
        QTRY_VERIFY(!ui.eval(QStringLiteral("topToolbar.importDialog.visible")).toBool());
        QTRY_COMPARE(MainWindowDriver::liveFileDialogs(), 0);
        QTRY_COMPARE(appfix::inotifyWatches(work.path()), 0);
    }

    void openModel()
    {
        ui.objects->uiConnector()->newProject(QUrl::fromLocalFile(work.filePath(QStringLiteral("spider.obj"))).toString());
        QTRY_VERIFY_WITH_TIMEOUT(ui.outlinerRows() > 1, 20000);
        QVERIFY(!ui.eval(QStringLiteral("topToolbar.noProject")).toBool());
        QVERIFY(progressShot);
        if (ui.eval(QStringLiteral("message.visible")).toBool())
            ui.pressMessageButton(ui.eval(QStringLiteral("message.btn1Label")).toString());
        ui.shot(QStringLiteral("opened"));
    }

    void pickNodeAndSeeAttributes()
    {
        auto *row = qvariant_cast<QQuickItem *>(ui.eval(QStringLiteral("outliner.tree.listView.itemAtIndex(1)")));
        QVERIFY(row);
        ui.click(row);
        QTRY_VERIFY(ui.eval(QStringLiteral("sceneOptimizer.nodeSelectionSize")).toInt() == 1);
        QVERIFY(!ui.eval(QStringLiteral("rightPanel.attributes.idValue")).toString().isEmpty());
        QVERIFY(ui.itemWithText(QStringLiteral("rightPanel.attributes"), QStringLiteral("NODE ID:")));
        ui.shot(QStringLiteral("node_attributes"));
    }

    void previewInViewport()
    {
        // The camera icon of the root row shows the whole model.
        auto *camera = ui.find(QStringLiteral("outliner.tree.listView.itemAtIndex(0)"), QStringLiteral(
            "function(o) { return o.source !== undefined && String(o.source).indexOf('tree_camera') !== -1 }"));
        ui.click(camera);
        QTest::qWait(1500);
        const QImage image = ui.window->grabWindow();
        ui.shot(QStringLiteral("viewport_model"));
        // Something other than the light background and the grid sits in the middle of the view.
        const QPointF centre = qvariant_cast<QQuickItem *>(ui.eval(QStringLiteral("modelPreviewer")))->mapToScene(
            QPointF(qvariant_cast<QQuickItem *>(ui.eval(QStringLiteral("modelPreviewer")))->width() / 2,
                    qvariant_cast<QQuickItem *>(ui.eval(QStringLiteral("modelPreviewer")))->height() / 2));
        int dark = 0;
        for (int dy = -60; dy <= 60; dy += 6)
            for (int dx = -60; dx <= 60; dx += 6)
                if (qGray(image.pixel(int(centre.x()) + dx, int(centre.y()) + dy)) < 180)
                    ++dark;
        QVERIFY2(dark > 10, qPrintable(QString::number(dark)));
    }

    void undockOutliner()
    {
        auto *outlinerWindow = qvariant_cast<QQuickWindow *>(ui.root->property("outlinerWindow"));
        QVERIFY(outlinerWindow);
        auto *undock = ui.find(QStringLiteral("outliner"), QStringLiteral(
            "function(o) { return o.source !== undefined && String(o.source).indexOf('icon_undock') !== -1 }"));
        ui.click(undock);
        QTRY_VERIFY(outlinerWindow->isVisible());
        QCOMPARE(outlinerWindow->modality(), Qt::NonModal);
        QTRY_COMPARE(ui.eval(QStringLiteral("outliner.parent.width")).toInt(), 300);
        const QImage picture = outlinerWindow->grabWindow();
        picture.save(QStringLiteral("%1/%2_undocked_outliner.png").arg(ui.shots).arg(++ui.shotIndex, 2, 10, QLatin1Char('0')));
        outlinerWindow->close();
        QTRY_COMPARE(ui.eval(QStringLiteral("outliner.state")).toString(), QStringLiteral("docked"));
        QTRY_VERIFY(!outlinerWindow->isVisible());
        QTRY_VERIFY(ui.eval(QStringLiteral("outliner.tree.listView.count")).toInt() > 1);
    }

    void statistics()
    {
        ui.click(ui.itemWithText(QStringLiteral("rightPanel"), QStringLiteral("STATS")));
        QVERIFY(ui.eval(QStringLiteral("rightPanel.fileInfo.values[1]")).toString().size() > 0);
        ui.shot(QStringLiteral("statistics"));
    }

    void runToolWithMessage()
    {
        ui.click(ui.itemWithText(QStringLiteral("sceneOptimizer"), QStringLiteral("INVERT FACES ORIENTATION")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("message.visible")).toBool(), 20000);
        ui.shot(QStringLiteral("tool_message"));
        ui.pressMessageButton(ui.eval(QStringLiteral("message.btn1Label")).toString());
        ui.click(ui.itemWithText(QStringLiteral("rightPanel"), QStringLiteral("HISTORY")));
        QTRY_COMPARE(ui.eval(QStringLiteral("rightPanel.history.listView.count")).toInt(), 2);
        ui.shot(QStringLiteral("history_after_tool"));
    }

    void undo()
    {
        QCOMPARE(ui.objects->historyManager()->currentIndex(), 1);
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window));
        // Under a message the keys change nothing behind it.
        ui.objects->progressBar()->showMessage(QStringLiteral("Read this first."), 1, QStringLiteral("OK"));
        QTRY_VERIFY(ui.messageShows(QStringLiteral("Read this first.")));
        QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(ui.objects->historyManager()->currentIndex(), 1);
        ui.pressMessageButton(QStringLiteral("OK"));
        QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(ui.objects->historyManager()->currentIndex(), 0);
        // The current record's row shows neither of its buttons; the other row both.
        const QString restoreShown = QStringLiteral(
            "Array.prototype.filter.call(rightPanel.history.listView.itemAtIndex(%1).children, function(c) { return c.source !== undefined && c.visible }).length");
        QTRY_COMPARE(ui.eval(restoreShown.arg(0)).toInt(), 0);
        QCOMPARE(ui.eval(restoreShown.arg(1)).toInt(), 2);
        ui.shot(QStringLiteral("after_undo"));
        QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(ui.objects->historyManager()->currentIndex(), 1);
    }

    // The project is saved under a name typed without a suffix, as users type it:
    // the file gets ".cbt", and from then on the project is that file, as if opened
    // from it: the toolbar names it, and saving again needs no name.
    void saveAndReopen()
    {
        const QString project = work.filePath(QStringLiteral("spider.cbt"));
        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Save Project")));
        ui.typeInFileDialog(work.filePath(QStringLiteral("spider")), QStringLiteral("save_dialog"));
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Project saved successfully.")), 20000);
        ui.shot(QStringLiteral("saved"));
        ui.pressMessageButton(QStringLiteral("OK"));
        QVERIFY(QFileInfo(project).size() > 0);
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("spider"))));
        QCOMPARE(ui.eval(QStringLiteral("topToolbar.projectName")).toString(), QStringLiteral("spider.cbt"));
        QCOMPARE(ui.eval(QStringLiteral("rightPanel.fileInfo.values[0]")).toString(),
                 ReadFile::fileSizeText(QFileInfo(project).size()));
        // Changed again (undone), it is saved to that file without a dialog.
        const QDateTime firstSave = QFileInfo(project).lastModified();
        QTest::qWait(1100);
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window));
        QTest::keyClick(ui.window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY(ui.objects->uiConnector()->hasUnsavedChanges());
        QCOMPARE(ui.eval(QStringLiteral("topToolbar.projectName")).toString(), QStringLiteral("spider.cbt"));
        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Save Project")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Project saved successfully.")), 20000);
        QVERIFY(!MainWindowDriver::visibleFileDialog());
        ui.pressMessageButton(QStringLiteral("OK"));
        QVERIFY(QFileInfo(project).lastModified() > firstSave);
        QVERIFY(!ui.objects->uiConnector()->hasUnsavedChanges());

        // A name that stands for a file already there: the file is not replaced
        // unasked. The dialog asks about the name it completes itself ("spider" is
        // "spider.cbt"); the program asks about a name that only its own suffix
        // completes ("copy.obj" would be written as "copy.obj.cbt"). Both questions
        // answer No to Return and Escape, and "No" goes back to the save dialog with
        // the name as typed, in its folder (the one the project was saved in). Each
        // name starts from the model again, a project without a file of its own.
        const QString copy = work.filePath(QStringLiteral("copy.obj.cbt"));
        QVERIFY(QFile::copy(project, copy));
        QTest::qWait(1100);
        for (const QString &typed : {QStringLiteral("spider"), QStringLiteral("copy.obj")}) {
            QVERIFY(ui.objects->uiConnector()->newProject(
                QUrl::fromLocalFile(work.filePath(QStringLiteral("spider.obj"))).toString()));
            QTRY_VERIFY_WITH_TIMEOUT(ui.outlinerRows() > 1, 20000);
            ui.dismissMessage();
            QCOMPARE(ui.eval(QStringLiteral("topToolbar.projectName")).toString(), QStringLiteral("spider.obj"));
            const QString replaced = typed == QLatin1String("spider") ? project : copy;
            const QDateTime before = QFileInfo(replaced).lastModified();
            ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Save Project")));
            bool first = true;
            for (const QString &answer : {QStringLiteral("no"), QStringLiteral("return"), QStringLiteral("escape"),
                                          QStringLiteral("yes")}) {
                // The dialog's own question runs inside the key press that asks it:
                // it is answered from the event loop.
                QString asked;
                bool defaultsToNo = false;
                QTimer answering;
                connect(&answering, &QTimer::timeout, this, [&] {
                    QMessageBox *question = MainWindowDriver::visibleWidget<QMessageBox>();
                    if (!question || !asked.isEmpty())
                        return;
                    asked = question->text();
                    defaultsToNo = question->defaultButton() == question->button(QMessageBox::No);
                    ui.widgetShot(question, QStringLiteral("replace_question"));
                    if (answer == QLatin1String("return"))
                        QTest::keyClick(question, Qt::Key_Return);
                    else if (answer == QLatin1String("escape"))
                        QTest::keyClick(question, Qt::Key_Escape);
                    else
                        question->button(answer == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes)->click();
                });
                answering.start(100);
                if (first)
                    ui.typeInFileDialog(typed, QStringLiteral("save_again"), false);
                else
                    QTest::keyClick(MainWindowDriver::fileNameEdit(MainWindowDriver::visibleFileDialog()), Qt::Key_Return);
                first = false;
                QTRY_VERIFY(!asked.isEmpty());
                answering.stop();
                const QString expected = QFileInfo(replaced).fileName() + QStringLiteral(" already exists.");
                QVERIFY2(asked.startsWith(expected), qPrintable(asked));
                QVERIFY2(defaultsToNo, qPrintable(typed));
                QTRY_VERIFY(!MainWindowDriver::visibleWidget<QMessageBox>());
                if (answer != QLatin1String("yes")) {
                    QFileDialog *again = nullptr;
                    QTRY_VERIFY((again = MainWindowDriver::visibleFileDialog()));
                    QCOMPARE(MainWindowDriver::fileNameEdit(again)->text(), typed);
                    QCOMPARE(QDir(again->directory()).canonicalPath(), QDir(work.path()).canonicalPath());
                    ui.widgetShot(again, QStringLiteral("save_dialog_again"));
                    QVERIFY(!ui.eval(QStringLiteral("message.visible")).toBool());
                    QCOMPARE(QFileInfo(replaced).lastModified(), before);
                }
            }
            QTRY_VERIFY(!MainWindowDriver::visibleFileDialog());
            QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Project saved successfully.")), 20000);
            ui.pressMessageButton(QStringLiteral("OK"));
            QVERIFY(QFileInfo(replaced).lastModified() > before);
            QCOMPARE(ui.eval(QStringLiteral("topToolbar.projectName")).toString(), QFileInfo(replaced).fileName());
        }
        QFile::remove(copy);

        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Close Project")));
        QTRY_COMPARE(ui.outlinerRows(), 0);
        QVERIFY(ui.eval(QStringLiteral("topToolbar.noProject")).toBool());
        ui.shot(QStringLiteral("closed"));

        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Open Project")));
        QFileDialog *open = MainWindowDriver::visibleFileDialog();
        QVERIFY(open);
        open->setDirectory(work.path());
        QTRY_VERIFY(listedFiles(open).contains(QStringLiteral("spider.cbt")));
        ui.typeInFileDialog(QStringLiteral("spider.cbt"), QStringLiteral("open_dialog"));
        QTRY_VERIFY_WITH_TIMEOUT(ui.outlinerRows() > 1, 20000);
        if (ui.eval(QStringLiteral("message.visible")).toBool())
            ui.pressMessageButton(ui.eval(QStringLiteral("message.btn1Label")).toString());
        QCOMPARE(ui.eval(QStringLiteral("topToolbar.projectName")).toString(), QStringLiteral("spider.cbt"));
        ui.shot(QStringLiteral("reopened"));

        // Saving the opened project writes it back without asking for a name.
        const QDateTime written = QFileInfo(project).lastModified();
        QTest::qWait(1100);
        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Save Project")));
        QVERIFY(!MainWindowDriver::visibleFileDialog());
        QTRY_VERIFY_WITH_TIMEOUT(ui.messageShows(QStringLiteral("Project saved successfully.")), 20000);
        ui.pressMessageButton(QStringLiteral("OK"));
        QVERIFY(QFileInfo(project).lastModified() > written);
    }

    // The export dialog of a format adds its suffix to a name typed without one.
    void exportObj()
    {
        const QString out = work.filePath(QStringLiteral("export/spider_out.obj"));
        QDir().mkpath(work.filePath(QStringLiteral("export")));
        ui.click(ui.itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Export OBJ")));
        ui.typeInFileDialog(work.filePath(QStringLiteral("export/spider_out")), QStringLiteral("export_dialog"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 20000);
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("export/spider_out"))));
        QTest::qWait(300);
        ui.shot(QStringLiteral("exported"));
        if (ui.eval(QStringLiteral("message.visible")).toBool())
            ui.pressMessageButton(ui.eval(QStringLiteral("message.btn1Label")).toString());
    }

    void cleanupTestCase() { ui.stop(); }
};

int main(int argc, char **argv)
{
    return runFlow<MainWindowFlow>(argc, argv);
}

#include "test_MainWindowFlow.moc"
