// How far project files expand when they are opened: for every model given (by
// default the corpus under /usr/share/assimp/models) and a few synthetic scenes
// (the store benchmark's scene, many copies of one small mesh, an almost empty
// scene), saves the project as a session does and prints the database size, the
// project file size, the ratio of the two and the highest ratio of any prefix of
// the stream that unpacks to more than the project reader's free allowance. The
// reader's bound on that ratio is chosen from these figures.
//
// Usage: bench_project_ratio [model files or folders ...]
#include "BenchUtil.h"

#include "fixtures/StoreFixtures.h"
#include "io/ReadFile.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Figures
{
    qint64 database = 0;
    qint64 project = 0;
    double ratio = 0;
    double worstPrefix = 0; // highest output / input over prefixes past the allowance
};

// Inflates the stream of `project` in small steps of input and records the
// highest ratio of output to input consumed once the output passed `allowance`.
double worstPrefixRatio(const QByteArray &project, quint64 allowance)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        return -1;
    std::vector<unsigned char> out(1 << 20);
    const auto *in = reinterpret_cast<const unsigned char *>(project.constData()) + 4;
    const size_t size = size_t(project.size()) - 4;
    size_t offered = 0;
    double worst = 0;
    for (;;) {
        if (zs.avail_in == 0 && offered < size) {
            const size_t step = std::min<size_t>(4096, size - offered);
            zs.next_in = const_cast<unsigned char *>(in + offered);
            zs.avail_in = uInt(step);
            offered += step;
        }
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (zs.total_out > allowance && zs.total_in > 0)
            worst = std::max(worst, double(zs.total_out) / double(zs.total_in));
        if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR) || (ret == Z_BUF_ERROR && offered == size))
            break;
    }
    inflateEnd(&zs);
    return worst;
}

bool measure(TVK_SCENE::Scene &scene, const QString &dir, Figures &f)
{
    const QString db = dir + QStringLiteral("/ratio.db");
    const QString project = dir + QStringLiteral("/ratio.cbt");
    if (!StoreFixtures::storeToDatabase(scene, db).isEmpty())
        return false;
    QString error;
    if (!DbManager::writeProjectFile(db, project, &error))
        return false;
    f.database = QFileInfo(db).size();
    f.project = QFileInfo(project).size();
    f.ratio = double(f.database) / double(std::max<qint64>(1, f.project - 4));
    f.worstPrefix = worstPrefixRatio(StoreFixtures::readAll(project), quint64(DbManager::kFreeUnpackBytes));
    QFile::remove(db);
    QFile::remove(project);
    return true;
}

void print(const QString &name, const Figures &f)
{
    std::printf("%-60s db %10lld  cbt %9lld  ratio %7.1f  worst prefix %7.1f\n", qPrintable(name),
                static_cast<long long>(f.database), static_cast<long long>(f.project), f.ratio, f.worstPrefix);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    QStringList inputs;
    for (int i = 1; i < argc; ++i)
        inputs << QString::fromLocal8Bit(argv[i]);
    if (inputs.isEmpty())
        inputs << QStringLiteral("/usr/share/assimp/models");
    QStringList files;
    for (const QString &input : qAsConst(inputs)) {
        if (QFileInfo(input).isFile()) {
            files << input;
            continue;
        }
        QDirIterator it(input, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!file.contains(QLatin1String("/invalid/")) && !file.contains(QLatin1String("ReferenceImages"))
                && !file.contains(QLatin1String("SourceFiles")))
                files << file;
        }
    }
    std::sort(files.begin(), files.end());

    Figures worst;
    QString worstName, worstPrefixName;
    double worstPrefix = 0;
    int measured = 0;
    const auto keep = [&](const QString &name, const Figures &f) {
        print(name, f);
        ++measured;
        if (f.ratio > worst.ratio) {
            worst = f;
            worstName = name;
        }
        if (f.worstPrefix > worstPrefix) {
            worstPrefix = f.worstPrefix;
            worstPrefixName = name;
        }
    };
    for (const QString &file : qAsConst(files)) {
        TVK_SCENE::Scene scene;
        ReadFile reader;
        QString error;
        if (!reader.loadModel(file, &scene, error) || scene.root.id == 0)
            continue;
        Figures f;
        if (measure(scene, dir.path(), f))
            keep(file, f);
    }

    {
        TVK_SCENE::Scene scene;
        StoreFixtures::buildLargeScene(scene, 10000, 8, 1000000);
        Figures f;
        if (measure(scene, dir.path(), f))
            keep(QStringLiteral("synthetic: 10,000 meshes + 1M-triangle grid"), f);
    }
    {
        // A flat floor: one plane of a million triangles, every normal the same - the
        // most compressible mesh a real scene holds (CAD planes, tiled floors).
        TVK_SCENE::Scene scene;
        StoreFixtures::buildLargeScene(scene, 0, 8, 1000000);
        TVK_SCENE::Mesh &floor = scene.meshes.last();
        for (QVector3D &v : floor.vertices)
            v.setZ(0.f);
        for (QVector3D &n : floor.normals)
            n = QVector3D(0, 0, 1);
        Figures f;
        if (measure(scene, dir.path(), f))
            keep(QStringLiteral("synthetic: flat floor, 1M triangles, one normal"), f);
    }
    for (int copies : {1000, 20000}) {
        TVK_SCENE::Scene scene;
        StoreFixtures::buildLargeScene(scene, copies, 8, 0);
        for (int i = 1; i < scene.meshes.size(); ++i) { // every small mesh the same as the first
            const uint32_t id = scene.meshes[i].id;
            const QString name = scene.meshes[i].name;
            auto nodes = scene.meshes[i].nodes;
            scene.meshes[i] = scene.meshes[0];
            scene.meshes[i].id = id;
            scene.meshes[i].name = name;
            scene.meshes[i].nodes = nodes;
        }
        Figures f;
        if (measure(scene, dir.path(), f))
            keep(QStringLiteral("synthetic: %1 copies of one mesh").arg(copies), f);
    }
    {
        TVK_SCENE::Scene scene;
        StoreFixtures::buildStoreScene(scene);
        Figures f;
        if (measure(scene, dir.path(), f))
            keep(QStringLiteral("synthetic: store test scene"), f);
    }
    std::printf("%d projects; highest ratio %.1f (%s); highest prefix ratio past %lld bytes %.1f (%s); bound %d\n",
                measured, worst.ratio, qPrintable(worstName), static_cast<long long>(DbManager::kFreeUnpackBytes),
                worstPrefix, qPrintable(worstPrefixName), int(DbManager::kMaxUnpackRatio));
    return 0;
}
