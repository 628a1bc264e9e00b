// Saves a large synthetic scene as a ".cbt" project and loads it back: 10,000 small
// meshes, each on its own node of a tree, plus one grid mesh of over a million
// triangles. Prints the time of every step and the peak memory.
//
// Before that, the save and reload of one mesh (the noisy sphere of meshgen, with its
// vertex normals) against assimp loading the same mesh from a binary .ply, medians of
// interleaved runs, "ratio project_save_reload <ours/peer>", the same on one core
// ("project_save_reload_one_thread": ORVANTILE_THREADS=1, pinned with taskset), the
// peak memory of both at 4M triangles ("project_save_reload_peak_memory_4M": a fresh
// process each, our input the scene in memory, the peak counted from the moment it
// is ready), and how our time grows from 250k to 4M triangles.
//
// Usage: bench_project_store [meshes=10000] [big triangles=1000000] [fan-out=8] [sphere triangles=1000000]
//                            [memory triangles=4000000 (0 skips)]
#include "BenchUtil.h"
#include "Fingerprint.h"

#include "fixtures/StoreFixtures.h"
#include "io/ReadFile.h"
#include "meshgen/MeshGenerator.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One mesh on the root, its normals generated, as a session would save it.
void buildSphereScene(TVK_SCENE::Scene &scene, size_t triangles)
{
    StoreFixtures::buildOneMeshScene(scene, meshgen::noisySphere(triangles));
}

// Save (database, compressed project file) and reload through the reading front
// (freeing the loaded scene included); seconds.
double saveAndReload(TVK_SCENE::Scene &scene, const QString &workDir, const QString &projectPath, double *compressSeconds,
                     double *reloadSeconds = nullptr, std::string *fingerprint = nullptr)
{
    const QString dbPath = workDir + QStringLiteral("/scene.db");
    QFile::remove(dbPath);
    QString error;
    bench::Timer timer;
    {
        DbManager db;
        if (!db.openDatabase(dbPath, &error) || !db.createTables(&error) || !db.storeScene(&scene, &error))
            std::printf("store failed: %s\n", qPrintable(error));
        db.closeDatabase();
    }
    bench::Timer compress;
    if (!DbManager::writeProjectFile(dbPath, projectPath, &error))
        std::printf("project file failed: %s\n", qPrintable(error));
    if (compressSeconds)
        *compressSeconds = compress.seconds();
    QFile::remove(dbPath);
    bench::Timer reload;
    {
        TVK_SCENE::Scene loaded;
        ReadFile reader;
        if (!reader.loadProject(projectPath, &loaded, error))
            std::printf("load failed: %s\n", qPrintable(error));
        if (fingerprint) {
            // The project file's bytes and what loads from it.
            bench::Fingerprint file, back;
            file.addFile(projectPath);
            back.addSceneMeshes(loaded);
            *fingerprint = "file " + file.text() + " loaded " + back.text();
        }
    }
    if (reloadSeconds)
        *reloadSeconds = reload.seconds();
    return timer.seconds();
}

double assimpLoad(const QString &plyPath)
{
    bench::Timer timer;
    Assimp::Importer importer;
    const aiScene *s = importer.ReadFile(plyPath.toStdString(), 0);
    if (!s || s->mNumMeshes != 1)
        std::printf("assimp failed: %s\n", importer.GetErrorString());
    return timer.seconds();
}

void sphereRound(const QString &dirPath, size_t triangles, int runs)
{
    const QString workDir = dirPath + QStringLiteral("/.sphere");
    QDir().mkpath(workDir);
    const QString projectPath = dirPath + QStringLiteral("/sphere.cbt");
    const QString plyPath = dirPath + QStringLiteral("/sphere.ply");
    TVK_SCENE::Scene scene;
    buildSphereScene(scene, triangles);
    meshgen::writePly(meshgen::noisySphere(triangles), QFile::encodeName(plyPath).toStdString());
    std::vector<double> compress, reload;
    std::string fingerprint;
    const bench::Pair p = bench::interleaved(
        runs,
        [&] {
            double c = 0, r = 0;
            const double s = saveAndReload(scene, workDir, projectPath, &c, &r, fingerprint.empty() ? &fingerprint : nullptr);
            compress.push_back(c);
            reload.push_back(r);
            return s;
        },
        [&] { return assimpLoad(plyPath); });
    std::printf("sphere %zu triangles: save + reload %.1f ms (compress and write %.1f ms, reload %.1f ms), project "
                "file %.1f MiB, assimp .ply load %.1f ms\n",
                size_t(scene.meshes[0].faceCount), p.ours * 1000, bench::median(compress) * 1000,
                bench::median(reload) * 1000, QFileInfo(projectPath).size() / 1048576.0, p.peer * 1000);
    std::printf("  result %s\n", fingerprint.c_str());
    if (runs >= 3)
        bench::ratio("project_save_reload", p.ours, p.peer);
    QFile::remove(projectPath);
    QFile::remove(plyPath);
}

// Work done in a fresh process of this program ("--child <mode> <triangles>"),
// answered on a "value" line.
int childMode(const std::string &mode, size_t n)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString workDir = dir.path() + QStringLiteral("/.sphere");
    QDir().mkpath(workDir);
    const QString projectPath = dir.path() + QStringLiteral("/sphere.cbt");
    const QString plyPath = dir.path() + QStringLiteral("/sphere.ply");
    if (mode == "save-reload") {
        // The scene in memory is the input; the peak runs from there through the
        // save and the reload.
        TVK_SCENE::Scene scene;
        buildSphereScene(scene, n);
        bench::trimHeap();
        const bool reset = bench::resetPeak();
        saveAndReload(scene, workDir, projectPath, nullptr);
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    if (mode == "assimp") {
        meshgen::writePly(meshgen::noisySphere(n), QFile::encodeName(plyPath).toStdString());
        bench::trimHeap();
        const bool reset = bench::resetPeak();
        assimpLoad(plyPath);
        bench::printValues({bench::highWaterMiB(), reset ? 1.0 : 0.0});
        return 0;
    }
    if (mode == "one-thread") {
        // Run pinned to one core with the program's own threads limited to one.
        TVK_SCENE::Scene scene;
        buildSphereScene(scene, n);
        meshgen::writePly(meshgen::noisySphere(n), QFile::encodeName(plyPath).toStdString());
        const bench::Pair p = bench::interleaved(3, [&] { return saveAndReload(scene, workDir, projectPath, nullptr); },
                                                 [&] { return assimpLoad(plyPath); });
        bench::printValues({p.ours, p.peer});
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The loader logs one debug line per row; keep the timing free of console output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0)
        return childMode(argv[2], size_t(std::atoll(argv[3])));

    const int meshes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int bigTriangles = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int fanOut = argc > 3 ? std::atoi(argv[3]) : 8;
    const size_t sphere = argc > 4 ? size_t(std::atoll(argv[4])) : size_t(1000000);
    const size_t memory = argc > 5 ? size_t(std::atoll(argv[5])) : size_t(4000000);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    if (sphere > 0) {
        sphereRound(dir.path(), sphere, 3);
        const std::vector<double> one = bench::valuesFromFreshProcess("--child one-thread " + std::to_string(sphere),
                                                                      "ORVANTILE_THREADS=1 taskset -c 0");
        if (one.size() >= 2) {
            std::printf("one core, sphere %zu triangles: save + reload %.1f ms, assimp .ply load %.1f ms\n", sphere,
                        one[0] * 1000, one[1] * 1000);
            bench::ratio("project_save_reload_one_thread", one[0], one[1]);
        }
        if (memory > 0) {
            const std::string count = std::to_string(memory);
            const std::vector<double> ours = bench::valuesFromFreshProcess("--child save-reload " + count);
            const std::vector<double> peer = bench::valuesFromFreshProcess("--child assimp " + count);
            if (!ours.empty() && !peer.empty()) {
                std::printf("peak memory at %zu triangles, input included: save + reload %.1f MiB, assimp .ply load "
                            "%.1f MiB (fresh processes)\n",
                            memory, ours[0], peer[0]);
                bench::ratio("project_save_reload_peak_memory_4M", ours[0], peer[0], "MiB");
            }
        }
        std::printf("growth:\n");
        for (size_t n : {size_t(250000), size_t(4000000)})
            sphereRound(dir.path(), n, 1);
        std::printf("peak memory of one 1M save + reload in a process of its own: %.1f MiB\n",
                    bench::peakInChild([&] {
                        TVK_SCENE::Scene s;
                        buildSphereScene(s, sphere);
                        const QString work = dir.path() + QStringLiteral("/.peak");
                        QDir().mkpath(work);
                        saveAndReload(s, work, dir.path() + QStringLiteral("/peak.cbt"), nullptr);
                    }));
    }
    if (meshes == 0 && bigTriangles == 0)
        return 0;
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
    {
        bench::Fingerprint file, back;
        file.addFile(projectPath);
        back.addSceneMeshes(loaded);
        std::printf("  result file %s loaded %s\n", file.text().c_str(), back.text().c_str());
    }
    const QString diff = StoreFixtures::compareStoredScene(scene, loaded);
    std::printf("round trip %s%s\n", diff.isEmpty() ? "identical" : "DIFFERS: ", qPrintable(diff));
    return diff.isEmpty() ? 0 : 1;
}
