// The interface's list models: their roles, the rows they read from the owner's
// vectors, the read-only rules and the node view type registered for QML.

#include "app/models/DDDuplicatesListModel.h"
#include "app/models/HistoryListModel.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/NodeTreeCustomType.h"
#include "app/models/OutlinerTreeModel.h"
#include "fixtures/SceneFixtures.h"
#include "scene/Scene.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// Column 0 is the only column these models use; a row past the end gives an invalid index, and the
// tests expect an invalid QVariant back for it rather than a read of the vector.
QVariant cell(const QAbstractItemModel &model, int row, int role)
{
    return model.data(model.index(row, 0), role);
}

// Every role a model names, in order, as (number, name) pairs.
QList<QPair<int, QByteArray>> orderedRoles(const QAbstractItemModel &model)
{
    // roleNames() is a hash with no order of its own, so the keys are sorted to let two tables be
    // compared as lists.
    const QHash<int, QByteArray> names = model.roleNames();
    QList<int> keys = names.keys();
    std::sort(keys.begin(), keys.end());
    QList<QPair<int, QByteArray>> out;
    for (int k : keys)
        out.append({k, names.value(k)});
    return out;
}

// Role numbers start at 256, which is Qt::UserRole, and rise by one per name: {"itemIndex",
// "nodeText"} gives (256, "itemIndex") and (257, "nodeText").
QList<QPair<int, QByteArray>> expected(const QList<QByteArray> &names)
{
    QList<QPair<int, QByteArray>> out;
    for (int i = 0; i < names.size(); ++i)
        out.append({256 + i, names.at(i)});
    return out;
}

} // namespace

class TestListModels : public QObject
{
    Q_OBJECT

private slots:
    // Later tests read cells by these numbers, and QML delegates read them by name, so each table
    // is checked in full: its names, their order and their consecutive numbers.
    void roleTables()
    {
        OutlinerTreeModel outliner;
        NodeGridViewModel grid;
        DDDuplicatesListModel duplicates;
        HistoryListModel history;
        QCOMPARE(orderedRoles(outliner), expected({"itemIndex", "nodeText", "nodeLevel", "nodeId", "nodeChecked",
                                                    "nodeItems", "nodeExpanded"}));
        QCOMPARE(orderedRoles(grid),
                 expected({"itemId", "name", "parent", "children", "thumb", "isMesh", "isChecked"}));
        QCOMPARE(orderedRoles(duplicates), expected({"itemIndex", "vertices", "faces", "members"}));
        QCOMPARE(orderedRoles(history), expected({"itemIndex", "name", "vertices", "faces", "selected"}));
    }

    void emptyBeforeSetList()
    {
        OutlinerTreeModel outliner;
        NodeGridViewModel grid;
        DDDuplicatesListModel duplicates;
        HistoryListModel history;
        const QList<QAbstractItemModel *> models{&outliner, &grid, &duplicates, &history};
        for (QAbstractItemModel *model : models) {
            QCOMPARE(model->rowCount(), 0);
            // 256 to 262 covers the largest table, seven roles; with no list set, every read
            // fails, even at row 0.
            for (int role = 256; role <= 262; ++role)
                QVERIFY(!cell(*model, 0, role).isValid());
            // An invalid index must give no flags at all, not even ItemIsEnabled.
            QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        }
        QCOMPARE(outliner.maxLevel(), 0u);
        // list() stays null until setList or adoptList is called.
        QVERIFY(!outliner.list() && !grid.list() && !duplicates.list() && !history.list());
    }

    void outlinerRowsFollowTheNodes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // Node 3 is marked checked and node 2 collapsed, so both flags can be seen in the rows
        // below.
        scene.getNode(3)->checked = true;
        scene.getNode(2)->expanded = false;
        QVector<Node *> nodes = scene.flattenNodes();
        OutlinerTreeModel model;
        // setList is expected to reset the model exactly once, so a view rebuilds all its rows in
        // one step.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setList(&nodes);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 4);
        // The model is flat: a row has no rows below it, although the nodes form a tree.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0); // no rows below a row
        // Rows can be edited but not selected or enabled, as far as the flags report.
        QCOMPARE(model.flags(model.index(1, 0)), Qt::ItemIsEditable);

        // Row 1 is node 2 "A": one child, collapsed.
        QCOMPARE(cell(model, 1, 256), QVariant(1));
        QCOMPARE(cell(model, 1, 257), QVariant(QStringLiteral("A")));
        QCOMPARE(cell(model, 1, 258), QVariant(2u));
        QCOMPARE(cell(model, 1, 259), QVariant(2u));
        QCOMPARE(cell(model, 1, 260), QVariant(false));
        QCOMPARE(cell(model, 1, 261), QVariant(1));
        QCOMPARE(cell(model, 1, 262), QVariant(false));
        // The checked flag set on node 3 shows at row 2, right after node 2 at row 1.
        QCOMPARE(cell(model, 2, 260), QVariant(true));
        QVERIFY(!cell(model, 1, 263).isValid());
        QVERIFY(!cell(model, 7, 257).isValid()); // past the end: refused, not read

        // The write is refused and the node's name stays "A".
        QVERIFY(!model.setData(model.index(1, 0), QStringLiteral("renamed"), 257));
        QCOMPARE(cell(model, 1, 257), QVariant(QStringLiteral("A")));
        // The same value is exposed as a Q_PROPERTY, which is how QML reads it.
        QCOMPARE(model.property("maxLevel").toUInt(), 3u);
    }

    void outlinerMaxLevel()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        uint32_t parent = scene.root.id;
        // Builds a chain of three nodes, each the child of the one before, under the root.
        for (int depth = 0; depth < 3; ++depth)
            parent = SceneFixtures::addChild(scene, parent, QStringLiteral("N%1").arg(depth));
        QVector<Node *> nodes = scene.flattenNodes();
        OutlinerTreeModel model;
        model.setList(&nodes);
        // Four levels for the root and a chain of three, just as the sample scene's deepest row
        // gives 3.
        QCOMPARE(model.maxLevel(), 4u);
        QVector<Node *> none;
        // An empty vector brings maxLevel back to 0.
        model.setList(&none);
        QCOMPARE(model.maxLevel(), 0u);
    }

    void gridRowsAndWrites()
    {
        // The constructor arguments in order are id, name, parent, children, thumb, isMesh and
        // isChecked, the same order as the roles.
        auto *items = new QVector<NodeGridViewItem *>{
            new NodeGridViewItem(7, QStringLiteral("SHAPE #7"), 0, 0, QStringLiteral("qrc:/a.png"), true, false),
            new NodeGridViewItem(3, QStringLiteral("Box"), 1, 2, QStringLiteral("file:/t/node_3.png"), false, true)};
        NodeGridViewModel model;
        // adoptList takes the vector and its cells, which the model frees later;
        // adoptedCellsDieWithTheModel checks this.
        model.adoptList(items);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(cell(model, 1, 256), QVariant(3));
        QCOMPARE(cell(model, 1, 257), QVariant(QStringLiteral("Box")));
        QCOMPARE(cell(model, 1, 258), QVariant(1));
        QCOMPARE(cell(model, 1, 259), QVariant(2));
        QCOMPARE(cell(model, 1, 260), QVariant(QStringLiteral("file:/t/node_3.png")));
        QCOMPARE(cell(model, 1, 261), QVariant(false));
        QCOMPARE(cell(model, 1, 262), QVariant(true));
        QVERIFY(!cell(model, 1, 263).isValid());

        // A later change of the cell's text shows on the next read.
        model.findItem(7, true)->setThumbUrl(QStringLiteral("file:/t/mesh_7.png"));
        QCOMPARE(cell(model, 0, 260), QVariant(QStringLiteral("file:/t/mesh_7.png")));
        // Asking for id 7 with false finds nothing, although asking with true finds the same cell.
        QVERIFY(!model.findItem(7, false));

        // Writes land in the cell but report false and announce nothing.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // One write for each of the seven roles, every one of them with a value that differs from
        // the cell's.
        const QList<QPair<int, QVariant>> writes{{256, 9},  {257, QStringLiteral("n")}, {258, 4}, {259, 5},
                                                 {260, QStringLiteral("qrc:/b.png")},  {261, false},
                                                 {262, true}};
        for (const auto &w : writes) {
            QVERIFY(!model.setData(model.index(0, 0), w.second, w.first));
            QCOMPARE(cell(model, 0, w.first), w.second);
        }
        // The values change with no dataChanged signal, so a view does not redraw until it reads
        // the rows again.
        QCOMPARE(changed.count(), 0);
    }

    void gridSetListEmptiesThePreviousVector()
    {
        // These cells live on the stack and are passed with setList, so the model only borrows
        // them.
        NodeGridViewItem a, b;
        QString external = QStringLiteral("qrc:/x.png");
        b.thumb = &external; // a builder may still point a cell at its own text
        QVector<NodeGridViewItem *> first{&a};
        QVector<NodeGridViewItem *> second{&b};
        NodeGridViewModel model;
        model.setList(&first);
        model.setList(&second);
        // Setting a second vector clears the first one.
        QVERIFY(first.isEmpty());
        QCOMPARE(model.rowCount(), 1);
        external = QStringLiteral("qrc:/y.png");
        // The cell holds a pointer to the text, so a later change of `external` shows on the next
        // read.
        QCOMPARE(cell(model, 0, 260), QVariant(QStringLiteral("qrc:/y.png")));
        QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("qrc:/z.png"), 260));
        // A write through the thumb role goes through the same pointer and changes `external`
        // itself.
        QCOMPARE(external, QStringLiteral("qrc:/z.png"));
    }

    void gridCellCopiesOwnTheirText()
    {
        NodeGridViewItem a(1, QStringLiteral("a"), 0, 0, QStringLiteral("qrc:/a.png"), true, false);
        NodeGridViewItem b = a;
        a.setThumbUrl(QStringLiteral("qrc:/changed.png"));
        QCOMPARE(b.thumbUrl(), QStringLiteral("qrc:/a.png"));
        // A copy points its thumb at its own thumbText rather than at the original's, so the two
        // cells can change apart.
        QCOMPARE(b.thumb, &b.thumbText);
    }

    // The interface reads the rows by role name from QML delegates.
    void rolesReachQmlDelegates()
    {
        // Row 0's thumb points at this string, which must outlive the engine and the delegates.
        QString external = QStringLiteral("qrc:/assets/images/icon_nodes.png");
        auto *items = new QVector<NodeGridViewItem *>{
            new NodeGridViewItem(4, QStringLiteral("Box"), 1, 2, &external, false, true),
            new NodeGridViewItem(9, QStringLiteral("SHAPE #9"), 0, 0, QStringLiteral("file:/t/mesh_9.png"), true,
                                 false)};
        NodeGridViewModel model;
        model.adoptList(items);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("gridModel"), &model);
        QQmlComponent component(&engine);
        // The delegate joins all seven roles by name into one string, so a missing or renamed role
        // shows up in the comparison below.
        component.setData("import QtQml 2.15\nimport QtQml.Models 2.15\n"
                          "Instantiator { model: gridModel; delegate: QtObject {\n"
                          "  property string text: name + '|' + thumb + '|' + itemId + '|' + parent + '|' + children"
                          " + '|' + isMesh + '|' + isChecked } }",
                          QUrl());
        QScopedPointer<QObject> root(component.create());
        // The QML errors are printed when the component cannot be created.
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("count").toInt(), 2);
        QObject *first = nullptr;
        // Instantiator's objectAt returns the delegate object built for row 0.
        QMetaObject::invokeMethod(root.data(), "objectAt", Q_RETURN_ARG(QObject *, first), Q_ARG(int, 0));
        QVERIFY(first);
        QCOMPARE(first->property("text").toString(),
                 QStringLiteral("Box|qrc:/assets/images/icon_nodes.png|4|1|2|false|true"));
    }

    void adoptedCellsDieWithTheModel()
    {
        auto *items = new QVector<NodeGridViewItem *>{new NodeGridViewItem};
        // QPointer shows whether the model has really been deleted.
        QPointer<NodeGridViewModel> model = new NodeGridViewModel;
        model->adoptList(items);
        // Passing the adopted vector again through setList keeps the model its owner; it neither
        // frees it nor lets it go.
        model->setList(items); // the same list again stays the model's
        QCOMPARE(model->rowCount(), 1);
        delete model; // freed through the model; a leak checker would flag it otherwise
        QVERIFY(model.isNull());
    }

    void duplicateGroupRows()
    {
        // Each group is vertices, faces, a float and its member list; the float has no role here.
        QVector<DDItem> groups{{8, 12, 1.f, {1, 2, 3}}, {24, 44, 0.f, {5, 6}}};
        DDDuplicatesListModel model;
        model.setList(&groups);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(cell(model, 1, 256), QVariant(1));
        QCOMPARE(cell(model, 1, 257), QVariant(24u));
        QCOMPARE(cell(model, 1, 258), QVariant(44u));
        // The members role gives the length of the member list, 3, not the list itself.
        QCOMPARE(cell(model, 0, 259), QVariant(3));
        // This model has only four roles, so 260 is past its end.
        QVERIFY(!cell(model, 0, 260).isValid());
        QVERIFY(!model.setData(model.index(0, 0), 9, 257));
        // The refused write leaves the group's vertex count at 8.
        QCOMPARE(groups.first().vertices, 8);
    }

    void historyRowsShowTheirSnapshots()
    {
        Scene live, first, second;
        // The live scene's counts of 999 must never show, since each row reads only its own
        // snapshot.
        live.vertexCount = 999;
        live.faceCount = 999;
        first.vertexCount = 8;
        first.faceCount = 12;
        second.vertexCount = 16;
        second.faceCount = 24;
        // Each record holds a name, a selected flag and a pointer to its snapshot scene.
        QVector<HistoryItem> records{{QStringLiteral("File Opened"), false, &first},
                                     {QStringLiteral("Hole Filling"), true, &second}};
        HistoryListModel model;
        model.setList(&records);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(cell(model, 0, 257), QVariant(QStringLiteral("File Opened")));
        QCOMPARE(cell(model, 0, 258), QVariant(8u));
        QCOMPARE(cell(model, 1, 259), QVariant(24u));
        QCOMPARE(cell(model, 1, 260), QVariant(true));
        QCOMPARE(cell(model, 1, 256), QVariant(1));
        QVERIFY(!model.setData(model.index(1, 0), false, 260));
        // The refused write leaves the record selected.
        QVERIFY(records.at(1).selected);
    }

    void nodeTreeCustomTypeReadsItsNode()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *node = scene.getNode(2);
        node->checked = true;
        node->highlighted = true;
        NodeTreeCustomType view;
        QCOMPARE(view.property("text").toString(), QString());
        // With no node set, the view reads as empty text and 0 items instead of failing.
        QCOMPARE(view.property("items").toUInt(), 0u);
        view.setNode(node);
        // The spy starts after setNode, so it counts only what the write to text emits.
        QSignalSpy textChanged(&view, &NodeTreeCustomType::textChanged);
        QCOMPARE(view.property("text").toString(), QStringLiteral("A"));
        // The indentation of node 2 is 2, the same as its level in the outliner rows.
        QCOMPARE(view.property("indentation").toUInt(), 2u);
        QCOMPARE(view.property("nodeId").toUInt(), 2u);
        QCOMPARE(view.property("checked").toBool(), true);
        QCOMPARE(view.property("highlighted").toBool(), true);
        QCOMPARE(view.property("items").toUInt(), 1u);
        // setProperty returns true, yet the text still comes from the node and no change is
        // announced.
        QVERIFY(view.setProperty("text", QStringLiteral("other")));
        QCOMPARE(view.property("text").toString(), QStringLiteral("A"));
        QCOMPARE(textChanged.count(), 0);
    }
};

// A QCoreApplication is enough here: the QML test imports only QtQml and QtQml.Models and shows
// nothing on screen.
QTEST_GUILESS_MAIN(TestListModels)
#include "test_ListModels.moc"
