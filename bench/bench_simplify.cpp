// Quadric simplification to half of the triangles of the benchmark inputs
// (bench/meshgen): noisy welded sphere and noisy open grid.
//
//   bench_simplify [triangles=1000000] [memory triangles=4000000 (0 skips)] [growth=1 (0 skips)]
//
// Lines: the core run on the process-wide lists (load excluded) on the unit-size
// inputs, each interleaved with meshoptimizer's simplify to the same count when it is
// installed ("ratio simplify_<input> <ours/peer>", medians of 3 runs), and on the
// sphere scaled by 1000 (a model in millimetres: larger errors, so the threshold has
// to rise through many more iterations); then the scene-mesh step of level of detail
// (load, simplify, write back, normals) against the same peer; then the peak memory
// of both at 4M triangles, each in a process of its own with its input, and the
// same for the scene-mesh step in a fresh process with its input held as a scene
// holds it ("simplify_peak_memory_4M", the peak counted from the moment the input is
// ready); then how our core time grows from 250k to 4M. "#" followed by hex digits fingerprints a result,
// so builds can be compared for equal output.
#include "BenchUtil.h"
#include "Fingerprint.h"

#include "core/Platform.h"
#include "fixtures/SimplifyFixtures.h"
#include "optimizer/QuadricSimplifier.h"
#include "scene/SceneRecords.h"

#ifdef ORV_BENCH_MESHOPT
#include <meshoptimizer.h>
#endif

#include <QString>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Fingerprint of the result lists, so runs of different builds can be compared.
std::string checksum()
{
    uint64_t h = 1469598103934665603ULL;
    const auto mixIn = [&h](const void *data, size_t bytes) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ULL;
    };
    for (const auto &v : QuadricSimplifier::vertices)
        mixIn(&v.position, sizeof v.position);
    for (const auto &t : QuadricSimplifier::triangles)
        mixIn(t.corners, sizeof t.corners);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

double oursCore(const SimplifyFixtures::FlatMesh &m, double scale, bool verbose, std::string *fingerprint)
{
    std::lock_guard<std::recursive_mutex> lock(QuadricSimplifier::simplifierMutex());
    load(m, scale);
    bench::Timer timer;
    QuadricSimplifier::simplify_mesh(int(double(m.triangleCount()) * 0.5), 7.0, verbose);
    const double s = timer.seconds();
    if (fingerprint)
        *fingerprint = std::to_string(QuadricSimplifier::triangles.size()) + " #" + checksum();
    QuadricSimplifier::vertices.clear();
    QuadricSimplifier::triangles.clear();
    QuadricSimplifier::references.clear();
    return s;
}

// meshoptimizer's simplify to the same triangle count (error bound 1e-2 of the
// mesh extent, as the anchors run it); 0 when it is not installed.
double peerSimplify(const SimplifyFixtures::FlatMesh &m, size_t *left)
{
#ifdef ORV_BENCH_MESHOPT
    std::vector<unsigned int> dst(m.indices.size());
    bench::Timer timer;
    const size_t target = (m.indices.size() / 2) / 3 * 3;
    float error = 0.f;
    const size_t n = meshopt_simplify(dst.data(), reinterpret_cast<const unsigned int *>(m.indices.data()),
                                      m.indices.size(), m.positions.data(), m.vertexCount(), 12, target, 1e-2f, 0,
                                      &error);
    const double s = timer.seconds();
    if (left)
        *left = n / 3;
    return s;
#else
    (void)m;
    if (left)
        *left = 0;
    return 0.0;
#endif
}

void compare(const char *name, const SimplifyFixtures::FlatMesh &m)
{
    std::string fingerprint;
    size_t left = 0;
    const bench::Pair p = bench::interleaved(3, [&] { return oursCore(m, 1.0, false, &fingerprint); },
                                             [&] { return peerSimplify(m, &left); });
    std::printf("simplify_mesh %s %zu -> %s: ours %.1f ms; meshoptimizer -> %zu: %.1f ms\n", name,
                m.triangleCount(), fingerprint.c_str(), p.ours * 1000, left, p.peer * 1000);
    bench::ratio((std::string("simplify_") + name).c_str(), p.ours, p.peer);
}

double oursLod(const SimplifyFixtures::FlatMesh &m, std::string *result)
{
    TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(m);
    QString error;
    bench::Timer timer;
    const bool ok = QuadricSimplifier::decimateMesh(mesh, error);
    const double s = timer.seconds();
    if (result)
        *result = std::to_string(mesh.faces.size()) + (ok ? " " + bench::fingerprintOf(mesh) : " FAILED");
    return s;
}

// Work done in a fresh process of this program ("--child <mode> <triangles>"),
// answered on a "value" line: the peak resident memory from the moment the input
// is ready, and whether the peak could be reset there.
int childMode(const std::string &mode, size_t n)
{
    if (mode == "lod") {
        TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisySphere(n));
        bench::trimHeap();
        const bool reset = bench::resetPeak();
        QString error;
        QuadricSimplifier::decimateMesh(mesh, error);
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    if (mode == "lod-peer") {
        const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
        bench::trimHeap();
        const bool reset = bench::resetPeak();
        peerSimplify(sphere, nullptr);
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the program sets it up.
    platform::keepFreedMemoryReturnable();
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_LOGGING_RULES", "*.debug=false");
        return childMode(argv[2], size_t(std::strtoull(argv[3], nullptr, 10)));
    }
    const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : size_t(1000000);
    const size_t memoryN = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : size_t(4000000);
    const bool growth = argc > 3 ? std::strtoull(argv[3], nullptr, 10) != 0 : true;
    // The step's own debug lines would only disturb the figures.
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    bench::Timer gen;
    const SimplifyFixtures::FlatMesh sphere = SimplifyFixtures::noisySphere(n);
    const SimplifyFixtures::FlatMesh grid = SimplifyFixtures::noisyGrid(n);
    bench::report("generate sphere + grid", gen.seconds());

    // One run with the trace, as the program prints it.
    oursCore(sphere, 1.0, true, nullptr);
    compare("sphere", sphere);
    compare("grid", grid);
    {
        std::string fingerprint;
        const double s = bench::median({oursCore(sphere, 1000.0, false, &fingerprint),
                                        oursCore(sphere, 1000.0, false, nullptr),
                                        oursCore(sphere, 1000.0, false, nullptr)});
        std::printf("simplify_mesh sphere x1000 %zu -> %s: ours %.1f ms\n", sphere.triangleCount(),
                    fingerprint.c_str(), s * 1000);
    }

    std::string result;
    const bench::Pair lod = bench::interleaved(3, [&] { return oursLod(sphere, &result); },
                                               [&] { return peerSimplify(sphere, nullptr); });
    std::printf("decimateMesh sphere %zu -> %s (load, simplify, write back, normals): %.1f ms; meshoptimizer %.1f ms\n",
                sphere.triangleCount(), result.c_str(), lod.ours * 1000, lod.peer * 1000);
    bench::ratio("scene_lod_step", lod.ours, lod.peer);

    if (memoryN > 0) {
#ifdef __GLIBC__
        // Each child starts with what this process holds resident; blocks it freed
        // but kept would be reused by one side and not the other.
        malloc_trim(0);
#endif
        const double ours = bench::peakInChild([&] { oursCore(SimplifyFixtures::noisySphere(memoryN), 1.0, false, nullptr); });
        const double oursStep = bench::peakInChild([&] { oursLod(SimplifyFixtures::noisySphere(memoryN), nullptr); });
        double peer = 0.0;
#ifdef ORV_BENCH_MESHOPT
        peer = bench::peakInChild([&] { peerSimplify(SimplifyFixtures::noisySphere(memoryN), nullptr); });
#endif
        std::printf("peak memory at %zu triangles, input included: simplify_mesh %.1f MiB, decimateMesh %.1f MiB, "
                    "meshoptimizer %.1f MiB\n",
                    memoryN, ours, oursStep, peer);
        bench::ratio("simplify_peak_memory", ours, peer, "MiB");
        const std::string count = std::to_string(memoryN);
        const std::vector<double> step = bench::valuesFromFreshProcess("--child lod " + count);
        const std::vector<double> stepPeer = bench::valuesFromFreshProcess("--child lod-peer " + count);
        if (!step.empty() && !stepPeer.empty()) {
            std::printf("peak memory at %zu triangles, input held as a scene holds it: decimateMesh %.1f MiB, "
                        "meshoptimizer %.1f MiB (fresh processes)\n",
                        memoryN, step[0], stepPeer[0]);
            bench::ratio("simplify_peak_memory_4M", step[0], stepPeer[0], "MiB");
        }
    }

    if (!growth)
        return 0;
    std::printf("growth of simplify_mesh on the sphere (ms per million triangles in brackets):\n");
    for (size_t size : {size_t(250000), size_t(1000000), size_t(4000000)}) {
        const SimplifyFixtures::FlatMesh s = SimplifyFixtures::noisySphere(size);
        const double t = bench::median({oursCore(s, 1.0, false, nullptr), oursCore(s, 1.0, false, nullptr),
                                        oursCore(s, 1.0, false, nullptr)});
        std::printf("  %8zu triangles: %8.1f ms (%.1f)\n", s.triangleCount(), t * 1000,
                    t * 1000 / (double(s.triangleCount()) / 1e6));
    }
    return 0;
}
