// Structure of the viewport entities: what a node or mesh id builds, the filters
// and budgets, the materials and their parameters, clicks and the box lines.
// Nothing is drawn here (see test_ViewportRender for pictures).

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/SceneFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "scene/MaterialKeys.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/C3DNodeSubEntity.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>
#include <Qt3DRender/QGeometry>
#include <Qt3DRender/QGeometryRenderer>
#include <Qt3DRender/QMaterial>
#include <Qt3DRender/QObjectPicker>
#include <Qt3DRender/QParameter>
#include <Qt3DRender/QPickEvent>
#include <Qt3DRender/QEffect>
#include <Qt3DRender/QRenderPass>
#include <Qt3DRender/QShaderProgram>
#include <Qt3DRender/QTechnique>
#include <Qt3DRender/QTexture>

#include <functional>
#include <memory>

using TVK_SCENE::Scene;
using SceneChange = std::function<void(std::unique_ptr<Scene> &)>;
// Registering the type lets a QTest data column hold a function. Each row can then carry its own
// way of changing the scene that the test owns.
Q_DECLARE_METATYPE(SceneChange)

namespace {

// The names come in the order parameters() returns them, so tests can check the order as well as
// the set.
QStringList parameterNames(Qt3DRender::QMaterial *m)
{
    QStringList names;
    for (Qt3DRender::QParameter *p : m->parameters())
        names << p->name();
    return names;
}

// Returns the first parameter with that name, or nullptr when the material has none.
Qt3DRender::QParameter *parameter(Qt3DRender::QMaterial *m, const QString &name)
{
    for (Qt3DRender::QParameter *p : m->parameters())
        if (p->name() == name)
            return p;
    return nullptr;
}

// The result lists one entry per sub-entity, in getSubEntities order; meshIds below uses the same
// order.
QStringList materialNames(const C3DNode &node)
{
    QStringList names;
    for (C3DNodeSubEntity *sub : node.getSubEntities())
        names << sub->getMaterialName();
    return names;
}

QVector<int> meshIds(const C3DNode &node)
{
    QVector<int> ids;
    for (C3DNodeSubEntity *sub : node.getSubEntities())
        ids << sub->getMeshId();
    return ids;
}

// Returns an invalid QColor when the material is not a QPhongMaterial, so a non-Phong material
// never matches a real colour.
QColor diffuseOf(const C3DNodeSubEntity *sub)
{
    auto *phong = qobject_cast<Qt3DExtras::QPhongMaterial *>(sub->getMaterial());
    return phong ? phong->diffuse() : QColor();
}

// Reads the MATKEY_DIFFUSE parameter of a custom material, and returns an invalid QColor when that
// parameter is absent.
QColor kdOf(const C3DNodeSubEntity *sub)
{
    Qt3DRender::QParameter *kd = parameter(sub->getMaterial(), TVK_SCENE::MATKEY_DIFFUSE);
    return kd ? kd->value().value<QColor>() : QColor();
}

} // namespace

// C3DNode reads the global currentScene and reports through the global progressBar. init points
// both at objects the test owns, and cleanup clears them before freeing those objects.
class TestC3DNode : public QObject
{
    Q_OBJECT

private:
    // The globals are raw pointers into these two objects, so the objects must outlive every
    // C3DNode a test builds.
    std::unique_ptr<Scene> scene;
    std::unique_ptr<ProgressBar> progress;

private slots:
    // The sample scene used throughout has node 1, whose subtree holds meshes 1, 2 and 3. Node 4
    // holds meshes 2 and 3, and each mesh is a unit cube with 8 vertices and 36 indices.
    void init()
    {
        scene = std::make_unique<Scene>();
        SceneFixtures::buildSampleScene(*scene);
        currentScene = scene.get();
        progress = std::make_unique<ProgressBar>();
        progressBar = progress.get();
    }

    // The globals are cleared before the objects are freed, so nothing can reach a freed scene or
    // progress bar in between.
    void cleanup()
    {
        currentScene = nullptr;
        progressBar = nullptr;
        progress.reset();
        scene.reset();
    }

    // The offsets skip inherited members, so only what C3DNode itself declares is listed, in
    // declaration order. Only the first nine signals are compared; further ones may follow.
    void metaObjectNamesAndOrder()
    {
        const QMetaObject &mo = C3DNode::staticMetaObject;
        QStringList props;
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
            props << QString::fromLatin1(mo.property(i).name());
        QCOMPARE(props, (QStringList{"nodeId", "meshId", "justSelected", "justChecked", "showBoundingBox",
                                     "materialType"}));
        QStringList signalNames;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
            if (mo.method(i).methodType() == QMetaMethod::Signal)
                signalNames << QString::fromLatin1(mo.method(i).methodSignature());
        QCOMPARE(signalNames.mid(0, 9),
                 (QStringList{"nodeIdChanged()", "meshIdChanged()", "justSelectedChanged()", "justCheckedChanged()",
                              "showBoundingBoxChanged()", "materialTypeChanged()", "nodeLeftClicked(int)",
                              "nodeRightClicked(int)", "nodeMiddleClicked(int)"}));
    }

    void nodeIdBuildsEveryMeshOfTheSubtree()
    {
        C3DNode node;
        QSignalSpy idSpy(&node, &C3DNode::nodeIdChanged);
        QSignalSpy indicator(progress.get(), &ProgressBar::indicatorShow);
        QSignalSpy indicatorHidden(progress.get(), &ProgressBar::indicatorHide);
        // Setting the id through the property system does not emit nodeIdChanged (count 0). The
        // busy indicator is shown and hidden once around the build.
        QVERIFY(node.setProperty("nodeId", 1));
        QCOMPARE(node.property("nodeId").toInt(), 1);
        // The subtree's meshes come in order 1, 2, 3, all with the "normal" material by default.
        QCOMPARE(meshIds(node), (QVector<int>{1, 2, 3}));
        QCOMPARE(materialNames(node), (QStringList{"normal", "normal", "normal"}));
        QCOMPARE(idSpy.count(), 0);
        QCOMPARE(indicator.count(), 1);
        QCOMPARE(indicator.at(0).at(0).toString(), QStringLiteral("Previwing assets ..."));
        QCOMPARE(indicatorHidden.count(), 1);
        // Each sub-entity sits at its node's world matrix and reports that node.
        for (C3DNodeSubEntity *sub : node.getSubEntities()) {
            // value(0) gives nullptr when there is no transform component, and the QVERIFY that
            // follows catches that.
            Qt3DCore::QTransform *t = sub->componentsOfType<Qt3DCore::QTransform>().value(0);
            QVERIFY(t);
            QCOMPARE(t->matrix(), TVK_SCENE::worldTransform(scene->getNode(sub->getNodeId())));
            QCOMPARE(sub->componentsOfType<Qt3DRender::QObjectPicker>().size(), 1);
        }
        // The second sub-entity, mesh 2, reports node 4, the node that holds it, not the node 1
        // that was asked for.
        QCOMPARE(node.getSubEntities().at(1)->getNodeId(), 4);
        QCOMPARE(node.getBox().center, TVK_SCENE::boundingBox(scene->getNode(1))->center);

        // A rebuild replaces the sub-entities; 0 empties the view without a warning.
        QSignalSpy warning(progress.get(), &ProgressBar::messageShow);
        // Every setNodeId rebuilds, 0 included, so three builds leave three indicator shows and
        // three hides.
        node.setNodeId(4);
        QCOMPARE(meshIds(node), (QVector<int>{2, 3}));
        node.setNodeId(0);
        QVERIFY(node.getSubEntities().isEmpty());
        QCOMPARE(warning.count(), 0);
        QCOMPARE(indicator.count(), 3);
        QCOMPARE(indicatorHidden.count(), 3);
    }

    // An unknown node id, an unknown mesh id, or no current scene at all each leave an empty view
    // without crashing.
    void unknownIdsShowNothing()
    {
        C3DNode node;
        node.setNodeId(999);
        QVERIFY(node.getSubEntities().isEmpty());
        node.setMeshId(999);
        QVERIFY(node.getSubEntities().isEmpty());
        currentScene = nullptr;
        node.setNodeId(1);
        node.setMeshId(1);
        QVERIFY(node.getSubEntities().isEmpty());
    }

    // Each row gives the vertex budget, the mesh budget, how many of node 1's three meshes are
    // shown and whether the capacity warning appears.
    void budgets_data()
    {
        QTest::addColumn<int>("maxVertices");
        QTest::addColumn<int>("maxMeshes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("warned");
        // Three cubes of 8 vertices: 24 in all.
        QTest::newRow("vertex budget reached by the last mesh") << 24 << 100 << 2 << true;
        QTest::newRow("one vertex to spare") << 25 << 100 << 3 << false;
        // With three meshes and a budget of 3, all are shown, but the warning still appears
        // because the budget was reached.
        QTest::newRow("mesh budget met exactly") << 1000 << 3 << 3 << true;
        QTest::newRow("mesh budget below the count") << 1000 << 2 << 2 << true;
    }

    void budgets()
    {
        QFETCH(int, maxVertices);
        QFETCH(int, maxMeshes);
        QFETCH(int, shown);
        QFETCH(bool, warned);
        C3DNode node;
        // The defaults are 10,000,000 vertices and 10,000 meshes, and setBudgets replaces both for
        // the next build.
        QCOMPARE(node.getMaxVertices(), 10000000);
        QCOMPARE(node.getMaxMeshes(), 10000);
        node.setBudgets(maxVertices, maxMeshes);
        QSignalSpy warning(progress.get(), &ProgressBar::messageShow);
        node.setNodeId(1);
        QCOMPARE(node.getSubEntities().size(), shown);
        QCOMPARE(warning.count(), warned ? 1 : 0);
        if (warned) {
            QCOMPARE(warning.at(0).at(0).toString(),
                     QString::fromUtf8("Selected group exceeded your system\u2019s render capacity. The 3D preview is "
                                       "only partially rendered. Select a smaller group for complete render."));
            // The warning carries its text, the integer 2 and an "OK" button label.
            QCOMPARE(warning.at(0).at(1).toInt(), 2);
            QCOMPARE(warning.at(0).at(2).toString(), QStringLiteral("OK"));
        }
    }

    void vertexCountsPastTheIntRange_data()
    {
        // Damaged records claim more vertices than an int holds, alone or added up.
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("second");
        // 0xF0000000 alone exceeds the int range. In the second row, 0x7FFFFFF0 fits, but two of
        // them added together do not.
        QTest::newRow("one count past the range") << 0xF0000000u << 8u;
        QTest::newRow("the sum past the range") << 0x7FFFFFF0u << 0x7FFFFFF0u;
    }

    // Node 4 shows meshes 2 and 3. Nothing is shown, the mesh total stays 0 and the vertex total
    // is held at or above the budget instead of wrapping to a small or negative value. One warning
    // follows.
    void vertexCountsPastTheIntRange()
    {
        QFETCH(uint, first);
        QFETCH(uint, second);
        scene->getMesh(2)->vertexCount = first;
        scene->getMesh(3)->vertexCount = second;
        C3DNode node;
        QSignalSpy warning(progress.get(), &ProgressBar::messageShow);
        node.setNodeId(4);
        QVERIFY(node.getSubEntities().isEmpty());
        QCOMPARE(node.getMeshTotal(), 0);
        QVERIFY(node.getVertexTotal() >= node.getMaxVertices());
        QCOMPARE(warning.count(), 1);
    }

    void deepChainOfNodes()
    {
        // A project may hold a chain of any depth (the store reads and writes
        // 100,000 levels); showing its top must not run out of stack.
        Scene deep;
        // With this fixture, the deepest node, id 100000, holds the chain's only mesh, and its
        // world translation is 99999 along x.
        const int depth = 100000;
        SceneFixtures::buildChain(deep, depth);
        TVK_SCENE::NodeManager::computeSubtreeWorldTransforms(&deep.root); // as a loaded project has them
        currentScene = &deep;
        C3DNode node;
        node.setNodeId(1);
        QCOMPARE(node.getSubEntities().size(), 1);
        QCOMPARE(node.getSubEntities().at(0)->getNodeId(), depth);
        QCOMPARE(node.getSubEntities().at(0)->componentsOfType<Qt3DCore::QTransform>().value(0)->matrix()
                     .column(3).toVector3D(),
                 QVector3D(depth - 1, 0, 0));
        // Restores the pointer before the local scene goes out of scope, so no global is left
        // pointing at it.
        currentScene = scene.get();
    }

    // Setting justSelected emits once and also selects node 1. With no mesh marked nothing is
    // shown, but the skipped meshes still add to the mesh total.
    void justSelectedShowsOnlyMarkedMeshes()
    {
        C3DNode node;
        QSignalSpy spy(&node, &C3DNode::justSelectedChanged);
        QVERIFY(node.setProperty("justSelected", 1));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(node.property("justSelected").toInt(), 1);
        QCOMPARE(node.getNodeId(), 1);
        QVERIFY(node.getSubEntities().isEmpty());
        QCOMPARE(node.getMeshTotal(), 3); // skipped meshes still count

        // Once mesh 2 is marked, only it appears, in the "highlight" material: a Phong material
        // with diffuse #ffef38 and grey ambient.
        scene->getMesh(2)->marked = true;
        node.setJustSelected(1);
        QCOMPARE(meshIds(node), (QVector<int>{2}));
        QCOMPARE(materialNames(node), (QStringList{"highlight"}));
        auto *phong = qobject_cast<Qt3DExtras::QPhongMaterial *>(node.getSubEntities().at(0)->getMaterial());
        QVERIFY(phong);
        QCOMPARE(phong->diffuse(), QColor("#ffef38"));
        QCOMPARE(phong->ambient(), QColor(Qt::gray));
    }

    // Node 3 is checked although its parent node 2 is not, and mesh 1 still appears, so an
    // unchecked parent does not hide a checked child.
    void justCheckedShowsCheckedNodesOnly()
    {
        scene->getNode(3)->checked = true; // child of unchecked node 2
        C3DNode node;
        QSignalSpy spy(&node, &C3DNode::justCheckedChanged);
        node.setProperty("justChecked", 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(node.property("justChecked").toInt(), 1);
        QCOMPARE(meshIds(node), (QVector<int>{1}));
        // Both filters: checked nodes' meshes that are also marked.
        node.setJustSelected(1);
        QVERIFY(node.getSubEntities().isEmpty());
    }

    // In mesh mode there is one sub-entity with node id 0 and an identity transform, and the box
    // is the mesh's own. Setting the property does not emit meshIdChanged.
    void meshIdShowsOneMeshInPlace()
    {
        C3DNode node;
        QSignalSpy spy(&node, &C3DNode::meshIdChanged);
        node.setProperty("meshId", 2);
        QCOMPARE(node.getMeshId(), 2);
        QCOMPARE(meshIds(node), (QVector<int>{2}));
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        QCOMPARE(sub->getNodeId(), 0);
        QCOMPARE(sub->componentsOfType<Qt3DCore::QTransform>().value(0)->matrix(), QMatrix4x4());
        QCOMPARE(node.getBox().center, TVK_SCENE::boundingBox(*scene->getMesh(2)).center);
        QCOMPARE(spy.count(), 0);
    }

    // Each row holds a type string and the material name it produces. "phong" is named "normal",
    // and an unknown type leaves the current "normal" material in place.
    void materialTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("phong") << "phong" << "normal";
        QTest::newRow("quality") << "quality" << "quality";
        QTest::newRow("original") << "original" << "original";
        QTest::newRow("wireframe") << "wireframe" << "wireframe";
        QTest::newRow("unknown keeps the material") << "chrome" << "normal";
    }

    // Marked mesh 3 keeps "highlight" whatever the type is. Each sub-entity holds exactly one
    // material component, so a switch removes the old one.
    void materialTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        scene->getMesh(3)->marked = true;
        C3DNode node;
        node.setNodeId(1);
        node.setProperty("materialType", type);
        QCOMPARE(node.getMaterialType(), type);
        QCOMPARE(materialNames(node), (QStringList{name, name, "highlight"}));
        for (C3DNodeSubEntity *sub : node.getSubEntities()) {
            // Exactly one material component at a time.
            QCOMPARE(sub->componentsOfType<Qt3DRender::QMaterial>().size(), 1);
            QCOMPARE(sub->componentsOfType<Qt3DRender::QMaterial>().at(0), sub->getMaterial());
        }
    }

    // The wireframe material has its parameters in a fixed order and an effect with one technique
    // and one pass. That pass uses vertex, geometry and fragment shaders; the fragment shader is
    // accepted if it names either "line.width" or "LineInfo".
    void wireframeMaterialParameters()
    {
        C3DNode node;
        node.setMeshId(1);
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        sub->wireframeMaterial();
        Qt3DRender::QMaterial *m = sub->getMaterial();
        QCOMPARE(parameterNames(m), (QStringList{"ka", "kd", "ksp", "shininess", "line.width", "line.color"}));
        QVERIFY(m->effect());
        QCOMPARE(m->effect()->techniques().size(), 1);
        Qt3DRender::QTechnique *t = m->effect()->techniques().at(0);
        QCOMPARE(t->renderPasses().size(), 1);
        Qt3DRender::QShaderProgram *program = t->renderPasses().at(0)->shaderProgram();
        QVERIFY(program);
        QVERIFY(program->vertexShaderCode().contains("vertexPosition"));
        QVERIFY(program->geometryShaderCode().contains("viewportMatrix"));
        QVERIFY(program->fragmentShaderCode().contains("line.width") || program->fragmentShaderCode().contains("LineInfo"));
    }

    // Each row gives the starting type and the material name after two left clicks. The first
    // click turns any other type to wireframe; the second goes back for phong and original, while
    // quality and wireframe stay wireframe.
    void leftClickTogglesWireframe_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("afterSecondClick");
        QTest::newRow("phong") << "phong" << "normal";
        QTest::newRow("original") << "original" << "original";
        QTest::newRow("quality stays wireframe") << "quality" << "wireframe";
        QTest::newRow("wireframe stays wireframe") << "wireframe" << "wireframe";
    }

    // The first sub-entity of node 4 is mesh 2, and each click emits nodeLeftClicked with the node
    // id 4.
    void leftClickTogglesWireframe()
    {
        QFETCH(QString, type);
        QFETCH(QString, afterSecondClick);
        C3DNode node;
        node.setMaterialType(type);
        node.setNodeId(4);
        QSignalSpy left(&node, &C3DNode::nodeLeftClicked);
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        node.pick(sub, Qt3DRender::QPickEvent::LeftButton);
        if (type != QLatin1String("wireframe"))
            QCOMPARE(sub->getMaterialName(), QStringLiteral("wireframe"));
        node.pick(sub, Qt3DRender::QPickEvent::LeftButton);
        QCOMPARE(sub->getMaterialName(), afterSecondClick);
        QCOMPARE(left.count(), 2);
        QCOMPARE(left.at(0).at(0).toInt(), 4);
    }

    // A right click reports the node id and centres the camera on the node's box, not on the
    // mesh's. A middle click only reports the node.
    void rightClickCentresTheCamera()
    {
        C3DNode node;
        node.setNodeId(1);
        QSignalSpy right(&node, &C3DNode::nodeRightClicked);
        QSignalSpy middle(&node, &C3DNode::nodeMiddleClicked);
        QSignalSpy centre(&node, &C3DNode::setCameraViewCenter);
        C3DNodeSubEntity *sub = node.getSubEntities().at(1); // mesh 2 of node 4
        node.pick(sub, Qt3DRender::QPickEvent::RightButton);
        QCOMPARE(right.count(), 1);
        QCOMPARE(right.at(0).at(0).toInt(), 4);
        QCOMPARE(centre.count(), 1);
        QCOMPARE(centre.at(0).at(0).value<QVector3D>(), TVK_SCENE::boundingBox(scene->getNode(4))->center);
        node.pick(sub, Qt3DRender::QPickEvent::MiddleButton);
        QCOMPARE(middle.count(), 1);
        QCOMPARE(middle.at(0).at(0).toInt(), 4);

        // Mesh mode reports the mesh id and centres on the mesh's own box.
        C3DNode meshNode;
        meshNode.setMeshId(2);
        QSignalSpy meshRight(&meshNode, &C3DNode::nodeRightClicked);
        QSignalSpy meshCentre(&meshNode, &C3DNode::setCameraViewCenter);
        meshNode.pick(meshNode.getSubEntities().at(0), Qt3DRender::QPickEvent::RightButton);
        QCOMPARE(meshRight.at(0).at(0).toInt(), 2);
        QCOMPARE(meshCentre.at(0).at(0).value<QVector3D>(), TVK_SCENE::boundingBox(*scene->getMesh(2)).center);

        // The node is gone from the (now different) scene: the click still reports, the camera stays.
        Scene other;
        currentScene = &other;
        node.pick(sub, Qt3DRender::QPickEvent::RightButton);
        meshNode.pick(meshNode.getSubEntities().at(0), Qt3DRender::QPickEvent::RightButton);
        QCOMPARE(right.count(), 2);
        QCOMPARE(meshRight.count(), 2);
        QCOMPARE(centre.count(), 1);
        QCOMPARE(meshCentre.count(), 1);
    }

    // Each setShowBoundingBox(true) adds 12 edge entities, so two calls give 24. false removes
    // them all, and with nothing built none are made.
    void boundingBoxLines()
    {
        C3DNode node;
        node.setShowBoundingBox(false);
        QVERIFY(node.getBoxLines().isEmpty());
        node.setNodeId(4);
        node.setShowBoundingBox(true);
        QCOMPARE(node.getBoxLines().size(), 12);
        node.setShowBoundingBox(true);
        QCOMPARE(node.getBoxLines().size(), 24);

        // First line: corner 0 to corner 1, red, two 32-bit indices.
        Qt3DCore::QEntity *line = node.getBoxLines().at(0);
        auto *renderer = line->componentsOfType<Qt3DRender::QGeometryRenderer>().value(0);
        QVERIFY(renderer);
        QCOMPARE(renderer->primitiveType(), Qt3DRender::QGeometryRenderer::Lines);
        const QVector<QVector3D> corners = TVK_SCENE::BoundingBox::corners(node.getBox());
        for (Qt3DRender::QAttribute *a : renderer->geometry()->attributes()) {
            if (a->attributeType() == Qt3DRender::QAttribute::VertexAttribute) {
                const QByteArray bytes = a->buffer()->data();
                // 24 bytes: two endpoints times three floats times four bytes each.
                QCOMPARE(bytes.size(), 24);
                const float *v = reinterpret_cast<const float *>(bytes.constData());
                QCOMPARE(QVector3D(v[0], v[1], v[2]), corners.at(0));
                QCOMPARE(QVector3D(v[3], v[4], v[5]), corners.at(1));
            } else {
                // Any attribute that is not the vertex attribute is the index, which holds two
                // unsigned ints, one line's two ends.
                QCOMPARE(a->vertexBaseType(), Qt3DRender::QAttribute::UnsignedInt);
                QCOMPARE(a->count(), 2u);
            }
        }
        // Every edge, in drawing order, from its first named corner to its second.
        const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 6}, {3, 7},
                                  {6, 7}, {0, 4}, {7, 4}, {4, 5}, {5, 6}, {1, 5}};
        for (int e = 0; e < 12; ++e) {
            auto *r = node.getBoxLines().at(e)->componentsOfType<Qt3DRender::QGeometryRenderer>().value(0);
            QVERIFY(r);
            for (Qt3DRender::QAttribute *a : r->geometry()->attributes()) {
                if (a->attributeType() != Qt3DRender::QAttribute::VertexAttribute)
                    continue;
                const QByteArray bytes = a->buffer()->data();
                const float *v = reinterpret_cast<const float *>(bytes.constData());
                QCOMPARE(QVector3D(v[0], v[1], v[2]), corners.at(edges[e][0]));
                QCOMPARE(QVector3D(v[3], v[4], v[5]), corners.at(edges[e][1]));
            }
        }
        auto *material = line->componentsOfType<Qt3DExtras::QPhongMaterial>().value(0);
        QVERIFY(material);
        // Only the first edge's material is checked: red ambient at full alpha.
        QCOMPARE(material->ambient(), QColor(255, 0, 0, 255));

        node.setShowBoundingBox(false);
        QVERIFY(node.getBoxLines().isEmpty());
    }

    void originalMaterialParameters()
    {
        TVK_SCENE::Material &record = scene->materials[0];
        {
            TVK_SCENE::Material unset;
            unset.id = record.id;
            unset.name = record.name;
            // The record is replaced by a default one that keeps only its id and name, so every
            // optional field reads as unset.
            record = unset;
        }
        // All unset: only the two flags.
        C3DNode node;
        node.setMeshId(1);
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        sub->originalMaterial();
        QCOMPARE(sub->getMaterialName(), QStringLiteral("original"));
        QCOMPARE(parameterNames(sub->getMaterial()), (QStringList{"twosided", "wireframe"}));

        // Everything set; out-of-range texture indices (the diffuse one at the
        // list's size, another far past it) add nothing.
        scene->texturePaths = {QStringLiteral("/nonexistent/a.png")};
        record.diffuseColor = QVector3D(1.f, 0.5f, 0.f);
        record.specularColor = QVector3D(0.f, 0.f, 0.f);
        // "ka" still appears with these NaN and negative components, as the parameter list below
        // shows.
        record.ambientColor = QVector3D(std::nanf(""), -1.f, -1.f);
        record.emissiveColor = QVector3D(2.f, 0.f, 0.f);
        record.transparentColor = QVector3D(0.f, 0.f, 0.f);
        record.reflectiveColor = QVector3D(0.f, 0.f, 0.f);
        record.opacity = 1.f;
        record.shininess = 10.f;
        record.shininessStrength = 0.f;
        record.refracti = 1.f;
        record.reflective = 0.5f;
        record.diffuseTexture = 1;
        record.ambientTexture = 7;
        record.specularTexture = 0;
        record.type = 1;
        sub->originalMaterial();
        QCOMPARE(parameterNames(sub->getMaterial()),
                 (QStringList{"kd", "ks", "ka", "emissive", "transparent", "reflective", "twosided", "wireframe",
                              "opacity", "shininess", "shininess_strength", "refracti", "reflectivity",
                              "specularTexture"}));
        // kd is the diffuse colour with alpha 1.
        QCOMPARE(parameter(sub->getMaterial(), "kd")->value().value<QColor>(), QColor::fromRgbF(1.0, 0.5, 0.0, 1.0));
        QCOMPARE(parameter(sub->getMaterial(), "reflectivity")->value().toFloat(), 0.5f);
        // The material object takes the record's name, which the sample scene gives as "Grey".
        QCOMPARE(sub->getMaterial()->objectName(), QStringLiteral("Grey"));

        // Diffuse index 0 is now in range, so the diffuse texture parameter appears.
        record.diffuseTexture = 0;
        sub->originalMaterial();
        QVERIFY(parameterNames(sub->getMaterial()).contains(TVK_SCENE::MATKEY_DIFFUSE_TEXTURE));

        // No material record: logged, material kept.
        scene->getMesh(1)->materialId = 77;
        sub->normalMaterial();
        Qt3DRender::QMaterial *before = sub->getMaterial();
        sub->originalMaterial();
        QCOMPARE(sub->getMaterial(), before);
        QCOMPARE(sub->getMaterialName(), QStringLiteral("normal"));
    }

    void sharedTextureOutlivesOneMaterial_data()
    {
        // Materials naming one file share one texture object: Qt3D uploads each
        // texture object separately, however alike.
        QTest::addColumn<QString>("key");
        QTest::newRow("diffuse") << TVK_SCENE::MATKEY_DIFFUSE_TEXTURE;
        QTest::newRow("specular") << TVK_SCENE::MATKEY_SPECULAR_TEXTURE;
    }

    // All three meshes of node 1 use material 0, whose diffuse and specular textures both point at
    // path index 0.
    void sharedTextureOutlivesOneMaterial()
    {
        QFETCH(QString, key);
        scene->texturePaths = {QStringLiteral("/nonexistent/shared.png")};
        scene->materials[0].diffuseTexture = 0;
        scene->materials[0].specularTexture = 0;
        scene->materials[0].type = 1;
        // As in the viewport: each shown entity is a child of one long-lived scene root.
        Qt3DCore::QEntity sceneRoot;
        auto *node = new C3DNode(&sceneRoot);
        node->setNodeId(1);
        node->setMaterialType(QStringLiteral("original"));
        const QVector<C3DNodeSubEntity *> subs = node->getSubEntities();
        QCOMPARE(subs.size(), 3);
        auto textureOf = [key](C3DNodeSubEntity *sub) {
            Qt3DRender::QParameter *p = parameter(sub->getMaterial(), key);
            return p ? p->value().value<Qt3DRender::QAbstractTexture *>() : nullptr;
        };
        // The QPointer turns null if the texture is deleted, which is how the test notices it was
        // lost.
        QPointer<Qt3DRender::QAbstractTexture> shared = textureOf(subs.at(0));
        QVERIFY(shared);
        QCOMPARE(textureOf(subs.at(1)), shared.data());
        // Replacing (and deleting) two of the three materials leaves the texture to the third.
        subs.at(0)->normalMaterial();
        subs.at(1)->wireframeMaterial();
        QVERIFY(shared);
        QCOMPARE(textureOf(subs.at(2)), shared.data());
        QCOMPARE(scene->getTexture(0), shared.data());
        // The next entity is built before the old one is destroyed (so the view
        // never flickers empty); the old one's end must not take the texture along.
        auto *next = new C3DNode(&sceneRoot);
        next->setMaterialType(QStringLiteral("original"));
        next->setNodeId(1);
        QCOMPARE(textureOf(next->getSubEntities().at(0)), shared.data());
        delete node;
        QVERIFY(shared);
        QCOMPARE(textureOf(next->getSubEntities().at(0)), shared.data());
        QCOMPARE(scene->getTexture(0), shared.data());
    }

    // The texture is parented to the long-lived root entity, yet it is destroyed with the scene.
    // The old node can still switch between materials afterwards without crashing.
    void sharedTexturesGoWithTheirScene()
    {
        // The viewport root outlives every scene shown in it (undo, reopening):
        // a scene's textures must not pile up under it once the scene is gone.
        scene->texturePaths = {QStringLiteral("/nonexistent/shared.png")};
        scene->materials[0].specularTexture = 0;
        Qt3DCore::QEntity sceneRoot;
        auto *node = new C3DNode(&sceneRoot);
        node->setMaterialType(QStringLiteral("original"));
        node->setNodeId(1);
        QPointer<Qt3DRender::QAbstractTexture> shared = scene->getTexture(0);
        QVERIFY(shared);
        QCOMPARE(shared->parentNode(), &sceneRoot);
        scene.reset();
        currentScene = nullptr;
        QVERIFY(!shared);
        // The entity still showing the old scene's meshes keeps working.
        node->setMaterialType(QStringLiteral("phong"));
        node->setMaterialType(QStringLiteral("original"));
        delete node;
    }

    // After mesh 1 is removed, getMesh returns null. Quality still applies, but original needs the
    // mesh's record and keeps "quality".
    void entitiesSurviveSceneEdits()
    {
        C3DNode node;
        node.setNodeId(1);
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        QCOMPARE(sub->getMesh(), scene->getMesh(1));
        QVERIFY(scene->removeMeshes({1}, true));
        QVERIFY(!sub->getMesh());
        sub->qualityMaterial();
        QCOMPARE(sub->getMaterialName(), QStringLiteral("quality"));
        sub->originalMaterial();
        QCOMPARE(sub->getMaterialName(), QStringLiteral("quality"));
        // The whole scene goes (history pruning): nothing dangles.
        C3DNodeSubEntity *other = node.getSubEntities().at(1);
        scene.reset();
        currentScene = nullptr;
        QVERIFY(!other->getMesh());
        other->originalMaterial();
        other->qualityMaterial();
        node.pick(other, Qt3DRender::QPickEvent::RightButton);
        node.setMaterialType(QStringLiteral("original"));
    }

    // Undo, redo and a history pick put a copy in place of the live scene and delete
    // the old one; tools reallocate the mesh list or remove meshes. Until the view
    // is rebuilt, a material switch or a click on what it shows must read the scene
    // as it is now, never the records of before (run under MALLOC_PERTURB_, so
    // freed records read as garbage).
    void recordsComeFromTheLiveScene_data()
    {
        // Each row carries a function that changes the test's scene and the mesh ids that the
        // change removes.
        QTest::addColumn<SceneChange>("change");
        QTest::addColumn<QVector<int>>("goneMeshes");
        // Copies the scene, points currentScene at the copy, swaps it into the test's pointer and
        // deletes the old scene.
        QTest::newRow("scene replaced, old one deleted") << SceneChange([](std::unique_ptr<Scene> &s) {
            auto live = std::make_unique<Scene>();
            live->copyScene(*s);
            currentScene = live.get();
            std::swap(s, live);
            live.reset();
        }) << QVector<int>{};
        // Adds meshes until the list's storage moves, so every pointer to an old Mesh record
        // dangles while no mesh is removed.
        QTest::newRow("mesh list reallocated") << SceneChange([](std::unique_ptr<Scene> &s) {
            const TVK_SCENE::Mesh *before = s->meshes.constData();
            while (s->meshes.constData() == before)
                s->newMesh();
        }) << QVector<int>{};
        QTest::newRow("mesh removed") << SceneChange([](std::unique_ptr<Scene> &s) {
            QVERIFY(s->removeMeshes({2}, true));
        }) << QVector<int>{2};
    }

    void recordsComeFromTheLiveScene()
    {
        QFETCH(SceneChange, change);
        QFETCH(QVector<int>, goneMeshes);
        // A fresh QPhongMaterial's diffuse colour is what a removed mesh shows under quality,
        // since there is no record to colour it from.
        const QColor unset = Qt3DExtras::QPhongMaterial().diffuse();
        const QColor green(QStringLiteral("#3bae52"));
        // Density 12 of the unit cubes: the worst band of 0..10, the best of 0..100.
        scene->minFaceDensity = 0.f;
        scene->maxFaceDensity = 10.f;
        C3DNode node;
        node.setMaterialType(QStringLiteral("quality"));
        node.setNodeId(1);
        const QVector<C3DNodeSubEntity *> subs = node.getSubEntities();
        QCOMPARE(subs.size(), 3);
        for (C3DNodeSubEntity *sub : subs)
            QCOMPARE(diffuseOf(sub), QColor(QStringLiteral("#f93843")));

        change(scene);
        // Each change must leave currentScene on the scene the test owns.
        QCOMPARE(currentScene, scene.get());
        // The records as they are now: another quality band, another colour.
        scene->maxFaceDensity = 100.f;
        scene->materials[0].diffuseColor = QVector3D(1.f, 0.f, 0.f);
        TVK_SCENE::Node *b = scene->getNode(4);
        // Node 4 is moved to x = 30 and its cached world transform and box are flagged stale, so
        // the right click below must use fresh values.
        b->transformation.setToIdentity();
        b->transformation.translate(30.f, 0.f, 0.f);
        b->worldValid = false;
        b->boxValid = false;

        // Going to phong and back forces quality to be rebuilt from the live records.
        node.setMaterialType(QStringLiteral("phong"));
        node.setMaterialType(QStringLiteral("quality"));
        for (C3DNodeSubEntity *sub : subs)
            QCOMPARE(diffuseOf(sub), goneMeshes.contains(sub->getMeshId()) ? unset : green);
        // Meshes that still exist get the red kd from the live material record. A removed mesh
        // cannot be given original and stays "quality".
        node.setMaterialType(QStringLiteral("original"));
        for (C3DNodeSubEntity *sub : subs) {
            if (goneMeshes.contains(sub->getMeshId())) {
                QCOMPARE(sub->getMaterialName(), QStringLiteral("quality"));
            } else {
                QCOMPARE(sub->getMaterialName(), QStringLiteral("original"));
                QCOMPARE(kdOf(sub), QColor(Qt::red));
            }
        }

        // Clicks: the camera goes to the node where it is now; a wireframe toggled
        // back gets the material record of now.
        QSignalSpy centre(&node, &C3DNode::setCameraViewCenter);
        node.pick(subs.at(1), Qt3DRender::QPickEvent::RightButton);
        QCOMPARE(centre.count(), 1);
        QCOMPARE(centre.at(0).at(0).value<QVector3D>(), TVK_SCENE::boundingBox(scene->getNode(4))->center);
        node.pick(subs.at(0), Qt3DRender::QPickEvent::LeftButton);
        QCOMPARE(subs.at(0)->getMaterialName(), QStringLiteral("wireframe"));
        node.pick(subs.at(0), Qt3DRender::QPickEvent::LeftButton);
        QCOMPARE(subs.at(0)->getMaterialName(), QStringLiteral("original"));
        QCOMPARE(kdOf(subs.at(0)), QColor(Qt::red));

        // rebuild drops the removed meshes and binds every remaining sub-entity to its record in
        // the live scene.
        node.rebuild();
        QVector<int> expected{1, 2, 3};
        for (int id : goneMeshes)
            expected.removeAll(id);
        QCOMPARE(meshIds(node), expected);
        for (C3DNodeSubEntity *sub : node.getSubEntities()) {
            QCOMPARE(sub->getMesh(), scene->getMesh(sub->getMeshId()));
            QCOMPARE(kdOf(sub), QColor(Qt::red));
        }
        node.setMaterialType(QStringLiteral("quality"));
        for (C3DNodeSubEntity *sub : node.getSubEntities())
            QCOMPARE(diffuseOf(sub), green);
    }

    void qualityColours_data()
    {
        // Each row gives a maximum density and the expected colour. With max 25 the fifths end at
        // 5, 10, 15, 20 and 25, so 12 lies in the third. With max 15, 12 is exactly four fifths
        // and lands in level 4.
        QTest::addColumn<float>("maxDensity");
        QTest::addColumn<QString>("colour");
        // The unit cube has 12 faces and volume 1: density 12; bands are fifths of 0..max.
        QTest::newRow("level 1") << 100.f << "#3bae52";
        QTest::newRow("level 3") << 25.f << "#fbe03b";
        QTest::newRow("level 4") << 15.f << "#f57d3c";
        QTest::newRow("level 5") << 10.f << "#f93843";
    }

    void qualityColours()
    {
        QFETCH(float, maxDensity);
        QFETCH(QString, colour);
        scene->minFaceDensity = 0.f;
        scene->maxFaceDensity = maxDensity;
        C3DNode node;
        node.setMeshId(1);
        C3DNodeSubEntity *sub = node.getSubEntities().at(0);
        // The colours run from worst to best. Level 1 is the last entry and level 5 the first.
        QCOMPARE(sub->qualityColors,
                 (QVector<QString>{"#f93843", "#f57d3c", "#fbe03b", "#b4eb3c", "#3bae52"}));
        sub->qualityMaterial();
        auto *phong = qobject_cast<Qt3DExtras::QPhongMaterial *>(sub->getMaterial());
        QVERIFY(phong);
        QCOMPARE(phong->diffuse(), QColor(colour));
        QCOMPARE(phong->ambient(), QColor(Qt::gray));
        // The quality material is Phong with grey ambient and shininess 0.5.
        QCOMPARE(phong->shininess(), 0.5f);
    }

    void addMeshGeometry()
    {
        C3DNodeSubEntity sub;
        // A null mesh makes addMesh fail, and no material name is set.
        QVERIFY(!sub.addMesh(nullptr, nullptr, 3));
        QCOMPARE(sub.getMaterialName(), QString());

        TVK_SCENE::Mesh *mesh = scene->getMesh(1);
        C3DNodeSubEntity cube;
        // The node id passed to addMesh is stored as given.
        QVERIFY(cube.addMesh(mesh, new Qt3DCore::QTransform(), 3));
        QCOMPARE(cube.getNodeId(), 3);
        Qt3DRender::QGeometryRenderer *renderer = cube.getRenderer();
        QCOMPARE(renderer->primitiveType(), Qt3DRender::QGeometryRenderer::Triangles);
        // vertexCount is the index count: 12 triangles times 3 gives 36, drawn from 8 stored
        // vertices.
        QCOMPARE(renderer->vertexCount(), 36);
        QStringList names;
        for (Qt3DRender::QAttribute *a : renderer->geometry()->attributes()) {
            names << a->name();
            if (a->attributeType() == Qt3DRender::QAttribute::IndexAttribute) {
                QCOMPARE(a->vertexBaseType(), Qt3DRender::QAttribute::UnsignedInt);
                QCOMPARE(a->count(), 36u);
            } else {
                QCOMPARE(a->count(), 8u);
            }
        }
        // The sample cubes have no normals: no normal attribute.
        QCOMPARE(names, (QStringList{Qt3DRender::QAttribute::defaultPositionAttributeName(),
                                     Qt3DRender::QAttribute::defaultJointIndicesAttributeName()}));
    }
};

QTEST_MAIN(TestC3DNode)
#include "test_C3DNode.moc"
