// ImportSKP: in-memory SketchUp models (registered under a file path in our
// reading layer) are imported; names, transforms, instances, groups, materials
// and meshes are checked, and the failure texts.

#include "io/ImportSKP.h"
#include "io/ModelLoader.h"
#include "io/sketchup/SketchUpModel.h"
#include "scene/Scene.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;
using sketchup::Point;

namespace {

// Returns the four corners of the unit square at height z, counter-clockwise seen from above. A
// face built from them is split into two triangles and has the normal (0, 0, 1).
std::vector<Point> square(double z = 0)
{
    return {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
}

// Returns a unit right triangle moved along x by x, wound counter-clockwise. With x = 5 its first
// corner is (5, 0, 0), which the definitions test looks for.
std::vector<Point> triangle(double x = 0)
{
    return {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
}

// Registers `model` as the content of an (empty) file `name` in `dir`.
QString registerFile(const QTemporaryDir &dir, const QString &name, std::shared_ptr<sketchup::Model> model)
{
    // Opening the file write-only creates it or truncates it. An earlier test's "house.skp" with
    // real bytes is therefore left empty before a model is registered under the same name.
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.close();
    // The registration is keyed by the absolute path, so it matches however the relative test path
    // is later resolved through QFileInfo.
    sketchup::registerModel(QFileInfo(path).absoluteFilePath().toStdString(), std::move(model));
    return path;
}

bool load(Scene &scene, const QString &path, QString &error)
{
    // A fresh importer for every call, so no state carries over from one load to the next.
    ImportSKP importer;
    return importer.Load(QFileInfo(path), &scene, error, true, false, false, false);
}

const Material *materialNamed(const Scene &scene, const QString &name)
{
    // Returns the first material with that name, or nullptr if there is none. The pointer points
    // into scene.materials and holds only while that vector is unchanged.
    for (const Material &m : scene.materials)
        if (m.name == name)
            return &m;
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test case in the order declared. failures_data supplies the
// rows that failures is run with.
class TestImportSKP : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void definitionsInstancesAndGroups();
    void materialsByNameAndFallback();
    void facesOfOneCollectionMergeInOrder();
    void emptyModelNameKeepsRootNode();
    void badFaceReportsTessellationError();
    void loaderRoutesSkp();

private:
    // One temporary directory shared by all test cases; each case writes its own file names into
    // it.
    QTemporaryDir m_dir;
};

void TestImportSKP::failures_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    // No content means no file is written, so this path never exists.
    QTest::newRow("missing") << "missing.skp" << QByteArray() << "SketchUp file does not exist!";
    // A real SketchUp file starts with a marker and the UTF-16 text "SketchUp Model".
    QByteArray real("\xff\xfe\xff\x0e", 4);
    // Appending a zero byte after each ASCII character gives the UTF-16LE form of the text.
    for (char c : QByteArray("SketchUp Model"))
        real.append(c).append('\0');
    // Filler bytes after the header; no model is registered for this path, so opening it must
    // fail.
    real.append(QByteArray(64, '\x07'));
    QTest::newRow("real skp") << "house.skp" << real << "Failed creating model from a file: ";
    QTest::newRow("not a model") << "notes.skp" << QByteArray("hello") << "Failed creating model from a file: ";
}

void TestImportSKP::failures()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(fileName);
    // Only rows with content create a file.
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Scene scene;
    QString error;
    QVERIFY(!load(scene, path, error));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    // For the prefixes ending in ": ", more than ten characters of reason must follow the prefix.
    if (expected.endsWith(QLatin1String(": ")))
        QVERIFY2(error.size() > expected.size() + 10, qPrintable(error)); // the reason follows
    // A failed load leaves no meshes behind.
    QVERIFY(scene.meshes.isEmpty());
}

void TestImportSKP::definitionsInstancesAndGroups()
{
    auto model = std::make_shared<sketchup::Model>();
    model->name = "House";
    // Definitions are converted before the entity walk. Chair's mesh therefore comes first in
    // scene.meshes with id 1.
    sketchup::ComponentDefinition &chair = model->addDefinition("Chair", "guid-chair");
    chair.entities.addFace(square());
    sketchup::ComponentDefinition &marker = model->addDefinition("Marker", "guid-marker"); // no faces
    sketchup::Group &named = model->entities.addGroup("Walls", sketchup::translationTransform(10, 20, 30));
    named.entities.addFace(triangle());
    // An empty group name is replaced by "Group " plus the node id. This group gets id 3, hence
    // "Group 3".
    sketchup::Group &inner = named.entities.addGroup("");
    inner.entities.addInstance(chair);
    model->entities.addInstance(chair, sketchup::translationTransform(1, 0, 0));
    model->entities.addInstance(chair, sketchup::translationTransform(2, 0, 0));
    sketchup::ComponentInstance &noTransform = model->entities.addInstance(marker);
    // Without a transform the instance node gets the identity matrix.
    noTransform.hasTransform = false;
    model->entities.addFace(triangle(5));
    const QString path = registerFile(m_dir, "house.skp", model);

    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    QVERIFY(error.isEmpty());

    const Node &root = scene.root;
    // Node ids are handed out in walk order: root 1, Walls 2, the unnamed group 3.
    QCOMPARE(root.id, 1u);
    QCOMPARE(root.name, QString("House"));
    QCOMPARE(root.level, 0u);
    // Groups first, then instances.
    QCOMPARE(root.children.size(), 4);
    const Node &walls = root.children[0];
    QCOMPARE(walls.name, QString("Walls"));
    QCOMPARE(walls.id, 2u);
    QCOMPARE(walls.parentId, 1u);
    QCOMPARE(walls.parent, &root);
    QCOMPARE(walls.level, 1u);
    // Column 3 of the node matrix holds the group's translation, with 1 in w.
    QCOMPARE(walls.transformation.column(3), QVector4D(10, 20, 30, 1));
    QCOMPARE(walls.children.size(), 1);
    const Node &unnamed = walls.children[0];
    QCOMPARE(unnamed.id, 3u);
    QCOMPARE(unnamed.name, QString("Group 3"));
    QCOMPARE(unnamed.level, 2u);
    QCOMPARE(unnamed.children.size(), 1);
    // Instance nodes are named "COM: " followed by their definition's name.
    QCOMPARE(unnamed.children[0].name, QString("COM: Chair"));

    const Node &first = root.children[1];
    const Node &second = root.children[2];
    const Node &markerNode = root.children[3];
    QCOMPARE(first.name, QString("COM: Chair"));
    QCOMPARE(second.name, QString("COM: Chair"));
    QCOMPARE(first.transformation.column(3), QVector4D(1, 0, 0, 1));
    QCOMPARE(second.transformation.column(3), QVector4D(2, 0, 0, 1));
    QCOMPARE(markerNode.name, QString("COM: Marker"));
    QVERIFY(markerNode.transformation.isIdentity());
    QVERIFY(markerNode.meshes.isEmpty()); // definition without faces: no mesh

    // Meshes: the chair definition (named after it), then the walls' and the
    // top level's faces in walk order.
    QCOMPARE(scene.meshes.size(), 3);
    const Mesh &chairMesh = scene.meshes[0];
    QCOMPARE(chairMesh.name, QString("Chair"));
    QCOMPARE(chairMesh.id, 1u);
    // The square face becomes two triangles on its four corners.
    QCOMPARE(chairMesh.faceCount, 2u);
    QCOMPARE(chairMesh.vertexCount, 4u);
    QCOMPARE(first.meshes, QVector<Mesh *>{const_cast<Mesh *>(&chairMesh)});
    QCOMPARE(second.meshes, first.meshes);
    QCOMPARE(unnamed.children[0].meshes, first.meshes);
    // The one chair mesh is linked from all three chair instances: two at the top level and one
    // inside the unnamed group.
    QCOMPARE(chairMesh.nodes.size(), 3);
    QCOMPARE(walls.meshes.size(), 1);
    // Meshes of group or top-level faces are named "Mesh " plus their id.
    QCOMPARE(walls.meshes[0]->name, QString("Mesh ") + QString::number(walls.meshes[0]->id));
    QCOMPARE(root.meshes.size(), 1);
    QCOMPARE(root.meshes[0]->vertices.first(), QVector3D(5, 0, 0));
    for (const Mesh &m : scene.meshes)
        QCOMPARE(m.scene, &scene);
}

void TestImportSKP::materialsByNameAndFallback()
{
    auto model = std::make_shared<sketchup::Model>();
    const sketchup::Material &wood = model->addMaterial("Wood", 255, 128, 0);
    // The later colour under the same name is dropped, so Wood keeps 255, 128, 0.
    model->addMaterial("Wood", 0, 0, 255); // same name: the first one stays
    const sketchup::Material &alu = model->addMaterial("Aluminium", 200, 200, 200);
    // A material without a colour creates no scene material, so only Wood and Aluminium remain
    // (count 2 below).
    const sketchup::Material &texture = model->addMaterial("TextureOnly"); // no colour: skipped
    sketchup::Group &g1 = model->entities.addGroup("Painted");
    g1.entities.addFace(triangle(), &wood);
    // The Painted mesh takes Aluminium, the material of its last face with a known material.
    g1.entities.addFace(triangle(2), &alu); // the last known material decides
    sketchup::Group &g2 = model->entities.addGroup("Unknown");
    g2.entities.addFace(triangle(), &texture);
    const QString path = registerFile(m_dir, "materials.skp", model);

    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    QCOMPARE(scene.materials.size(), 2);
    const Material *w = materialNamed(scene, "Wood");
    const Material *a = materialNamed(scene, "Aluminium");
    QVERIFY(w && a);
    // Colour bytes are divided by 255: 255, 128, 0 becomes 1, 128/255, 0.
    QCOMPARE(w->diffuseColor, QVector3D(1.f, 128 / 255.f, 0.f));
    QCOMPARE(w->ambientColor, QVector3D(0.4f, 0.4f, 0.4f));
    QCOMPARE(w->shadingModel, QString("phong"));
    QCOMPARE(w->type, 0);
    QCOMPARE(scene.root.children[0].meshes.value(0)->materialId, a->id);
    // No face with a known material: the material with the smallest name.
    QCOMPARE(scene.root.children[1].meshes.value(0)->materialId, a->id);
}

void TestImportSKP::facesOfOneCollectionMergeInOrder()
{
    auto model = std::make_shared<sketchup::Model>();
    model->entities.addFace(triangle(0));
    // Square at z = 3; its corners take indices 3 to 6 in the merged mesh.
    model->entities.addFace(square(3));                                    // two triangles
    // Concave pentagon: a 2 by 2 square with a notch down to (1, 1). Its area is 4 − 1 = 3, and it
    // splits into 5 − 2 = 3 triangles using indices 7 to 11.
    model->entities.addFace({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {0, 2, 0}}); // concave
    const QString path = registerFile(m_dir, "merge.skp", model);

    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    // All three faces of the top-level collection end up in one mesh, the first and only one, so
    // the id counter stands at 1.
    QCOMPARE(scene.meshes.size(), 1);
    const Mesh &m = scene.meshes[0];
    QCOMPARE(m.id, 1u);
    QCOMPARE(scene.meshIdCounter, 1u);
    QCOMPARE(m.name, QString("Mesh 1"));
    // Vertices are not shared between faces: 3 + 4 + 5.
    QCOMPARE(m.vertexCount, 12u);
    // Triangle count per face is corners minus two: 1 + 2 + 3.
    QCOMPARE(m.faceCount, 1u + 2u + 3u);
    // One normal per vertex.
    QCOMPARE(m.normalCount, 12u);
    QCOMPARE(m.faces[0], QVector<int>({0, 1, 2}));
    for (int f = 1; f < 3; ++f)
        for (int v : m.faces[f])
            QVERIFY(v >= 3 && v < 7);
    for (int f = 3; f < 6; ++f)
        for (int v : m.faces[f])
            QVERIFY(v >= 7 && v < 12);
    QCOMPARE(m.vertices[3], QVector3D(0, 0, 3));
    // The counter-clockwise triangle faces +z.
    QCOMPARE(m.normals[0], QVector3D(0, 0, 1));
    // With no materials in the model, the mesh keeps material id 0.
    QCOMPARE(m.materialId, 0u); // no materials at all
    // The concave pentagon's triangles cover exactly its area (3).
    double area = 0;
    for (int f = 3; f < 6; ++f) {
        const QVector3D a = m.vertices[m.faces[f][0]], b = m.vertices[m.faces[f][1]], c = m.vertices[m.faces[f][2]];
        // The z of the cross product is twice the signed area of the triangle in the xy plane.
        const float z = QVector3D::crossProduct(b - a, c - a).z();
        QVERIFY(z > 0); // winding of the loop kept
        area += 0.5 * double(z);
    }
    QVERIFY(qAbs(area - 3.0) < 1e-6);
}

void TestImportSKP::emptyModelNameKeepsRootNode()
{
    auto model = std::make_shared<sketchup::Model>();
    // The model has no name, no entities and no definitions.
    const QString path = registerFile(m_dir, "empty.skp", model);
    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    // An unnamed model leaves the root with the default name "RootNode".
    QCOMPARE(scene.root.name, QString("RootNode"));
    QCOMPARE(scene.root.id, 1u);
    QVERIFY(scene.meshes.isEmpty());
    QVERIFY(scene.root.children.isEmpty());
}

void TestImportSKP::badFaceReportsTessellationError()
{
    auto model = std::make_shared<sketchup::Model>();
    sketchup::Group &g = model->entities.addGroup("Good");
    g.entities.addFace(triangle());
    sketchup::Group &bad = model->entities.addGroup("Bad");
    bad.entities.addFace(triangle());
    // Two corners cannot be tessellated. This is face index 1 of the Bad group, counted from zero,
    // which the error text reports.
    bad.entities.addFace({{0, 0, 0}, {1, 0, 0}}); // a face of two corners
    const QString path = registerFile(m_dir, "bad.skp", model);

    Scene scene;
    QString error;
    QVERIFY(!load(scene, path, error));
    QCOMPARE(error, QString("Error in tessellation! face: 1"));
    // What was converted before the failure stays, with valid links.
    QCOMPARE(scene.root.children[0].meshes.size(), 1);
    // Good is walked before Bad, so its mesh is scene.meshes[0].
    QCOMPARE(scene.root.children[0].meshes[0], &scene.meshes[0]);
}

void TestImportSKP::loaderRoutesSkp()
{
    auto model = std::make_shared<sketchup::Model>();
    model->name = "Routed";
    model->entities.addFace(triangle());
    // The upper-case ".SKP" suffix must still route ModelLoader to the SketchUp importer.
    const QString path = registerFile(m_dir, "Routed.SKP", model);
    Scene scene;
    ModelLoader loader;
    QString error;
    QVERIFY2(loader.Load(path, &scene, error, true, false, false, true), qPrintable(error));
    // The root node takes the model's name.
    QCOMPARE(scene.root.name, QString("Routed"));
    QCOMPARE(scene.meshes.size(), 1);
}

// Runs the test cases with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestImportSKP)
#include "test_ImportSKP.moc"
