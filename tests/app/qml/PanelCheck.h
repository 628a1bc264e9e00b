/*
 * Builds mismatch lines between the QML main window and a scene. disagreements() empties the
 * problems list, runs one private check per panel and returns what they appended. Each check reads
 * the interface through MainWindowDriver::eval, either directly or through the item models eval
 * returns, and works out the wanted value from the scene's records. It then hands both strings to
 * expect(), which adds a line only when they differ. Only that list carries over between checks,
 * so one checker can be reused after every test step.
 */
#pragma once
// Reads what every panel of the main window shows and compares it with the live
// scene, counted afresh from its records: outliner rows, tool strip selection,
// attributes, statistics, the vertex chart, every history row (against its own
// snapshot), the duplicate detector's group headers and, where the page's own
// action has just changed them, its grid and the mesh-quality counters. Each
// disagreement comes back as one line naming the panel.

#include "MainWindowDriver.h"

#include "app/HistoryManager.h"
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"

#include <QAbstractItemModel>
#include <QMap>
#include <QStringList>

class PanelCheck
{
public:
    // Selects the extra checks: DuplicatePage adds the duplicate detector's grid, QualityPage adds
    // the five quality counters, and OtherPage adds neither.
    enum Page { OtherPage, DuplicatePage, QualityPage };

    explicit PanelCheck(MainWindowDriver &ui) : ui(ui) {}

    // Outliner rows drawn as checked, of the rows the view has made.
    static int checkedRows(MainWindowDriver &ui)
    {
        // Only children whose rowChecked is strictly true are counted, so items without that
        // property are ignored and delegates the view has not made never count.
        return ui.eval(QStringLiteral(
                           "(function() { var n = 0; var rows = outliner.tree.listView.contentItem.children;"
                           " for (var i = 0; i < rows.length; ++i) if (rows[i].rowChecked === true) ++n; return n })()"))
            .toInt();
    }

    // Everything that disagrees with `scene` (null: no project open). `page` names
    // the page whose own action ran last: its content is checked too.
    QStringList disagreements(TVK_SCENE::Scene *scene, Page page = OtherPage)
    {
        // Cleared first so that the result holds only this call's findings.
        problems.clear();
        outliner(scene);
        toolStrip(scene);
        statistics(scene);
        chart(scene);
        history();
        // The scene-dependent checks below dereference the scene, so they run only when it is
        // non-null; without one, emptyPanels runs instead.
        if (!scene)
            emptyPanels();
        if (scene) {
            attributes(scene);
            assetManager(scene);
            duplicateGroups(scene, page == DuplicatePage);
            if (page == QualityPage)
                meshQuality(scene);
        }
        return problems;
    }

private:
    struct Sums
    {
        quint64 meshes = 0, vertices = 0, faces = 0, normals = 0;
    };

    // Each entry of scene.meshes counts once; for example, meshes of 8 and 24 vertices give meshes
    // 2 and vertices 32.
    static Sums sums(const TVK_SCENE::Scene &scene)
    {
        Sums s;
        for (const TVK_SCENE::Mesh &mesh : scene.meshes) {
            ++s.meshes;
            s.vertices += quint64(mesh.vertices.size());
            s.faces += quint64(mesh.faces.size());
            s.normals += quint64(mesh.normals.size());
        }
        return s;
    }

    // Drops thousands separators so that a shown "12,345" compares equal to QString::number's
    // "12345".
    static QString digits(const QString &text) { return QString(text).remove(QLatin1Char(',')); }

    QString text(const QString &js) { return ui.eval(js).toString(); }

    // Compares exactly, including case and whitespace; a mismatch adds one line such as:
    // statistics FACES shows "10", the scene has "12".
    void expect(const QString &panel, const QString &shown, const QString &wanted)
    {
        if (shown != wanted)
            problems << QStringLiteral("%1 shows \"%2\", the scene has \"%3\"").arg(panel, shown, wanted);
    }

    // The texts of the Text items of a list's delegate at `row` (empty when the
    // view has not made that delegate).
    QStringList rowTexts(const QString &list, int row)
    {
        // The script joins the texts with '|'. Splitting with SkipEmptyParts turns an unmade
        // delegate's '' into an empty list and drops empty Text items, so texts "Invert" and "V:
        // 10 F: 4" give two entries.
        return text(QStringLiteral("(function() { var d = %1.itemAtIndex(%2); if (!d) return '';"
                                   " var out = []; for (var i = 0; i < d.children.length; ++i)"
                                   " if (d.children[i].text !== undefined) out.push(d.children[i].text);"
                                   " return out.join('|') })()")
                        .arg(list)
                        .arg(row))
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }

    void outliner(TVK_SCENE::Scene *scene)
    {
        // With no scene the view must report zero rows; the order of flattenNodes is the row order
        // the view must show.
        const QVector<TVK_SCENE::Node *> nodes = scene ? scene->flattenNodes() : QVector<TVK_SCENE::Node *>();
        expect(QStringLiteral("outliner rows"), text(QStringLiteral("outliner.tree.listView.count")),
               QString::number(nodes.size()));
        // If the returned object is not a QAbstractItemModel, the cast gives null and the row loop
        // below is skipped.
        auto *model = qobject_cast<QAbstractItemModel *>(
            qvariant_cast<QObject *>(ui.eval(QStringLiteral("outliner.tree.listView.model"))));
        // Stops at the shorter of model rows and scene nodes, so a count mismatch, already
        // reported above, never indexes past nodes.
        for (int row = 0; model && row < qMin(model->rowCount(), nodes.size()); ++row) {
            const QModelIndex at = model->index(row, 0);
            // Joins the UserRole+1 and UserRole+3 data with '#' and compares the result with the
            // node's name and id joined the same way, for example "Wheel#12".
            const QString shown = model->data(at, Qt::UserRole + 1).toString() + QLatin1Char('#') +
                                  model->data(at, Qt::UserRole + 3).toString();
            expect(QStringLiteral("outliner row %1").arg(row), shown,
                   nodes[row]->name + QLatin1Char('#') + QString::number(nodes[row]->id));
        }
        // Rows drawn as checked, of those the view has made (all of them for a small tree).
        if (nodes.size() <= 30)
            expect(QStringLiteral("outliner checked rows"), QString::number(checkedRows(ui)),
                   QString::number(scene ? scene->selectedNodeIds.size() : 0));
    }

    void toolStrip(TVK_SCENE::Scene *scene)
    {
        // Without applyOnCheckedNodes the strip works on one picked mesh id rather than on a
        // selection count, so it is checked differently.
        if (!ui.eval(QStringLiteral("sceneOptimizer.applyOnCheckedNodes")).toBool()) {
            // A picked mesh is what the tools work on: one the scene has. With none
            // picked the strip offers nothing, which is right while nothing is checked.
            const int mesh = ui.eval(QStringLiteral("sceneOptimizer.selectedMeshId")).toInt();
            // A positive id must name a mesh of the current scene; with no scene, any positive id
            // is reported.
            if (mesh > 0 && (!scene || !scene->getMesh(mesh)))
                problems << QStringLiteral("tool strip works on mesh %1, which the scene does not have").arg(mesh);
            // Id 0 means nothing is picked, which is wrong only when the scene has checked nodes;
            // for example, 0 with 2 checked nodes reports "2 node(s)".
            if (mesh == 0 && scene && !scene->selectedNodeIds.isEmpty())
                problems << QStringLiteral("tool strip offers no tool while %1 node(s) are checked")
                                .arg(scene->selectedNodeIds.size());
            return;
        }
        expect(QStringLiteral("tool strip selection"), text(QStringLiteral("sceneOptimizer.nodeSelectionSize")),
               QString::number(scene ? scene->selectedNodeIds.size() : 0));
    }

    void statistics(TVK_SCENE::Scene *scene)
    {
        // The fifteen values come back as one '|'-joined string and are read by position: 1 is
        // nodes, 2 is materials, 6 to 9 are meshes, vertices, faces and normals, and 13 and 14 are
        // the vertex extremes.
        const QStringList shown = text(QStringLiteral("rightPanel.fileInfo.values.join('|')")).split(QLatin1Char('|'));
        // Any other count stops the check here, since the fixed positions read below would then be
        // out of place or out of range.
        if (shown.size() != 15) {
            problems << QStringLiteral("statistics panel has %1 values").arg(shown.size());
            return;
        }
        // Checked before the scene test, so a closed project must also show an empty name.
        expect(QStringLiteral("toolbar project name"), text(QStringLiteral("topToolbar.projectName")),
               scene ? scene->fileName : QString());
        if (!scene) {
            expect(QStringLiteral("statistics"), shown.join(QString()), QString());
            return;
        }
        const Sums s = sums(*scene);
        expect(QStringLiteral("statistics NODES"), digits(shown[1]), QString::number(scene->flattenNodes().size()));
        expect(QStringLiteral("statistics MATERIALS"), digits(shown[2]), QString::number(scene->materials.size()));
        expect(QStringLiteral("statistics MESHES"), digits(shown[6]), QString::number(s.meshes));
        expect(QStringLiteral("statistics VERTICES"), digits(shown[7]), QString::number(s.vertices));
        expect(QStringLiteral("statistics FACES"), digits(shown[8]), QString::number(s.faces));
        expect(QStringLiteral("statistics NORMALS"), digits(shown[9]), QString::number(s.normals));
        // The smallest and largest vertex counts are those seen since the scene
        // was made, by rule, not those of the meshes left.
        expect(QStringLiteral("statistics MIN MESH VERTICES"), shown[13], QString::number(scene->minMeshVertices));
        expect(QStringLiteral("statistics MAX MESH VERTICES"), shown[14], QString::number(scene->maxMeshVertices));
    }

    void chart(TVK_SCENE::Scene *scene)
    {
        // Maps each vertex count to the number of meshes that have it; QMap keeps its keys
        // ascending.
        QMap<int, int> perCount;
        if (scene)
            for (const TVK_SCENE::Mesh &mesh : scene->meshes)
                ++perCount[mesh.vertices.size()];
        QStringList labels, values;
        // Walks the keys from largest to smallest and stops once 200 bars are collected, so the
        // highest vertex counts are expected first.
        for (auto it = perCount.constEnd(); it != perCount.constBegin() && values.size() < 200;) {
            --it;
            // Only vertex counts shared by at least 3 meshes become bars; the labels hold the mesh
            // count and the values hold the vertex count. For example, meshes of 8, 8, 8, 24 and
            // 24 vertices give label "3" and value "8", while 24 is skipped with only 2.
            if (it.value() >= 3) {
                labels << QString::number(it.value());
                values << QString::number(it.key());
            }
        }
        expect(QStringLiteral("chart categories"),
               text(QStringLiteral("navInventory.chart.categoryAxis.categories.join('|')")), labels.join(QLatin1Char('|')));
        // A chart with no series, or whose first series has no sets, reads as '' and so matches a
        // scene with no qualifying counts.
        expect(QStringLiteral("chart bars"),
               text(QStringLiteral("(function() { var c = navInventory.chart.chart; if (c.count === 0) return '';"
                                   " var s = c.series(0); return s.count === 0 ? '' : s.at(0).values.join('|') })()")),
               values.join(QLatin1Char('|')));
    }

    // Every row shows its own record: the name and the counts of its snapshot.
    void history()
    {
        const QVector<HistoryItem> &records = ui.objects->historyManager()->items();
        const QString list = QStringLiteral("rightPanel.history.listView");
        expect(QStringLiteral("history rows"), text(list + QStringLiteral(".count")), QString::number(records.size()));
        for (int row = 0; row < records.size(); ++row) {
            const QStringList shown = rowTexts(list, row);
            if (shown.isEmpty())
                continue;
            // Counts come from the record's own snapshot, so an older row must keep showing the
            // sizes it had when it was recorded.
            const Sums s = sums(*records[row].snapshot);
            // The expected text is the record name followed by the snapshot counts, for example
            // "Invert faces V: 1200 F: 400", matched against the delegate's texts joined by
            // spaces.
            expect(QStringLiteral("history row %1").arg(row), shown.join(QLatin1Char(' ')),
                   records[row].name + QStringLiteral(" V: %1 F: %2").arg(s.vertices).arg(s.faces));
        }
        // The current record's row is the one without the restore and remove buttons
        // (seen only while the history page is shown).
        if (!ui.eval(list + QStringLiteral(".visible")).toBool())
            return;
        const int current = ui.objects->historyManager()->currentIndex();
        for (int row = 0; row < records.size(); ++row) {
            // Counts the delegate's visible children that have a source property; '' means the
            // delegate has not been made.
            const QString buttons =
                text(QStringLiteral("(function() { var d = %1.itemAtIndex(%2); if (!d) return '';"
                                    " var n = 0; for (var i = 0; i < d.children.length; ++i)"
                                    " if (d.children[i].source !== undefined && d.children[i].visible) ++n;"
                                    " return String(n) })()")
                         .arg(list)
                         .arg(row));
            // The current row must show 0 of them and every other made row must show 2.
            if (!buttons.isEmpty())
                expect(QStringLiteral("history row %1 buttons").arg(row), buttons, row == current ? "0" : "2");
        }
    }

    void attributes(TVK_SCENE::Scene *scene)
    {
        // An empty id means the panel shows no element, so there is nothing to compare.
        const QString id = text(QStringLiteral("rightPanel.attributes.idValue"));
        if (id.isEmpty())
            return;
        const auto value = [this](const char *name) {
            return text(QStringLiteral("rightPanel.attributes.") + QLatin1String(name));
        };
        // The panel's isMeshLoaded flag decides whether its id is looked up as a mesh or as a
        // node; each path reports an unknown id and returns.
        if (ui.eval(QStringLiteral("rightPanel.attributes.isMeshLoaded")).toBool()) {
            const TVK_SCENE::Mesh *mesh = scene->getMesh(id.toInt());
            if (!mesh) {
                problems << QStringLiteral("attributes show mesh %1, which the scene does not have").arg(id);
                return;
            }
            expect(QStringLiteral("attributes mesh name"), value("nameValue"), mesh->name);
            expect(QStringLiteral("attributes mesh vertices"), value("verticesValue"),
                   QString::number(mesh->vertices.size()));
            expect(QStringLiteral("attributes mesh faces"), value("facesValue"), QString::number(mesh->faces.size()));
            return;
        }
        TVK_SCENE::Node *node = scene->getNode(id.toInt());
        if (!node) {
            problems << QStringLiteral("attributes show node %1, which the scene does not have").arg(id);
            return;
        }
        expect(QStringLiteral("attributes node name"), value("nameValue"), node->name);
        expect(QStringLiteral("attributes node meshes"), value("meshesValue"), QString::number(node->meshes.size()));
        expect(QStringLiteral("attributes node children"), value("childrenValue"),
               QString::number(node->children.size()));
        // A node's counts are those of its own meshes; a node without meshes has none.
        if (!node->meshes.isEmpty()) {
            // Sums over the node's own mesh pointers, where a null pointer adds 0; for example,
            // meshes of 8 and 24 vertices expect "32".
            quint64 vertices = 0, faces = 0;
            for (const TVK_SCENE::Mesh *mesh : qAsConst(node->meshes)) {
                vertices += mesh ? quint64(mesh->vertices.size()) : 0;
                faces += mesh ? quint64(mesh->faces.size()) : 0;
            }
            expect(QStringLiteral("attributes node vertices"), value("verticesValue"), QString::number(vertices));
            expect(QStringLiteral("attributes node faces"), value("facesValue"), QString::number(faces));
        }
    }

    // While it is shown, the asset manager lists the selected node's children and meshes.
    void assetManager(TVK_SCENE::Scene *scene)
    {
        // Checked only while the inventory stack's current index is 2; on any other index the grid
        // is left alone.
        if (ui.eval(QStringLiteral("navInventory.stack.currentIndex")).toInt() != 2)
            return;
        const int id = ui.eval(QStringLiteral("navInventory.selectedNodeId")).toInt();
        // An unknown id leaves wanted empty, so the grid must then have no rows.
        TVK_SCENE::Node *node = scene->getNode(id);
        QStringList wanted;
        if (node) {
            // Children are listed before meshes, each in scene order. The order matters because
            // both sides are compared as one joined string, for example "node 4 node 5 mesh 7".
            for (const TVK_SCENE::Node &child : node->children)
                wanted << QStringLiteral("node ") + QString::number(child.id);
            for (const TVK_SCENE::Mesh *mesh : qAsConst(node->meshes))
                wanted << QStringLiteral("mesh ") + QString::number(mesh->id);
        }
        auto *grid = qobject_cast<QAbstractItemModel *>(
            qvariant_cast<QObject *>(ui.eval(QStringLiteral("navInventory.assetManager.grid.model"))));
        QStringList shown;
        for (int row = 0; grid && row < grid->rowCount(); ++row) {
            const QModelIndex at = grid->index(row, 0);
            // The bool at UserRole+5 picks the mesh or node prefix and UserRole supplies the id,
            // building the same strings as wanted.
            shown << (grid->data(at, Qt::UserRole + 5).toBool() ? QStringLiteral("mesh ") : QStringLiteral("node ")) +
                         grid->data(at, Qt::UserRole).toString();
        }
        expect(QStringLiteral("asset manager of node %1").arg(id), shown.join(QLatin1Char(' ')),
               wanted.join(QLatin1Char(' ')));
    }

    // Without a project nothing of one is shown.
    void emptyPanels()
    {
        for (const char *shown : {"rightPanel.attributes.idValue", "rightPanel.attributes.nameValue",
                                  "navInventory.duplicateDetector.groupList.count",
                                  "navInventory.duplicateDetector.grid.gridView.count",
                                  "navInventory.assetManager.grid.gridView.count",
                                  "navInventory.meshQuality.grid.gridView.count", "navInventory.meshQuality.group1",
                                  "navInventory.meshQuality.group2", "navInventory.meshQuality.group3",
                                  "navInventory.meshQuality.group4", "navInventory.meshQuality.group5"}) {
            const QString value = text(QLatin1String(shown));
            // Both an empty text and "0" pass, so counters may show zero and text fields may be
            // blank.
            if (!value.isEmpty() && value != QLatin1String("0"))
                problems << QStringLiteral("%1 shows \"%2\" with no project open").arg(QLatin1String(shown), value);
        }
    }

    void duplicateGroups(TVK_SCENE::Scene *scene, bool ownAction)
    {
        const QString list = QStringLiteral("navInventory.duplicateDetector.groupList");
        const QVector<DDItem> &groups = scene->duplicateGroups;
        // Before the first search the page shows no list at all.
        if (!ui.eval(list + QStringLiteral(".model")).value<QObject *>() && groups.isEmpty())
            return;
        // Once the list has a model or the scene has groups, the list's row count must match the
        // group count.
        expect(QStringLiteral("duplicate groups"), text(list + QStringLiteral(".count")), QString::number(groups.size()));
        for (int row = 0; row < groups.size(); ++row) {
            const QStringList shown = rowTexts(list, row);
            if (shown.isEmpty())
                continue;
            // The header is expected as the group's vertex and face counts plus its member count,
            // for example "V: 24 F: 12 #3".
            expect(QStringLiteral("duplicate group %1 header").arg(row), shown.join(QLatin1Char(' ')),
                   QStringLiteral("V: %1 F: %2 #%3")
                       .arg(groups[row].vertices)
                       .arg(groups[row].faces)
                       .arg(groups[row].meshIds.size()));
        }
        if (!ownAction)
            return;
        const int current = ui.eval(QStringLiteral("navInventory.duplicateDetector.currentUniqueIndex")).toInt();
        QStringList wanted;
        // An index outside the groups, for example -1, leaves wanted empty. Ids of meshes the
        // scene no longer has are dropped, so the grid must not show them.
        if (current >= 0 && current < groups.size())
            for (int id : groups[current].meshIds)
                if (scene->getMesh(id))
                    wanted << QString::number(id);
        auto *grid = qobject_cast<QAbstractItemModel *>(
            qvariant_cast<QObject *>(ui.eval(QStringLiteral("navInventory.duplicateDetector.grid.model"))));
        QStringList shown;
        for (int row = 0; grid && row < grid->rowCount(); ++row)
            shown << grid->data(grid->index(row, 0), Qt::UserRole).toString();
        expect(QStringLiteral("duplicate grid of group %1").arg(current), shown.join(QLatin1Char(' ')),
               wanted.join(QLatin1Char(' ')));
    }

    void meshQuality(TVK_SCENE::Scene *scene)
    {
        int groups[5] = {0, 0, 0, 0, 0};
        for (TVK_SCENE::Mesh &mesh : scene->meshes) {
            // Meshes whose volume is not above 1e-12 are skipped; because the test is written as a
            // negated comparison, a NaN volume is skipped too.
            if (!(mesh.volume > 1e-12f))
                continue;
            const int level = TVK_SCENE::MeshManager::qualityLevel(mesh);
            // Levels outside 1 to 5 count nowhere; the rest map in reverse, with level 5 going to
            // group1 and level 1 going to group5.
            if (level >= 1 && level <= 5)
                ++groups[5 - level];
        }
        for (int g = 0; g < 5; ++g)
            expect(QStringLiteral("mesh quality group %1").arg(g + 1),
                   text(QStringLiteral("navInventory.meshQuality.group%1").arg(g + 1)), QString::number(groups[g]));
    }

    MainWindowDriver &ui;
    QStringList problems;
};
