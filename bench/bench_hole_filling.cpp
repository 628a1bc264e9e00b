// Hole filling and mesh combination on large inputs: the geometry kernels one by
// one, a whole HoleFilling run, and combining many meshes.
#include "BenchUtil.h"

#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
#include "geometry/TriangleAdjacency.h"
#include "geometry/Upsample.h"
#include "optimizer/HoleFilling.h"
#include "scene/MeshCombination.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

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
