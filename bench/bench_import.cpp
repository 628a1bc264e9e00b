// Import workloads: a 1M-triangle OBJ grid, an OBJ of 20,000 small objects
// with materials and textures (through assimp), and in-memory SketchUp models
// of 1M triangles in one collection and of 20,000 instanced groups. The import
// rows compare the model loader (through its reading child and in process) with
// assimp alone on 1M-triangle PLY and OBJ files.

#include "BenchUtil.h"
#include "Fingerprint.h"
#include "meshgen/MeshGenerator.h"

#include "io/ModelLoader.h"
#include "io/sketchup/SketchUpModel.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <functional>
#include <memory>

namespace {

void writeGridObj(const QString &path, int n)
{
    meshgen::ObjLayout layout;
    layout.head = "o Grid\n";
    meshgen::writeObj(meshgen::steppedGrid(n), QFile::encodeName(path).toStdString(), layout);
}

void writeManyObjects(const QString &dir, int objects, int materials)
{
    QFile mtl(dir + "/many.mtl");
    mtl.open(QIODevice::WriteOnly);
    QTextStream m(&mtl);
    for (int i = 0; i < materials; ++i)
        m << "newmtl M" << i << "\nKd 0.5 0.5 0.5\nmap_Kd tex/t" << (i % 50) << ".png\n";
    QFile f(dir + "/many.obj");
    f.open(QIODevice::WriteOnly);
    QTextStream out(&f);
    out << "mtllib many.mtl\n";
    for (int i = 0; i < objects; ++i) {
        out << "o Obj" << i << "\nusemtl M" << (i % materials) << '\n';
        const double x = i % 200, y = i / 200;
        out << "v " << x << ' ' << y << " 0\nv " << x + 1 << ' ' << y << " 0\nv " << x << ' ' << y + 1 << " 0\n";
        out << "v " << x << ' ' << y << " 1\n";
        const int b = 4 * i + 1;
        out << "f " << b << ' ' << b + 1 << ' ' << b + 2 << "\nf " << b << ' ' << b + 1 << ' ' << b + 3 << '\n';
        out << "f " << b + 1 << ' ' << b + 2 << ' ' << b + 3 << "\nf " << b << ' ' << b + 2 << ' ' << b + 3 << '\n';
    }
}

// A 1M-triangle grid as binary PLY: float x y z per vertex, uchar-count int faces.
void writeGridPly(const QString &path, int n)
{
    meshgen::writePly(meshgen::steppedGrid(n), QFile::encodeName(path).toStdString());
}

// assimp alone, with the loader's properties and post-processing flags.
double assimpAlone(const QString &path)
{
    bench::Timer t;
    Assimp::Importer importer;
    ModelLoader::configureImporter(importer);
    const aiScene *s = importer.ReadFile(path.toUtf8().constData(), ModelLoader::postProcessFlags());
    if (!s)
        std::printf("    assimp refused %s\n", qPrintable(path));
    return t.seconds();
}

double loadOnce(const QString &path, bool inProcess)
{
    TVK_SCENE::Scene scene;
    ModelLoader loader;
    QString error;
    bench::Timer t;
    const bool ok = inProcess ? loader.loadInProcess(path, &scene, error, true, false, false, false)
                              : loader.Load(path, &scene, error, true, false, false, false);
    const double s = t.seconds();
    if (!ok)
        std::printf("    load failed: %s\n", qPrintable(error));
    return s;
}

// Processor time of this process and its ended children, in seconds: on a busy
// machine it tells the cost apart from the wait for a core.
double processorSeconds()
{
    double total = 0.0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u {};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    // The model reader program keeps running between reads: its time so far.
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!entry.at(0).isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the command name: state ppid ... utime(12) stime(13).
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13 && fields.at(1) == self.toLatin1())
            total += double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// Ours (through the reading child, and in this process) against assimp alone,
// interleaved, medians of five runs (ORV_IMPORT_RUNS sets another count, for a
// busy machine); wall time, then processor time.
void importRow(const QString &path, const char *name)
{
    const int asked = qEnvironmentVariableIntValue("ORV_IMPORT_RUNS");
    const int runs = asked > 0 ? asked : 5;
    std::vector<double> child, here, peer, childCpu, hereCpu, peerCpu;
    auto cpu = [](std::vector<double> &into, const std::function<double()> &run) {
        const double before = processorSeconds();
        const double wall = run();
        // What a read leaves to be done behind it (releasing assimp's scene here
        // or in the reader) ends before the next one starts, as between a user's
        // reads; otherwise it would be timed with whichever read comes next.
        QThreadPool::globalInstance()->waitForDone();
        QThread::msleep(100);
        into.push_back(processorSeconds() - before);
        return wall;
    };
    for (int i = 0; i < runs; ++i) {
        peer.push_back(cpu(peerCpu, [&] { return assimpAlone(path); }));
        here.push_back(cpu(hereCpu, [&] { return loadOnce(path, true); }));
        child.push_back(cpu(childCpu, [&] { return loadOnce(path, false); }));
    }
    // On a busy machine the median of the ratios of each round's neighbouring
    // runs holds steadier than the ratio of the medians.
    const auto paired = [](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> r;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back(a[i] / b[i]);
        return bench::median(r);
    };
    const std::string base(name);
    std::printf("paired %s_in_process %.2f, %s_child_vs_in_process %.2f\n", name, paired(here, peer), name,
                paired(child, here));
    bench::ratio((base + "_in_process").c_str(), bench::median(here), bench::median(peer));
    bench::ratio(base.c_str(), bench::median(child), bench::median(peer));
    bench::ratio((base + "_child_vs_in_process").c_str(), bench::median(child), bench::median(here));
    bench::ratio((base + "_in_process_cpu").c_str(), bench::median(hereCpu), bench::median(peerCpu));
    bench::ratio((base + "_cpu").c_str(), bench::median(childCpu), bench::median(peerCpu));
}

double loadModel(const QString &path, const char *label)
{
    TVK_SCENE::Scene scene;
    ModelLoader loader;
    QString error;
    bench::Timer t;
    const bool ok = loader.Load(path, &scene, error, true, false, false, false);
    const double s = t.seconds();
    bench::report(label, s);
    uint64_t faces = 0;
    for (const TVK_SCENE::Mesh &m : scene.meshes)
        faces += m.faceCount;
    bench::Fingerprint result;
    result.addSceneMeshes(scene);
    std::printf("    ok %d, meshes %d, materials %d, textures %d, faces %llu, result %s\n", int(ok), scene.meshes.size(),
                scene.materials.size(), scene.texturePaths.size(), static_cast<unsigned long long>(faces),
                result.text().c_str());
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    // The reader program is built beside the program, not beside the benchmarks.
    if (qEnvironmentVariableIsEmpty("ORVANTILE_MODEL_READER"))
        qputenv("ORVANTILE_MODEL_READER",
                QFile::encodeName(app.applicationDirPath() + QStringLiteral("/../src/app/OrvantileModelReader")));
    // One load of one file and nothing else, for timing whole processes from
    // outside: --one ours|child|assimp FILE.
    if (argc == 4 && QByteArray(argv[1]) == "--one") {
        const QByteArray how(argv[2]);
        const QString file = QString::fromLocal8Bit(argv[3]);
        if (how == "assimp")
            assimpAlone(file);
        else
            loadOnce(file, how == "ours");
        return 0;
    }
    if (argc == 3 && QByteArray(argv[1]) == "--write-grids") {
        writeGridPly(QString::fromLocal8Bit(argv[2]) + "/grid.ply", 708);
        writeGridObj(QString::fromLocal8Bit(argv[2]) + "/grid.obj", 708);
        return 0;
    }
    QTemporaryDir dir;

    writeGridObj(dir.filePath("grid.obj"), 708); // 1,002,528 triangles
    loadModel(dir.filePath("grid.obj"), "assimp OBJ grid, 1M triangles");
    writeGridPly(dir.filePath("grid.ply"), 708);
    importRow(dir.filePath("grid.ply"), "import_ply_1M");
    importRow(dir.filePath("grid.obj"), "import_obj_1M");
    if (argc > 1 && QByteArray(argv[1]) == "--import-only")
        return 0;

    writeManyObjects(dir.path(), 20000, 500);
    loadModel(dir.filePath("many.obj"), "assimp OBJ, 20k objects, 500 materials");

    {
        auto model = std::make_shared<sketchup::Model>();
        const int n = 708;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                model->entities.addFace({{double(x), double(y), 0}, {x + 1.0, double(y), 0},
                                         {x + 1.0, y + 1.0, 0}, {double(x), y + 1.0, 0}});
        QFile(dir.filePath("grid.skp")).open(QIODevice::WriteOnly);
        sketchup::registerModel(QFileInfo(dir.filePath("grid.skp")).absoluteFilePath().toStdString(), model);
        loadModel(dir.filePath("grid.skp"), "SketchUp grid, 1M triangles, one collection");
    }
    {
        auto model = std::make_shared<sketchup::Model>();
        for (int i = 0; i < 200; ++i)
            model->addMaterial("Mat" + std::to_string(i), uint8_t(i), 10, 20);
        std::vector<sketchup::ComponentDefinition *> defs;
        for (int i = 0; i < 100; ++i) {
            auto &d = model->addDefinition("Def" + std::to_string(i), "guid-" + std::to_string(i));
            d.entities.addFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, &model->materials[size_t(i)]);
            defs.push_back(&d);
        }
        for (int i = 0; i < 20000; ++i) {
            auto &g = model->entities.addGroup("G" + std::to_string(i), sketchup::translationTransform(i, 0, 0));
            g.entities.addInstance(*defs[size_t(i % 100)]);
            g.entities.addFace({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, &model->materials[size_t(i % 200)]);
        }
        QFile(dir.filePath("groups.skp")).open(QIODevice::WriteOnly);
        sketchup::registerModel(QFileInfo(dir.filePath("groups.skp")).absoluteFilePath().toStdString(), model);
        loadModel(dir.filePath("groups.skp"), "SketchUp 20k groups with instances");
    }
    {
        auto model = std::make_shared<sketchup::Model>();
        auto &bolt = model->addDefinition("Bolt", "guid-bolt");
        bolt.entities.addFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        for (int i = 0; i < 100000; ++i)
            model->entities.addInstance(bolt, sketchup::translationTransform(i, 0, 0));
        QFile(dir.filePath("bolts.skp")).open(QIODevice::WriteOnly);
        sketchup::registerModel(QFileInfo(dir.filePath("bolts.skp")).absoluteFilePath().toStdString(), model);
        loadModel(dir.filePath("bolts.skp"), "SketchUp 100k instances of one component");
    }
    return 0;
}
