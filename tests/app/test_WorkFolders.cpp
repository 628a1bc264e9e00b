// Work folders as programs meet them, through the real session code in programs of
// their own (SessionWorker): two programs opening and saving files of one base name
// at the same time, a second program opening a file that is open, and a user who
// cannot write the file's folder.

#include "fixtures/AppFixtures.h"
#include "io/ReadFile.h"
#include "io/WorkFolder.h"
#include "scene/Scene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;

QByteArray readFile(const std::string &file)
{
    QFile f(QString::fromStdString(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString cubesModel(const QString &path, int count)
{
    QVector<QVector3D> offsets;
    for (int i = 0; i < count; ++i)
        offsets.append(QVector3D(2.f * i, 0.f, 0.f));
    appfix::writeCubesObj(path, offsets);
    return path;
}

// What was removed from the folder `path`, in order, while `step` ran: the names
// of its entries, then "(folder)" when the folder itself went.
QStringList removalsDuring(const QString &path, const std::function<void()> &step)
{
    const int fd = ::inotify_init1(IN_NONBLOCK);
    if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_DELETE | IN_DELETE_SELF) < 0)
        return {QStringLiteral("(no watch)")};
    step();
    QStringList removed;
    alignas(inotify_event) char buffer[4096];
    ssize_t length = 0;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->mask & IN_DELETE_SELF)
                removed << QStringLiteral("(folder)");
            else if (event->mask & IN_DELETE)
                removed << QString::fromLocal8Bit(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return removed;
}

} // namespace

using FolderStep = std::function<void(WorkFolder &)>;
Q_DECLARE_METATYPE(FolderStep)

class TestWorkFolders : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORVANTILE_MODEL_READER"), QStringLiteral(ORV_MODEL_READER));
        return env;
    }

    void startWorker(QProcess &worker, const QStringList &args) const
    {
        worker.setProcessEnvironment(environment());
        worker.setProcessChannelMode(QProcess::MergedChannels);
        worker.start(QStringLiteral(ORV_SESSION_WORKER), args);
    }

    // Runs the worker to its end; its output, or a failure message.
    QString runWorker(const QStringList &args, int *code) const
    {
        QProcess worker;
        startWorker(worker, args);
        if (!worker.waitForFinished(120000)) {
            worker.kill();
            worker.waitForFinished();
            *code = -1;
        } else {
            *code = worker.exitStatus() == QProcess::NormalExit ? worker.exitCode() : -1;
        }
        return QString::fromLocal8Bit(worker.readAll());
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
    }

    // "a.v1.cbt" and "a.v2.cbt" used to share the work folder ".a" and its database:
    // two programs opening and saving them at once damaged each other's saves or
    // loaded a mix of both. Each program checks every round that its file holds
    // exactly what it saved last; at the end both files are their program's last save.
    void twoProgramsSaveFilesOfOneBaseName()
    {
        const QString folder = path(QStringLiteral("pair"));
        QVERIFY(QDir().mkpath(folder));
        const QString one = folder + QStringLiteral("/a.v1.cbt");
        const QString two = folder + QStringLiteral("/a.v2.cbt");
        int code = 0;
        QString out = runWorker({QStringLiteral("create"), cubesModel(folder + QStringLiteral("/two.obj"), 2), one}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        out = runWorker({QStringLiteral("create"), cubesModel(folder + QStringLiteral("/three.obj"), 3), two}, &code);
        QVERIFY2(code == 0, qPrintable(out));

        constexpr int kRounds = 20;
        QProcess first, second;
        startWorker(first, {QStringLiteral("cycle"), one, QString::number(kRounds), QStringLiteral("2")});
        startWorker(second, {QStringLiteral("cycle"), two, QString::number(kRounds), QStringLiteral("3")});
        QVERIFY(first.waitForStarted() && second.waitForStarted());
        const bool ended = first.waitForFinished(240000) && second.waitForFinished(240000);
        const QString firstOut = QString::fromLocal8Bit(first.readAll());
        const QString secondOut = QString::fromLocal8Bit(second.readAll());
        QVERIFY2(ended, "the programs did not finish");
        qInfo().noquote() << "a.v1.cbt:" << firstOut.trimmed() << "| a.v2.cbt:" << secondOut.trimmed();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0, qPrintable(firstOut));
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, qPrintable(secondOut));
        QVERIFY2(firstOut.contains(QStringLiteral("saved ") + appfix::fileHash(one)), qPrintable(firstOut));
        QVERIFY2(secondOut.contains(QStringLiteral("saved ") + appfix::fileHash(two)), qPrintable(secondOut));
        QVERIFY(QFileInfo(folder + QStringLiteral("/.a.v1.cbt/thumbnails")).isDir());
        QVERIFY(QFileInfo(folder + QStringLiteral("/.a.v2.cbt/thumbnails")).isDir());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.a.v1.cbt/scene.db")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.a.v2.cbt/scene.db")));
    }

    // While a session holds a file's folder, another program opening the same file
    // works in a folder of its own; once it is let go, the next one gets it.
    void secondProgramGetsItsOwnFolder()
    {
        const QString folder = path(QStringLiteral("held"));
        QVERIFY(QDir().mkpath(folder));
        const QString project = folder + QStringLiteral("/house.cbt");
        int code = 0;
        QString out = runWorker({QStringLiteral("create"), cubesModel(folder + QStringLiteral("/house.obj"), 1), project}, &code);
        QVERIFY2(code == 0, qPrintable(out));

        TVK_SCENE::Scene scene;
        QString error;
        auto holder = std::make_unique<ReadFile>();
        QVERIFY2(holder->loadProject(project, &scene, error), qPrintable(error));
        QCOMPARE(scene.workDir, folder + QStringLiteral("/.house.cbt"));

        out = runWorker({QStringLiteral("open"), project}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        const QString theirs = out.section(QStringLiteral("workdir "), 1).trimmed();
        QVERIFY2(!theirs.isEmpty() && theirs != scene.workDir, qPrintable(out));
        QVERIFY2(theirs.startsWith(path(QStringLiteral("cache")) + QLatin1Char('/')), qPrintable(theirs));

        holder.reset();
        out = runWorker({QStringLiteral("open"), project}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(out.section(QStringLiteral("workdir "), 1).trimmed(), scene.workDir);
    }

    // A folder is let go only after the folders made inside it are gone: from the
    // moment its lock is released another program may take it, and it would lose
    // the thumbnails folder it found there. A session that was given a folder in
    // the cache because the one beside its file was held moves there once it is
    // free, and leaves nothing in the cache.
    void foldersInsideGoBeforeTheLock_data()
    {
        QTest::addColumn<bool>("besideHeld");
        QTest::addColumn<FolderStep>("step");
        const FolderStep discard = [](WorkFolder &folder) { folder.discard(); };
        QTest::newRow("failed load, folder beside the file") << false << discard;
        QTest::newRow("failed load, folder in the cache") << true << discard;
        QTest::newRow("moving beside the file once it is free") << true << FolderStep([](WorkFolder &folder) {
            QVERIFY(folder.moveBesideFile());
        });
    }

    void foldersInsideGoBeforeTheLock()
    {
        QFETCH(bool, besideHeld);
        QFETCH(FolderStep, step);
        const QString file = path(QStringLiteral("order/%1.obj").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const QString beside = WorkFolder::besideFolder(file);
        std::unique_ptr<WorkFolder> holder = besideHeld ? WorkFolder::acquire(file) : nullptr;
        std::unique_ptr<WorkFolder> folder = WorkFolder::acquire(file);
        QVERIFY(folder);
        const QString made = folder->path();
        QCOMPARE(made == beside, !besideHeld);
        QVERIFY(QFileInfo(folder->thumbnailPath()).isDir());
        holder.reset();

        const QStringList removed = removalsDuring(made, [&] { step(*folder); });
        QCOMPARE(removed, (QStringList{QStringLiteral("thumbnails"), QStringLiteral("session.lock"),
                                       QStringLiteral("(folder)")}));
        QVERIFY(!QFileInfo::exists(made));
        if (QFileInfo::exists(folder->path())) { // it moved
            QCOMPARE(folder->path(), beside);
            QVERIFY(QFileInfo(folder->thumbnailPath()).isDir());
        }
    }

    // A user who cannot write the folder of the file (samples of a package, a shared
    // folder) imports a model from it, opens a project from it and saves both
    // elsewhere, with the work folders under the user's cache location. Tests run as
    // root, which ignores permissions: the program runs as user and group 65534.
    void userWithoutWriteRights()
    {
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        const QString readOnly = path(QStringLiteral("samples"));
        const QString home = path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(readOnly));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/run")));
        const QString model = cubesModel(readOnly + QStringLiteral("/chair.obj"), 2);
        const QString project = readOnly + QStringLiteral("/chair.cbt");
        int code = 0;
        const QString out = runWorker({QStringLiteral("create"), model, project}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        for (const QString &p : {home, home + QStringLiteral("/run")})
            QVERIFY(::chown(QFile::encodeName(p).constData(), kNobody, kNobody) == 0);
        QVERIFY(::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700) == 0);

        // Everything the child needs is made before the fork.
        const std::string worker = ORV_SESSION_WORKER;
        const std::vector<std::string> args = {worker, "elsewhere", model.toStdString(), project.toStdString(),
                                               (home + QStringLiteral("/mine.cbt")).toStdString()};
        std::vector<std::string> env = {
            "HOME=" + home.toStdString(), "XDG_CACHE_HOME=" + (home + QStringLiteral("/cache")).toStdString(),
            "XDG_RUNTIME_DIR=" + (home + QStringLiteral("/run")).toStdString(), "QT_QPA_PLATFORM=offscreen",
            std::string("ORVANTILE_MODEL_READER=") + ORV_MODEL_READER, "PATH=/usr/bin:/bin"};
        // A sanitizer run's settings hold for the program as well.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        const std::string log = (path(QStringLiteral("unprivileged.log"))).toStdString();

        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
            ::execve(worker.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < 120000)
            QThread::msleep(50);
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const QString output = QString::fromLocal8Bit(readFile(log));
        QVERIFY2(ended != 0, "the program did not finish");
        QVERIFY2(WIFEXITED(status), qPrintable(output));
        if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)
            QSKIP("a program cannot be run as another user here");
        QVERIFY2(WEXITSTATUS(status) == 0, qPrintable(output));
        QVERIFY(QFileInfo(home + QStringLiteral("/mine.cbt")).size() > 0);
    }
};

QTEST_GUILESS_MAIN(TestWorkFolders)
#include "test_WorkFolders.moc"
