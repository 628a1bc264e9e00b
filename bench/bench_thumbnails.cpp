// Thumbnails: 200 small meshes through the queue (thumbnails per second), one mesh
// of 1M triangles (description written, generator run, PNG read back), the
// generator's start-up cost against its render time, and the peak memory of both
// processes. Needs a display: run under xvfb-run.

#include "BenchUtil.h"
#include "fixtures/SceneFixtures.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

double childPeakMiB()
{
    // Zero-initialised, so the figure is 0 if the call fills nothing.
    struct rusage usage {};
    // The maximum resident size over every child reaped so far, so each later print is at least as
    // large as the one before.
    getrusage(RUSAGE_CHILDREN, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    return usage.ru_maxrss / 1024.0;
}

// A wavy grid of n x n quads (2 n^2 triangles) with per-vertex normals.
void fillGrid(TVK_SCENE::Mesh &mesh, int n)
{
    // side × side vertices. n = 708 gives 502,681 vertices and 2 × 708² = 1,002,528 triangles.
    const int side = n + 1;
    mesh.vertices.resize(side * side);
    mesh.normals.resize(side * side);
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const float x = float(i) / n, y = float(j) / n;
            const float z = 0.05f * std::sin(12.f * x) * std::cos(9.f * y);
            mesh.vertices[j * side + i] = QVector3D(x, y, z);
            // This is (−∂z/∂x, −∂z/∂y, 1) of the height function above, normalised, so the normals
            // are exact for the surface.
            mesh.normals[j * side + i] = QVector3D(-0.6f * std::cos(12.f * x) * std::cos(9.f * y),
                                                   0.45f * std::sin(12.f * x) * std::sin(9.f * y), 1.f)
                                             .normalized();
        }
    }
    mesh.faces.reserve(2 * n * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // For n = 2 (side 3) the first quad is a = 0, b = 1, c = 3, d = 4, split along a–d.
            const int a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            mesh.faces.append(QVector<int>{a, b, d});
            mesh.faces.append(QVector<int>{a, d, c});
        }
    }
    // The count fields are set by hand to match the filled lists.
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.normalCount = uint32_t(mesh.normals.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
}

bool runJob(C3DThumbnailProvider &provider)
{
    QEventLoop loop;
    // Connected before launch, so an imageReady that arrives early still ends the loop.
    QObject::connect(&provider, &C3DThumbnailProvider::imageReady, &loop, &QEventLoop::quit);
    // exec runs only when launch reports a started job; the result is read from rendered() in
    // either case.
    if (provider.launch())
        loop.exec();
    return provider.rendered();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    C3DThumbnailProvider::setGeneratorProgram(QStringLiteral(ORV_THUMBNAIL_GENERATOR));
    QTemporaryDir dir;
    int failures = 0;

    // Start-up alone: the generator refusing a missing description ends right after
    // creating its application object and checking for an OpenGL context.
    {
        // Ten launches, reported as the mean per run; all output is discarded.
        const int runs = 10;
        bench::Timer timer;
        for (int i = 0; i < runs; ++i) {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            // A description path that does not exist plus a size of 256.
            process.start(C3DThumbnailProvider::generatorProgram(),
                          {dir.filePath(QStringLiteral("missing.png.json")), QStringLiteral("256")});
            process.waitForFinished();
        }
        std::printf("generator start-up (process, application, OpenGL check) and exit, no rendering: %.1f ms per run\n", timer.seconds() * 1000 / runs);
    }

    // 200 small meshes through the queue.
    {
        TVK_SCENE::Scene scene;
        scene.thumbnailDir = dir.filePath(QStringLiteral("small"));
        // Each section gets its own subdirectory, created before any provider writes into it.
        QDir().mkpath(scene.thumbnailDir);
        SceneFixtures::initRoot(scene);
        const int count = 200;
        for (int i = 0; i < count; ++i)
            SceneFixtures::addCubeMesh(scene, QStringLiteral("cube%1").arg(i), QVector3D(float(i % 7), 0, 0));
        ThumbnailGeneratorPool pool;
        bench::Timer timer;
        // Every description is written before the pool starts, so queued measures description
        // writing alone.
        for (int i = 1; i <= count; ++i) {
            auto *provider = new C3DThumbnailProvider(QSize(512, 512), true, false);
            provider->generateForMesh(scene.getMesh(i));
            pool.addProvider(provider);
        }
        const double queued = timer.seconds();
        QEventLoop loop;
        // Connected before processStart, so the end signal cannot be missed.
        QObject::connect(&pool, &ThumbnailGeneratorPool::processEndedSignal, &loop, &QEventLoop::quit);
        bench::Timer blocked;
        pool.processStart();
        const double callerBlocked = blocked.seconds();
        loop.exec();
        // Measured from the first description, so it includes queued.
        const double seconds = timer.seconds();
        int written = 0;
        for (int i = 1; i <= count; ++i)
            written += QFile::exists(TVK_SCENE::thumbnailPath(*scene.getMesh(i))) ? 1 : 0;
        // One failure for the whole section when any thumbnail is missing.
        failures += written == count ? 0 : 1;
        bench::report("200 small meshes through the queue", seconds);
        std::printf("  %.1f thumbnails/s, %d of %d written; descriptions %.3f s; processStart returned after %.1f ms\n",
                    count / seconds, written, count, queued, callerBlocked * 1000);
        std::printf("  generator peak memory %.1f MiB\n", childPeakMiB());
    }

    // One mesh of about 1M triangles.
    {
        TVK_SCENE::Scene scene;
        scene.thumbnailDir = dir.filePath(QStringLiteral("large"));
        QDir().mkpath(scene.thumbnailDir);
        SceneFixtures::initRoot(scene);
        TVK_SCENE::Mesh mesh;
        mesh.id = scene.nextMeshId();
        mesh.scene = &scene;
        // 708 × 708 quads, 1,002,528 triangles.
        fillGrid(mesh, 708);
        scene.meshes.append(mesh);
        // The reference stays valid only while no more meshes are appended.
        const TVK_SCENE::Mesh &record = scene.meshes.last();

        // total spans description, generator run and PNG read.
        bench::Timer total;
        bench::Timer timer;
        C3DThumbnailProvider provider;
        provider.generateForMesh(&scene.meshes.last());
        const double describe = timer.seconds();
        // The size of the description file the provider wrote.
        const qint64 jsonBytes = QFileInfo(provider.descriptionPath()).size();
        timer.restart();
        const bool ok = runJob(provider);
        const double render = timer.seconds();
        timer.restart();
        const QImage image(provider.thumbnailPath());
        const double readBack = timer.seconds();
        // Fails if the job did not render or the PNG cannot be loaded.
        failures += ok && !image.isNull() ? 0 : 1;
        bench::report("1 mesh x 1M triangles, whole thumbnail", total.seconds());
        std::printf("  %d triangles: description %.3f s (%.1f MiB), generator %.3f s, PNG read %.4f s%s\n",
                    record.faces.size(), describe, jsonBytes / 1048576.0, render, readBack,
                    ok ? "" : " (FAILED)");
        std::printf("  generator peak memory %.1f MiB\n", childPeakMiB());
    }
    // Exit code 1 if either thumbnail section recorded a failure.
    return failures == 0 ? 0 : 1;
}
