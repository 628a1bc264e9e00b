// Crash handler: dump folder, the reporter's command line, and a real crash of a probe
// process (this program started again with "--crash-probe").
#include "app/CrashHandler.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in reporter: records its arguments (NUL-separated) and ends with the code
// written beside it, 0 by default.
QString writeStandInReporter(const QString &dir)
{
    // Placed where the handler looks for its reporter: initCrashHandler gets the same folder, and
    // crashHandlerPath is expected to be this path.
    const QString path = dir + QStringLiteral("/OrvantileCrashHandler");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    // The script truncates "$0.args" first so each run records only its own arguments, ends each
    // argument with a NUL so newlines inside one survive, and exits with the number in "$0.code"
    // if that file exists.
    script.write("#!/bin/sh\n"
                 "out=\"$0.args\"\n"
                 ": > \"$out\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out\"; done\n"
                 "code=0\n"
                 "[ -f \"$0.code\" ] && code=$(cat \"$0.code\")\n"
                 "exit $code\n");
    script.close();
    // Owner-only read, write and execute: enough for the handler to run it.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Returns an empty list when the reporter never ran and left no .args file.
QStringList recordedArguments(const QString &reporter)
{
    QFile f(reporter + QStringLiteral(".args"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = f.readAll();
    QStringList args;
    for (const QByteArray &part : data.split('\0'))
        args << QString::fromLocal8Bit(part);
    // Splitting "a\0b\0" gives "a", "b" and an empty tail; dropping the tail leaves exactly the
    // recorded arguments, and no arguments at all gives an empty list.
    args.removeLast(); // after the last terminator
    return args;
}

// Runs in the child started by realCrashWritesDumpAndStartsReporter: argv[2] is the folder of the
// reporter script, argv[3] the scene summary.
int probeMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Same names as the test process, so the dump lands in the folder the parent expects under its
    // own TMPDIR.
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvaron"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvantile"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    CrashHandler *handler = initCrashHandler(QString::fromLocal8Bit(argv[2]));
    // Exit code 3 means the handler did not start, so the parent sees a normal exit instead of a
    // crash.
    if (!handler->isActive())
        return 3;
    setCrashReportBuild(QStringLiteral("1105"));
    setCrashReportSceneInfo(QString::fromLocal8Bit(argv[3]));
    // Writing through a null pointer raises SIGSEGV, signal 11, which the dump header must record.
    volatile int *nowhere = nullptr;
    *nowhere = 42;
    // Reached only if the write did not crash.
    return 4;
}

} // namespace

class TestCrashHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Every later dump folder is created under this temporary folder, and the expected paths
        // below are built from it.
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Kelvaron"));
        QCoreApplication::setApplicationName(QStringLiteral("Orvantile"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    }

    void dumpFolderIsPrivateAndNamedAfterOrganisationAndApplication()
    {
        const QDir dir = crashDumpFolder();
        QCOMPARE(dir.absolutePath(), m_tmp.path() + QStringLiteral("/Kelvaron.Orvantile"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.absolutePath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        // With no organisation name the folder takes the application name alone.
        QCoreApplication::setOrganizationName(QString());
        QCOMPARE(crashDumpFolder().absolutePath(), m_tmp.path() + QStringLiteral("/Orvantile"));
        QCoreApplication::setOrganizationName(QStringLiteral("Kelvaron"));
    }

    void dumpFolderReplacedByALinkIsRefused()
    {
        QTemporaryDir other;
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        // A symbolic link stands where the dump folder would be created, pointing to another
        // folder; the handler must refuse to start instead of writing dumps through it.
        QVERIFY(QFile::link(other.path(), tmp.path() + QStringLiteral("/Kelvaron.Orvantile")));
        CrashHandler *handler = initCrashHandler(tmp.path());
        QVERIFY(!handler->isActive());
        delete handler;
        // Restores the temporary folder used by the other tests.
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    }

    void callbackPassesElevenArguments_data()
    {
        QTest::addColumn<bool>("dumpWritten");
        QTest::addColumn<QString>("exitCode"); // empty: the reporter is missing
        QTest::addColumn<bool>("expected");
        // The callback reports success only when the dump was written and the reporter ran and
        // exited with 0.
        QTest::newRow("reporter succeeds") << true << "0" << true;
        QTest::newRow("reporter fails") << true << "3" << false;
        QTest::newRow("reporter missing") << true << "" << false;
        QTest::newRow("dump not written") << false << "0" << false;
    }

    void callbackPassesElevenArguments()
    {
        QFETCH(bool, dumpWritten);
        QFETCH(QString, exitCode);
        QFETCH(bool, expected);
        QTemporaryDir appDir;
        const QString reporter = writeStandInReporter(appDir.path());
        if (exitCode.isEmpty()) {
            QFile::remove(reporter);
        } else {
            QFile code(reporter + QStringLiteral(".code"));
            QVERIFY(code.open(QIODevice::WriteOnly));
            code.write(exitCode.toLatin1());
        }

        CrashHandler *handler = initCrashHandler(appDir.path());
        QVERIFY(handler->isActive());
        QCOMPARE(crashHandlerPath, appDir.path() + QStringLiteral("/OrvantileCrashHandler"));
        // Before any project the scene summary is empty, and stays a separate argument.
        setCrashReportSceneInfo(QString());
        setCrashReportBuild(QStringLiteral("1105"));

        // The three null arguments are not used by this check; the last says whether the dump was
        // written.
        QCOMPARE(crashDumpCallback("/some/folder", "abc-1", nullptr, nullptr, nullptr, dumpWritten), expected);
        const QStringList args = recordedArguments(reporter);
        delete handler;
        // Without a written dump or without a reporter nothing runs, so no .args file exists and
        // the list is empty; a failing reporter still records its arguments.
        if (!dumpWritten || exitCode.isEmpty()) {
            QVERIFY(args.isEmpty());
            return;
        }
        QCOMPARE(args.size(), 11);
        QCOMPARE(args.at(0), QStringLiteral("/some/folder/abc-1.dmp"));
        // The start time is passed in whole seconds since the epoch.
        QCOMPARE(args.at(1), QString::number(crashStartTime.toSecsSinceEpoch()));
        QCOMPARE(args.at(2), QStringLiteral("Orvantile"));
        QCOMPARE(args.at(3), QStringLiteral("2.0.0"));
        QCOMPARE(args.at(6), QCoreApplication::applicationFilePath());
        QCOMPARE(args.at(9), QStringLiteral("1105"));
        // The failure message gives the argument's position counted from one.
        for (int empty : {4, 5, 7, 8, 10})
            QVERIFY2(args.at(empty).isEmpty(), qPrintable(QString::number(empty + 1)));
    }

    void directlyAssignedFieldsReachTheReporter()
    {
        QTemporaryDir appDir;
        const QString reporter = writeStandInReporter(appDir.path());
        CrashHandler *handler = initCrashHandler(appDir.path());
        // Assigned directly rather than through the setters; the reporter must still receive these
        // values.
        crashReportBuild = QStringLiteral("2000");
        crashReportSceneInfo = QStringLiteral("File: cubes.obj\nNodes: 3");
        QTest::qWait(600);
        QVERIFY(crashDumpCallback("/d", "x", nullptr, nullptr, nullptr, true));
        delete handler;
        const QStringList args = recordedArguments(reporter);
        QCOMPARE(args.size(), 11);
        QCOMPARE(args.at(9), QStringLiteral("2000"));
        // A summary with a newline stays one argument, as the NUL separation in the reporter
        // script preserves it.
        QCOMPARE(args.at(10), QStringLiteral("File: cubes.obj\nNodes: 3"));
    }

    void realCrashWritesDumpAndStartsReporter()
    {
        QTemporaryDir appDir;
        QTemporaryDir tmp;
        const QString reporter = writeStandInReporter(appDir.path());
        const QString scene = QStringLiteral("Nodes: 12\nMeshes: 3");

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR is changed for the child only, so its dump folder lies under tmp and this process
        // keeps its own.
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        probe.setProcessEnvironment(env);
        // Taken before the start so the reported start time can be checked against a window.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-probe"), appDir.path(), scene});
        QVERIFY(probe.waitForFinished(30000));
        // A crash, not exit code 3 or 4 from probeMain.
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        const QByteArray log = probe.readAllStandardError();
        // The handler logs the reporter path on stderr before starting it.
        QVERIFY2(log.contains("[execute crash handler] " + reporter.toLocal8Bit()), log.constData());

        const QStringList args = recordedArguments(reporter);
        QCOMPARE(args.size(), 11);
        const QString folder = tmp.path() + QStringLiteral("/Kelvaron.Orvantile");
        QCOMPARE(QFileInfo(args.at(0)).absolutePath(), folder);
        QVERIFY(args.at(0).endsWith(QStringLiteral(".dmp")));
        QFile dump(args.at(0));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QByteArray content = dump.readAll();
        QVERIFY(content.startsWith("Orvantile crash dump 1\nsignal: 11\n"));
        QVERIFY(content.contains("\nmaps:\n"));
        // The dump must not be readable by group or others.
        QCOMPARE(int(QFileInfo(args.at(0)).permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        const qint64 started = args.at(1).toLongLong();
        // One second of slack, since both times are whole seconds.
        QVERIFY(started >= before - 1 && started <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(args.at(2), QStringLiteral("Orvantile"));
        QCOMPARE(args.at(3), QStringLiteral("2.0.0"));
        // Compared after resolving links, since the child may report the program path in another
        // spelling.
        QCOMPARE(QFileInfo(args.at(6)).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(args.at(9), QStringLiteral("1105"));
        QCOMPARE(args.at(10), scene);
        // Argument 10 is left out here because it carries the scene summary.
        for (int empty : {4, 5, 7, 8})
            QVERIFY(args.at(empty).isEmpty());
    }

private:
    QTemporaryDir m_tmp;
};

int main(int argc, char **argv)
{
    // Exactly four arguments: program, flag, reporter folder and scene summary; anything else runs
    // the tests.
    if (argc == 4 && qstrcmp(argv[1], "--crash-probe") == 0)
        return probeMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_CrashHandler.moc"
