// Session workloads on a model of 1M triangles in 20,000 objects: the import
// alone, then a new project from it with the first refresh of every panel
// (outliner, file data, chart, attributes, asset manager grid, mesh quality),
// one action on every mesh, its undo and redo, a history record alone, and the
// save and reopen of the project.

#include "BenchUtil.h"

#include "app/AppObjects.h"
#include "app/HistoryManager.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "io/ReadFile.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// `objects` grids of 5 x 5 quads (50 triangles, 36 vertices) each.
void writeObjects(const QString &path, int objects)
{
    // OBJ indices are 1-based and count across all objects, so base holds the index of the current
    // object's first vertex.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QTextStream out(&f);
    const int n = 5;
    int base = 1;
    for (int i = 0; i < objects; ++i) {
        out << "o Obj" << i << '\n';
        // Objects are laid out in rows of 200, each 6 units apart, which is 5 units of grid plus a
        // gap. For example, i = 201 gives ox = 6 and oy = 6.
        const int ox = (i % 200) * 6, oy = (i / 200) * 6;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                out << "v " << ox + x << ' ' << oy + y << ' ' << ((x * 7 + y * 13 + i) % 5) * 0.1 << '\n';
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Each grid row has n + 1 = 6 vertices, so a is (x, y), b is (x+1, y), c is (x+1,
                // y+1) and d is (x, y+1). For the first cell, a = 1, b = 2, c = 8 and d = 7, which
                // gives the triangles 1 2 8 and 1 8 7.
                const int a = base + y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                out << "f " << a << ' ' << b << ' ' << c << "\nf " << a << ' ' << c << ' ' << d << '\n';
            }
        // Each object adds 36 vertices.
        base += (n + 1) * (n + 1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // it. With it set, the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const int objects = argc > 1 ? atoi(argv[1]) : 20000;
    const QString model = dir.filePath(QStringLiteral("objects.obj"));
    writeObjects(model, objects);
    // Each object has 50 triangles, so 20,000 objects give 1,000,000.
    std::printf("model: %d objects, %d triangles\n", objects, objects * 50);

    bench::Timer timer;
    {
        TVK_SCENE::Scene scene;
        ReadFile reader;
        QString error;
        if (!reader.loadModel(model, &scene, error)) {
            std::printf("import failed: %s\n", qPrintable(error));
            return 1;
        }
        bench::report("import alone (ReadFile::loadModel)", timer.seconds());
    }

    // The application objects are built before the calls below, which use uiConnector,
    // historyManager and progressBar.
    AppObjects objectsOfApp(nullptr, false);
    timer.restart();
    if (!uiConnector->newProject(model)) {
        std::printf("new project failed\n");
        return 1;
    }
    bench::report("new project + first refresh (incl. 2 x 0.4 s pause)", timer.seconds());
    TVK_SCENE::Scene *scene = currentScene;
    std::printf("scene: %u nodes, %u meshes, %u faces\n", scene->nodeCount, scene->meshCount, scene->faceCount);

    timer.restart();
    uiConnector->updateUIForScene();
    bench::report("refresh again (incl. 0.4 s pause)", timer.seconds());

    timer.restart();
    uiConnector->nodeTreeItemClick(2);
    bench::report("node click (attribute panel)", timer.seconds());

    timer.restart();
    uiConnector->updateAssetManager(1);
    bench::report("asset manager grid of the root", timer.seconds());

    timer.restart();
    uiConnector->updateMeshQuality();
    bench::report("mesh quality analysis (incl. 0.4 s pause)", timer.seconds());

    // The check is made before the timer starts, so the timed action excludes it.
    uiConnector->checkNode(1);
    timer.restart();
    uiConnector->soInvertFaces();
    bench::report("invert all faces + history record + refresh", timer.seconds());

    timer.restart();
    // Undo and then redo leave the scene inverted again before the history record is timed alone.
    historyManager->undo();
    bench::report("undo (incl. refresh)", timer.seconds());

    timer.restart();
    historyManager->redo();
    bench::report("redo (incl. refresh)", timer.seconds());

    timer.restart();
    historyManager->add(QStringLiteral("bench"));
    bench::report("history record alone", timer.seconds());

    const QString project = dir.filePath(QStringLiteral("objects.cbt"));
    // The save's own steps, to see where its time goes.
    QElapsedTimer stepClock;
    QString stepTitle;
    // Each show() marks a new step. The handler prints the previous step's title and elapsed time,
    // then restarts the clock for the new one.
    auto step = QObject::connect(progressBar, &ProgressBar::show, [&](QString title, float) {
        if (!stepTitle.isEmpty())
            std::printf("    %-44s %8.3f s\n", qPrintable(stepTitle), stepClock.elapsed() / 1000.0);
        stepTitle = title;
        stepClock.start();
    });
    timer.restart();
    uiConnector->saveProject(project);
    // Disconnecting here keeps the open's own progress steps out of the printout.
    QObject::disconnect(step);
    bench::report("save project (incl. 0.4 s pause)", timer.seconds());

    timer.restart();
    uiConnector->openProject(project);
    bench::report("open project + first refresh (incl. 2 x 0.4 s pause)", timer.seconds());

    timer.restart();
    uiConnector->closeProject();
    bench::report("close", timer.seconds());
    return 0;
}
