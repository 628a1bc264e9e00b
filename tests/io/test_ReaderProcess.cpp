// Model readers in a child process: the scene read back equals the one read in
// this process (records, counters, messages, progress); every file of assimp's
// test corpus and damaged copies of small ones (truncated, bytes flipped, fixed
// seeds) are loaded through the reading front in this one process, which
// survives them all. Each file ends loaded with the counts assimp alone gives,
// or refused with a text, within its time limit.
//
// The corpus runs on all cores, one load per thread at a time; assimp alone is
// asked in a throw-away child of its own, since it may crash or hang on them.

#include "core/Platform.h"
#include "io/ImportSTEP.h"
#include "io/ModelLoader.h"
#include "io/ReadFile.h"
#include "io/ReaderProcess.h"
#include "fixtures/LoadFixtures.h"
#include "meshgen/MeshGenerator.h"
#include "scene/Scene.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

const QString kInstalledCorpus = QStringLiteral("/usr/share/assimp/models");
QString kCorpus; // a copy: the reading front makes its work folders beside each file

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Limits for the test: room for a loaded machine (no corpus file reads in
// circles), and a memory share that stops runaway allocations long before the machine suffers.
ReaderLimits testLimits()
{
    ReaderLimits l;
    l.baseSeconds = 60.0;
    l.secondsPerMiB = 4.0;
    l.memoryShare = 0.1;
    return l;
}

double limitSeconds(const QString &path)
{
    const ReaderLimits l = ReaderProcess::limits();
    return l.baseSeconds + l.secondsPerMiB * double(QFileInfo(path).size()) / double(1 << 20);
}

// What assimp alone makes of a file, asked in a child process.
struct AssimpAlone
{
    enum Kind { Read, NoRoot, Refused, Died } kind = Died;
    int meshes = 0;
    int nodes = 0; // reachable through non-null child pointers
};

AssimpAlone askAssimpAlone(const QString &path, int seconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // The same room as the reading front's child gets.
    const rlim_t memoryCap = rlim_t(platform::mappedBytes())
                             + rlim_t(double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE))
                                      * testLimits().memoryShare);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            signal(sig, SIG_DFL);
        struct rlimit cap;
        cap.rlim_cur = cap.rlim_max = memoryCap;
        setrlimit(RLIMIT_AS, &cap);
        Assimp::Importer importer;
        ModelLoader::configureImporter(importer);
        const aiScene *s = importer.ReadFile(path.toUtf8().constData(), ModelLoader::postProcessFlags());
        int out[3] = {AssimpAlone::Refused, 0, 0};
        if (s && !s->mRootNode) {
            out[0] = AssimpAlone::NoRoot;
        } else if (s) {
            out[0] = AssimpAlone::Read;
            out[1] = s->mMeshes ? int(s->mNumMeshes) : 0;
            std::vector<const aiNode *> stack{s->mRootNode};
            while (!stack.empty()) {
                const aiNode *n = stack.back();
                stack.pop_back();
                ++out[2];
                for (unsigned i = 0; n->mChildren && i < n->mNumChildren; ++i)
                    if (n->mChildren[i])
                        stack.push_back(n->mChildren[i]);
            }
        }
        if (write(fds[1], out, sizeof(out)) != sizeof(out))
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    AssimpAlone result;
    int in[3] = {0, 0, 0};
    struct pollfd p = {fds[0], POLLIN, 0};
    if (pid > 0 && poll(&p, 1, seconds * 1000) > 0 && read(fds[0], in, sizeof(in)) == sizeof(in)) {
        result.kind = AssimpAlone::Kind(in[0]);
        result.meshes = in[1];
        result.nodes = in[2];
    }
    close(fds[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return result;
}

struct Progress
{
    QVector<float> values;
    QStringList texts;
    bool operator==(const Progress &o) const { return values == o.values && texts == o.texts; }
};

int countNodes(const Node &root)
{
    int n = 0;
    std::vector<const Node *> stack{&root};
    while (!stack.empty()) {
        const Node *x = stack.back();
        stack.pop_back();
        ++n;
        for (const Node &c : x->children)
            stack.push_back(&c);
    }
    return n;
}

struct LoadResult
{
    bool ok = false;
    QString error;
    Progress progress;
    double seconds = 0;
};

LoadResult loadWith(Scene &scene, const QString &path, bool child)
{
    ModelLoader loader;
    LoadResult r;
    QObject::connect(&loader, &ModelLoader::loadStatus, [&r](float p, const QString &text, const QString &d) {
        r.progress.values.append(p);
        r.progress.texts.append(text + QLatin1Char('|') + d);
    });
    QElapsedTimer t;
    t.start();
    r.ok = child ? loader.Load(path, &scene, r.error, true, false, false, false)
                 : loader.loadInProcess(path, &scene, r.error, true, false, false, false);
    r.seconds = t.elapsed() / 1000.0;
    return r;
}

// Runs `work` on every index from 0 to n - 1 over all cores.
void parallelFor(int n, const std::function<void(int)> &work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    const int count = std::max(2, int(std::thread::hardware_concurrency()));
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                work(i);
        });
    for (std::thread &t : threads)
        t.join();
}

// A reader program stand-in: notes each start in `starts`, then runs the real
// program with its arguments, or with `idSuffix` added to the build it is told.
QString makeWrapper(const QString &dir, const QString &name, const QByteArray &program, const QString &starts,
                    const QByteArray &idSuffix = QByteArray())
{
    const QString path = QDir(dir).filePath(name);
    QFile w(path);
    if (!w.open(QIODevice::WriteOnly))
        return QString();
    w.write("#!/bin/sh\necho started >> '" + QFile::encodeName(starts) + "'\nexec '" + program + "' \"$1\" \"$2"
            + idSuffix + "\"\n");
    w.close();
    w.setPermissions(w.permissions() | QFileDevice::ExeOwner);
    return path;
}

int lineCount(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

// Large models, so that the program makes room for the meshes while the reader
// still converts: a binary PLY grid with normals, and an OBJ of a large grid, a
// small triangle and a line (a mesh whose every face is dropped).
void writeLargeModels(const QString &dir)
{
    const meshgen::FlatMesh grid = meshgen::steppedGrid(300, true);
    meshgen::writePly(grid, QFile::encodeName(QDir(dir).filePath(QStringLiteral("grid.ply"))).toStdString());
    meshgen::ObjLayout layout;
    layout.head = "o Grid\n";
    layout.quads = true;
    layout.tail = "o Small\nv 0 0 5\nv 1 0 5\nv 0 1 5\nf -3 -2 -1\no Line\nl 1 2 3\n";
    meshgen::writeObj(grid, QFile::encodeName(QDir(dir).filePath(QStringLiteral("grid.obj"))).toStdString(), layout);
}

// Empty when the meshes of `scene` hold assimp's own vertices, normals and
// triangles of `path`, read with the loader's settings in this process.
QString compareWithAssimp(const Scene &scene, const QString &path)
{
    Assimp::Importer importer;
    ModelLoader::configureImporter(importer);
    const aiScene *s = importer.ReadFile(path.toUtf8().constData(), ModelLoader::postProcessFlags());
    if (!s || int(s->mNumMeshes) != scene.meshes.size())
        return QStringLiteral("mesh count");
    for (unsigned i = 0; i < s->mNumMeshes; ++i) {
        const aiMesh *a = s->mMeshes[i];
        const Mesh &m = scene.meshes[int(i)];
        if (uint32_t(m.vertices.size()) != a->mNumVertices
            || std::memcmp(m.vertices.constData(), a->mVertices, size_t(a->mNumVertices) * 12) != 0)
            return QStringLiteral("vertices of mesh %1").arg(i);
        if (a->mNormals
            && (uint32_t(m.normals.size()) != a->mNumVertices
                || std::memcmp(m.normals.constData(), a->mNormals, size_t(a->mNumVertices) * 12) != 0))
            return QStringLiteral("normals of mesh %1").arg(i);
        QVector<QVector<int>> triangles;
        for (unsigned f = 0; f < a->mNumFaces; ++f)
            if (a->mFaces[f].mNumIndices == 3)
                triangles.append({int(a->mFaces[f].mIndices[0]), int(a->mFaces[f].mIndices[1]),
                                  int(a->mFaces[f].mIndices[2])});
        if (m.faces != triangles)
            return QStringLiteral("faces of mesh %1").arg(i);
    }
    return QString();
}

// KiB of anonymous memory resident in the reader programs this process started
// (`program`): what they hold of their own, without the shared file of a result.
qint64 readersResidentKiB(const QByteArray &program)
{
    const QString exe = QFileInfo(QString::fromLocal8Bit(program)).canonicalFilePath();
    const QByteArray self = QByteArray::number(qint64(getpid()));
    qint64 total = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() < 2 || after[1] != self
            || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != exe)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("RssAnon:"))
                total += line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return total;
}

} // namespace

class TestReaderProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Loads every file through the reading front in this process and checks it
    // against assimp alone. Returns the files that loaded.
    QStringList checkFiles(const QStringList &files)
    {
        QMutex lock;
        QStringList failures;
        QStringList loaded;
        parallelFor(files.size(), [&](int i) {
            const QString &path = files.at(i);
            const double limit = limitSeconds(path);
            const AssimpAlone alone = askAssimpAlone(path, int(limit) + 5);
            Scene scene;
            ReadFile front;
            QString error;
            QElapsedTimer t;
            t.start();
            const bool ok = front.loadModel(path, &scene, error);
            const double seconds = t.elapsed() / 1000.0;
            QString problem;
            if (seconds > limit + 5)
                problem = QStringLiteral("took %1 s").arg(seconds);
            else if (ok && !error.isEmpty())
                problem = QStringLiteral("loaded with an error text");
            else if (!ok && error.isEmpty())
                problem = QStringLiteral("refused without a text");
            else if (alone.kind == AssimpAlone::Read && !ok)
                problem = QStringLiteral("refused what assimp reads: ") + error;
            else if (alone.kind == AssimpAlone::Read
                     && (scene.meshes.size() != alone.meshes || countNodes(scene.root) != alone.nodes))
                problem = QStringLiteral("counts %1/%2, assimp %3/%4")
                              .arg(scene.meshes.size())
                              .arg(countNodes(scene.root))
                              .arg(alone.meshes)
                              .arg(alone.nodes);
            else if (alone.kind != AssimpAlone::Read && ok)
                problem = QStringLiteral("loaded what assimp refuses");
            QMutexLocker l(&lock);
            if (seconds > 2.0)
                qDebug().noquote() << QStringLiteral("slow: %1 s %2 %3").arg(seconds).arg(path, error);
            if (!problem.isEmpty())
                failures.append(path + QStringLiteral(": ") + problem);
            if (ok)
                loaded.append(path);
        });
        for (const QString &f : failures)
            qWarning().noquote() << f;
        if (!failures.isEmpty())
            QTest::qFail(qPrintable(failures.first()), __FILE__, __LINE__);
        return loaded;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ReaderProcess::setLimits(testLimits());
        if (QFileInfo(kInstalledCorpus).isDir()) {
            kCorpus = m_dir.filePath(QStringLiteral("corpus"));
            QVERIFY(copyTree(kInstalledCorpus, kCorpus));
        }
    }

    // Every file of the corpus; for those that load, the scene read back from the
    // child equals the scene read in this process, with the same progress steps.
    void corpus()
    {
        if (kCorpus.isEmpty())
            QSKIP("assimp-testmodels is not installed");
        QStringList files;
        QDirIterator it(kCorpus, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        QVERIFY(files.size() > 500);
        const QStringList loaded = checkFiles(files);
        QVERIFY(loaded.size() > 250);

        QMutex lock;
        QStringList differences;
        parallelFor(loaded.size(), [&](int i) {
            const QString &path = loaded.at(i);
            if (QFileInfo(path).size() > (4 << 20))
                return; // the big ones were compared by counts above
            Scene inChild, here;
            const LoadResult a = loadWith(inChild, path, true);
            const LoadResult b = loadWith(here, path, false);
            QString d = loadfix::compareLoadedScenes(inChild, here);
            if (d.isEmpty() && (a.ok != b.ok || a.error != b.error))
                d = QStringLiteral("result");
            if (d.isEmpty() && !(a.progress == b.progress))
                d = QStringLiteral("progress");
            if (!d.isEmpty()) {
                QMutexLocker l(&lock);
                differences.append(path + QStringLiteral(": ") + d + QStringLiteral(" (") + a.error
                                   + QStringLiteral(" / ") + b.error + QLatin1Char(')'));
            }
        });
        for (const QString &d : differences)
            qWarning().noquote() << d;
        QVERIFY2(differences.isEmpty(), qPrintable(differences.value(0)));
    }

    // Truncations and byte flips of small files of several formats.
    void damagedCopies()
    {
        if (kCorpus.isEmpty())
            QSKIP("assimp-testmodels is not installed");
        const QStringList sources = {"PLY/cube.ply",          "PLY/cube_binary.ply", "OBJ/spider.obj",
                                     "OFF/Cube.off",          "STL/Spider_ascii.stl", "STL/Spider_binary.stl",
                                     "3DS/fels.3ds",          "Collada/duck.dae",     "FBX/box.fbx",
                                     "X/test.x",              "MD2/faerie.md2",       "glTF2/BoxTextured-glTF/BoxTextured.gltf",
                                     "AC/SphereWithLight.ac", "ASE/ThreeCubesGreen.ASE", "MS3D/jeep1.ms3d",
                                     "LWO/LWO2/box_2uv_1unused.lwo"};
        QStringList files;
        std::mt19937 random(20261212);
        for (const QString &name : sources) {
            QFile in(kCorpus + QLatin1Char('/') + name);
            if (!in.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = in.readAll();
            const QFileInfo info(name);
            auto save = [&](const QString &tag, const QByteArray &content) {
                const QString path = m_dir.filePath(info.completeBaseName() + QLatin1Char('_') + tag
                                                    + QLatin1Char('.') + info.suffix());
                QFile out(path);
                if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size())
                    files.append(path);
            };
            for (int percent : {5, 30, 60, 95})
                save(QStringLiteral("cut%1").arg(percent), bytes.left(bytes.size() * percent / 100));
            for (int variant = 0; variant < 6; ++variant) {
                QByteArray damaged = bytes;
                const int flips = 1 + int(random() % 24);
                for (int f = 0; f < flips && !damaged.isEmpty(); ++f)
                    damaged[int(random() % uint32_t(damaged.size()))] = char(random() & 0xff);
                save(QStringLiteral("flip%1").arg(variant), damaged);
            }
        }
        QVERIFY(files.size() >= 120);
        // Some of these make assimp read in circles; small files need little time.
        ReaderLimits l = testLimits();
        l.baseSeconds = 10.0;
        ReaderProcess::setLimits(l);
        checkFiles(files);
        ReaderProcess::setLimits(testLimits());
    }

    // Truncated copies of small PLY files on which assimp reads in circles
    // without a word of progress: each ends with a reason within seconds, long
    // before the time limit, while all of them are read at once.
    void loopingReadsEndSoon()
    {
        if (kCorpus.isEmpty())
            QSKIP("assimp-testmodels is not installed");
        ReaderProcess::setLimits(testLimits());
        QStringList files;
        const QVector<QPair<QString, int>> cuts = {{"cube.ply", 5},         {"cube.ply", 30},       {"cube.ply", 60},
                                                   {"cube_binary.ply", 5}, {"cube_binary.ply", 30}};
        for (const auto &cut : cuts) {
            QFile in(kCorpus + QStringLiteral("/PLY/") + cut.first);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray bytes = in.readAll();
            const QString path = m_dir.filePath(QStringLiteral("loop_%1_%2.ply").arg(QFileInfo(cut.first).baseName()).arg(cut.second));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes.left(bytes.size() * cut.second / 100));
            files.append(path);
        }
        QMutex lock;
        QStringList problems;
        parallelFor(files.size(), [&](int i) {
            Scene scene;
            ReadFile front;
            QString error;
            QElapsedTimer t;
            t.start();
            const bool ok = front.loadModel(files.at(i), &scene, error);
            const double seconds = t.elapsed() / 1000.0;
            QMutexLocker l(&lock);
            if (ok || !error.startsWith(QLatin1String("Error in loading file: the reader made no progress for "))
                || seconds >= 15.0 || !scene.meshes.isEmpty())
                problems.append(QStringLiteral("%1: %2 after %3 s").arg(files.at(i), error).arg(seconds));
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // A read is judged by whether it moves on: by the reader's processor time
    // since its last progress (a report, or its library's own progress note)
    // and in all, each also bounded on the clock for a reader that the machine
    // hardly lets run. A slow read that keeps moving, or that waits without
    // working, goes on. A reader that knows the work ahead may ask for a longer
    // quiet step or more time in all, and is held to what it asked for.
    void readThatStopsMovingIsEnded_data()
    {
        QTest::addColumn<bool>("working");     // keeps the processor busy, or sleeps
        QTest::addColumn<int>("milliseconds"); // how long the read takes; 0: never ends
        QTest::addColumn<int>("reportEvery");  // ms between progress reports; 0: none
        QTest::addColumn<bool>("libraryNotes"); // progress as a library's note instead of a report
        QTest::addColumn<double>("quiet");     // seconds of quiet asked for at the start
        QTest::addColumn<bool>("withdrawn");   // ... and given back right after
        QTest::addColumn<double>("longer");    // seconds more in all asked for at the start
        QTest::addColumn<QString>("error");    // pattern of the error; empty: read
        QTest::addColumn<double>("atLeast");   // seconds the error must name at least
        const QString stalled = QStringLiteral(
            "^Error in loading file: the reader made no progress for ([0-9.]+) s; the file may be damaged\\.$");
        const QString overworked = QStringLiteral("^Error in loading file: the reader took ([0-9.]+) s, far longer "
                                                  "than a file of this size needs; the file may be damaged\\.$");
        QTest::newRow("works in circles") << true << 0 << 0 << false << 0.0 << false << 0.0 << stalled << 0.0;
        QTest::newRow("waits for ever") << false << 0 << 0 << false << 0.0 << false << 0.0 << stalled << 0.0;
        QTest::newRow("works on, reporting") << true << 1500 << 50 << false << 0.0 << false << 0.0 << QString() << 0.0;
        QTest::newRow("works on, its library noting") << true << 1500 << 50 << true << 0.0 << false << 0.0 << QString()
                                                      << 0.0;
        QTest::newRow("waits a while") << false << 700 << 0 << false << 0.0 << false << 0.0 << QString() << 0.0;
        QTest::newRow("reports in circles") << true << 0 << 50 << false << 0.0 << false << 0.0 << overworked << 0.0;
        QTest::newRow("works quietly as long as it asked") << true << 1500 << 0 << false << 8.0 << false << 0.0
                                                           << QString() << 0.0;
        QTest::newRow("works quietly longer than it asked") << true << 0 << 0 << false << 1.0 << false << 0.0 << stalled
                                                            << 1.0;
        QTest::newRow("works quietly after giving its quiet back") << true << 1500 << 0 << false << 8.0 << true << 0.0
                                                                   << stalled << 0.0;
        QTest::newRow("reports on as long as it asked") << true << 4000 << 50 << false << 0.0 << false << 8.0
                                                        << QString() << 0.0;
        QTest::newRow("reports in circles longer than it asked") << true << 0 << 50 << false << 0.0 << false << 1.0
                                                                 << overworked << 3.5;
    }
    void readThatStopsMovingIsEnded()
    {
        QFETCH(bool, working);
        QFETCH(int, milliseconds);
        QFETCH(int, reportEvery);
        QFETCH(bool, libraryNotes);
        QFETCH(double, quiet);
        QFETCH(bool, withdrawn);
        QFETCH(double, longer);
        QFETCH(QString, error);
        QFETCH(double, atLeast);
        ReaderLimits l = testLimits();
        l.stallSeconds = 0.4;
        l.stallSecondsPerMiB = 0.0;
        l.workSeconds = 2.5;
        l.workSecondsPerMiB = 0.0;
        l.clockFactor = 4.0;
        ReaderProcess::setLimits(l);
        Scene scene;
        scene.nodeCount = 3;
        const auto read = [&](const ReaderProcess::Report &report, const ReaderProcess::Announce &) {
            if (quiet > 0.0)
                ReaderProcess::allowQuiet(quiet);
            if (withdrawn)
                ReaderProcess::allowQuiet(0.0);
            if (longer > 0.0)
                ReaderProcess::allowLonger(longer);
            QElapsedTimer t;
            t.start();
            qint64 reported = 0;
            while (milliseconds == 0 || t.elapsed() < milliseconds) {
                if (reportEvery > 0 && t.elapsed() - reported >= reportEvery) {
                    reported = t.elapsed();
                    if (libraryNotes)
                        ReaderProcess::noteProgress();
                    else
                        report(float(reported) / 1e5f, QStringLiteral("Reading file ..."), QString());
                }
                if (!working)
                    QThread::msleep(10);
            }
            SceneTransfer::LoaderState state;
            state.ok = true;
            return state;
        };
        SceneTransfer::LoaderState state;
        QElapsedTimer t;
        t.start();
        const ReaderProcess::Outcome outcome = ReaderProcess::run(
            QStringLiteral("/nonexistent/model.obj"), &scene, read, [](float, const QString &, const QString &) {},
            state);
        const double seconds = t.elapsed() / 1000.0;
        ReaderProcess::setLimits(testLimits());
        if (outcome == ReaderProcess::Outcome::NotStarted)
            QSKIP("no child process can be started here");
        if (error.isEmpty()) {
            QCOMPARE(int(outcome), int(ReaderProcess::Outcome::Read));
            QVERIFY2(state.ok && state.error.isEmpty(), qPrintable(state.error));
        } else {
            QCOMPARE(int(outcome), int(ReaderProcess::Outcome::Failed));
            const QRegularExpressionMatch match = QRegularExpression(error).match(state.error);
            QVERIFY2(match.hasMatch(), qPrintable(state.error));
            QVERIFY2(match.captured(1).toDouble() >= atLeast, qPrintable(state.error));
            QCOMPARE(scene.nodeCount, 3u);
            // Ended by its allowance (at the latest on the clock), not the time limit.
            QVERIFY2(seconds < 30.0, qPrintable(QString::number(seconds)));
        }
    }

    // An allocation that fails on one of the reading child's own threads (Qt's
    // containers throw there) is reported as running out of memory, not as a crash.
    void allocationFailureOnAWorkerThread()
    {
        ReaderProcess::setLimits(testLimits());
        Scene scene;
        scene.nodeCount = 5;
        SceneTransfer::LoaderState state;
        const ReaderProcess::ReadStep read = [](const ReaderProcess::Report &, const ReaderProcess::Announce &) {
            std::thread([] { throw std::bad_alloc(); }).join();
            return SceneTransfer::LoaderState();
        };
        const ReaderProcess::Outcome outcome = ReaderProcess::run(
            QStringLiteral("/nonexistent/model.obj"), &scene, read, [](float, const QString &, const QString &) {},
            state);
        if (outcome == ReaderProcess::Outcome::NotStarted)
            QSKIP("no child process can be started here");
        QCOMPARE(int(outcome), int(ReaderProcess::Outcome::Failed));
        QVERIFY2(state.error.startsWith(QLatin1String("Error in loading file: the reader ran out of memory")),
                 qPrintable(state.error));
        QCOMPARE(scene.nodeCount, 5u);
    }

    // A child that runs out of memory or time is reported as such, and the scene
    // stays as it was.
    void limitsEndTheChild()
    {
        const QString oom = kCorpus + QStringLiteral("/invalid/OutOfMemory.off");
        if (kCorpus.isEmpty())
            QSKIP("assimp-testmodels is not installed");
        ReaderLimits small = testLimits();
        small.memoryShare = 0.02;
        ReaderProcess::setLimits(small);
        Scene scene;
        scene.nodeCount = 77;
        LoadResult r = loadWith(scene, oom, true);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(QLatin1String("Error in loading file: the reader ran out of memory")),
                 qPrintable(r.error));
        QCOMPARE(scene.nodeCount, 77u);
        QVERIFY(scene.meshes.isEmpty());

        small.baseSeconds = 0.0;
        small.secondsPerMiB = 0.0;
        ReaderProcess::setLimits(small);
        r = loadWith(scene, kCorpus + QStringLiteral("/OBJ/spider.obj"), true);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(QLatin1String("Error in loading file: the reader took too long")),
                 qPrintable(r.error));
        ReaderProcess::setLimits(testLimits());
    }

    // The reader program serves one read after another; one that fails a read is
    // replaced, and without the program a fork reads. Results match the load in
    // this process.
    void readerProgramServesAndIsReplaced()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty() || kCorpus.isEmpty())
            QSKIP("the reader program or assimp-testmodels is not there");
        QTemporaryDir dir;
        // Counts the program's starts.
        const QString starts = dir.filePath(QStringLiteral("starts"));
        const QString wrapper = dir.filePath(QStringLiteral("reader.sh"));
        QFile w(wrapper);
        QVERIFY(w.open(QIODevice::WriteOnly));
        w.write("#!/bin/sh\necho started >> '" + QFile::encodeName(starts) + "'\nexec '" + program + "' \"$@\"\n");
        w.close();
        QVERIFY(w.setPermissions(w.permissions() | QFileDevice::ExeOwner));
        const auto startCount = [&] {
            QFile f(starts);
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
        };
        const QString model = kCorpus + QStringLiteral("/OBJ/spider.obj");
        const auto sameAsHere = [&](const QString &path) {
            Scene inChild, here;
            const LoadResult a = loadWith(inChild, path, true);
            const LoadResult b = loadWith(here, path, false);
            return QString(a.ok != b.ok || a.error != b.error || a.progress.texts != b.progress.texts
                               ? QStringLiteral("result")
                               : loadfix::compareLoadedScenes(inChild, here));
        };

        qputenv("ORVANTILE_MODEL_READER", QFile::encodeName(wrapper));
        struct Restore
        {
            QByteArray value;
            ~Restore() { qputenv("ORVANTILE_MODEL_READER", value); ReaderProcess::setLimits(testLimits()); }
        } restore{program};
        // Idle readers of earlier tests were started through the real program.
        const int before = startCount();
        for (int i = 0; i < 3; ++i) {
            const QString d = sameAsHere(model);
            QVERIFY2(d.isEmpty(), qPrintable(d));
        }
        QVERIFY(startCount() - before <= 1);

        ReaderLimits small = testLimits();
        small.memoryShare = 0.02;
        ReaderProcess::setLimits(small);
        Scene scene;
        LoadResult r = loadWith(scene, kCorpus + QStringLiteral("/invalid/OutOfMemory.off"), true);
        QVERIFY2(r.error.startsWith(QLatin1String("Error in loading file: the reader ran out of memory")),
                 qPrintable(r.error));
        QVERIFY(scene.meshes.isEmpty());
        small.baseSeconds = 0.0;
        small.secondsPerMiB = 0.0;
        ReaderProcess::setLimits(small);
        Scene slow;
        r = loadWith(slow, model, true);
        QVERIFY2(r.error.startsWith(QLatin1String("Error in loading file: the reader took too long")),
                 qPrintable(r.error));
        QVERIFY(slow.meshes.isEmpty());
        ReaderProcess::setLimits(testLimits());
        const int afterFailures = startCount();
        QString d = sameAsHere(model);
        QVERIFY2(d.isEmpty(), qPrintable(d));
        QCOMPARE(startCount(), afterFailures + 1);

        qputenv("ORVANTILE_MODEL_READER", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
        d = sameAsHere(model);
        QVERIFY2(d.isEmpty(), qPrintable(d));
    }

    // Large models through the reader program, one after another (each record
    // over what the last one left), and through a fork: the same scenes as read
    // in this process, which hold assimp's own arrays.
    void largeModelsMatchInProcess()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty())
            QSKIP("the reader program is not there");
        QTemporaryDir dir;
        writeLargeModels(dir.path());
        const QString ply = dir.filePath(QStringLiteral("grid.ply"));
        const QString obj = dir.filePath(QStringLiteral("grid.obj"));
        QFile small(dir.filePath(QStringLiteral("small.obj")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n");
        small.close();
        const auto compare = [&](const QString &path) {
            Scene inChild, here;
            const LoadResult a = loadWith(inChild, path, true);
            const LoadResult b = loadWith(here, path, false);
            QString d = loadfix::compareLoadedScenes(inChild, here);
            if (d.isEmpty() && (!a.ok || a.ok != b.ok || a.error != b.error))
                d = QStringLiteral("result: ") + a.error + QStringLiteral(" / ") + b.error;
            if (d.isEmpty() && !(a.progress == b.progress))
                d = QStringLiteral("progress");
            return d.isEmpty() ? d : path + QStringLiteral(": ") + d;
        };
        for (const QString &path : {obj, ply, small.fileName(), obj, small.fileName(), ply}) {
            const QString d = compare(path);
            QVERIFY2(d.isEmpty(), qPrintable(d));
        }
        Scene scene;
        QVERIFY(loadWith(scene, obj, true).ok);
        QCOMPARE(scene.meshes.size(), 3);
        QCOMPARE(scene.meshes[0].faceCount, 180000u);
        QCOMPARE(scene.meshes[2].faceCount, 0u);
        for (const QString &path : {ply, obj}) {
            Scene here;
            QVERIFY(loadWith(here, path, false).ok);
            QCOMPARE(compareWithAssimp(here, path), QString());
        }

        qputenv("ORVANTILE_MODEL_READER", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
        for (const QString &path : {ply, obj}) {
            const QString d = compare(path);
            QVERIFY2(d.isEmpty(), qPrintable(d));
        }
        qputenv("ORVANTILE_MODEL_READER", program);
    }

    // A reader program that waits for the next read holds no more memory than it
    // did before the last one: what a large read freed goes back to the system.
    // It used to keep tens of MB after each large read, for as long as it ran.
    void readerGivesBackWhatAReadFreed()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty())
            QSKIP("the reader program is not there");
        QTemporaryDir dir;
        const QString large = dir.filePath(QStringLiteral("grid.ply"));
        QVERIFY(meshgen::writePly(meshgen::steppedGrid(600, true), QFile::encodeName(large).toStdString()));
        const QString small = dir.filePath(QStringLiteral("small.obj"));
        QFile f(small);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") > 0);
        f.close();
        {
            Scene warm;
            QVERIFY(loadWith(warm, small, true).ok); // a reader that has read once
        }
        const qint64 before = readersResidentKiB(program);
        QVERIFY(before > 0);
        for (int i = 0; i < 2; ++i) {
            Scene scene;
            const LoadResult r = loadWith(scene, large, true);
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(scene.meshes.size(), 1);
        }
        // The reader frees the read's scene once it has handed it over.
        const qint64 allowed = 4 << 10;
        QTRY_VERIFY2_WITH_TIMEOUT(readersResidentKiB(program) - before < allowed,
                                  qPrintable(QStringLiteral("%1 KiB before the reads, %2 KiB after")
                                                 .arg(before)
                                                 .arg(readersResidentKiB(program))),
                                  5000);
    }

    // assimp's COLLADA reader recurses several frames per level of nodes: a
    // model 12,000 levels deep overflowed the reader's 8 MiB stack, and the
    // reader died with a segmentation fault.
    void readerProgramReadsDeepModels()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty())
            QSKIP("the reader program is not there");
        constexpr int kLevels = 12000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deep.dae"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray text = "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
                          "COLLADASchema\" version=\"1.4.1\"><library_geometries><geometry id=\"t\"><mesh>"
                          "<source id=\"p\"><float_array id=\"a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
                          "<technique_common><accessor source=\"#a\" count=\"3\" stride=\"3\">"
                          "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
                          "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
                          "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
                          "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                          "<p>0 1 2</p></triangles></mesh></geometry></library_geometries>"
                          "<library_visual_scenes><visual_scene id=\"s\">";
        for (int i = 0; i < kLevels; ++i)
            text += "<node name=\"n" + QByteArray::number(i) + "\">";
        text += "<instance_geometry url=\"#t\"/>";
        for (int i = 0; i < kLevels; ++i)
            text += "</node>";
        text += "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>"
                "</COLLADA>\n";
        QVERIFY(f.write(text) == text.size());
        f.close();

        Scene scene;
        const LoadResult r = loadWith(scene, path, true);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(scene.meshes.size(), 1);
        QVERIFY(scene.nodeCount > uint32_t(kLevels));
    }

    // A reader program of another build is not used: its start is refused, the
    // models are read all the same (by a fork), and it is not started again.
    void readerOfAnotherBuildIsNotUsed()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty() || kCorpus.isEmpty())
            QSKIP("the reader program or assimp-testmodels is not there");
        QTemporaryDir dir;
        const QString starts = dir.filePath(QStringLiteral("starts"));
        const QString wrapper = makeWrapper(dir.path(), QStringLiteral("other.sh"), program, starts, "-other");
        QVERIFY(!wrapper.isEmpty());
        qputenv("ORVANTILE_MODEL_READER", QFile::encodeName(wrapper));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is from another build")));
        const QString model = kCorpus + QStringLiteral("/OBJ/spider.obj");
        for (int i = 0; i < 2; ++i) {
            Scene inChild, here;
            const LoadResult a = loadWith(inChild, model, true);
            const LoadResult b = loadWith(here, model, false);
            QVERIFY2(a.ok && b.ok, qPrintable(a.error));
            QCOMPARE(loadfix::compareLoadedScenes(inChild, here), QString());
            QVERIFY(a.progress == b.progress);
        }
        ModelLoader::startSpareReader();
        qputenv("ORVANTILE_MODEL_READER", program);
        QCOMPARE(lineCount(starts), 1);
    }

    // A reader started ahead serves the next read; none is started for it.
    void spareReaderServesTheNextRead()
    {
        const QByteArray program = qgetenv("ORVANTILE_MODEL_READER");
        if (program.isEmpty() || kCorpus.isEmpty())
            QSKIP("the reader program or assimp-testmodels is not there");
        QTemporaryDir dir;
        const QString starts = dir.filePath(QStringLiteral("starts"));
        const QString wrapper = makeWrapper(dir.path(), QStringLiteral("spare.sh"), program, starts);
        QVERIFY(!wrapper.isEmpty());
        qputenv("ORVANTILE_MODEL_READER", QFile::encodeName(wrapper));
        ModelLoader::startSpareReader();
        ModelLoader::startSpareReader(); // one is enough
        QTRY_COMPARE(lineCount(starts), 1);
        const QString model = kCorpus + QStringLiteral("/OBJ/spider.obj");
        Scene inChild, here;
        const LoadResult a = loadWith(inChild, model, true);
        const LoadResult b = loadWith(here, model, false);
        qputenv("ORVANTILE_MODEL_READER", program);
        QVERIFY2(a.ok, qPrintable(a.error));
        QCOMPARE(loadfix::compareLoadedScenes(inChild, here), QString());
        QCOMPARE(lineCount(starts), 1);
    }

    // A reader that hands its points and normals on before it ends: the program
    // gets exactly the arrays the reader ends with, whether those are the ones
    // it sent early or others it made after (then they come in the record).
    void earlyPointsOrTheirReplacement_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("sent early") << false;
        QTest::newRow("replaced after sending") << true;
    }
    void earlyPointsOrTheirReplacement()
    {
        QFETCH(bool, replaced);
        const int count = 120000; // large enough for room to be made in advance
        QVector<QVector3D> sent(count), last(count), normals(count);
        for (int i = 0; i < count; ++i) {
            sent[i] = QVector3D(float(i), float(i % 7), 1.f);
            last[i] = QVector3D(float(i), float(i % 7), 2.f);
            normals[i] = QVector3D(0.f, 0.f, float(i % 2));
        }
        Scene scene;
        const auto read = [&](const ReaderProcess::Report &, const ReaderProcess::Announce &announce) {
            Mesh mesh;
            mesh.id = scene.nextMeshId();
            mesh.name = QStringLiteral("early");
            mesh.scene = &scene;
            mesh.vertexCount = mesh.normalCount = uint32_t(count);
            for (int f = 0; f + 2 < count; f += 3)
                mesh.faces.append(QVector<int>{f, f + 1, f + 2});
            mesh.faceCount = uint32_t(mesh.faces.size());
            scene.meshes.append(mesh);
            scene.meshCount = 1;
            scene.root.meshes.append(&scene.meshes[0]);
            scene.meshes[0].nodes.append(&scene.root);
            std::vector<SceneTransfer::MeshSource> arrays(1);
            arrays[0].vertices = sent.constData();
            arrays[0].normals = normals.constData();
            announce({{uint32_t(count), uint32_t(count), mesh.faceCount}}, arrays);
            SceneTransfer::LoaderState state;
            state.ok = true;
            state.sources = arrays;
            if (replaced)
                state.sources[0].vertices = last.constData();
            return state;
        };
        SceneTransfer::LoaderState state;
        const auto outcome = ReaderProcess::run(QStringLiteral("early.obj"), &scene, read,
                                                ReaderProcess::Report(), state);
        QCOMPARE(int(outcome), int(ReaderProcess::Outcome::Read));
        QVERIFY(state.ok);
        QCOMPARE(scene.meshes.size(), 1);
        QCOMPARE(scene.meshes[0].vertices, replaced ? last : sent);
        QCOMPARE(scene.meshes[0].normals, normals);
        QCOMPARE(scene.meshes[0].faceCount, uint32_t(count / 3));
        QCOMPARE(scene.root.meshes.size(), 1);
        QCOMPARE(scene.root.meshes[0], &scene.meshes[0]);
    }

    // Without a child the same load runs in this process.
    void inProcessSetting()
    {
        ReaderLimits l = testLimits();
        l.separateProcess = false;
        ReaderProcess::setLimits(l);
        QTemporaryDir dir;
        QFile f(dir.filePath("t.obj"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        f.close();
        Scene scene;
        const LoadResult r = loadWith(scene, f.fileName(), true);
        ReaderProcess::setLimits(testLimits());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(scene.meshes.size(), 1);
        QCOMPARE(scene.meshes[0].faces, QVector<QVector<int>>{QVector<int>({0, 1, 2})});
    }
};

QTEST_GUILESS_MAIN(TestReaderProcess)
#include "test_ReaderProcess.moc"
