// Times the mesh-operation workers: each one on a synthetic mesh of about a
// million triangles, and each pooled operation over a scene of ten thousand
// small meshes through MTProcess, the way the scene optimiser runs them, beside
// the floor of an empty worker in the same pool.
//
// First the two hot workers against their peers on the anchors' inputs, medians of
// interleaved runs: GeneratingNormal on the welded noisy sphere against a one-pass
// normals loop, JoinIdenticalVertex on its unwelded soup against meshoptimizer's
// vertex remap (when installed); "ratio <name> <ours/peer>" lines, then both on
// one core ("<name>_one_thread": ORVANTILE_THREADS=1, pinned with taskset), the
// peak memory of each side at 4M triangles ("<name>_peak_memory_4M": a fresh
// process each, the input held as the program holds it, the peak counted from the
// moment the input is ready), the bytes a face costs in a scene's mesh record
// ("bytes_per_face"), then how our times grow from 250k to 4M triangles.
//
//   bench_mesh_ops [grid size (default 710 -> 1,008,200 triangles)] [small meshes (default 10000)]
//                  [peer triangles (default 1000000; 0 skips the peer section)]
//                  [memory triangles (default 4000000; 0 skips the peak memory lines)]

#include "BenchUtil.h"
#include "Fingerprint.h"

#include "core/Platform.h"
#include "fixtures/SimplifyFixtures.h"

#include "geometry/Clean.h"
#include "geometry/Topology.h"
#include "optimizer/MTProcess.h"
#include "optimizer/workers/CalculateVolume.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/InvertFaces.h"
#include "optimizer/workers/JoinIdenticalFace.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/MeshCopy.h"
#include "optimizer/workers/NumNonManifold.h"
#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"
#include "optimizer/workers/ReorientFacesCoherentely.h"
#include "scene/Scene.h"
#include "scene/VcgBridge.h"

#include <QCoreApplication>
#include <QThread>

#ifdef ORV_BENCH_MESHOPT
#include <meshoptimizer.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using TVK_SCENE::Mesh;

// The floor of the pooled pattern: a worker that does nothing but announce its end.
class EmptyWorker : public QObject
{
    Q_OBJECT
public:
    // Takes the same (mesh, parent) arguments as the real workers so that pooled can build it in
    // the same way; the mesh is ignored.
    EmptyWorker(Mesh *, QObject *parent) : QObject(parent) {}
signals:
    void finished();
public slots:
    // Emits finished at once, so a pooled run of this worker times only thread creation, the
    // queued start, the finished signal and the teardown.
    void process() { emit finished(); }
};

namespace {

// The anchors' one-pass normals loop: area-weighted sum per vertex, then normalise.
double peerNormals(const SimplifyFixtures::FlatMesh &m, std::vector<float> &N)
{
    bench::Timer t;
    const size_t nv = m.vertexCount();
    // assign both sizes and zeroes the buffer, so a buffer reused across interleaved runs starts
    // each sum from zero.
    N.assign(nv * 3, 0.f);
    const float *P = m.positions.data();
    const int *I = m.indices.data();
    // Each face's cross product e1 x e2 has a length of twice the triangle's area, so adding it
    // unnormalised to the three corners weights each face by its area. For example, e1 = (1,0,0)
    // and e2 = (0,1,0) give (0,0,1) for a triangle of area 0.5.
    for (size_t f = 0, nt = m.triangleCount(); f < nt; ++f) {
        const int a = I[f * 3], b = I[f * 3 + 1], c = I[f * 3 + 2];
        const float e1x = P[b * 3] - P[a * 3], e1y = P[b * 3 + 1] - P[a * 3 + 1], e1z = P[b * 3 + 2] - P[a * 3 + 2];
        const float e2x = P[c * 3] - P[a * 3], e2y = P[c * 3 + 1] - P[a * 3 + 1], e2z = P[c * 3 + 2] - P[a * 3 + 2];
        const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
        for (int v : {a, b, c}) {
            N[v * 3] += nx;
            N[v * 3 + 1] += ny;
            N[v * 3 + 2] += nz;
        }
    }
    for (size_t v = 0; v < nv; ++v) {
        const float l = std::sqrt(N[v * 3] * N[v * 3] + N[v * 3 + 1] * N[v * 3 + 1] + N[v * 3 + 2] * N[v * 3 + 2]);
        // A vertex that no face touches, or whose summed normals cancel, has length 0 and keeps a
        // zero normal rather than dividing by zero.
        const float s = l > 0 ? 1.f / l : 0.f;
        N[v * 3] *= s;
        N[v * 3 + 1] *= s;
        N[v * 3 + 2] *= s;
    }
    // The time includes zeroing the buffer, the accumulation and the normalisation.
    return t.seconds();
}

// The peer for vertex joining: with meshoptimizer it maps each soup vertex to the first one with
// identical bytes. Without meshoptimizer it returns 0.0 and leaves remap untouched.
double peerRemap(const SimplifyFixtures::FlatMesh &soup, std::vector<unsigned int> &remap)
{
#ifdef ORV_BENCH_MESHOPT
    bench::Timer t;
    remap.resize(soup.vertexCount());
    // A null index buffer makes meshoptimizer read the vertices as an unindexed stream. A stride
    // of 12 bytes is three floats, so only positions decide which vertices are equal.
    meshopt_generateVertexRemap(remap.data(), nullptr, soup.vertexCount(), soup.positions.data(),
                                soup.vertexCount(), 12);
    return t.seconds();
#else
    (void)soup;
    (void)remap;
    return 0.0;
#endif
}

double oursNormals(const SimplifyFixtures::FlatMesh &m, std::string *fingerprint = nullptr)
{
    // The conversion happens before the timer starts, so only the worker is timed. A fresh record
    // keeps normals from an earlier run from carrying over.
    Mesh mesh = SimplifyFixtures::toSceneMesh(m); // a fresh record each run, as a scene holds it
    bench::Timer t;
    GeneratingNormal worker(&mesh, nullptr);
    // process is called directly on this thread, with no event loop or worker thread involved.
    worker.process();
    const double s = t.seconds();
    // The fingerprint is taken after the clock has stopped, so hashing the result does not count
    // towards the time.
    if (fingerprint)
        *fingerprint = bench::fingerprintOf(mesh);
    return s;
}

// Like oursNormals but for joining. The list holds the one mesh and the range arguments are the
// ones main uses for the large mesh. left receives the vertex count that remains after the join.
double oursJoin(const SimplifyFixtures::FlatMesh &soup, uint32_t *left, std::string *fingerprint = nullptr)
{
    Mesh mesh = SimplifyFixtures::toSceneMesh(soup);
    QVector<Mesh *> list{&mesh};
    bench::Timer t;
    JoinIdenticalVertex worker(&list, 0, -1, nullptr);
    worker.process();
    const double s = t.seconds();
    if (left)
        *left = mesh.vertexCount;
    if (fingerprint)
        *fingerprint = bench::fingerprintOf(mesh);
    return s;
}

// Work done in a fresh process of this program ("--child <mode> <triangles>"),
// answered on a "value" line.
int childMode(const std::string &mode, size_t n)
{
    // The mesh is generated before the baseline reading, so the resident growth measured
    // afterwards is the face lists alone. For example, 256 MiB more for 4,000,000 faces gives 256
    // * 1048576 / 4e6, about 67.1 bytes per face.
    if (mode == "bytes-per-face") {
        // The faces of a 4M-triangle record held in a scene, added face by face.
        const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
        TVK_SCENE::Scene scene;
        scene.meshes.resize(1);
        Mesh &mesh = scene.meshes[0];
        const size_t triangles = sphere.triangleCount();
        bench::trimHeap();
        const double before = bench::residentMiB();
        // Reserving first keeps the vector's growth reallocations out of the measured growth.
        mesh.faces.reserve(int(triangles));
        for (size_t t = 0; t < triangles; ++t)
            mesh.faces.append(QVector<int>{sphere.indices[3 * t], sphere.indices[3 * t + 1], sphere.indices[3 * t + 2]});
        mesh.faceCount = uint32_t(mesh.faces.size());
        bench::printValues({(bench::residentMiB() - before) * 1048576.0 / double(triangles)});
        return 0;
    }
    if (mode == "normals" || mode == "join") {
        // The input as a scene holds it, then the peak from there on.
        TVK_SCENE::Scene scene;
        const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
        // join gets the unwelded soup and normals gets the welded sphere, the same inputs the peer
        // section times.
        scene.meshes.append(SimplifyFixtures::toSceneMesh(mode == "join" ? SimplifyFixtures::unwelded(sphere) : sphere));
        // The generated arrays are replaced by an empty mesh, so only the scene's copy of the
        // input counts towards the peak.
        const_cast<SimplifyFixtures::FlatMesh &>(sphere) = SimplifyFixtures::FlatMesh();
        bench::trimHeap();
        // Whether the peak could be reset is sent back as the second value (1 or 0).
        // peakMemoryLines reads only the first value.
        const bool reset = bench::resetPeak();
        if (mode == "normals") {
            GeneratingNormal worker(&scene.meshes[0], nullptr);
            worker.process();
        } else {
            QVector<Mesh *> list{&scene.meshes[0]};
            JoinIdenticalVertex worker(&list, 0, -1, nullptr);
            worker.process();
        }
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    if (mode == "normals-peer" || mode == "join-peer") {
        // The peer's input stays a flat array mesh, as the peers take it, rather than a scene
        // record.
        SimplifyFixtures::FlatMesh input = SimplifyFixtures::noisySphere(n);
        if (mode == "join-peer")
            input = SimplifyFixtures::unwelded(input);
        bench::trimHeap();
        const bool reset = bench::resetPeak();
        std::vector<float> normals;
        std::vector<unsigned int> remap;
        if (mode == "normals-peer")
            peerNormals(input, normals);
        else
            peerRemap(input, remap);
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    // The child process runs with the environment and taskset prefix that oneThreadLines supplies,
    // so both sides are limited to one core.
    if (mode == "one-thread") {
        // Run pinned to one core with the program's own threads limited to one.
        const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
        const SimplifyFixtures::FlatMesh soup = SimplifyFixtures::unwelded(sphere);
        std::vector<float> normals;
        std::vector<unsigned int> remap;
        const bench::Pair a = bench::interleaved(5, [&] { return oursNormals(sphere); },
                                                 [&] { return peerNormals(sphere, normals); });
        const bench::Pair b = bench::interleaved(5, [&] { return oursJoin(soup, nullptr); },
                                                 [&] { return peerRemap(soup, remap); });
        // The order is ours and peer for normals, then ours and peer for joining; oneThreadLines
        // reads v[0] to v[3] in this order.
        bench::printValues({a.ours, a.peer, b.ours, b.peer});
        return 0;
    }
    // An unknown mode ends the child with 2 and prints no value line.
    return 2;
}

void peakMemoryLines(size_t triangles)
{
    const std::string n = std::to_string(triangles);
    // Every measurement runs in a fresh process, so memory that this process has already used
    // cannot raise the peak. A child that answers nothing yields -1.
    const auto peak = [&](const char *mode) {
        const std::vector<double> v = bench::valuesFromFreshProcess(std::string("--child ") + mode + " " + n);
        return v.empty() ? -1.0 : v[0];
    };
    const std::vector<double> bytes = bench::valuesFromFreshProcess("--child bytes-per-face " + n);
    if (!bytes.empty())
        std::printf("bytes_per_face %.1f   (faces of a %s-triangle record held in a scene, resident bytes per face)\n",
                    bytes[0], n.c_str());
    for (const char *op : {"normals", "join"}) {
        const double ours = peak(op);
        const double peer = peak((std::string(op) + "-peer").c_str());
        const bool normals = std::strcmp(op, "normals") == 0;
        std::printf("peak memory at %s triangles, input included: %s %.1f MiB, %s %.1f MiB\n", n.c_str(),
                    normals ? "GeneratingNormal" : "JoinIdenticalVertex", ours,
                    normals ? "one-pass normals loop" : "meshoptimizer remap", peer);
        // A peer peak of 0 or less (the child failed, or gave no value) is passed on as 0.0.
        bench::ratio(normals ? "generating_normal_peak_memory_4M" : "join_identical_vertex_peak_memory_4M", ours,
                     peer > 0 ? peer : 0.0, "MiB");
    }
}

void oneThreadLines(size_t triangles)
{
    // The prefix sets ORVANTILE_THREADS=1 and pins the child to core 0 with taskset.
    const std::vector<double> v = bench::valuesFromFreshProcess("--child one-thread " + std::to_string(triangles),
                                                                "ORVANTILE_THREADS=1 taskset -c 0");
    // Fewer than four values means the child did not finish its four timings.
    if (v.size() < 4) {
        std::printf("one-thread run failed\n");
        return;
    }
    std::printf("one core, %zu triangles: GeneratingNormal %.1f ms, one-pass loop %.1f ms; JoinIdenticalVertex %.1f ms, "
                "meshoptimizer remap %.1f ms\n",
                triangles, v[0] * 1000, v[1] * 1000, v[2] * 1000, v[3] * 1000);
    bench::ratio("generating_normal_one_thread", v[0], v[1]);
    bench::ratio("join_identical_vertex_one_thread", v[2], v[3]);
}

void peerSection(size_t triangles, size_t memoryTriangles)
{
    // The sphere and soup are built once and shared by every interleaved run on both sides.
    const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(triangles);
    const SimplifyFixtures::FlatMesh soup = SimplifyFixtures::unwelded(sphere);
    std::vector<float> normals;
    std::vector<unsigned int> remap;
    uint32_t left = 0;
    std::string normalsPrint, joinPrint;
    // Both sides run five times, alternating. Our side also writes the result's fingerprint so it
    // can be printed with the times.
    const bench::Pair n = bench::interleaved(5, [&] { return oursNormals(sphere, &normalsPrint); },
                                             [&] { return peerNormals(sphere, normals); });
    std::printf("GeneratingNormal, sphere %zu triangles %zu vertices: ours %.1f ms, one-pass loop %.1f ms, result %s\n",
                sphere.triangleCount(), sphere.vertexCount(), n.ours * 1000, n.peer * 1000, normalsPrint.c_str());
    bench::ratio("generating_normal", n.ours, n.peer);
    const bench::Pair j = bench::interleaved(5, [&] { return oursJoin(soup, &left, &joinPrint); },
                                             [&] { return peerRemap(soup, remap); });
    std::printf("JoinIdenticalVertex, soup %zu -> %u vertices: ours %.1f ms, meshoptimizer remap %.1f ms, result %s\n",
                soup.vertexCount(), left, j.ours * 1000, j.peer * 1000, joinPrint.c_str());
    bench::ratio("join_identical_vertex", j.ours, j.peer);
    std::printf("peak memory: GeneratingNormal %.1f MiB, JoinIdenticalVertex %.1f MiB (each in a process of its own, "
                "input included)\n",
                bench::peakInChild([&] { oursNormals(SimplifyFixtures::noisySphere(triangles)); }),
                bench::peakInChild([&] { oursJoin(SimplifyFixtures::unwelded(SimplifyFixtures::noisySphere(triangles)), nullptr); }));
    oneThreadLines(triangles);
    if (memoryTriangles > 0)
        peakMemoryLines(memoryTriangles);
    std::printf("growth (ours; ms per million triangles in brackets):\n");
    // The growth sizes are fixed and do not depend on the triangle argument.
    for (size_t size : {size_t(250000), size_t(1000000), size_t(4000000)}) {
        const SimplifyFixtures::FlatMesh s = SimplifyFixtures::noisySphere(size);
        const SimplifyFixtures::FlatMesh u = SimplifyFixtures::unwelded(s);
        const double tn = bench::median({oursNormals(s), oursNormals(s), oursNormals(s)});
        const double tj = bench::median({oursJoin(u, nullptr), oursJoin(u, nullptr), oursJoin(u, nullptr)});
        // Millions of triangles, used to scale the times. For 250,000 triangles mt is 0.25, so 10
        // ms prints as (40.0).
        const double mt = double(s.triangleCount()) / 1e6;
        std::printf("  %8zu triangles: GeneratingNormal %7.1f ms (%.1f)   JoinIdenticalVertex %7.1f ms (%.1f)\n",
                    s.triangleCount(), tn * 1000, tn * 1000 / mt, tj * 1000, tj * 1000 / mt);
    }
    std::fflush(stdout);
}

// A wavy n x n grid of quads, two triangles each, every triangle with its own
// three vertices (as many importers deliver meshes), one normal per vertex. Every
// 50th row of triangles is repeated, and every 97th triangle gets a fin, so the
// duplicate-face and non-manifold operations have work to do.
Mesh unweldedGrid(int n)
{
    Mesh mesh;
    mesh.id = 1;
    mesh.name = QStringLiteral("grid");
    // Positions depend only on (i, j), so corners that neighbouring triangles share are
    // bit-identical and can be welded exactly.
    const auto at = [n](int i, int j) {
        const float x = float(i) / float(n), y = float(j) / float(n);
        return QVector3D(x, y, 0.05f * std::sin(12.f * x) * std::cos(9.f * y));
    };
    // Two triangles per quad. For n = 710, 710 * 710 = 504,100 quads give 1,008,200 triangles.
    // Repeated rows j = 0, 50, ..., 700 add 15 * 710 = 10,650 triangles, and 504,100 / 97 fins add
    // 5,196, for 1,024,046 in all.
    const qsizetype triangles = qsizetype(2) * n * n;
    // The extra sixteenth of the base count leaves room for the repeated rows and the fins without
    // reallocating.
    mesh.vertices.reserve(int(triangles * 3 + triangles / 16));
    mesh.faces.reserve(int(triangles + triangles / 16));
    const auto addTriangle = [&mesh](const QVector3D &a, const QVector3D &b, const QVector3D &c) {
        const int base = mesh.vertices.size();
        mesh.vertices.append(a);
        mesh.vertices.append(b);
        mesh.vertices.append(c);
        mesh.faces.append(QVector<int>{base, base + 1, base + 2});
    };
    int count = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const QVector3D a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            addTriangle(a, b, c);
            addTriangle(a, c, d);
            if (j % 50 == 0)
                addTriangle(a, c, b); // repeated, reversed
            // count counts quads, so the fin goes on every 97th quad across all rows.
            if (++count % 97 == 0)
                addTriangle(a, b, (a + b) * 0.5f + QVector3D(0, 0, 0.01f)); // a fin on edge a-b
        }
    }
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    // One +z normal and one UV from (x, y) per vertex, with the counts matching the vertex count.
    mesh.normals.fill(QVector3D(0, 0, 1), mesh.vertices.size());
    mesh.normalCount = mesh.vertexCount;
    mesh.uvs.resize(mesh.vertices.size());
    for (int i = 0; i < mesh.uvs.size(); ++i)
        mesh.uvs[i] = QVector3D(mesh.vertices[i].x(), mesh.vertices[i].y(), 0.f);
    mesh.uvCount = mesh.vertexCount;
    return mesh;
}

// An unwelded UV sphere of about 2 * rings * segments triangles.
Mesh smallSphere(uint32_t id, int rings, int segments)
{
    Mesh mesh;
    mesh.id = id;
    mesh.name = QStringLiteral("sphere %1").arg(id);
    const auto at = [&](int r, int s) {
        const float t = 3.14159265f * float(r) / float(rings), p = 6.2831853f * float(s) / float(segments);
        // Spheres are shifted along x by id % 7, so there are only seven distinct placements. At r
        // = 0 and r = rings every s gives the same pole point, which makes one triangle of each
        // pole quad degenerate.
        return QVector3D(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)) + QVector3D(id % 7, 0, 0);
    };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const QVector3D a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
            // Every triangle gets three new vertices of its own, so the mesh is unwelded like the
            // grid. rings 6 and segments 8 give 96 triangles and 288 vertices.
            for (const auto &tri : {std::array<QVector3D, 3>{a, b, c}, std::array<QVector3D, 3>{a, c, d}}) {
                const int base = mesh.vertices.size();
                for (const auto &p : tri)
                    mesh.vertices.append(p);
                mesh.faces.append(QVector<int>{base, base + 1, base + 2});
            }
        }
    }
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    return mesh;
}

// The mesh is taken by value, so the copy is made before the clock starts and each worker changes
// its own copy, leaving the caller's mesh as it was.
template <typename Worker>
double timeOne(const char *what, Mesh mesh)
{
    bench::Timer t;
    Worker worker(&mesh, nullptr);
    worker.process();
    const double s = t.seconds();
    char label[96];
    // faceCount is read after the worker has run, so the label shows what remains.
    std::snprintf(label, sizeof label, "%s (%u faces left)", what, mesh.faceCount);
    bench::report(label, s);
    std::printf("  result %s\n", bench::fingerprintOf(mesh).c_str());
    return s;
}

// The optimiser's pattern: one thread and worker per mesh, at most 8 at a time.
template <typename Worker, typename Signal>
void pooled(const char *what, QVector<Mesh> meshes, Signal signal)
{
    bench::Timer t;
    MTProcess pool(8, nullptr);
    int done = 0;
    for (Mesh &mesh : meshes) {
        QThread *thread = new QThread();
        Worker *worker = new Worker(&mesh, nullptr);
        worker->moveToThread(thread);
        // The queued connection makes process run in the worker's thread once that thread has
        // started.
        QObject::connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
        // With pool as the context object, the lambda runs in the pool's thread. It counts the
        // finish, schedules the worker for deletion and stops the thread's event loop.
        QObject::connect(worker, signal, &pool, [&done, thread, worker]() {
            ++done;
            worker->deleteLater();
            thread->quit();
        });
        pool.addThread(thread);
    }
    // done is read after start returns and reported as the number of workers that finished.
    pool.start();
    // Pending deferred deletions are sent before the clock is read, so their cost falls inside the
    // timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    char label[96];
    std::snprintf(label, sizeof label, "pool: %s x %d", what, done);
    bench::report(label, t.seconds());
}

// Instead of one worker per mesh, it runs k workers, each over its own range of one shared list,
// as the range arguments from splitRange select.
void pooledJoinVertices(QVector<Mesh> meshes)
{
    bench::Timer t;
    QVector<Mesh *> list;
    for (Mesh &m : meshes)
        list.append(&m);
    const int n = list.size();
    // The pool is never larger than the mesh count; for example, 3 meshes give 3 parts and 10,000
    // give 8.
    const int k = std::min(n, 8);
    MTProcess pool(k, nullptr);
    int joined = 0;
    for (int part = 0; part < k; ++part) {
        QThread *thread = new QThread();
        auto *worker = new JoinIdenticalVertex(&list, MTProcess::splitRange(k, n, true, part),
                                               MTProcess::splitRange(k, n, false, part), nullptr);
        worker->moveToThread(thread);
        QObject::connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
        // finished carries the count each range reports, and these counts are summed into the
        // "joined" figure.
        QObject::connect(worker, &JoinIdenticalVertex::finished, &pool, [&joined, thread, worker](int count) {
            joined += count;
            worker->deleteLater();
            thread->quit();
        });
        pool.addThread(thread);
    }
    pool.start();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    char label[96];
    std::snprintf(label, sizeof label, "pool: JoinIdenticalVertex, %d ranges (%d joined)", k, joined);
    bench::report(label, t.seconds());
}

// Drops debug messages and sends all others to stderr, so stdout holds only the figures.
void quietLog(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the program sets it up.
    platform::keepFreedMemoryReturnable();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietLog);
    // A child request is answered before any other argument is read; valuesFromFreshProcess starts
    // this program with "--child <mode> <n>".
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0)
        return childMode(argv[2], size_t(std::atoll(argv[3])));
    // The default of 710 gives 2 * 710 * 710 = 1,008,200 base triangles.
    const int grid = argc > 1 ? std::atoi(argv[1]) : 710;
    const int smallCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    const long long peerTriangles = argc > 3 ? std::atoll(argv[3]) : 1000000;
    const long long memoryTriangles = argc > 4 ? std::atoll(argv[4]) : 4000000;
    // A peer argument of 0 skips the peer section. A negative memory argument is treated as 0,
    // which skips the peak memory lines.
    if (peerTriangles > 0)
        peerSection(size_t(peerTriangles), size_t(memoryTriangles > 0 ? memoryTriangles : 0));
    // A grid size of 0 or less ends the run after the peer section.
    if (grid <= 0)
        return 0;

    bench::Timer t;
    const Mesh big = unweldedGrid(grid);
    std::printf("large mesh: %u vertices, %u triangles\n", big.vertexCount, big.faceCount);
    bench::report("build large mesh", t.seconds());

    // The geometry kernel alone, without the record conversion.
    {
        // The conversion to VcgMesh happens before the clock starts, so only the kernel calls are
        // timed.
        VcgMesh m;
        toVcgMesh(big, m);
        t.restart();
        const int removed = geom::Clean::RemoveDuplicateVertex(m, true);
        bench::report(qPrintable(QStringLiteral("kernel: RemoveDuplicateVertex (%1)").arg(removed)), t.seconds());
        t.restart();
        // The face-face adjacency is built once duplicate vertices are merged, since shared edges
        // are found only between faces that share vertex indices.
        geom::UpdateTopology::FaceFace(m);
        bench::report("kernel: FaceFace", t.seconds());
        t.restart();
        const int dup = geom::Clean::RemoveDuplicateFace(m);
        bench::report(qPrintable(QStringLiteral("kernel: RemoveDuplicateFace (%1)").arg(dup)), t.seconds());
        // The adjacency is rebuilt after faces were removed, so the non-manifold count reads the
        // remaining faces.
        geom::UpdateTopology::FaceFace(m);
        t.restart();
        const int nm = geom::Clean::CountNonManifoldEdgeFF(m);
        bench::report(qPrintable(QStringLiteral("kernel: CountNonManifoldEdgeFF (%1)").arg(nm)), t.seconds());
        t.restart();
        const int rm = geom::Clean::RemoveNonManifoldFace(m);
        bench::report(qPrintable(QStringLiteral("kernel: RemoveNonManifoldFace (%1)").arg(rm)), t.seconds());
    }

    // Each worker on the large mesh (conversion in and out included).
    Mesh welded = big;
    {
        QVector<Mesh *> list{&welded};
        bench::Timer tj;
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        worker.process();
        bench::report(qPrintable(QStringLiteral("JoinIdenticalVertex (%1 vertices left)").arg(welded.vertexCount)),
                      tj.seconds());
        std::printf("  result %s\n", bench::fingerprintOf(welded).c_str());
    }
    timeOne<JoinIdenticalFace>("JoinIdenticalFace", welded);
    timeOne<NumNonManifold>("NumNonManifold", welded);
    timeOne<RemoveFacesFromNonManofoldedEdges>("RemoveFacesFromNonManofoldedEdges", welded);
    timeOne<InvertFaces>("InvertFaces", welded);
    timeOne<ReorientFacesCoherentely>("ReorientFacesCoherentely", welded);
    timeOne<GeneratingNormal>("GeneratingNormal", welded);
    // The same worker on the unwelded original, for comparison with the welded run.
    timeOne<GeneratingNormal>("GeneratingNormal (unwelded)", big);
    timeOne<CalculateVolume>("CalculateVolume", welded);
    {
        // The source mesh points back to its scene, and the destination has one empty slot for the
        // copy to fill; both indices are 0.
        TVK_SCENE::Scene source, destination;
        source.meshes.append(welded);
        source.meshes[0].scene = &source;
        destination.meshes.resize(1);
        bench::Timer tc;
        MeshCopy copy(&source, &destination, 0, 0, nullptr);
        copy.process();
        bench::report("MeshCopy", tc.seconds());
    }

    // A scene of many small meshes through the pool.
    QVector<Mesh> small;
    // Each small sphere has 2 * 6 * 8 = 96 triangles.
    small.reserve(smallCount);
    for (int i = 0; i < smallCount; ++i)
        small.append(smallSphere(uint32_t(i + 1), 6, 8));
    std::printf("small meshes: %d of %u triangles\n", smallCount, small[0].faceCount);
    // The empty worker runs first and gives the cost of one thread per item that every pooled line
    // below includes.
    pooled<EmptyWorker>("empty worker (the floor of one thread per item)", small, &EmptyWorker::finished);
    pooledJoinVertices(small);
    pooled<JoinIdenticalFace>("JoinIdenticalFace", small, &JoinIdenticalFace::finished);
    pooled<NumNonManifold>("NumNonManifold", small, &NumNonManifold::finished);
    pooled<RemoveFacesFromNonManofoldedEdges>("RemoveFacesFromNonManofoldedEdges", small,
                                              &RemoveFacesFromNonManofoldedEdges::finished);
    pooled<InvertFaces>("InvertFaces", small, &InvertFaces::finished);
    pooled<ReorientFacesCoherentely>("ReorientFacesCoherentely", small, &ReorientFacesCoherentely::finished);
    pooled<GeneratingNormal>("GeneratingNormal", small, &GeneratingNormal::finished);
    {
        bench::Timer tv;
        // CalculateVolume is pooled by hand with a limit of 12, where pooled uses 8. Its finished
        // signal carries a QString, which the lambda takes and ignores.
        MTProcess pool(12, nullptr);
        int done = 0;
        for (Mesh &mesh : small) {
            QThread *thread = new QThread();
            auto *worker = new CalculateVolume(&mesh, nullptr);
            worker->moveToThread(thread);
            QObject::connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
            QObject::connect(worker, &CalculateVolume::finished, &pool, [&done, thread, worker](QString) {
                ++done;
                worker->deleteLater();
                thread->quit();
            });
            pool.addThread(thread);
        }
        pool.start();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bench::report(qPrintable(QStringLiteral("pool: CalculateVolume x %1 (limit 12)").arg(done)), tv.seconds());
    }
    return 0;
}

#include "bench_mesh_ops.moc"
