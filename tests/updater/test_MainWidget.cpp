// The helper's window and the helper program's refusal of bad command lines.
#include "updater/MainWidget.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Checks the helper window's fixed form and its two result states, then runs the helper program
// with each bad argument list and checks its exit code, its log and that nothing in the install
// folder was deleted.
class TestMainWidget : public QObject
{
    Q_OBJECT
private slots:
    // The form is checked as the constructor leaves it. The success case then runs before the
    // failure case, so the failure call is seen to override a window that already has a target and
    // an enabled button.
    void formAndResultStates()
    {
        MainWidget window;
        QCOMPARE(window.objectName(), QStringLiteral("MainWidget"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Crash Handler"));
        QCOMPARE(window.size(), QSize(422, 139));
        const MainWidgetForm &ui = window.form();
        QCOMPARE(ui.mainWidgetTopLabel->text(), QStringLiteral("Orvantile Update Helper"));
        QCOMPARE(ui.mainWidgetTopLabel->font().pointSize(), 20);
        QCOMPARE(ui.messageLabel->text(), QStringLiteral("Update Message"));
        QCOMPARE(ui.exitButton->text(), QStringLiteral("Exit"));
        QCOMPARE(ui.lunchButton->text(), QStringLiteral("Lunch Orvantile"));

        // On success, setLaunchTarget puts its second argument into the message label and stores
        // the path that launchTarget returns, and the launch button is enabled.
        window.setUpdateSucceeded(true);
        window.setLaunchTarget(QStringLiteral("/opt/orv/Orvantile"), QStringLiteral("done"));
        QVERIFY(ui.lunchButton->isEnabled());
        QCOMPARE(ui.messageLabel->text(), QStringLiteral("done"));
        QCOMPARE(window.launchTarget(), QStringLiteral("/opt/orv/Orvantile"));

        // Switching to failure afterwards disables the launch button and turns the message red
        // through a style sheet, without a new call to setLaunchTarget.
        window.setUpdateSucceeded(false);
        QVERIFY(!ui.lunchButton->isEnabled());
        QCOMPARE(ui.messageLabel->styleSheet(), QStringLiteral("QLabel { color : red; }"));
    }

    // Each row holds an argument list relative to a temporary root, the expected exit code and a
    // fragment the helper's standard error must contain. An empty list exits with 0 and every
    // other refusal exits with 2.
    void helperRefusesBadCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("log");
        QTest::newRow("none") << QStringList() << 0 << QByteArray("no arguments passed!");
        // One folder or three are both refused by the argument count, before any path is examined.
        QTest::newRow("only the update folder") << QStringList{"install/update"} << 2 << QByteArray("must both be given");
        QTest::newRow("one too many") << QStringList{"install/update", "install", "install"} << 2
                                      << QByteArray("must both be given");
        // The same folder is given twice, and then the update folder lies inside the install
        // folder; both are refused as overlapping.
        QTest::newRow("same folder") << QStringList{"install", "install"} << 2 << QByteArray("overlap");
        QTest::newRow("nested") << QStringList{"install/update", "install"} << 2 << QByteArray("overlap");
        // "gone" is never created under the root, so the update folder does not exist.
        QTest::newRow("missing") << QStringList{"gone", "install"} << 2 << QByteArray("does not exist");
    }

    void helperRefusesBadCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, log);
        // Each row gets a fresh root holding install/update/keep.txt, so a refusal that still
        // deleted files would show up in the last check.
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("install/update"));
        QFile keep(root.filePath(QStringLiteral("install/update/keep.txt")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QStringList full;
        // Arguments are made absolute under the temporary root, so the helper never touches
        // anything outside it.
        for (const QString &a : args)
            full << root.filePath(a);
        QProcess helper;
        // ORV_UPDATE_HELPER is a build-time macro holding the helper's path.
        helper.start(QStringLiteral(ORV_UPDATE_HELPER), full);
        QVERIFY(helper.waitForFinished(5000)); // refused at once, before the wait
        QCOMPARE(helper.exitCode(), exitCode);
        // QVERIFY2 prints the expected fragment when standard error lacks it.
        QVERIFY2(helper.readAllStandardError().contains(log), log.constData());
        // keep.txt must survive every refusal, including the ones whose paths overlap the
        // installation.
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("install/update/keep.txt"))));
    }
};

// QTEST_MAIN builds a QApplication here because widgets are used, and QWidget needs one.
QTEST_MAIN(TestMainWidget)
#include "test_MainWidget.moc"
