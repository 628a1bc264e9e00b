#include "core/Platform.h"
#include "fixtures/HoleFixtures.h"
#include "fixtures/ModelMeshes.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/EdgeManifold.h"
#include "optimizer/HoleFilling.h"
#include "optimizer/workers/JoinIdenticalVertex.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <set>
#include <tuple>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using TVK_SCENE::Mesh;

// Allocations through operator new of at least this many bytes fail while it is
// not 0: how the filler meets an allocation failure in any of its steps. (Eigen's
// matrices take plain malloc and are not affected.)
static std::atomic<std::size_t> failAllocationsFrom{0};

void *operator new(std::size_t size)
{
    const std::size_t from = failAllocationsFrom.load(std::memory_order_relaxed);
    if (from != 0 && size >= from)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// As the library's own: through the operator above, so that both forms meet the
// delete below (a sanitizer's runtime would otherwise keep its own nothrow form).
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

struct Run
{
    bool result = false;
    QList<QVariant> finished;  // hasHole of each finished()
    QStringList errors;        // finishWithError texts
    QStringList order;         // signal names in emission order
};

Run fill(Mesh &mesh, bool rmDuplicates, unsigned level, bool decimate, unsigned decimateLevel = 20)
{
    HoleFilling worker(&mesh);
    worker.setParameters(rmDuplicates, level, decimate, decimateLevel);
    Run run;
    QObject::connect(&worker, &HoleFilling::finished, [&run](bool hasHole) {
        run.finished.append(hasHole);
        run.order.append(QStringLiteral("finished"));
    });
    QObject::connect(&worker, &HoleFilling::finishWithError, [&run](const QString &msg) {
        run.errors.append(msg);
        run.order.append(QStringLiteral("finishWithError"));
    });
    run.result = worker.process();
    // The accessors carry the same outcome as the signals once process() returned.
    if (worker.holeFilled() != run.result || worker.errorMessages() != run.errors)
        run.result = !run.result; // make the mismatch visible to the caller's checks
    return run;
}

// Counted as filled, once, with no error reported.
bool filledCleanly(const Run &run)
{
    return run.result && run.finished == QList<QVariant>{true} && run.errors.isEmpty();
}

Mesh openBoxMesh()
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::openBox(V, F);
    return holefix::meshFrom(V, F, 3, QStringLiteral("open box"));
}

// Every triangle on its own three corners: only joining vertices reveals the hole.
Mesh unweldedOpenBoxMesh()
{
    Eigen::MatrixXd V, U(30, 3);
    Eigen::MatrixXi F, G(10, 3);
    holefix::openBox(V, F);
    for (int f = 0; f < 10; ++f)
        for (int c = 0; c < 3; ++c) {
            U.row(3 * f + c) = V.row(F(f, c));
            G(f, c) = 3 * f + c;
        }
    return holefix::meshFrom(U, G, 4, QStringLiteral("unwelded"));
}

const QString kModels = QStringLiteral("/usr/share/assimp/models/");

// The meshes of a model file of the corpus as the program reads them.
QVector<Mesh> readModel(const QString &file)
{
    return holefix::readModelMeshes(kModels + file);
}

Mesh joined(Mesh mesh)
{
    const QVector<Mesh *> list{&mesh};
    JoinIdenticalVertex join(&list, 0, -1);
    join.process();
    return mesh;
}

using Point = std::tuple<float, float, float>;
Point pointOf(const QVector3D &p) { return Point(p.x(), p.y(), p.z()); }

bool sameGeometry(const Mesh &a, const Mesh &b)
{
    return a.vertices == b.vertices && a.faces == b.faces && a.normals == b.normals
           && a.vertexCount == b.vertexCount && a.faceCount == b.faceCount && a.normalCount == b.normalCount;
}

// What a fill in a child process with a limited address space came to.
struct LimitedRun
{
    bool ended = false;      // within the deadline, by itself
    bool filled = false;
    bool unchanged = false;  // the mesh exactly as it came
    int reports = 0;         // progress() calls
    bool rising = true;      // each report above the one before, all within (0, 1)
    QString error;
};

// Fills `mesh` in a forked child whose address space may grow to `limit` bytes
// (0: to what it maps now plus `headroom`), so this process keeps its own room.
// The child is ended after `seconds`.
LimitedRun fillWithLimitedMemory(const Mesh &mesh, unsigned level, quint64 limit, quint64 headroom, int seconds)
{
    LimitedRun out;
    int fds[2];
    if (::pipe(fds) != 0)
        return out;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return out;
    if (pid == 0) {
        ::close(fds[0]);
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS})
            std::signal(sig, SIG_DFL);
        if (limit == 0)
            limit = platform::mappedBytes() + headroom;
        struct rlimit cap;
        ::getrlimit(RLIMIT_AS, &cap);
        cap.rlim_cur = rlim_t(limit);
        if (::setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(3);
        QByteArray report;
        try {
            Mesh copy = mesh;
            HoleFilling worker(&copy);
            worker.setParameters(true, level, true, 20);
            int reports = 0;
            bool rising = true;
            float last = 0.f;
            QObject::connect(&worker, &HoleFilling::progress, [&](float share) {
                rising = rising && share > last && share < 1.f;
                last = share;
                ++reports;
            });
            const bool filled = worker.process();
            report = QByteArray::number(filled ? 1 : 0) + ' ' + QByteArray::number(sameGeometry(copy, mesh) ? 1 : 0)
                     + ' ' + QByteArray::number(reports) + ' ' + QByteArray::number(rising ? 1 : 0) + ' '
                     + worker.errorMessages().join(QLatin1Char('|')).toUtf8();
        } catch (...) {
            _exit(4); // escaped the filler
        }
        const ssize_t written = ::write(fds[1], report.constData(), size_t(report.size()));
        _exit(written == report.size() ? 0 : 5);
    }
    ::close(fds[1]);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = qint64(seconds) * 1000 - clock.elapsed();
        if (left <= 0)
            break;
        struct pollfd p = {fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            out.ended = true; // the child closed its end: it has finished
            break;
        }
        received.append(buffer, int(got));
    }
    ::close(fds[0]);
    int status = 0;
    if (!out.ended)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    out.ended = out.ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const QList<QByteArray> fields = received.split(' ');
    if (out.ended && fields.size() >= 4) {
        out.filled = fields[0] == "1";
        out.unchanged = fields[1] == "1";
        out.reports = fields[2].toInt();
        out.rising = fields[3] == "1";
        out.error = QString::fromUtf8(received.mid(fields[0].size() + fields[1].size() + fields[2].size()
                                                   + fields[3].size() + 4));
    }
    return out;
}

} // namespace

class TestHoleFilling : public QObject
{
    Q_OBJECT
private slots:
    void fillsOpenBox_data()
    {
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("decimate");
        QTest::addColumn<int>("faces"); // exact count, or -maximum
        QTest::newRow("plain fan") << 0u << false << 14;          // 10 + 4 fan faces
        QTest::newRow("level 2, not decimated") << 2u << false << 224; // (10 + 4) * 16
        QTest::newRow("level 2, decimated to +20%") << 2u << true << -12; // 10 + 10 * 20 / 100
        QTest::newRow("level 1, decimated to +50%") << 1u << true << -15;
    }
    void fillsOpenBox()
    {
        QFETCH(unsigned, level);
        QFETCH(bool, decimate);
        QFETCH(int, faces);
        Mesh mesh = openBoxMesh();
        const unsigned decimateLevel = faces == -15 ? 50u : 20u;
        const Run run = fill(mesh, false, level, decimate, decimateLevel);
        QVERIFY2(filledCleanly(run), qPrintable(run.errors.join(QLatin1Char('\n'))));

        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(mesh, V, F);
        if (faces >= 0)
            QCOMPARE(int(F.rows()), faces);
        else
            QVERIFY(F.rows() <= -faces && F.rows() >= 4);
        QCOMPARE(int(mesh.faceCount), int(F.rows()));
        QCOMPARE(int(mesh.vertexCount), int(V.rows()));
        QVERIFY(holefix::isClosedManifold(F));
        QVERIFY(V.allFinite());
        // The patch is wound like the mesh. (A plain fan has only the bottom corners
        // held, so the solve may flatten the box, but never turn it inside out.)
        if (level > 0)
            QVERIFY(holefix::signedVolume(V, F) > 0.0);
        else
            QVERIFY(holefix::signedVolume(V, F) > -1e-12);
        QCOMPARE(mesh.normalCount, mesh.vertexCount); // regenerated per vertex
        QCOMPARE(mesh.volume, -1.f);
    }

    // A vertex that no face uses (glTF keeps them) is dropped on the way: the
    // filled mesh is the one filled without it.
    void unusedVertexChangesNothing_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("decimate");
        QTest::newRow("first, plain fan") << 0 << 0u << false;
        QTest::newRow("inside, level 2, not decimated") << 4 << 2u << false;
        QTest::newRow("last, level 2, decimated") << 8 << 2u << true;
    }
    void unusedVertexChangesNothing()
    {
        QFETCH(int, at);
        QFETCH(unsigned, level);
        QFETCH(bool, decimate);
        Mesh plain = openBoxMesh();
        QVERIFY(filledCleanly(fill(plain, false, level, decimate)));

        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::openBox(V, F);
        holefix::insertUnusedVertex(V, F, at, Eigen::RowVector3d::Constant(at == 4 ? 0.5 : 9.0));
        Mesh mesh = holefix::meshFrom(V, F, 3, QStringLiteral("open box"));
        QVERIFY(filledCleanly(fill(mesh, false, level, decimate)));
        QCOMPARE(mesh.vertices, plain.vertices);
        QCOMPARE(mesh.faces, plain.faces);
    }

    // Vertices away from the hole stay where they were; only the patch is faired.
    void keepsVerticesAwayFromTheHole()
    {
        Mesh mesh = openBoxMesh();
        QVERIFY(fill(mesh, false, 0, false).result);
        for (const QVector3D &bottom : {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 1, 0), QVector3D(0, 1, 0)})
            QVERIFY(mesh.vertices.contains(bottom));
    }

    void closedMeshIsLeftAlone()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, false, 2, true);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QVERIFY(sameGeometry(mesh, before));
    }

    void emptyMeshHasNoBoundary()
    {
        Mesh mesh;
        mesh.name = QStringLiteral("empty");
        const Run run = fill(mesh, true, 2, true);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QCOMPARE(mesh.vertices.size() + mesh.faces.size(), 0);
    }

    void fillsLongestLoopFirst()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::twoHoleBox(V, F);
        Mesh mesh = holefix::meshFrom(V, F);
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(F);
        QCOMPARE(int(loops.size()), 1);
        QCOMPARE(int(loops.front().size()), 3); // the triangle hole is left
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
    }

    // Of two equally long loops the one holding the lowest vertex index is filled,
    // whatever the order of the faces.
    void equalHolesFillLowestLoopFirst()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        Mesh mesh = holefix::meshFrom(V, F.bottomRows(8).colwise().reverse()); // bottom (0-3) and top open
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(F);
        QCOMPARE(int(loops.size()), 1);
        QCOMPARE(int(loops.front().size()), 4);
        for (int v : loops.front())
            QCOMPARE(V(v, 2), 1.0); // the top hole is the one left
    }

    void joinsDuplicatesFirstWhenAsked()
    {
        Mesh mesh = unweldedOpenBoxMesh();
        QVERIFY(fill(mesh, true, 1, true).result);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
    }

    void nonManifoldMeshIsRejected()
    {
        Eigen::MatrixXd V(5, 3);
        V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1;
        Eigen::MatrixXi F(3, 3);
        F << 0, 1, 2, 1, 0, 3, 0, 1, 4;
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, false, 0, false);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QVERIFY(mesh.marked);
        QVERIFY(sameGeometry(mesh, before));
    }

    // Receivers living in another thread get the signals later, queued; the
    // outcome is complete in the worker itself as soon as process() returns.
    void outcomeCompleteWhenProcessReturns()
    {
        QThread other;
        QObject receiver;
        receiver.moveToThread(&other);
        other.start();
        Mesh broken = openBoxMesh();
        broken.faces[0][0] = 50;
        HoleFilling worker(&broken);
        worker.setParameters(false, 0, false, 20);
        QStringList queued;
        QMutex lock;
        connect(&worker, &HoleFilling::finishWithError, &receiver, [&](const QString &msg) {
            QMutexLocker l(&lock);
            queued.append(msg);
        });
        QVERIFY(!worker.process());
        QVERIFY(!worker.holeFilled());
        QCOMPARE(worker.errorMessages(), QStringList{"HoleFilling::process() - error: invalid mesh."});
        const auto delivered = [&] {
            QMutexLocker l(&lock);
            return queued == worker.errorMessages();
        };
        QTRY_VERIFY(delivered());
        other.quit();
        other.wait();
    }

    // A box one micrometre in size (or a nanometre, or a thousand kilometres) is
    // filled like the unit box: its own vertices are not merged into the patch.
    void tinyOpenBoxIsFilled_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("decimate");
        QTest::newRow("1e-6") << 1e-6 << true;
        QTest::newRow("1e-9") << 1e-9 << true;
        QTest::newRow("1e-9, not decimated") << 1e-9 << false;
        QTest::newRow("1e6") << 1e6 << true;
        QTest::newRow("1e6, not decimated") << 1e6 << false;
    }
    void tinyOpenBoxIsFilled()
    {
        QFETCH(double, scale);
        QFETCH(bool, decimate);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::openBox(V, F);
        V *= scale;
        Mesh mesh = holefix::meshFrom(V, F);
        const Run run = fill(mesh, false, 2, decimate);
        QVERIFY(run.result);
        QCOMPARE(run.finished, QList<QVariant>{true});
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
        Mesh unit = openBoxMesh();
        QVERIFY(fill(unit, false, 2, decimate).result);
        QCOMPARE(int(mesh.faceCount), int(unit.faceCount));
        QVERIFY(holefix::signedVolume(V, F) > 0.0);
    }

    // Runs that close no boundary loop are not counted and leave the mesh exactly
    // as it came, also when duplicate vertices were joined on the way.
    void unclosedHoleLeavesMeshAsItCame_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("rmDuplicates");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<unsigned>("decimateLevel");
        QTest::newRow("single triangle") << 0 << false << 2u << 20u;
        QTest::newRow("zero-area strip, joined") << 1 << true << 2u << 50u;
        // A tetrahedron without one face: closed it needs 4 faces, the budget is 3.
        QTest::newRow("budget below any closed shape") << 2 << false << 2u << 0u;
    }
    void unclosedHoleLeavesMeshAsItCame()
    {
        QFETCH(int, shape);
        QFETCH(bool, rmDuplicates);
        QFETCH(unsigned, level);
        QFETCH(unsigned, decimateLevel);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        if (shape == 0) {
            V.resize(3, 3);
            V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
            F.resize(1, 3);
            F << 0, 1, 2;
        } else if (shape == 2) {
            V.resize(4, 3);
            V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
            F.resize(3, 3);
            F << 0, 1, 3, 1, 2, 3, 2, 0, 3;
        } else {
            // Four faces on one line, their corners given twice.
            V.resize(6, 3);
            V << 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0;
            F.resize(4, 3);
            F << 0, 1, 2, 3, 4, 5, 0, 4, 2, 3, 1, 5;
        }
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, rmDuplicates, level, true, decimateLevel);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(sameGeometry(mesh, before));
    }

    // Real models with real holes: the hole of sphereWithHole.stl (three missing
    // triangles in a chain, touching in two corners: one opening on the surface)
    // and holes cut around a vertex of Wuson.stl and of parts of spider.obj. With
    // every option the opening is closed: one loop fewer, no edge of more than two
    // faces, the face count the options allow, and every vertex off the boundary
    // still where it was.
    void closesHolesInRealModels_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("part");   // mesh name, or empty for the first mesh
        QTest::addColumn<int>("cutVertex");  // -1: the model's own hole
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("decimate");
        QTest::addColumn<int>("faces");      // exact count without decimation, or -1
        const int sphereFaces[3] = {294, 1176, 4704}; // (285 + 9) * 4^level
        for (unsigned level = 0; level <= 2; ++level)
            for (bool decimate : {true, false})
                QTest::addRow("sphereWithHole, level %u%s", level, decimate ? ", decimated" : "")
                    << "STL/sphereWithHole.stl" << QString() << -1 << level << decimate
                    << (decimate ? -1 : sphereFaces[level]);
        for (unsigned level : {0u, 2u})
            for (bool decimate : {true, false})
                QTest::addRow("Wuson, cut, level %u%s", level, decimate ? ", decimated" : "")
                    << "STL/Wuson.stl" << QString() << 1500 << level << decimate << -1;
        for (const char *part : {"HLeib01", "Bein1Li", "Bein4Re"})
            for (unsigned level : {1u, 2u})
                QTest::addRow("spider %s, cut, level %u", part, level)
                    << "OBJ/spider.obj" << QString::fromLatin1(part) << 5 << level << true << -1;
    }
    void closesHolesInRealModels()
    {
        QFETCH(QString, file);
        QFETCH(QString, part);
        QFETCH(int, cutVertex);
        QFETCH(unsigned, level);
        QFETCH(bool, decimate);
        QFETCH(int, faces);
        const QVector<Mesh> meshes = readModel(file);
        QVERIFY(!meshes.isEmpty());
        Mesh mesh = meshes.first();
        for (const Mesh &m : meshes)
            if (m.name == part)
                mesh = m;
        Eigen::MatrixXd V0;
        Eigen::MatrixXi F0;
        if (cutVertex >= 0) {
            mesh = joined(mesh);
            holefix::matricesOf(mesh, V0, F0);
            F0 = holefix::withoutFacesAround(F0, cutVertex, 1);
            mesh = holefix::meshFrom(V0, F0, mesh.id, mesh.name);
        } else {
            holefix::matricesOf(joined(mesh), V0, F0);
        }
        const std::vector<std::vector<int>> loopsBefore = geom::boundaryLoops(F0);
        QVERIFY(!loopsBefore.empty());
        std::vector<char> onBoundary(size_t(V0.rows()), 0), used(size_t(V0.rows()), 0);
        for (const std::vector<int> &loop : loopsBefore)
            for (int v : loop)
                onBoundary[size_t(v)] = 1;
        for (Eigen::Index f = 0; f < F0.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                used[size_t(F0(f, k))] = 1;
        const Eigen::RowVector3d lo = V0.colwise().minCoeff(), hi = V0.colwise().maxCoeff();

        // The interface's defaults: join identical vertices, grow by 20 % at most.
        const Run run = fill(mesh, true, level, decimate, 20);
        QVERIFY2(filledCleanly(run), qPrintable(run.errors.join(QLatin1Char('\n'))));

        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(mesh, V, F);
        QCOMPARE(geom::boundaryLoops(F).size() + 1, loopsBefore.size());
        QCOMPARE(geom::countNonManifoldEdges(F), 0);
        if (loopsBefore.size() == 1) {
            QVERIFY(holefix::isClosedManifold(F));
            QVERIFY(holefix::signedVolume(V, F) > 0.0);
        }
        if (decimate)
            QVERIFY(F.rows() <= F0.rows() + F0.rows() * 20 / 100);
        else if (faces >= 0)
            QCOMPARE(int(F.rows()), faces);
        QCOMPARE(int(mesh.faceCount), int(F.rows()));
        QCOMPARE(int(mesh.vertexCount), int(V.rows()));
        QCOMPARE(mesh.normalCount, mesh.vertexCount);

        std::set<Point> after;
        for (const QVector3D &p : qAsConst(mesh.vertices))
            after.insert(pointOf(p));
        for (Eigen::Index v = 0; v < V0.rows(); ++v)
            if (used[size_t(v)] && !onBoundary[size_t(v)])
                QVERIFY2(after.count(pointOf(QVector3D(float(V0(v, 0)), float(V0(v, 1)), float(V0(v, 2))))),
                         qPrintable(QStringLiteral("vertex %1 moved or lost").arg(v)));
        // The patch bulges no further than a tenth of the model's size out of its box.
        const Eigen::RowVector3d margin = (hi - lo) * 0.1;
        for (Eigen::Index v = 0; v < V.rows(); ++v)
            QVERIFY(((V.row(v) - lo + margin).array() >= 0).all() && ((hi + margin - V.row(v)).array() >= 0).all());
    }

    // Where no two faces share a corner every face is a piece of its own, and its
    // edges run around the whole piece: there is no surface around them to close,
    // only a reversed copy to lay onto each face. That is no hole: nothing is
    // filled and the mesh stays exactly as it came.
    void facesSharingNoCornerAreNoHole_data()
    {
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("decimate");
        QTest::newRow("open box, level 0") << false << 0u << false;
        QTest::newRow("open box, level 2, decimated") << false << 2u << true;
        QTest::newRow("sphereWithHole as read, level 2, decimated") << true << 2u << true;
    }
    void facesSharingNoCornerAreNoHole()
    {
        QFETCH(bool, sphere);
        QFETCH(unsigned, level);
        QFETCH(bool, decimate);
        Mesh mesh = sphere ? readModel(QStringLiteral("STL/sphereWithHole.stl")).value(0) : unweldedOpenBoxMesh();
        QVERIFY(mesh.faceCount > 0);
        const Mesh before = mesh;
        const Run run = fill(mesh, false, level, decimate);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QVERIFY(sameGeometry(mesh, before));
    }

    // Wuson.stl (3.7k triangles) at up-sampling level 4 with the interface's other
    // defaults, as a machine with 4 GB or with little memory left meets it: the
    // filler either fills the hole, moving its progress meanwhile, or refuses at
    // once, saying the memory does not suffice and which level does, with the mesh
    // as it came. It never runs the process out of memory.
    void deepLevelFitsTheMemory_data()
    {
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<quint64>("headroom");
        QTest::addColumn<bool>("mayFill");
        QTest::newRow("4 GB address space") << (quint64(4) << 30) << quint64(0) << true;
        QTest::newRow("400 MB left") << quint64(0) << (quint64(400) << 20) << false;
    }
    void deepLevelFitsTheMemory()
    {
        QFETCH(quint64, limit);
        QFETCH(quint64, headroom);
        QFETCH(bool, mayFill);
        const Mesh mesh = readModel(QStringLiteral("STL/Wuson.stl")).value(0);
        QCOMPARE(int(mesh.faceCount), 3732);
        const LimitedRun run = fillWithLimitedMemory(mesh, 4, limit, headroom, 30);
        QVERIFY2(run.ended, "the child did not end by itself within 30 s");
        if (run.filled) {
            QVERIFY(mayFill);
            QVERIFY(run.error.isEmpty());
            QVERIFY2(run.reports > 0 && run.rising, qPrintable(QString::number(run.reports)));
            return;
        }
        QVERIFY2(run.error.startsWith(QStringLiteral(
                     "HoleFilling::process() - error: not enough memory for up-sampling level 4: it needs about ")),
                 qPrintable(run.error));
        QVERIFY2(QRegularExpression(QStringLiteral(" Level [0-3] fits\\.$")).match(run.error).hasMatch(),
                 qPrintable(run.error));
        QVERIFY(run.unchanged);
    }

    // An allocation that fails in any step, however far the run has come, ends it
    // as "not enough memory for" that step, with the mesh exactly as it came. Only
    // the steps from the refinement on point to a lower level.
    void failedAllocationKeepsOriginal_data()
    {
        QTest::addColumn<int>("from"); // failing allocation size, KiB
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("step");
        const QString level = QStringLiteral(" at up-sampling level 3; a lower level needs less.");
        QTest::newRow("joining") << 256 << true << QStringLiteral("joining identical vertices.");
        QTest::newRow("checking the edges") << 256 << false << QStringLiteral("checking the edges.");
        QTest::newRow("smoothing") << 1024 << true << QStringLiteral("smoothing the patch") + level;
        QTest::newRow("decimating") << 4096 << true << QStringLiteral("decimating the filled mesh") + level;
    }
    void failedAllocationKeepsOriginal()
    {
        QFETCH(int, from);
        QFETCH(bool, join);
        QFETCH(QString, step);
        Mesh mesh = readModel(QStringLiteral("STL/Wuson.stl")).value(0);
        const Mesh before = mesh;
        failAllocationsFrom = std::size_t(from) << 10;
        const Run run = fill(mesh, join, 3, true);
        failAllocationsFrom = 0;
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors[0].startsWith(QStringLiteral("HoleFilling::process() - error: not enough memory for ")),
                 qPrintable(run.errors[0]));
        QCOMPARE(run.errors[0], QStringLiteral("HoleFilling::process() - error: not enough memory for ") + step);
        QVERIFY(sameGeometry(mesh, before));
    }

    // A step that fails after the hole was found reports its reason, is not
    // counted as a filled hole and leaves the mesh exactly as it came.
    void failingStepKeepsOriginal_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<QString>("error");
        QTest::newRow("refinement too large") << 0 << 20u
                                              << "HoleFilling::process() - error: mesh is too large to up-sample.";
        QTest::newRow("non-finite vertex") << 1 << 0u << "HoleFilling::process() - error: invalid mesh.";
        QTest::newRow("face index past the vertices") << 2 << 1u << "HoleFilling::process() - error: invalid mesh.";
        QTest::newRow("face of two corners") << 3 << 1u << "HoleFilling::process() - error: invalid mesh.";
        // One face at the rim turned the other way: the rim's edges do not run
        // round, so no fan can close it consistently.
        QTest::newRow("rim face turned over") << 4 << 2u << "HoleFilling::process() - error: the hole could not be closed.";
    }
    void failingStepKeepsOriginal()
    {
        QFETCH(int, damage);
        QFETCH(unsigned, level);
        QFETCH(QString, error);
        Mesh mesh = openBoxMesh();
        if (damage == 1)
            mesh.vertices[2].setX(std::numeric_limits<float>::quiet_NaN());
        if (damage == 2)
            mesh.faces[4][1] = 99;
        if (damage == 3)
            mesh.faces[4].removeLast();
        if (damage == 4)
            std::swap(mesh.faces[3][1], mesh.faces[3][2]); // (0, 5, 4) becomes (0, 4, 5)
        mesh.normals = QVector<QVector3D>(mesh.vertices.size(), QVector3D(0, 0, 1));
        mesh.normalCount = uint32_t(mesh.normals.size());
        mesh.volume = 0.5f;
        const Mesh before = mesh;
        const Run run = fill(mesh, false, level, true);
        QVERIFY(!run.result);
        QCOMPARE(run.errors, QStringList{error});
        QCOMPARE(run.finished, QList<QVariant>{false});
        QCOMPARE(run.order, (QStringList{"finishWithError", "finished"}));
        QCOMPARE(mesh.faces, before.faces);
        QCOMPARE(mesh.faceCount, before.faceCount);
        QCOMPARE(mesh.normals, before.normals);
        QCOMPARE(mesh.volume, 0.5f);
        if (damage != 1) // NaN never compares equal
            QCOMPARE(mesh.vertices, before.vertices);
    }
};

QTEST_GUILESS_MAIN(TestHoleFilling)
#include "test_HoleFilling.moc"
