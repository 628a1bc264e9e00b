// Export throughput: one mesh of 1M triangles and 10,000 small meshes, written
// to every format (assimp writers and Datasmith). Prints time and peak memory.

#include "BenchUtil.h"
#include "fixtures/ExportFixtures.h"
#include "io/ExportFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Workload
    {
        const char *name;
        int meshes;
        int triangles;
    };
    // Both workloads hold about 1M triangles, split as one large mesh or as 10000 small ones.
    const Workload workloads[] = {{"1 mesh x 1M triangles", 1, 1000000}, {"10000 meshes x 100 triangles", 10000, 100}};
    const char *formats[] = {"obj", "stl", "dae", "fbx", "3ds", "udatasmith"};
    int failures = 0;
    for (const Workload &w : workloads) {
        TVK_SCENE::Scene scene;
        // The scene is built once per workload and reused for every format, so only the export is
        // timed.
        exportfix::buildLargeScene(scene, w.meshes, w.triangles);
        for (const char *format : formats) {
            const QString path = dir.filePath(QStringLiteral("bench.") + format);
            QString error;
            bench::Timer timer;
            // A failed export is still timed and reported with "(FAILED)", and any failure makes
            // the exit status 1.
            const bool ok = ExportFile().exportToFile(&scene, path, error);
            const double seconds = timer.seconds();
            char label[128];
            std::snprintf(label, sizeof label, "%s -> %s%s", w.name, format, ok ? "" : " (FAILED)");
            bench::report(label, seconds);
            failures += ok ? 0 : 1;
        }
    }
    return failures == 0 ? 0 : 1;
}
