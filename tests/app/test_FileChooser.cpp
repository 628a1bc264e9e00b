// The toolbar's file dialog: where it starts, that it opens again on a typed
// name, and that once closed nothing of it is left watching a folder.

#include "app/FileChooser.h"
#include "fixtures/AppFixtures.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the deletions that closing scheduled.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestFileChooser : public QObject
{
    Q_OBJECT

private slots:
    // A home without a Desktop folder is where a dialog starts, never the folder
    // the program runs in.
    void startsOnTheDesktopElseAtHome_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a Desktop") << "home" << "home/Desktop" << "home/Desktop";
        QTest::newRow("no Desktop") << "home" << "" << "home";
        QTest::newRow("no home") << "gone" << "" << "/";
    }

    void startsOnTheDesktopElseAtHome()
    {
        QFETCH(QString, home);
        QFETCH(QString, desktop);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("home/.config")));
        if (!desktop.isEmpty())
            QVERIFY(QDir(dir.path()).mkpath(desktop));
        // The program's folder is the working folder, as when it is started from there.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("program")));
        const QString oldCwd = QDir::currentPath();
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        QDir::setCurrent(dir.filePath(QStringLiteral("program")));
        qputenv("HOME", dir.filePath(home).toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");

        FileChooser chooser;
        chooser.open();
        QFileDialog *dialog = chooser.dialog();
        const QString shown = dialog ? QDir(dialog->directory()).absolutePath() : QString();
        chooser.close();
        settle();

        QDir::setCurrent(oldCwd);
        qputenv("HOME", oldHome);
        if (!oldConfig.isEmpty())
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QVERIFY(dialog);
        QCOMPARE(shown, expected == QLatin1String("/") ? QDir::rootPath() : dir.filePath(expected));
    }

    // Opened on a typed name, the dialog shows that name in the file's folder; a
    // later opening starts in the folder of the last file chosen.
    void opensAgainOnTheTypedName()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("projects")));
        const QString typed = dir.filePath(QStringLiteral("projects/spider.obj"));
        FileChooser chooser;
        chooser.setSelectExisting(false);
        chooser.setDefaultSuffix(QStringLiteral("cbt"));
        QSignalSpy accepted(&chooser, &FileChooser::accepted);
        QSignalSpy visible(&chooser, &FileChooser::visibleChanged);
        chooser.open(QUrl::fromLocalFile(typed));
        QVERIFY(chooser.isVisible());
        QFileDialog *dialog = chooser.dialog();
        QVERIFY(dialog);
        QCOMPARE(QDir(dialog->directory()).absolutePath(), dir.filePath(QStringLiteral("projects")));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("spider.obj"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(chooser.fileUrl(), QUrl::fromLocalFile(typed));
        QVERIFY(!chooser.isVisible());
        QCOMPARE(visible.count(), 2);
        QCOMPARE(chooser.folder(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("projects"))));

        chooser.open();
        QVERIFY(chooser.dialog());
        QCOMPARE(QDir(chooser.dialog()->directory()).absolutePath(), dir.filePath(QStringLiteral("projects")));
        chooser.close();
    }

    // A dialog that is not shown holds nothing: no dialog object, and no watch on
    // the folder it listed, however busy that folder is.
    void aClosedDialogWatchesNothing_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("cancelled") << true;
        QTest::newRow("taken away") << false;
    }

    void aClosedDialogWatchesNothing()
    {
        QFETCH(bool, answered);
        QTemporaryDir dir;
        FileChooser chooser;
        chooser.setFolder(QUrl::fromLocalFile(dir.path()));
        QSignalSpy rejected(&chooser, &FileChooser::rejected);
        chooser.open();
        QPointer<QFileDialog> dialog = chooser.dialog();
        QVERIFY(dialog);
        // Listed: the dialog's model watches the folder now.
        QTRY_VERIFY(appfix::inotifyWatches(dir.path()) > 0);
        if (answered) {
            dialog->reject();
            QTRY_COMPARE(rejected.count(), 1);
        } else {
            chooser.close();
            QCOMPARE(rejected.count(), 0);
        }
        QVERIFY(!chooser.isVisible());
        settle();
        QVERIFY(!dialog);
        QTRY_COMPARE(appfix::inotifyWatches(dir.path()), 0);
    }
};

QTEST_MAIN(TestFileChooser)
#include "test_FileChooser.moc"
