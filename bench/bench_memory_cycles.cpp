// Memory given back after Close Project: cycles of open a model, check the root, run
// the tools of every family (each with its history record), Close Project, printing
// the resident memory after each close, the whole series and the ratio of the last
// close to the first. With --interface the main window's documents are loaded too and
// the whole model is shown in the viewport in every cycle (run it on an X display:
// xvfb-run -a -s "-screen 0 1920x1080x24").
//
//   bench_memory_cycles [--interface] [--tools LIST] [model file] [cycles=16]
//
// Without a model file (or with an empty one, "") a scene is written first: the
// benchmarks' welded noisy sphere of about 1M triangles, 16 equal small spheres side
// by side (duplicates to find and instance) and a sphere of 20k triangles with a
// hole, each an object of its own. The first cycle prints the scene's mesh and face
// counts after each family, to show that the tools did their work.
// LIST names the tool families a cycle runs, separated by commas, in the given order:
//   join      Remove Duplicate Vertices, Remove Duplicate Faces
//   normals   Generating Normals
//   lod       Decimation (the level of detail, half the faces)
//   holes     Hole Filling on the open sphere (the mesh "object17"; none elsewhere)
//   dd        the duplicate detector on the root
//   instance  Instantiate All of the duplicate groups found
//   combine   Combine Continuously and Convert to Mesh on the root
// Default: all of them. "--tools join,lod" on a 1M-triangle PLY is the cycle users
// reported: open, check the root, Remove Duplicate Vertices, Decimation, close.
//
// ORV_BENCH_SMAPS=1 lists the mappings with more than 4 MiB resident at the end;
// ORV_BENCH_EXIT_NOW=1 ends the process after the last close without any clean-up,
// so that a heap profiler (heaptrack) shows what was still allocated then.

#include "BenchUtil.h"
#include "meshgen/MeshGenerator.h"

#include "app/AppObjects.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/SurfaceFormat.h"
#include "fixtures/AppFixtures.h"
#include "fixtures/OptimizerFixtures.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Bytes the allocator hands out at the moment, apart from what it holds unused.
double allocatedMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

optfix::Geometry geometryOf(const meshgen::FlatMesh &mesh, const QVector3D &offset)
{
    optfix::Geometry g;
    g.vertices.reserve(int(mesh.vertexCount()));
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        g.vertices.append(QVector3D(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]) +
                          offset);
    g.faces.reserve(int(mesh.triangleCount()));
    for (size_t f = 0; f < mesh.triangleCount(); ++f)
        g.faces.append({mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]});
    return g;
}

// The scene of the default cycles, as OBJ objects "object0" (the big sphere),
// "object1" .. "object16" (the equal small ones) and "object17" (the open one).
bool writeScene(const QString &path)
{
    QVector<optfix::Geometry> objects;
    objects.append(geometryOf(meshgen::noisySphere(1000000), QVector3D()));
    const meshgen::FlatMesh small = meshgen::noisySphere(2000);
    for (int i = 0; i < 16; ++i)
        objects.append(geometryOf(small, QVector3D(3.f + 3.f * float(i % 4), 3.f * float(i / 4), 0.f)));
    optfix::Geometry open = geometryOf(meshgen::noisySphere(20000), QVector3D(-3.f, 0.f, 0.f));
    // The faces around vertex 0 go: one hole of the fan's rim.
    QVector<QVector<int>> kept;
    for (const QVector<int> &f : qAsConst(open.faces))
        if (!f.contains(0))
            kept.append(f);
    open.faces = kept;
    objects.append(open);
    return appfix::writeObj(path, objects);
}

const QStringList kFamilies = {QStringLiteral("join"), QStringLiteral("normals"), QStringLiteral("lod"),
                               QStringLiteral("holes"), QStringLiteral("dd"), QStringLiteral("instance"),
                               QStringLiteral("combine")};

// The id of the mesh the hole filling runs on: the open sphere's, else none (0).
uint openMeshId()
{
    if (!currentScene)
        return 0;
    for (const TVK_SCENE::Mesh &mesh : qAsConst(currentScene->meshes))
        if (mesh.name == QLatin1String("object17"))
            return mesh.id;
    return 0;
}

// One family's tools on the open project; false when one reports failure.
bool runFamily(const QString &family)
{
    UIConnector *ui = uiConnector;
    if (family == QLatin1String("join"))
        return ui->soJoinIdenticalVertices() && ui->soJoinIdenticalFaces();
    if (family == QLatin1String("normals"))
        return ui->soGeneratingNormals();
    if (family == QLatin1String("lod"))
        return ui->soDecimation();
    if (family == QLatin1String("holes")) {
        const uint id = openMeshId();
        return id == 0 || ui->soHoleFilling(id, true, 2, true, 20);
    }
    if (family == QLatin1String("dd")) {
        ui->dd(1, 0, 2);
        return true;
    }
    if (family == QLatin1String("instance"))
        return ui->ddInstantiateAll() || !currentScene || currentScene->duplicateGroups.isEmpty();
    if (family == QLatin1String("combine"))
        return ui->soCombineContinuously(1) && ui->soConvertNodeToMesh(1);
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    bool interface = false;
    QStringList families = kFamilies;
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--interface") {
            interface = true;
        } else if (QByteArray(argv[i]) == "--tools" && i + 1 < argc) {
            families = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString &f : qAsConst(families))
                if (!kFamilies.contains(f)) {
                    std::printf("unknown tool family \"%s\"; known: %s\n", qPrintable(f),
                                qPrintable(kFamilies.join(QLatin1Char(','))));
                    return 2;
                }
        } else {
            args << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (!interface)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());
    QApplication app(argc, argv);
    // The tools' debug lines would only bury the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QTemporaryDir dir;
    QString model = args.value(0);
    if (model.isEmpty()) {
        model = dir.filePath(QStringLiteral("scene.obj"));
        if (!writeScene(model)) {
            std::printf("cannot write %s\n", qPrintable(model));
            return 1;
        }
    }
    const int cycles = args.size() > 1 ? args[1].toInt() : 16;

    QQmlEngine engine;
    AppObjects objects(engine.rootContext(), false);
    QObject *window = nullptr;
    if (interface) {
        AppObjects::registerQmlTypes();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Main.qml")));
        window = component.create();
        if (!window) {
            std::printf("interface failed: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        QQmlExpression(engine.rootContext(), window, QStringLiteral("topToolbar.updateCheckTimer.stop()")).evaluate();
        QTest::qWait(2000);
    }
    auto settle = [] {
        // What the program's own event loop does between user actions.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(100);
        }
    };
    settle();
    bench::trimHeap(); // writing the model is no part of the cycles
    std::printf("model: %s\ntools: %s\nbefore the first cycle: RSS %.1f MiB (allocated %.1f MiB)\n",
                qPrintable(model), qPrintable(families.join(QLatin1Char(','))), bench::residentMiB(),
                allocatedMiB());
    std::fflush(stdout);

    QVector<double> series;
    for (int c = 1; c <= cycles; ++c) {
        bench::Timer timer;
        if (!uiConnector->newProject(model)) {
            std::printf("open failed\n");
            return 1;
        }
        if (window)
            QQmlExpression(engine.rootContext(), window, QStringLiteral("modelPreviewer.loadNode(1)")).evaluate();
        uiConnector->checkNode(1);
        for (const QString &family : qAsConst(families)) {
            if (!runFamily(family))
                std::printf("cycle %d: %s failed\n", c, qPrintable(family));
            if (c == 1 && currentScene)
                std::printf("  after %s: %d meshes, %u faces\n", qPrintable(family), int(currentScene->meshes.size()),
                            currentScene->faceCount);
        }
        const double open = bench::residentMiB();
        if (window)
            QQmlExpression(engine.rootContext(), window, QStringLiteral("modelPreviewer.clearEntities()")).evaluate();
        uiConnector->closeProject();
        settle();
        series.append(bench::residentMiB());
        std::printf("cycle %2d: %6.1f s   RSS open %7.1f MiB   after close %7.1f MiB (allocated %6.1f MiB)   "
                    "peak %7.1f MiB\n",
                    c, timer.seconds(), open, series.last(), allocatedMiB(), bench::peakMemoryMiB());
        std::fflush(stdout);
    }
    if (!series.isEmpty()) {
        QStringList values;
        for (double v : qAsConst(series))
            values << QString::number(v, 'f', 0);
        const double ratio = series.last() / series.first();
        std::printf("after each close (MiB): %s\n", qPrintable(values.join(QStringLiteral(", "))));
        std::printf("ratio last/first close: %.3f (%+.1f %%), %s the 10 %% goal\n", ratio, 100.0 * (ratio - 1.0),
                    ratio <= 1.10 ? "within" : "outside");
    }
    // Under a heap profiler: what is still allocated now shows as leaked.
    if (qEnvironmentVariableIsSet("ORV_BENCH_EXIT_NOW"))
        _exit(0);
    if (qEnvironmentVariableIsSet("ORV_BENCH_SMAPS")) {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        smaps.open(QIODevice::ReadOnly);
        QString header;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            if (!line.isEmpty() && !line.contains(':'))
                continue;
            if (line.contains('-') && line.indexOf(' ') > 0 && !line.startsWith("Rss") && line.count(' ') > 3)
                header = QString::fromLatin1(line);
            if (line.startsWith("Rss:") && line.mid(4).trimmed().split(' ').first().toLong() > 4096)
                std::printf("%s  %s\n", line.constData(), qPrintable(header));
        }
    }
    delete window;
    return 0;
}
