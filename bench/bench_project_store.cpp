// Saves a large synthetic scene as a ".cbt" project and loads it back: 10,000 small
// meshes, each on its own node of a tree, plus one grid mesh of over a million
// triangles. Prints the time of every step and the peak memory.
//
// Usage: bench_project_store [meshes=10000] [big triangles=1000000] [fan-out=8]
#include "BenchUtil.h"

#include "fixtures/StoreFixtures.h"
#include "io/ReadFile.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The loader logs one debug line per row; keep the timing free of console output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    const int meshes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int bigTriangles = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int fanOut = argc > 3 ? std::atoi(argv[3]) : 8;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString workDir = dir.filePath(QStringLiteral(".bench"));
    QDir().mkpath(workDir);
    const QString dbPath = workDir + QStringLiteral("/scene.db");
    const QString projectPath = dir.filePath(QStringLiteral("bench.cbt"));

    bench::Timer timer;
    TVK_SCENE::Scene scene;
    StoreFixtures::buildLargeScene(scene, meshes, fanOut, bigTriangles);
    qint64 triangles = 0;
    for (const auto &m : scene.meshes)
        triangles += m.faces.size();
    std::printf("scene: %d meshes, %d nodes, %lld triangles\n", scene.meshes.size(), meshes + 1,
                static_cast<long long>(triangles));
    bench::report("build synthetic scene", timer.seconds());

    // Save, as a session does: database, then the compressed project file.
    QString error;
    timer.restart();
    bench::Timer total;
    {
        DbManager db;
        if (!db.openDatabase(dbPath, &error) || !db.createTables(&error) || !db.storeScene(&scene, &error)) {
            std::printf("store failed: %s\n", qPrintable(error));
            return 1;
        }
        db.closeDatabase();
    }
    bench::report("store scene in database", timer.seconds());
    timer.restart();
    if (!DbManager::writeProjectFile(dbPath, projectPath, &error)) {
        std::printf("project file failed: %s\n", qPrintable(error));
        return 1;
    }
    bench::report("compress and write project file", timer.seconds());
    std::printf("database %.1f MiB, project file %.1f MiB\n", QFileInfo(dbPath).size() / 1048576.0,
                QFileInfo(projectPath).size() / 1048576.0);
    QFile::remove(dbPath);
    bench::report("save total", total.seconds());

    // Load through the file reading front.
    timer.restart();
    TVK_SCENE::Scene loaded;
    ReadFile reader;
    if (!reader.loadProject(projectPath, &loaded, error)) {
        std::printf("load failed: %s\n", qPrintable(error));
        return 1;
    }
    bench::report("load project (unpack + read)", timer.seconds());
    const QString diff = StoreFixtures::compareStoredScene(scene, loaded);
    std::printf("round trip %s%s\n", diff.isEmpty() ? "identical" : "DIFFERS: ", qPrintable(diff));
    return diff.isEmpty() ? 0 : 1;
}
