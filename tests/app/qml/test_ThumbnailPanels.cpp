// The asset manager and the duplicate detector with real thumbnails: the real
// context objects and Main.qml, the real generator program, and a screenshot of
// each panel written to ORV_SCREENSHOT_DIR.
#include "MainWindowDriver.h"

#include "view/C3DThumbnailProvider.h"

#include <QApplication>
#include <QTemporaryDir>

namespace {

// Four equal cubes and two equal wedges, each its own object: two duplicate groups.
QByteArray sceneObj()
{
    // obj collects the OBJ text, and base counts the vertices already written, because OBJ face
    // indices are 1-based and run across the whole file, so each shape's faces are shifted past
    // the vertices before it.
    QByteArray obj;
    int base = 0;
    auto cube = [&](const QByteArray &name, float x) {
        obj += "o " + name + "\n";
        // Bit 0 of i sets x, bit 1 sets y and bit 2 sets z, giving the eight corners of a unit
        // cube; for example, i = 5 gives (x+1, 0, 1), which is vertex 6 of this cube.
        for (int i = 0; i < 8; ++i)
            obj += QByteArray("v ") + QByteArray::number(x + (i & 1)) + " " + QByteArray::number((i >> 1) & 1) + " "
                   + QByteArray::number((i >> 2) & 1) + "\n";
        // Twelve triangles, two per cube face, over the corners 1 to 8 as the loop above numbers
        // them.
        const int faces[12][3] = {{1, 3, 4}, {1, 4, 2}, {5, 6, 8}, {5, 8, 7}, {1, 2, 6}, {1, 6, 5},
                                  {3, 7, 8}, {3, 8, 4}, {1, 5, 7}, {1, 7, 3}, {2, 4, 8}, {2, 8, 6}};
        for (const auto &f : faces)
            obj += "f " + QByteArray::number(base + f[0]) + " " + QByteArray::number(base + f[1]) + " "
                   + QByteArray::number(base + f[2]) + "\n";
        // After Cube0, base is 8, so Cube1's first face {1, 3, 4} is written as "f 9 11 12".
        base += 8;
    };
    auto wedge = [&](const QByteArray &name, float x) {
        obj += "o " + name + "\n";
        // A triangular prism two units long in x, with three corners at z = 0 and the same three
        // at z = 1.
        const float v[6][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 1}, {0, 1, 1}};
        for (const auto &p : v)
            obj += QByteArray("v ") + QByteArray::number(x + p[0]) + " " + QByteArray::number(p[1]) + " "
                   + QByteArray::number(p[2]) + "\n";
        const int faces[8][3] = {{1, 3, 2}, {4, 5, 6}, {1, 2, 5}, {1, 5, 4}, {2, 3, 6}, {2, 6, 5}, {3, 1, 4}, {3, 4, 6}};
        for (const auto &f : faces)
            obj += "f " + QByteArray::number(base + f[0]) + " " + QByteArray::number(base + f[1]) + " "
                   + QByteArray::number(base + f[2]) + "\n";
        base += 6;
    };
    // The cubes start at x = 0, 3, 6 and 9 and are one unit wide, so none of them touch, and the
    // wedges sit apart at 20 and 25; shapes of one kind differ only in placement.
    for (int i = 0; i < 4; ++i)
        cube("Cube" + QByteArray::number(i), 3.f * i);
    wedge("WedgeA", 20);
    wedge("WedgeB", 25);
    return obj;
}

} // namespace

// The test functions run in the order they are declared and share the one window and project that
// initTestCase opens.
class ThumbnailPanels : public QObject
{
    Q_OBJECT

private:
    MainWindowDriver ui;
    // Holds scene.obj, and the panels write their thumbnails beside it.
    QTemporaryDir work;

    QString thumbnailFolder() const { return work.filePath(QStringLiteral(".scene.obj/thumbnails")); }
    int pngCount(const QString &prefix) const
    {
        // Counts only regular files named prefix*.png, so "node_" and "mesh_" thumbnails are
        // counted apart.
        return QDir(thumbnailFolder()).entryList({prefix + QStringLiteral("*.png")}, QDir::Files).size();
    }
    // Cells of a grid whose image has loaded from a file.
    int loadedFileImages(const QString &grid)
    {
        // The script walks the grid's delegates and skips those with fewer than two children. It
        // takes the first grandchild as the image and counts it only when its status is 1
        // (Image.Ready) and its source is a file: URL.
        return ui.eval(QStringLiteral("(function(g) { var n = 0; var items = g.contentItem.children;"
                                      " for (var i = 0; i < items.length; ++i) {"
                                      "  var c = items[i]; if (!c.children || c.children.length < 2) continue;"
                                      "  var img = c.children[0].children[0];"
                                      "  if (img && img.status === 1 && String(img.source).indexOf('file:') === 0) ++n }"
                                      " return n })(%1.gridView)")
                           .arg(grid))
            .toInt();
    }

private slots:
    void initTestCase()
    {
        // Set before the window starts, so that every thumbnail request uses this generator.
        C3DThumbnailProvider::setGeneratorProgram(QStringLiteral(ORV_THUMBNAIL_GENERATOR));
        QFile model(work.filePath(QStringLiteral("scene.obj")));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write(sceneObj());
        model.close();

        ui.start(QStringLiteral("orvantile-thumbnails"));

        ui.objects->uiConnector()->newProject(QUrl::fromLocalFile(model.fileName()).toString());
        // More than one outliner row means the import has finished and the tree holds more than
        // its root; the import gets 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("outliner.tree.listView.count")).toInt() > 1, 20000);
        // A message left showing after the import would cover the panels in the screenshots.
        if (ui.eval(QStringLiteral("message.visible")).toBool())
            ui.eval(QStringLiteral("message.visible = false"));
    }

    void assetManagerShowsRenderedThumbnails()
    {
        ui.eval(QStringLiteral("navInventory.selectedNodeId = 1"));
        ui.eval(QStringLiteral("navInventory.showPage(2)"));
        // The six cells are the four cubes and two wedges.
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("navInventory.assetManager.grid.gridView.count")).toInt() >= 6,
                                 10000);
        // Every leaf node of the root gets its image, and the grid shows the files.
        QTRY_COMPARE_WITH_TIMEOUT(pngCount(QStringLiteral("node_")), 6, 30000);
        // Six files on disk are not enough: each of the six cells must also have loaded its image
        // from a file.
        QTRY_COMPARE_WITH_TIMEOUT(loadedFileImages(QStringLiteral("navInventory.assetManager.grid")), 6, 10000);
        ui.shot(QStringLiteral("asset_manager"));
    }

    void duplicateDetectorShowsRenderedThumbnails()
    {
        ui.eval(QStringLiteral("navInventory.showPage(1)"));
        // The detection is started through the connector, and the test then waits for at least the
        // two groups of cubes and wedges.
        ui.objects->uiConnector()->dd(1, 0, 2, false, 0.f);
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("navInventory.duplicateDetector.groupList.count")).toInt() >= 2,
                                 20000);
        // Selecting the first group fills the grid with its members.
        ui.objects->uiConnector()->ddOnSelectUniqueObject(0);
        QTRY_VERIFY_WITH_TIMEOUT(ui.eval(QStringLiteral("navInventory.duplicateDetector.grid.gridView.count")).toInt() >= 2,
                                 10000);
        // The count is read once and then used as the target for both the file count and the
        // loaded-image count.
        const int cells = ui.eval(QStringLiteral("navInventory.duplicateDetector.grid.gridView.count")).toInt();
        // Checked with >= because every mesh_ file in the folder is counted, not only those for
        // this group.
        QTRY_VERIFY_WITH_TIMEOUT(pngCount(QStringLiteral("mesh_")) >= cells, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(loadedFileImages(QStringLiteral("navInventory.duplicateDetector.grid")), cells, 10000);
        ui.shot(QStringLiteral("duplicate_detector"));
    }

    void cleanupTestCase() { ui.stop(); }
};

QTEST_MAIN(ThumbnailPanels)
#include "test_ThumbnailPanels.moc"
