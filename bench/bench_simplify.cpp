// Quadric simplification to half of the triangles on the shared anchor inputs:
// noisy welded sphere and noisy open grid (same shapes as the anchors' genmesh).
//
//   bench_simplify [triangles=1000000]
//
// Lines: the core run on the process-wide lists (load excluded; median of 3 runs), on
// the unit-size inputs and on the sphere scaled by 1000 (a model in millimetres: larger
// errors, so the threshold has to rise through many more iterations); then the
// scene-mesh step of level of detail (load, simplify, write back, normals).
#include "BenchUtil.h"

#include "fixtures/SimplifyFixtures.h"
#include "optimizer/QuadricSimplifier.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void load(const SimplifyFixtures::FlatMesh &m, double scale)
{
    using namespace QuadricSimplifier;
    vertices.assign(m.vertexCount(), QuadricVertex());
    for (size_t i = 0; i < m.vertexCount(); ++i)
        vertices[i].position = Vec3d{m.positions[i * 3] * scale, m.positions[i * 3 + 1] * scale, m.positions[i * 3 + 2] * scale};
    triangles.assign(m.triangleCount(), QuadricTriangle());
    for (size_t t = 0; t < m.triangleCount(); ++t)
        for (int c = 0; c < 3; ++c)
            triangles[t].corners[c] = m.indices[t * 3 + size_t(c)];
}

void runCore(const char *name, const SimplifyFixtures::FlatMesh &m, double scale)
{
    std::lock_guard<std::recursive_mutex> lock(QuadricSimplifier::simplifierMutex());
    const int target = int(double(m.triangleCount()) * 0.5);
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        load(m, scale);
        bench::Timer timer;
        QuadricSimplifier::simplify_mesh(target, 7.0, run == 0);
        times.push_back(timer.seconds());
    }
    std::sort(times.begin(), times.end());
    const std::string what = std::string("simplify_mesh ") + name + " " + std::to_string(m.triangleCount()) + " -> "
                           + std::to_string(QuadricSimplifier::triangles.size());
    bench::report(what.c_str(), times[1]);
    QuadricSimplifier::vertices.clear();
    QuadricSimplifier::triangles.clear();
}

} // namespace

int main(int argc, char **argv)
{
    const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : size_t(1000000);

    bench::Timer gen;
    const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
    const SimplifyFixtures::FlatMesh grid = SimplifyFixtures::noisyGrid(n);
    bench::report("generate sphere + grid", gen.seconds());

    runCore("sphere", sphere, 1.0);
    runCore("grid", grid, 1.0);
    runCore("sphere x1000", sphere, 1000.0);

    TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(sphere);
    QString error;
    bench::Timer timer;
    const bool ok = QuadricSimplifier::decimateMesh(mesh, error);
    const std::string what = "decimateMesh sphere " + std::to_string(sphere.triangleCount()) + " -> "
                           + std::to_string(mesh.faces.size()) + (ok ? "" : " FAILED");
    bench::report(what.c_str(), timer.seconds());
    return ok ? 0 : 1;
}
