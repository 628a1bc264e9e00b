// Scene operations on scenes of many small meshes, run the way the session runs
// them (the UIConnector slots: the operation, its history record and the refresh).
// Each row generates its scene at each size, imports or builds it through the
// session, and times one operation on it:
//
//   cc-detached   Combine Continuously, merge detached, on N separate cubes
//   cc-union      Combine Continuously, union, on N separate closed cubes
//   cc-pairs      Combine Continuously, merge detached, on N/2 overlapping pairs
//                 (an open box through a cube: N/2 merges)
//   delete        Delete Node with every root child checked (N cubes)
//   empty         Delete Empty Nodes, one empty sibling beside every mesh node
//   reset         Reset Transformation of the root, on a chain of groups nested
//                 in one another, 16 meshes per group, each group moved a little
//   combine       Combine (node to mesh) of the root, same chain
//   deinstance    De-Instance of the root after Instantiate All, same chain
//   check         checking the root's children one click at a time (N cubes)
//   chain-deinstance  De-Instance of the root after Instantiate All, on the same
//                 chain read from a COLLADA file (ChainFile.h)
//   chain-delete  Delete Node with the top group of that file checked (the
//                 whole chain goes)
//
// The chain-* rows time the import of the file itself, so an operation can be
// set beside reading the scene (on the chain they are meant to take no longer
// than the import plus 1 s); run them at --sizes 16000,32000,64000,96000.
//
// Layouts of Combine Continuously that once cost the square of the scene (the
// figure after the name is the combination type: 0 merge detached, 1 union, 2 both):
//
//   cc-pairs1, cc-pairs2   the cc-pairs scene (flat pairs) with types 1 and 2
//   cc-zigzag0/1/2         closed boxes in a row, each overlapping the next in x
//                          but alternating low and high in y, so neighbours never
//                          meet; box 1 is tall and meets boxes 0 and 2: the hull
//                          of a group reaches one box further each time
//   cc-all                 open boxes on a grid, each overlapping its neighbours:
//                          everything merges into one mesh (merge detached)
//
// With --fingerprints FILE each run appends "row size meshes #... tree #..." of the scene
// after the operation (meshes, then node tree and mesh order), to compare builds.
//
// Every run is a child process of its own with a wall-clock limit and an address
// space limit, so a row that grows with the square of N is cut off instead of
// taking the machine; once a size passes the limit the larger sizes of that row
// are skipped. Per run: the operation's time, the growth of the peak resident
// memory over what the loaded scene held, the time the import (or build and
// hand-over) of the scene took, and the resident memory the loaded project added
// (the scene with its history record). The times include what the session adds
// around the work: the history record, the refresh and the progress display's 0.4 s pause
// (0.8 s for a new project). Per row: the growth of time and memory from
// 4,000 to 32,000 meshes when both were measured (8x the meshes: linear work
// grows about 8x, quadratic work about 64x).
//
//   bench_large_scenes [--rows a,b,...] [--sizes 1000,4000,16000,32000]
//                      [--limit-seconds 300] [--limit-gib 12] [--fingerprints FILE]

#include "BenchUtil.h"
#include "ChainFile.h"
#include "Fingerprint.h"

#include "app/AppObjects.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "fixtures/OptimizerFixtures.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace {

void quietLog(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

const char *const kAllRows[] = {"cc-detached", "cc-union", "cc-pairs", "delete", "empty",
                                "reset",       "combine",  "deinstance", "check",
                                "chain-deinstance", "chain-delete",
                                "cc-pairs1",   "cc-pairs2", "cc-zigzag0", "cc-zigzag1", "cc-zigzag2", "cc-all"};

const char *title(const std::string &row)
{
    static const std::map<std::string, const char *> titles = {
        {"cc-detached", "Combine Continuously, merge detached (separate cubes)"},
        {"cc-union", "Combine Continuously, union (separate closed cubes)"},
        {"cc-pairs", "Combine Continuously, merge detached (overlapping pairs)"},
        {"delete", "Delete Node with every root child checked"},
        {"empty", "Delete Empty Nodes (an empty sibling beside every mesh node)"},
        {"reset", "Reset Transformation (deep chain, 16 meshes per group)"},
        {"combine", "Combine node to mesh (deep chain)"},
        {"deinstance", "De-Instance after Instantiate All (deep chain)"},
        {"check", "checking nodes one click at a time (ms per click)"},
        {"chain-deinstance", "De-Instance after Instantiate All (deep chain read from a file)"},
        {"chain-delete", "Delete Node on the checked top group (deep chain read from a file)"},
        {"cc-pairs1", "Combine Continuously, union (overlapping pairs)"},
        {"cc-pairs2", "Combine Continuously, both (overlapping pairs)"},
        {"cc-zigzag0", "Combine Continuously, merge detached (zigzag)"},
        {"cc-zigzag1", "Combine Continuously, union (zigzag)"},
        {"cc-zigzag2", "Combine Continuously, both (zigzag)"},
        {"cc-all", "Combine Continuously, merge detached (everything merges)"}};
    const auto it = titles.find(row);
    return it == titles.end() ? "?" : it->second;
}

// One OBJ object for every index, in index order.
void writeObjects(const QString &path, int count, const std::function<optfix::Geometry(int)> &object)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QTextStream out(&f);
    int base = 1;
    for (int i = 0; i < count; ++i) {
        const optfix::Geometry g = object(i);
        out << "o Obj" << i << '\n';
        for (const QVector3D &v : g.vertices)
            out << "v " << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
        for (const QVector<int> &face : g.faces)
            out << "f " << base + face[0] << ' ' << base + face[1] << ' ' << base + face[2] << '\n';
        base += g.vertices.size();
    }
}

// Cubes of edge 1 on a grid with gaps of 1, one OBJ object each. With `pairs`,
// every second object is an open box (no top) overlapping the cube before it.
void writeCubes(const QString &path, int count, bool pairs)
{
    writeObjects(path, count, [pairs](int i) {
        const int perRow = 200;
        const int slot = pairs ? i / 2 : i;
        QVector3D origin(2.f * (slot % perRow), 2.f * (slot / perRow), 0.f);
        const bool open = pairs && (i % 2 == 1);
        if (open)
            origin += QVector3D(0.5f, 0.5f, 0.5f);
        return open ? optfix::openCube(origin) : optfix::cube(origin);
    });
}

// The zigzag: width 1 every 0.75 in x; height 1 at y = 0 or 1.5 by turns, box 1
// from 0 to 2.5.
optfix::Geometry zigzagBox(int i)
{
    optfix::Geometry g = optfix::cube();
    const float low = (i % 2 == 1 && i != 1) ? 1.5f : 0.f;
    const float height = i == 1 ? 2.5f : 1.f;
    for (QVector3D &v : g.vertices)
        v = QVector3D(0.75f * float(i) + v.x(), low + height * v.y(), v.z());
    return g;
}

// Everything merges: open boxes every 0.75, 200 to a row.
optfix::Geometry overlappingOpenBox(int i)
{
    return optfix::openCube(QVector3D(0.75f * float(i % 200), 0.75f * float(i / 200), 0.f));
}

// Root -> group 1 -> group 2 -> ..., each group showing nothing itself and holding
// 16 children with one cube each, then the next group. Every group is moved a
// little, so the world matrices of the deep meshes are long products.
TVK_SCENE::Scene *buildChain(int meshes, QObject *parent)
{
    auto *scene = new TVK_SCENE::Scene(parent);
    optfix::initScene(*scene);
    scene->meshes.reserve(meshes);
    for (int i = 0; i < meshes; ++i) {
        TVK_SCENE::Mesh m;
        const optfix::Geometry g = optfix::cube(QVector3D(2.f * (i % 16), 0.f, 0.f));
        m.id = scene->nextMeshId();
        m.name = QStringLiteral("cube %1").arg(m.id);
        m.scene = scene;
        m.vertices = g.vertices;
        m.vertexCount = uint32_t(g.vertices.size());
        m.faces = g.faces;
        m.faceCount = uint32_t(g.faces.size());
        scene->meshes.append(m);
    }
    TVK_SCENE::Node *group = &scene->root;
    int next = 0;
    while (next < meshes) {
        const int here = std::min(16, meshes - next);
        const bool more = next + here < meshes;
        group->children.resize(here + (more ? 1 : 0));
        for (int k = 0; k < group->children.size(); ++k) {
            TVK_SCENE::Node &child = group->children[k];
            child.id = scene->nextNodeId();
            child.parentId = group->id;
            child.parent = group;
            child.level = group->level + 1;
            child.scene = scene;
            if (k < here) {
                child.name = QStringLiteral("part %1").arg(child.id);
                child.meshes = {&scene->meshes[next + k]};
            } else {
                child.name = QStringLiteral("group %1").arg(child.id);
                child.transformation.translate(0.f, 0.f, 2.f);
            }
        }
        next += here;
        group = more ? &group->children.last() : nullptr;
    }
    optfix::finish(*scene);
    return scene;
}

double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void addNode(bench::Fingerprint &f, const TVK_SCENE::Node &node)
{
    f.addValue(node.id);
    f.add(node.name.constData(), size_t(node.name.size()) * sizeof(QChar));
    f.add(node.transformation.constData(), 16 * sizeof(float));
    for (const TVK_SCENE::Mesh *m : node.meshes)
        f.addValue(m ? m->id : 0u);
    f.addValue(node.children.size());
    for (const TVK_SCENE::Node &child : node.children)
        addNode(f, child);
}

// The scene as an operation leaves it: the meshes (by id, with their names),
// then the tree with the order of every node's meshes. The order of the meshes
// that Combine Continuously leaves follows the order in which its threads
// finish, so only the first can be compared between runs there.
void appendFingerprint(const char *path, const std::string &row, int n, const TVK_SCENE::Scene &scene)
{
    bench::Fingerprint meshes, tree;
    meshes.addSceneMeshes(scene);
    for (const TVK_SCENE::Mesh &m : scene.meshes)
        meshes.add(m.name.constData(), size_t(m.name.size()) * sizeof(QChar));
    addNode(tree, scene.root);
    if (FILE *out = std::fopen(path, "a")) {
        std::fprintf(out, "%s %d meshes %s tree %s\n", row.c_str(), n, meshes.text().c_str(), tree.text().c_str());
        std::fclose(out);
    }
}

struct Result
{
    bool ok = false;
    double seconds = 0.0;
    double growthMiB = 0.0;
    double importSeconds = 0.0;
    double loadedMiB = 0.0; // what the loaded project (scene and history) holds
    double processorSeconds = 0.0; // the operation's processor time, all threads
    std::string failure;
};

// Runs in the child: builds the row's scene through the session, then the operation.
int runChild(const std::string &row, int n, int outFd, const char *fingerprints)
{
    int argc = 1;
    char name[] = "bench_large_scenes";
    char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    qInstallMessageHandler(quietLog);
    QTemporaryDir dir; // outlives the session, which keeps its lock file in it
    AppObjects objectsOfApp(nullptr, false);

    const bool chain = row == "reset" || row == "combine" || row == "deinstance";
    const bool chainFile = row == "chain-deinstance" || row == "chain-delete";
    bench::trimHeap();
    const double empty = bench::residentMiB();
    bench::Timer timer;
    if (chain) {
        const QString tiny = dir.filePath(QStringLiteral("one.obj"));
        writeCubes(tiny, 1, false);
        if (!uiConnector->newProject(tiny))
            return 2;
        ProjectSession *session = objectsOfApp.projects()->activeSession();
        timer.restart();
        TVK_SCENE::Scene *scene = buildChain(n, session);
        if (!session->setScene(scene))
            return 2;
    } else if (chainFile) {
        const QString model = dir.filePath(QStringLiteral("chain.dae"));
        if (!bench::writeChainFile(model, n))
            return 2;
        timer.restart();
        if (!uiConnector->newProject(model))
            return 2;
    } else {
        const QString model = dir.filePath(QStringLiteral("cubes.obj"));
        if (row == "cc-all")
            writeObjects(model, n, overlappingOpenBox);
        else if (row.compare(0, 9, "cc-zigzag") == 0)
            writeObjects(model, n, zigzagBox);
        else
            writeCubes(model, n, row.compare(0, 8, "cc-pairs") == 0);
        timer.restart();
        if (!uiConnector->newProject(model))
            return 2;
    }
    TVK_SCENE::Scene *scene = currentScene;
    if (row == "empty") {
        // One empty node after every child of the root, ids from the scene's counter.
        QVector<TVK_SCENE::Node> &kids = scene->root.children;
        QVector<TVK_SCENE::Node> mixed;
        mixed.reserve(kids.size() * 2);
        for (TVK_SCENE::Node &k : kids) {
            mixed.append(std::move(k));
            TVK_SCENE::Node empty;
            empty.id = scene->nextNodeId();
            empty.name = QStringLiteral("empty %1").arg(empty.id);
            empty.parentId = scene->root.id;
            empty.level = scene->root.level + 1;
            empty.scene = scene;
            mixed.append(std::move(empty));
        }
        kids.clear();
        kids = std::move(mixed);
        scene->updateNodeMeshesRefrence(true);
        scene->updateStatistics();
    }
    const double importSeconds = timer.seconds();

    QVector<int> rootChildren;
    for (const TVK_SCENE::Node &k : qAsConst(scene->root.children))
        rootChildren.append(int(k.id));
    if (row == "delete") {
        // Checked the way the outliner leaves them, without timing the clicks.
        for (TVK_SCENE::Node &k : scene->root.children)
            k.checked = true;
        for (int id : qAsConst(rootChildren))
            scene->selectedNodeIds.insert(id);
    } else if (row == "chain-delete") {
        TVK_SCENE::Node &top = scene->root.children.first();
        top.checked = true;
        scene->selectedNodeIds.insert(int(top.id));
    } else if (row == "deinstance" || row == "chain-deinstance") {
        uiConnector->dd(1, 0, 2, false, 0.f);
        if (!uiConnector->ddInstantiateAll())
            return 3;
    }

    bench::trimHeap();
    const double base = bench::residentMiB();
    bench::resetPeak();
    const double processorAtStart = processorSeconds();
    timer.restart();
    bool ok = true;
    if (row == "cc-detached" || row == "cc-pairs")
        ok = uiConnector->soCombineContinuously(1, 0, false);
    else if (row == "cc-all")
        ok = uiConnector->soCombineContinuously(1, 0, false);
    else if (row == "cc-pairs1" || row == "cc-pairs2" || row.compare(0, 9, "cc-zigzag") == 0)
        ok = uiConnector->soCombineContinuously(1, row.back() - '0', false);
    else if (row == "cc-union")
        ok = uiConnector->soCombineContinuously(1, 1, false);
    else if (row == "delete" || row == "chain-delete")
        ok = uiConnector->deleteNode(0, true);
    else if (row == "empty")
        ok = uiConnector->soDeleteEmptyNodes();
    else if (row == "reset")
        ok = uiConnector->soResetTransformation(1);
    else if (row == "combine")
        ok = uiConnector->soConvertNodeToMesh(1);
    else if (row == "deinstance" || row == "chain-deinstance")
        ok = uiConnector->soDeInstance(1);
    else if (row == "check")
        for (int id : qAsConst(rootChildren))
            ok = uiConnector->checkNode(id) && ok;
    double seconds = timer.seconds();
    const double processor = processorSeconds() - processorAtStart;
    const double growth = bench::highWaterMiB() - base;
    if (fingerprints)
        appendFingerprint(fingerprints, row, n, *currentScene);
    if (row == "check")
        seconds = rootChildren.isEmpty() ? 0.0 : seconds * 1000.0 / rootChildren.size();
    const double values[6] = {ok ? 1.0 : 0.0, seconds, growth, importSeconds, base - empty, processor};
    const ssize_t written = write(outFd, values, sizeof values);
    return written == ssize_t(sizeof values) ? 0 : 1;
}

// One run in a child process, cut off after `limitSeconds` or at `limitGiB` of address space.
Result runCapped(const std::string &row, int n, double limitSeconds, double limitGiB, const char *fingerprints)
{
    Result r;
    int fds[2];
    if (pipe(fds) != 0) {
        r.failure = "no pipe";
        return r;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The importer and the interface talk on the standard streams; only the
        // figures count, and they come through the pipe.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = rlim_t(limitGiB * 1024.0 * 1024.0 * 1024.0);
        setrlimit(RLIMIT_AS, &limit);
        _exit(runChild(row, n, fds[1], fingerprints));
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        r.failure = "no fork";
        return r;
    }
    bench::Timer clock;
    double values[6] = {0, 0, 0, 0, 0, 0};
    size_t got = 0;
    bool timedOut = false;
    while (got < sizeof values) {
        const double left = limitSeconds + 120.0 - clock.seconds(); // the import is not counted
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min(left, 1.0) * 1000));
        if (ready <= 0)
            continue;
        const ssize_t k = read(fds[0], reinterpret_cast<char *>(values) + got, sizeof values - got);
        if (k <= 0)
            break;
        got += size_t(k);
    }
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    if (got == sizeof values) {
        r.ok = values[0] != 0.0;
        r.seconds = values[1];
        r.growthMiB = values[2];
        r.importSeconds = values[3];
        r.loadedMiB = values[4];
        r.processorSeconds = values[5];
        if (!r.ok)
            r.failure = "the action reported failure";
        return r;
    }
    if (timedOut)
        r.failure = "killed after the time limit";
    else if (WIFSIGNALED(status))
        r.failure = std::string("died with signal ") + std::to_string(WTERMSIG(status)) + " (address space limit?)";
    else
        r.failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    r.seconds = clock.seconds();
    return r;
}

std::vector<std::string> splitList(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *c = text; *c; ++c) {
        if (*c == ',') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> rows(std::begin(kAllRows), std::end(kAllRows));
    std::vector<int> sizes = {1000, 4000, 16000, 32000};
    double limitSeconds = 300.0;
    double limitGiB = 12.0;
    const char *fingerprints = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rows") == 0) {
            rows = splitList(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const std::string &s : splitList(argv[i + 1]))
                sizes.push_back(std::atoi(s.c_str()));
        } else if (std::strcmp(argv[i], "--limit-seconds") == 0) {
            limitSeconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--limit-gib") == 0) {
            limitGiB = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--fingerprints") == 0) {
            fingerprints = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("limits per run: %.0f s, %.1f GiB of address space\n", limitSeconds, limitGiB);
    for (const std::string &row : rows) {
        std::printf("\n%s [%s]\n", title(row), row.c_str());
        std::map<int, Result> done;
        bool skipRest = false;
        for (int n : sizes) {
            if (skipRest) {
                std::printf("  %6d meshes: skipped (a smaller size passed the limit)\n", n);
                continue;
            }
            const Result r = runCapped(row, n, limitSeconds, limitGiB, fingerprints);
            if (!r.failure.empty() && !r.ok) {
                std::printf("  %6d meshes: %s after %.1f s\n", n, r.failure.c_str(), r.seconds);
                skipRest = true;
                continue;
            }
            done[n] = r;
            const char *unit = row == "check" ? "ms" : "s ";
            std::printf("  %6d meshes: %9.3f %s  peak growth %8.1f MiB   import/build %7.3f s   loaded %7.1f MiB"
                        "   processor %7.3f s\n",
                        n, r.seconds, unit, r.growthMiB, r.importSeconds, r.loadedMiB, r.processorSeconds);
            if (r.seconds > limitSeconds && row != "check")
                skipRest = true;
            std::fflush(stdout);
        }
        if (done.count(4000) && done.count(32000)) {
            const Result &a = done[4000], &b = done[32000];
            std::printf("  growth 4,000 -> 32,000: time x%.1f, peak growth x%.1f, import x%.1f\n",
                        a.seconds > 0 ? b.seconds / a.seconds : 0.0,
                        a.growthMiB > 0 ? b.growthMiB / a.growthMiB : 0.0,
                        a.importSeconds > 0 ? b.importSeconds / a.importSeconds : 0.0);
        }
        std::fflush(stdout);
    }
    return 0;
}
