// The outliner panel with 20,000 nodes, as the interface shows it: handing over the
// model, scrolling through the whole list frame by frame, a search that matches
// nothing, one that matches a few rows, leaving the search, and a selection
// refresh. Needs a display: run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include "BenchUtil.h"

#include "app/AppObjects.h"
#include "app/UIConnector.h"
#include "app/models/OutlinerTreeModel.h"
#include "scene/SceneRecords.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {
// Lets the window lay out and draw one frame.
void frame(QQuickWindow *window)
{
    // update() asks for a new frame, and the loop waits for frameSwapped, so each measurement
    // includes the draw. The two-second single shot ends the wait if no frame is swapped, so a
    // call never blocks longer than that.
    window->update();
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // atoi gives 0 for a non-numeric argument, which leaves the model empty and the scroll loop
    // with no frames.
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;

    QQmlEngine engine;
    AppObjects objects(engine.rootContext());
    AppObjects::registerQmlTypes();

    QQuickWindow window;
    window.resize(300, 1000);
    QQmlComponent component(&engine);
    // The inline QML imports "qrc:/" so that OutlinerPanel resolves from the resources. The panel
    // is 250 px wide and 1000 px tall, and it sits in a 300 x 1000 window.
    component.setData("import QtQuick 2.12\nimport \"qrc:/\"\nOutlinerPanel { width: 250; height: 1000 }", QUrl());
    auto *panel = qobject_cast<QQuickItem *>(component.create());
    // create() returns null when the QML fails to load, and the component's error string says why.
    if (!panel) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    panel->setParentItem(window.contentItem());
    window.show();
    frame(&window);

    // The vector is sized once and never grows, so the pointers collected in flat stay valid.
    // Growing it later would reallocate and leave them dangling. Levels cycle through 0..11, and
    // ids start at 1, so i = 13 gives id 14, Node_13 and level 1.
    std::vector<TVK_SCENE::Node> nodes(static_cast<size_t>(count));
    QVector<TVK_SCENE::Node *> flat;
    for (int i = 0; i < count; ++i) {
        nodes[size_t(i)].id = uint32_t(i + 1);
        nodes[size_t(i)].name = QStringLiteral("Node_%1").arg(i);
        nodes[size_t(i)].level = uint32_t(i % 12);
        flat.append(&nodes[size_t(i)]);
    }
    std::printf("outliner of %d nodes\n", count);

    bench::Timer t;
    // The model is parented to the application. setList receives the address of flat, which lives
    // until main returns.
    auto *model = new OutlinerTreeModel(&app);
    model->setList(&flat);
    emit objects.uiConnector()->updateNodeTreeData(model);
    frame(&window);
    bench::report("model handed over, first frame", t.seconds());

    auto *list = panel->property("tree").value<QObject *>()->property("listView").value<QObject *>();
    // The height assumes 18 px per row. With 20,000 rows that is 360,000 px. Stepping 900 px, less
    // than the 1000 px view so that views overlap, while y < 359,000 gives 399 frames.
    const double contentHeight = 18.0 * count;
    t.restart();
    int frames = 0;
    for (double y = 0; y < contentHeight - 1000; y += 900, ++frames) {
        list->setProperty("contentY", y);
        frame(&window);
    }
    const double scroll = t.seconds();
    bench::report(qPrintable(QStringLiteral("scrolled the whole list (%1 frames)").arg(frames)), scroll);
    std::printf("%-48s %10.2f ms\n", "  per frame", 1000.0 * scroll / std::max(1, frames));
    // The view goes back to the top so the searches start from the same view.
    list->setProperty("contentY", 0);
    frame(&window);

    QObject *tree = panel->property("tree").value<QObject *>();
    t.restart();
    tree->setProperty("searchText", QStringLiteral("no such node"));
    frame(&window);
    bench::report("search matching nothing", t.seconds());

    t.restart();
    // Among Node_0 to Node_19999, the names containing 1999 are Node_1999 and Node_19990 through
    // Node_19999, the eleven of the label, at the default count.
    tree->setProperty("searchText", QStringLiteral("node_1999"));
    frame(&window);
    bench::report("search matching 11 rows", t.seconds());

    t.restart();
    // An empty string leaves the search and brings back the full list.
    tree->setProperty("searchText", QString());
    frame(&window);
    bench::report("search cleared", t.seconds());

    t.restart();
    // nodes[5] is the node with id 6. The flag is set directly in the data, and the emitted signal
    // is what prompts the refresh.
    nodes[5].checked = true;
    emit objects.uiConnector()->selectionChanged(1);
    frame(&window);
    bench::report("selection refresh", t.seconds());
    return 0;
}
