// Hole filling and mesh combination on large inputs: the geometry kernels one by
// one, a whole HoleFilling run, combining many meshes, and Combine Continuously
// on a scene of many transformed meshes.
#include "BenchUtil.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/HoleFixtures.h"
#include "fixtures/OptimizerFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
#include "geometry/TriangleAdjacency.h"
#include "geometry/Upsample.h"
#include "optimizer/HoleFilling.h"
#include "optimizer/SceneOptimizer.h"
#include "scene/MeshCombination.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Combine Continuously (reset on, "Combine") on a group of 400 sheets of 2,450
// triangles and one sheet of 1M triangles, every one under a turned and moved
// node, where one crossing pair merges. (The final pass tests every pair of the
// meshes left, so thousands of meshes take minutes.) The history keeps the
// lists the scene had, as the session's undo copy does.
//
// The peak of the call is the merge's (its caches hold every mesh in doubles),
// so the stage after the merge, where the scene takes the result, is measured
// on its own too: with `stage` the progress channel marks it (from the final
// pass's last report to the clean-up's first) and a sampler follows the heap in
// use. Prints "value <seconds> <MiB resident before> <MiB peak during>" or, for
// the stage, "value <seconds> <MiB the heap grew by>".
int combineScene(bool stage)
{
    using TVK_SCENE::Scene;
    Scene scene;
    optfix::initScene(scene);
    optfix::Geometry sheet = optfix::grid(35);
    for (QVector3D &v : sheet.vertices)
        v /= 35.f;
    QVector<uint32_t> small;
    for (int i = 0; i < 400; ++i) {
        small.append(optfix::addMesh(scene, sheet));
        scene.getMesh(int(small.last()))->vertices.detach(); // each mesh holds its own, as imported ones do
    }
    optfix::Geometry cross = optfix::grid(1);
    for (QVector3D &v : cross.vertices)
        v = QVector3D(v.x() * 0.5f + 0.2f, 0.5f, v.y() - 0.5f);
    const uint32_t crossing = optfix::addMesh(scene, cross);
    const uint32_t big = optfix::addMesh(scene, optfix::grid(707));
    QMatrix4x4 lift;
    lift.translate(0, 0, 5);
    lift.rotate(10.f, QVector3D(0, 1, 0));
    const uint32_t group = optfix::addNode(scene, 1, {}, "group", lift);
    for (int i = 0; i < small.size(); ++i) {
        QMatrix4x4 place;
        place.translate(3.f * float(i % 20), 3.f * float(i / 20), 0);
        place.rotate(float(i % 90), QVector3D(0, 0, 1));
        optfix::addNode(scene, group, i == 0 ? QVector<uint32_t>{small[i], crossing} : QVector<uint32_t>{small[i]},
                        QString(), place);
    }
    QMatrix4x4 below;
    below.translate(0, 0, -20);
    below.scale(0.085f);
    below.rotate(5.f, QVector3D(1, 0, 0));
    optfix::addNode(scene, group, {big}, "big", below);
    optfix::finish(scene);
    const std::vector<TVK_SCENE::Mesh> history(scene.meshes.begin(), scene.meshes.end());

    SceneOptimizer optimizer(&scene);
    QString error;
    if (!stage) {
        bench::trimHeap();
        const double before = bench::residentMiB();
        bench::resetPeak();
        bench::Timer t;
        const bool ok = optimizer.combineContinuously(group, 0, false, error);
        const double seconds = t.seconds();
        const double peak = bench::highWaterMiB();
        std::printf("combined %d, %d meshes left\n", optimizer.getCounter(), int(scene.meshes.size()));
        bench::printValues({seconds, before, peak});
        return ok && history.size() > 1 ? 0 : 1;
    }

    ProgressBar channel;
    progressBar = &channel;
    bench::Timer t;
    std::atomic<double> from{-1.0}, to{-1.0};
    QObject::connect(&channel, &ProgressBar::show, [&](const QString &title, float progress) {
        if (title.startsWith(QLatin1String("Finalizing")))
            from = t.seconds();
        else if (title.startsWith(QLatin1String("Cleaning")) && to.load() < 0)
            to = t.seconds();
    });
    std::atomic<bool> stop{false};
    std::vector<std::pair<double, double>> heap; // (seconds, MiB in use)
    std::thread sampler([&] {
        while (!stop.load()) {
            heap.emplace_back(t.seconds(), bench::heapInUseMiB());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const bool ok = optimizer.combineContinuously(group, 0, false, error);
    stop = true;
    sampler.join();
    progressBar = nullptr;
    // The most the heap rose in the stage above the lowest it had been in it
    // before (the merge's caches go first, then the scene takes the result).
    double low = 1e30, rise = 0.0;
    for (const auto &sample : heap) {
        if (sample.first < from.load() || sample.first > to.load())
            continue;
        low = std::min(low, sample.second);
        rise = std::max(rise, sample.second - low);
    }
    bench::printValues({to.load() - from.load(), rise});
    return ok && from.load() >= 0 && to.load() >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0)
        return combineScene(std::strcmp(argv[2], "stage") == 0);

    // In fresh processes of their own, so the figures are the combine's alone.
    const std::vector<double> c = bench::valuesFromFreshProcess("--child call");
    const std::vector<double> s = bench::valuesFromFreshProcess("--child stage");
    if (c.size() == 3 && s.size() == 2) {
        std::printf("%-48s %10.3f s   %.1f MiB before, peak %.1f MiB (+%.1f)\n",
                    "combine continuously, 401 meshes + 1M faces", c[0], c[1], c[2], c[2] - c[1]);
        std::printf("%-48s %10.3f s   heap grew by %.1f MiB\n", "  its stage after the merge", s[0], s[1]);
    } else {
        std::printf("combine continuously: a child run failed\n");
    }

    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::sheet(V, F, 1000); // 2M faces, one boundary loop of 4000 vertices
    std::printf("sheet: %d vertices, %d faces\n", int(V.rows()), int(F.rows()));

    bench::Timer t;
    const std::vector<int> loop = geom::longestBoundaryLoop(F);
    bench::report("boundary loop (2M faces)", t.seconds());
    t.restart();
    Eigen::MatrixXi TT, TTi;
    geom::triangleTriangleAdjacency(F, V.rows(), TT, TTi);
    bench::report("triangle adjacency (2M faces)", t.seconds());
    t.restart();
    Eigen::MatrixXd U = V;
    Eigen::MatrixXi G = F;
    geom::upsample(U, G, 1);
    bench::report("upsample one level (2M -> 8M faces)", t.seconds());
    t.restart();
    Eigen::MatrixXd DU;
    Eigen::MatrixXi DG;
    geom::decimate(V, F, size_t(F.rows() / 2), DU, DG);
    bench::report("decimate 2M -> 1M faces", t.seconds());

    Eigen::MatrixXd SV;
    Eigen::MatrixXi SF;
    holefix::sheet(SV, SF, 300); // 180k faces, hole of 1200 vertices
    // A bowl, so the patch over its rim does not lie on the surface itself.
    SV.col(2) = (SV.col(0).array() - 0.5).square() + (SV.col(1).array() - 0.5).square();
    TVK_SCENE::Mesh mesh = holefix::meshFrom(SV, SF);
    HoleFilling worker(&mesh);
    worker.setParameters(false, 1, true, 20);
    t.restart();
    const bool ok = worker.process();
    std::printf("hole filled: %s, %u faces\n", ok ? "yes" : "no", mesh.faceCount);
    bench::report("HoleFilling level 1, decimated (180k faces)", t.seconds());

    // 20000 small boxes, each touching nothing: combined into one mesh.
    std::vector<TVK_SCENE::Mesh> boxes(20000);
    QVector<TVK_SCENE::Mesh *> list;
    for (int i = 0; i < int(boxes.size()); ++i) {
        Eigen::MatrixXd BV;
        Eigen::MatrixXi BF;
        holefix::box(BV, BF, Eigen::Vector3d(2.0 * i, 0, 0), Eigen::Vector3d(2.0 * i + 1, 1, 1));
        boxes[size_t(i)] = holefix::meshFrom(BV, BF, uint32_t(i + 1));
        list.append(&boxes[size_t(i)]);
    }
    TVK_SCENE::Mesh target;
    QString error;
    t.restart();
    TVK_SCENE::MeshManager::combineMeshes(list, &target, error);
    bench::report("combineMeshes of 20000 boxes", t.seconds());

    TVK_SCENE::MeshManager::VertexCache vc;
    TVK_SCENE::MeshManager::FaceCache fc;
    t.restart();
    int merged = 0;
    for (int i = 1; i < 2000; ++i)
        merged += TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(boxes[0], boxes[size_t(i)],
                                                                                             vc, fc, 2);
    std::printf("merged %d of 1999 separate pairs\n", merged);
    bench::report("1999 pair tests of separate boxes", t.seconds());

    Eigen::MatrixXd AV, BV2;
    Eigen::MatrixXi AF, BF2;
    holefix::box(AV, AF);
    geom::upsample(AV, AF, 5); // 12k faces
    BV2 = AV.array() + 0.5;
    BF2 = AF;
    TVK_SCENE::Mesh a = holefix::meshFrom(AV, AF, 1), b = holefix::meshFrom(BV2, BF2, 2);
    vc.clear();
    fc.clear();
    t.restart();
    const bool unioned = TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(a, b, vc, fc, 1);
    std::printf("union: %s, %u faces\n", unioned ? "yes" : "no", a.faceCount);
    bench::report("union of two overlapping 12k-face boxes", t.seconds());
    return 0;
}
