// Opening a large model through the whole interface: the real context objects and
// Main.qml, a generated OBJ of 20,000 objects with 1,000,000 triangles in total,
// opened as the import dialog opens it (a first argument sets the object count).
// Reports the frames drawn while idle, the load time, how many frames the window
// drew meanwhile and the longest gap between two frames (how long the interface
// stood still), then the outliner's scroll through all rows.
// Needs a display: run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include "BenchUtil.h"

#include "app/AppObjects.h"
#include "app/UIConnector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace {
// Objects of a strip of 25 quads (50 triangles) each; 20,000 of them make 1,000,000 triangles.
void writeModel(const QString &path, int objects, int quadsPerObject)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    int base = 1;
    for (int o = 0; o < objects; ++o) {
        out << "o part_" << o << '\n';
        const double ox = (o % 200) * 30.0, oy = (o / 200) * 3.0;
        for (int i = 0; i <= quadsPerObject; ++i)
            out << "v " << ox + i << ' ' << oy << " 0\nv " << ox + i << ' ' << oy + 1 << " 0.5\n";
        for (int i = 0; i < quadsPerObject; ++i) {
            const int a = base + 2 * i;
            out << "f " << a << ' ' << a + 2 << ' ' << a + 3 << "\nf " << a << ' ' << a + 3 << ' ' << a + 1 << '\n';
        }
        base += 2 * (quadsPerObject + 1);
    }
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int objectCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("large.obj"));
    bench::Timer t;
    writeModel(model, objectCount, 25);
    bench::report(qPrintable(QStringLiteral("wrote %1 objects, %2 triangles").arg(objectCount).arg(objectCount * 50)),
                  t.seconds());

    QQmlEngine engine;
    AppObjects objects(engine.rootContext());
    AppObjects::registerQmlTypes();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Main.qml")));
    QObject *root = component.create();
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *window = qvariant_cast<QQuickWindow *>(root->property("mainWindow"));
    QQmlExpression(engine.rootContext(), window, QStringLiteral("topToolbar.updateCheckTimer.stop()")).evaluate();
    while (!window->isExposed())
        waitMs(50);
    waitMs(500);

    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++frames;
    });
    clock.start();
    waitMs(2000);
    std::printf("%-48s %10d\n", "frames drawn in 2 s of idle", frames);
    frames = 0;
    last = clock.elapsed();
    longest = 0;
    t.restart();
    objects.uiConnector()->newProject(QUrl::fromLocalFile(model).toString());
    const double load = t.seconds();
    longest = std::max(longest, clock.elapsed() - last);
    bench::report("opened through the interface", load);
    std::printf("%-48s %10d\n", "  frames drawn while opening", frames);
    std::printf("%-48s %10lld ms\n", "  longest time without a frame", static_cast<long long>(longest));

    QQmlExpression rows(engine.rootContext(), window, QStringLiteral("outliner.tree.listView.count"));
    std::printf("%-48s %10d\n", "  outliner rows", rows.evaluate().toInt());

    QObject *list = QQmlExpression(engine.rootContext(), window, QStringLiteral("outliner.tree.listView"))
                        .evaluate().value<QObject *>();
    const int count = rows.evaluate().toInt();
    frames = 0;
    t.restart();
    for (double y = 0; y < 18.0 * count; y += 18.0 * 40) {
        list->setProperty("contentY", y);
        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        window->update();
        loop.exec();
    }
    const double scroll = t.seconds();
    bench::report(qPrintable(QStringLiteral("outliner scrolled through all rows (%1 frames)").arg(frames)), scroll);
    std::printf("%-48s %10.2f ms\n", "  per frame", 1000.0 * scroll / std::max(1, frames));
    delete root;
    return 0;
}
