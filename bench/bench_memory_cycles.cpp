// Memory given back after Close Project: cycles of open a model, check the root,
// run three tools (each with its history record), Close Project, printing the
// resident memory after each close. With --interface the main window's documents
// are loaded too and the whole model is shown in the viewport in every cycle (run
// it on an X display: xvfb-run -a -s "-screen 0 1920x1080x24").
//
//   bench_memory_cycles [--interface] [model file] [cycles]
// Without a model file the benchmarks' welded noisy sphere of about 1M triangles is
// written first.
// ORV_BENCH_SMAPS=1 lists the mappings with more than 4 MiB resident at the end;
// ORV_BENCH_EXIT_NOW=1 ends the process after the last close without any clean-up,
// so that a heap profiler (heaptrack) shows what was still allocated then.

#include "BenchUtil.h"
#include "meshgen/MeshGenerator.h"

#include "app/AppObjects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/SurfaceFormat.h"

#include <QApplication>
#include <QFile>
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

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
}

// Bytes the allocator hands out at the moment, apart from what it holds unused.
double allocatedMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    bool interface = false;
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--interface")
            interface = true;
        else
            args << QString::fromLocal8Bit(argv[i]);
    }
    if (!interface)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString model = args.value(0);
    if (model.isEmpty()) {
        model = dir.filePath(QStringLiteral("sphere.ply"));
        meshgen::writePly(meshgen::noisySphere(1000000), model.toStdString());
    }
    const int cycles = args.size() > 1 ? args[1].toInt() : 10;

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
    std::printf("model: %s\nbefore the first cycle: RSS %.1f MiB\n", qPrintable(model), residentMiB());
    std::fflush(stdout);

    double first = 0.0, last = 0.0;
    for (int c = 1; c <= cycles; ++c) {
        bench::Timer timer;
        if (!uiConnector->newProject(model)) {
            std::printf("open failed\n");
            return 1;
        }
        if (window)
            QQmlExpression(engine.rootContext(), window, QStringLiteral("modelPreviewer.loadNode(1)")).evaluate();
        uiConnector->checkNode(1);
        uiConnector->soJoinIdenticalVertices();
        uiConnector->soGeneratingNormals();
        uiConnector->soInvertFaces();
        const double open = residentMiB();
        if (window)
            QQmlExpression(engine.rootContext(), window, QStringLiteral("modelPreviewer.clearEntities()")).evaluate();
        uiConnector->closeProject();
        settle();
        last = residentMiB();
        if (c == 1)
            first = last;
        std::printf("cycle %2d: %6.1f s   RSS open %7.1f MiB   after close %7.1f MiB (allocated %6.1f MiB)   "
                    "peak %7.1f MiB\n",
                    c, timer.seconds(), open, last, allocatedMiB(), bench::peakMemoryMiB());
        std::fflush(stdout);
    }
    std::printf("after the last close: %.1f MiB, %+.1f %% of the first\n", last, 100.0 * (last - first) / first);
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
