// Unsaved work is never dropped unasked: Close Project, Open Project, Import File
// and closing the main window, each answered with Cancel (or Escape, or the
// question's close icon), Discard and Save, and each on a project without
// unsaved changes, which is not asked about. A project saved once is that file's:
// the question names it and Save writes it again. Undo and Redo do nothing while
// the question is up. Driven through the real window on spider.obj; screenshots
// go to ORV_SCREENSHOT_DIR.
#include "MainWindowDriver.h"

#include "scene/Scene.h"

#include <QDateTime>
#include <QTemporaryDir>

// Each data row calls openChangedProject again, so rows share only the window, saved.cbt and the
// set of pictures already taken.
class UnsavedChangesFlow : public QObject
{
    Q_OBJECT

    MainWindowDriver ui;
    QTemporaryDir work;
    // Names of the screenshots already taken, so that each picture is shot once even when many
    // rows reach the same state.
    QStringList pictured;

    QString question() { return QStringLiteral("modalDialogs.unsavedChangesDialog"); }
    bool asking() { return ui.eval(question() + QStringLiteral(".visible")).toBool(); }
    // Read from the connector, so it does not depend on the title mark that is checked separately.
    bool unsaved() { return ui.objects->uiConnector()->hasUnsavedChanges(); }
    QStringList historyNames()
    {
        QStringList out;
        // Only the names are kept, which is enough to show that a cancelled action left the
        // history as it was.
        for (const HistoryItem &item : ui.objects->historyManager()->items())
            out << item.name;
        return out;
    }
    QString dialogOf(const QString &action)
    {
        // Every action other than "open" maps to the import dialog.
        return action == QLatin1String("open") ? QStringLiteral("topToolbar.openProjectDialog")
                                               : QStringLiteral("topToolbar.importDialog");
    }
    void picture(const QString &name)
    {
        if (pictured.contains(name))
            return;
        pictured << name;
        ui.shot(name);
    }

    // spider.obj freshly imported, then changed (a history record made live again,
    // as a click on it does) or, for `saved`, changed and saved as a project.
    void openChangedProject(bool saved)
    {
        // The "window" rows close the main window, so the next row must show it again and wait
        // until it is exposed before clicking.
        if (!ui.window->isVisible()) {
            ui.window->show();
            QTRY_VERIFY(ui.window->isExposed());
        }
        ui.dismissMessage();
        QVERIFY(ui.objects->uiConnector()->newProject(
            QUrl::fromLocalFile(work.filePath(QStringLiteral("spider.obj"))).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(ui.outlinerRows() > 1, 20000);
        ui.dismissMessage();
        // A fresh import has no unsaved changes, and its title has no mark.
        QVERIFY(!unsaved());
        QCOMPARE(ui.window->title(), QStringLiteral("Orvantile 3D Optimizer"));
        // Making history record 0 live counts as a change.
        QVERIFY(ui.objects->historyManager()->load(0));
        QTRY_VERIFY(unsaved());
        // The title carries the mark and keeps its words.
        QTRY_COMPARE(ui.window->title(), QStringLiteral("* Orvantile 3D Optimizer"));
        if (saved) {
            // The "saved" row and both file rows rely on saved.cbt being written here.
            QVERIFY(ui.objects->uiConnector()->saveProject(work.filePath(QStringLiteral("saved.cbt"))));
            ui.dismissMessage();
            QVERIFY(!unsaved());
            QTRY_COMPARE(ui.window->title(), QStringLiteral("Orvantile 3D Optimizer"));
        }
        // Key presses and clicks reach the window only while it is active.
        ui.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(ui.window));
    }

    void start(const QString &action)
    {
        // Closing the window sends the close event that must raise the question.
        if (action == QLatin1String("window"))
            ui.window->close();
        else
            ui.click(ui.itemWithText(QStringLiteral("topToolbar"), action == QLatin1String("close")
                                         ? QStringLiteral("Close Project")
                                         : action == QLatin1String("open") ? QStringLiteral("Open Project")
                                                                           : QStringLiteral("Import File")));
    }

private slots:
    void initTestCase()
    {
        if (!copySpiderModel(work.path()))
            QSKIP("the assimp test models are not installed");
        ui.start(QStringLiteral("orvantile-unsaved"));
    }

    void eachActionAsksFirst_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        // The rows are 9 for close, 4 each for open and import, and 5 for window, 22 in all; for
        // example, the "window, escape" row exists only for the window.
        for (const char *action : {"close", "open", "import", "window"}) {
            QStringList answers{QStringLiteral("cancel"), QStringLiteral("discard"), QStringLiteral("save"),
                                QStringLiteral("saved")};
            if (qstrcmp(action, "close") == 0)
                answers << QStringLiteral("close icon") << QStringLiteral("save dialog cancelled")
                        << QStringLiteral("save to its file") << QStringLiteral("save to the file saved as")
                        << QStringLiteral("undo and redo keys, then cancel");
            if (qstrcmp(action, "window") == 0)
                answers << QStringLiteral("escape");
            for (const QString &answer : answers)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(action), answer)))
                    << QString::fromLatin1(action) << answer;
        }
    }

    void eachActionAsksFirst()
    {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        // Only a "saved" row expects no question; "save to its file" reopens saved.cbt, and both
        // file rows begin from a project already saved there.
        const bool savedBefore = answer == QLatin1String("saved");
        const bool opened = answer == QLatin1String("save to its file");
        const bool hasFile = opened || answer == QLatin1String("save to the file saved as");
        const bool keys = answer.startsWith(QLatin1String("undo and redo"));
        openChangedProject(savedBefore || hasFile);
        QDateTime written;
        if (keys) {
            // A step that Ctrl+Z would undo and one that Ctrl+Shift+Z would redo.
            QVERIFY(ui.objects->historyManager()->add(QStringLiteral("Step")));
            QVERIFY(ui.objects->historyManager()->add(QStringLiteral("Next step")));
            // Making record 1 live puts the current index at 1, which the key checks below compare
            // against.
            QVERIFY(ui.objects->historyManager()->load(1));
            ui.window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(ui.window));
        }
        if (hasFile) {
            // The project opened from its file, or saved to it, and changed.
            if (opened) {
                QVERIFY(ui.objects->uiConnector()->openProject(
                    QUrl::fromLocalFile(work.filePath(QStringLiteral("saved.cbt"))).toString()));
                QTRY_VERIFY_WITH_TIMEOUT(ui.outlinerRows() > 1, 20000);
                ui.dismissMessage();
            }
            // The time is noted before the change, and the wait of 1.1 s lets a rewrite get a
            // later timestamp even on a file system that keeps whole seconds.
            written = QFileInfo(work.filePath(QStringLiteral("saved.cbt"))).lastModified();
            QTest::qWait(1100);
            // Changed again after the open or save, so that the question is asked.
            QVERIFY(ui.objects->historyManager()->load(0));
            QTRY_VERIFY(unsaved());
            ui.window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(ui.window));
        }
        // These values are a snapshot that a cancelled row must find unchanged.
        ProjectSession *session = ui.objects->projects()->activeSession();
        TVK_SCENE::Scene *scene = ui.scene();
        const QStringList history = historyNames();
        const int record = ui.objects->historyManager()->currentIndex();
        // The file name comes from the row name with spaces replaced; for example, "close" and
        // "save to its file" give close_save_to_its_file, and the dialog adds ".cbt".
        const QString savedAs = work.filePath(QStringLiteral("%1_%2").arg(action, answer).replace(QLatin1Char(' '), QLatin1Char('_')));

        start(action);
        bool goesOn = true;
        // A project with nothing unsaved must go on at once, so the test only checks that no
        // question appears within 300 ms.
        if (savedBefore) {
            QTest::qWait(300);
            QVERIFY(!asking());
        } else {
            QTRY_VERIFY(asking());
            // The question names the project and says that it has unsaved changes.
            QVERIFY(ui.itemWithText(question(), QStringLiteral(
                "The project \\\"%1\\\" has unsaved changes.\\nDo you want to save them?")
                .arg(hasFile ? QStringLiteral("saved.cbt") : QStringLiteral("spider.obj"))));
            // Rows with a file get their own picture, because the question then names saved.cbt.
            picture(QStringLiteral("asked_") + action + (hasFile ? QStringLiteral("_with_file") : QString()));
            if (keys) {
                // Nothing behind the question changes while it asks.
                QCOMPARE(record, 1);
                // Ctrl+Z and then Ctrl+Shift+Z are pressed, and after each one the current record
                // must still be the same.
                for (const Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
                    QTest::keyClick(ui.window, Qt::Key_Z, keys);
                    QTest::qWait(300);
                    QCOMPARE(ui.objects->historyManager()->currentIndex(), record);
                }
                QVERIFY(asking());
            }
            // The undo and redo row ends by cancelling.
            if (answer == QLatin1String("cancel") || keys) {
                ui.click(ui.itemWithText(question(), QStringLiteral("CANCEL")));
                goesOn = false;
            } else if (answer == QLatin1String("escape")) {
                QTest::keyClick(ui.window, Qt::Key_Escape);
                goesOn = false;
            } else if (answer == QLatin1String("close icon")) {
                // The close icon is found as a visible item whose source mentions icon_close.
                ui.click(ui.find(question(), QStringLiteral(
                    "function(o) { return o.source !== undefined && String(o.source).indexOf('icon_close') !== -1 && o.visible }")));
                goesOn = false;
            } else if (answer == QLatin1String("discard")) {
                ui.click(ui.itemWithText(question(), QStringLiteral("DISCARD")));
            } else {
                // This branch handles save, save dialog cancelled, save to its file and save to
                // the file saved as, because "saved" took the branch without a question.
                ui.click(ui.itemWithText(question(), QStringLiteral("SAVE")));
                if (answer == QLatin1String("save dialog cancelled")) {
                    QFileDialog *dialog = nullptr;
                    // The assignment inside QTRY_VERIFY is retried until a file dialog appears,
                    // and it keeps the pointer to that dialog.
                    QTRY_VERIFY((dialog = MainWindowDriver::visibleFileDialog()));
                    // Rejecting the save dialog works like a cancel: the action stops and nothing
                    // is saved.
                    dialog->reject();
                    goesOn = false;
                } else if (hasFile) {
                    // Written back to its own file, with no dialog.
                    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work.filePath(QStringLiteral("saved.cbt"))).lastModified() > written, 20000);
                    QVERIFY(!MainWindowDriver::visibleFileDialog());
                    QTRY_VERIFY(!unsaved());
                } else {
                    // The project has no file yet: Save Project asks for one.
                    ui.typeInFileDialog(savedAs, QStringLiteral("save_for_") + action);
                    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(savedAs + QStringLiteral(".cbt")).size() > 0, 20000);
                    QTRY_VERIFY(!unsaved());
                }
            }
            QTRY_VERIFY(!asking());
        }

        // Cancel, escape, the close icon, a cancelled save dialog and the undo and redo row all
        // end here: the session, scene, history, record, unsaved state and title mark are
        // unchanged, and no save-as file exists.
        if (!goesOn) {
            QTest::qWait(300);
            QVERIFY(!MainWindowDriver::visibleFileDialog());
            QVERIFY(ui.window->isVisible());
            QCOMPARE(ui.objects->projects()->activeSession(), session);
            QCOMPARE(ui.scene(), scene);
            QCOMPARE(historyNames(), history);
            QCOMPARE(ui.objects->historyManager()->currentIndex(), record);
            QVERIFY(unsaved());
            QCOMPARE(ui.window->title(), QStringLiteral("* Orvantile 3D Optimizer"));
            QVERIFY(ui.outlinerRows() > 1);
            QVERIFY(!QFileInfo::exists(savedAs + QStringLiteral(".cbt")));
            picture(QStringLiteral("kept_") + action);
            return;
        }
        // Discard writes nothing to this row's save-as file.
        if (answer == QLatin1String("discard"))
            QVERIFY(!QFileInfo::exists(savedAs + QStringLiteral(".cbt")));
        // This matches "save" and the answers that begin with "save ", but not "saved"; "save
        // dialog cancelled" has already returned above.
        if (answer.startsWith(QLatin1String("save ")) || answer == QLatin1String("save"))
            QVERIFY(ui.messageShows(QStringLiteral("Project saved successfully.")));
        // Closing drops the session, empties the outliner and clears the title mark.
        if (action == QLatin1String("close")) {
            QTRY_VERIFY(!ui.objects->projects()->activeSession());
            QTRY_COMPARE(ui.outlinerRows(), 0);
            QCOMPARE(ui.window->title(), QStringLiteral("Orvantile 3D Optimizer"));
        } else if (action == QLatin1String("window")) {
            // No picture is taken of a hidden window; the next row shows it again.
            QTRY_VERIFY(!ui.window->isVisible());
            return;
        } else {
            // The file dialog opens; the project stays until a file has loaded.
            QTRY_VERIFY(ui.eval(dialogOf(action) + QStringLiteral(".visible")).toBool());
            QVERIFY(MainWindowDriver::visibleFileDialog());
            QCOMPARE(ui.objects->projects()->activeSession(), session);
            // The dialog is closed without choosing a file, so the session stays open.
            ui.eval(dialogOf(action) + QStringLiteral(".close()"));
            QTRY_VERIFY(!MainWindowDriver::visibleFileDialog());
        }
        picture(QStringLiteral("went_on_") + action);
    }

    void cleanupTestCase() { ui.stop(); }
};

int main(int argc, char **argv)
{
    return runFlow<UnsavedChangesFlow>(argc, argv, 400000);
}

#include "test_UnsavedChangesFlow.moc"
