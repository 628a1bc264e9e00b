// ImportSTEP: STEP files written by OpenCASCADE's own XCAF writer (nested
// assemblies, colours, several free shapes, compounds) are read back into a
// scene; names, structure, placement, vertex sharing, winding and materials are
// checked, and the failure texts.

#include "fixtures/LoadFixtures.h"
#include "io/ImportSTEP.h"
#include "io/ModelLoader.h"
#include "io/ReaderProcess.h"
#include "scene/Scene.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// Builds an XCAF document with `build`, writes it as STEP to `path` and closes it.
template<typename Build>
bool writeStep(const QString &path, Build build)
{
    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) doc;
    app->NewDocument("MDTV-XCAF", doc);
    Handle(XCAFDoc_ShapeTool) st = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    Handle(XCAFDoc_ColorTool) ct = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    build(st, ct);
    st->UpdateAssemblies();
    STEPCAFControl_Writer writer;
    bool ok = writer.Transfer(doc, STEPControl_AsIs);
    ok = ok && writer.Write(path.toUtf8().constData()) == IFSelect_RetDone;
    app->Close(doc);
    return ok;
}

TopoDS_Shape box(double size = 1.0)
{
    return BRepPrimAPI_MakeBox(size, size, size).Shape();
}

// An open band of `teeth` round teeth around the z axis, 10 high: each tooth
// and each gap between two teeth is a cylindrical face.
TopoDS_Shape gearBand(int teeth, double radius)
{
    const auto at = [](double r, double angle) { return gp_Pnt(r * std::cos(angle), r * std::sin(angle), 0.0); };
    const double step = 2.0 * M_PI / teeth;
    const double toothRadius = radius * std::sin(step / 4.0);
    // Where a tooth's circle, centred on the band's circle, meets that circle.
    const double half = 2.0 * std::asin(toothRadius / (2.0 * radius));
    BRepBuilderAPI_MakeWire profile;
    for (int t = 0; t < teeth; ++t) {
        const double a = step * t;
        const gp_Pnt start = at(radius, a - half), end = at(radius, a + half), next = at(radius, a + step - half);
        profile.Add(BRepBuilderAPI_MakeEdge(GC_MakeArcOfCircle(start, at(radius + toothRadius, a), end).Value()));
        profile.Add(BRepBuilderAPI_MakeEdge(GC_MakeArcOfCircle(end, at(radius, a + step / 2.0), next).Value()));
    }
    return BRepPrimAPI_MakePrism(profile.Wire(), gp_Vec(0.0, 0.0, 10.0)).Shape();
}

TopLoc_Location moved(double x, double y, double z)
{
    gp_Trsf t;
    t.SetTranslation(gp_Vec(x, y, z));
    return TopLoc_Location(t);
}

QVector<Node *> meshNodes(Scene &scene)
{
    QVector<Node *> out;
    for (Node *n : scene.flattenNodes())
        if (!n->meshes.isEmpty())
            out << n;
    return out;
}

float minX(const Mesh &m)
{
    float v = 1e30f;
    for (const QVector3D &p : m.vertices)
        v = qMin(v, p.x());
    return v;
}

// Signed volume of a closed mesh: positive when every face winds outwards.
double signedVolume(const Mesh &m)
{
    double v = 0;
    for (const QVector<int> &f : m.faces) {
        const QVector3D a = m.vertices[f[0]], b = m.vertices[f[1]], c = m.vertices[f[2]];
        v += double(QVector3D::dotProduct(a, QVector3D::crossProduct(b, c))) / 6.0;
    }
    return v;
}

bool load(Scene &scene, const QString &path, QString &error)
{
    ImportSTEP importer;
    return importer.Load(QFileInfo(path), &scene, error, true, false, false, false);
}

} // namespace

class TestImportSTEP : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void singlePartSharesVerticesAndWindsOutwards();
    void nestedAssemblyPlacementNamesAndColours();
    void severalFreeShapesBecomeChildrenOfRoot();
    void compoundIsExpandedAndEmptyCompoundIsHarmless();
    void labelNamesLoseMarkup();
    void loaderRoutesUpperCaseSuffix();
    void childReadEqualsInProcess();
    void longMeshingLoadsThroughTheReader();
    void quietFaceIsAllowedForByItsBoundary();

private:
    QTemporaryDir m_dir;
};

void TestImportSTEP::failures_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing.stp" << QByteArray() << "STEP file does not exist!";
    QTest::newRow("text with .stp") << "notes.stp" << QByteArray("this is not a STEP file\n")
                                    << "Connot open STEP file.";
}

void TestImportSTEP::failures()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(fileName);
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Scene scene;
    QString error;
    QVERIFY(!load(scene, path, error));
    QCOMPARE(error, expected);
    QCOMPARE(scene.root.name, QString("RootNode"));
    QVERIFY(scene.root.children.isEmpty());
    QVERIFY(scene.meshes.isEmpty());
}

void TestImportSTEP::singlePartSharesVerticesAndWindsOutwards()
{
    const QString path = m_dir.filePath("cube.step");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        TDataStd_Name::Set(st->AddShape(box(2.0), false), "Cube");
    }));
    Scene scene;
    QString error;
    ImportSTEP importer;
    QVERIFY(importer.shapeTool.IsNull() && importer.colorTool.IsNull());
    QSignalSpy spy(&importer, &ImportSTEP::loadStatus);
    QVERIFY2(importer.Load(QFileInfo(path), &scene, error, false, false, false, false), qPrintable(error));
    // The document's tools stay with the importer after the load.
    QVERIFY(!importer.shapeTool.IsNull() && !importer.colorTool.IsNull());
    QCOMPARE(importer.meshCounter, 1);

    // One free shape: it becomes the root itself.
    QCOMPARE(scene.root.id, 1u);
    QCOMPARE(scene.root.name, QString("Cube"));
    QCOMPARE(scene.root.level, 1u);
    QCOMPARE(scene.meshes.size(), 1);
    const Mesh &m = scene.meshes[0];
    QCOMPARE(m.name, QString("MESH_") + QString::number(m.id));
    // 6 planar faces of 2 triangles; corners shared across faces by exact position.
    QCOMPARE(m.faceCount, 12u);
    QCOMPARE(m.vertexCount, 8u);
    QCOMPARE(m.normalCount, 8u);
    QVERIFY(qAbs(signedVolume(m) - 8.0) < 1e-4); // reversed faces are flipped back
    QCOMPARE(scene.root.meshes, QVector<Mesh *>{&scene.meshes[0]});
    QCOMPARE(scene.meshes[0].nodes, QVector<Node *>{&scene.root});
    // No colour in the file: no material made up for it.
    QCOMPARE(m.materialId, 0u);
    QVERIFY(scene.materials.isEmpty());

    QVERIFY(!spy.isEmpty());
    QCOMPARE(spy.first().at(1).toString(), QString("Transfer STEP document ..."));
    QCOMPARE(spy.last().at(2).toString(), QString("creating mesh ") + m.name);
}

void TestImportSTEP::nestedAssemblyPlacementNamesAndColours()
{
    const QString path = m_dir.filePath("assembly.stp");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &ct) {
        const TDF_Label red = st->AddShape(box(), false);
        TDataStd_Name::Set(red, "RedBox");
        ct->SetColor(red, Quantity_Color(1.0, 0.0, 0.0, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
        const TDF_Label darker = st->AddShape(box(2.0), false);
        TDataStd_Name::Set(darker, "DarkerBox");
        ct->SetColor(darker, Quantity_Color(0.97, 0.0, 0.0, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
        const TDF_Label plain = st->AddShape(box(3.0), false);
        TDataStd_Name::Set(plain, "PlainBox");

        const TDF_Label sub = st->NewShape();
        TDataStd_Name::Set(sub, "Sub");
        TDataStd_Name::Set(st->AddComponent(sub, red, moved(0, 0, 0)), "red-1");
        TDataStd_Name::Set(st->AddComponent(sub, darker, moved(10, 0, 0)), "darker-1");

        const TDF_Label top = st->NewShape();
        TDataStd_Name::Set(top, "Top");
        TDataStd_Name::Set(st->AddComponent(top, sub, moved(100, 0, 0)), "sub-1");
        TDataStd_Name::Set(st->AddComponent(top, plain, moved(0, 50, 0)), "plain-1");
    }));

    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));

    // Top (root) -> [Sub -> [red, darker], plain]; every matrix identity.
    const Node &root = scene.root;
    QCOMPARE(root.name, QString("Top"));
    QCOMPARE(root.children.size(), 2);
    const Node &sub = root.children[0];
    QCOMPARE(sub.children.size(), 2);
    // Nodes are named after the component labels.
    QCOMPARE(sub.name, QString("sub-1"));
    QCOMPARE(root.children[1].name, QString("plain-1"));
    QCOMPARE(sub.children[0].name, QString("red-1"));
    QCOMPARE(sub.children[1].name, QString("darker-1"));
    QCOMPARE(sub.parentId, root.id);
    QCOMPARE(sub.level, root.level + 1);
    QCOMPARE(sub.children[1].level, root.level + 2);
    QCOMPARE(sub.children[1].parent, &sub);
    for (Node *n : scene.flattenNodes())
        QVERIFY(n->transformation.isIdentity());
    QSet<uint32_t> ids;
    for (Node *n : scene.flattenNodes())
        ids.insert(n->id);
    QCOMPARE(ids.size(), 5);

    // One mesh per leaf, placed by the accumulated component placements.
    QCOMPARE(scene.meshes.size(), 3);
    QCOMPARE(meshNodes(scene).size(), 3);
    const Mesh *redMesh = sub.children[0].meshes.value(0);
    const Mesh *darkerMesh = sub.children[1].meshes.value(0);
    const Mesh *plainMesh = root.children[1].meshes.value(0);
    QVERIFY(redMesh && darkerMesh && plainMesh);
    QCOMPARE(minX(*redMesh), 100.f);
    QCOMPARE(minX(*darkerMesh), 110.f);
    QCOMPARE(minX(*plainMesh), 0.f);
    float minY = 1e30f;
    for (const QVector3D &p : plainMesh->vertices)
        minY = qMin(minY, p.y());
    QCOMPARE(minY, 50.f);

    // Red and the slightly darker red share their nearest named colour: one
    // material; the box without colour gets none.
    QCOMPARE(scene.materials.size(), 1);
    QCOMPARE(scene.materialCount, 1u);
    const TVK_SCENE::Material &mat = scene.materials[0];
    QCOMPARE(mat.name, QString("RED"));
    QCOMPARE(mat.type, 0);
    QCOMPARE(mat.ambientColor, QVector3D(0.4f, 0.4f, 0.4f));
    QCOMPARE(mat.shadingModel, QString("phong"));
    QCOMPARE(mat.blendFunc, QString("default"));
    QVERIFY(mat.twosided);
    QCOMPARE(redMesh->materialId, mat.id);
    QCOMPARE(darkerMesh->materialId, mat.id);
    QCOMPARE(plainMesh->materialId, 0u);
}

void TestImportSTEP::severalFreeShapesBecomeChildrenOfRoot()
{
    const QString path = m_dir.filePath("free.stp");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        TDataStd_Name::Set(st->AddShape(box(1.0), false), "First");
        TDataStd_Name::Set(st->AddShape(box(2.0), false), "Second");
    }));
    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    QCOMPARE(scene.root.name, QString("RootNode"));
    QCOMPARE(scene.root.id, 1u);
    QCOMPARE(scene.root.children.size(), 2);
    QStringList names;
    for (const Node &c : scene.root.children) {
        names << c.name;
        QCOMPARE(c.parentId, 1u);
        QCOMPARE(c.meshes.size(), 1);
    }
    names.sort();
    QCOMPARE(names, QStringList({"First", "Second"}));
    QCOMPARE(scene.meshes.size(), 2);
    QVERIFY(scene.meshes[0].id != scene.meshes[1].id);
}

void TestImportSTEP::compoundIsExpandedAndEmptyCompoundIsHarmless()
{
    const QString path = m_dir.filePath("compound.stp");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        BRep_Builder b;
        TopoDS_Compound both;
        b.MakeCompound(both);
        b.Add(both, box(1.0));
        b.Add(both, BRepPrimAPI_MakeBox(gp_Pnt(5, 0, 0), 1, 1, 1).Shape());
        TDataStd_Name::Set(st->AddShape(both, false), "Pair");
        TopoDS_Compound empty;
        b.MakeCompound(empty);
        TDataStd_Name::Set(st->AddShape(empty, false), "Nothing");
    }));
    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));

    // The compound is expanded into an assembly of its two boxes (one node
    // level more); the empty compound stays a node without mesh.
    QCOMPARE(scene.meshes.size(), 2);
    for (const Mesh &m : scene.meshes) {
        QCOMPARE(m.faceCount, 12u);
        QCOMPARE(m.nodes.size(), 1);
    }
    QCOMPARE(meshNodes(scene).size(), 2);
    QCOMPARE(scene.root.children.size(), 2);
    const Node *pair = nullptr, *nothing = nullptr;
    for (const Node &c : scene.root.children)
        (c.name == "Pair" ? pair : nothing) = &c;
    QVERIFY(pair && nothing);
    QCOMPARE(nothing->name, QString("Nothing"));
    QVERIFY(nothing->children.isEmpty());
    QVERIFY(nothing->meshes.isEmpty());
    QCOMPARE(pair->children.size(), 1);
    QCOMPARE(pair->children[0].children.size(), 2);
    QCOMPARE(scene.flattenNodes().size(), 6);
}

void TestImportSTEP::labelNamesLoseMarkup()
{
    const QString path = m_dir.filePath("names.stp");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        TDataStd_Name::Set(st->AddShape(box(), false), "Part=1 [A]>");
    }));
    Scene scene;
    QString error;
    QVERIFY2(load(scene, path, error), qPrintable(error));
    QCOMPARE(scene.root.name, QString("Part1 A"));
}

void TestImportSTEP::loaderRoutesUpperCaseSuffix()
{
    const QString path = m_dir.filePath("part.STEP");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        TDataStd_Name::Set(st->AddShape(box(), false), "Part");
    }));
    Scene scene;
    ModelLoader loader;
    QSignalSpy spy(&loader, &ModelLoader::loadStatus);
    QString error;
    QVERIFY2(loader.Load(path, &scene, error, true, false, false, true), qPrintable(error));
    QCOMPARE(scene.meshes.size(), 1);
    // The importer's progress reaches the loader unchanged.
    bool relayed = false;
    for (const QList<QVariant> &args : spy)
        relayed = relayed || args.at(1).toString() == QLatin1String("Transfer STEP document ...");
    QVERIFY(relayed);

    // A second load in the same process closes the first document.
    Scene again;
    QVERIFY2(loader.Load(path, &again, error, true, false, false, true), qPrintable(error));
    QCOMPARE(again.meshes.size(), 1);
}

// The loader reads STEP files in a child process: the scene it hands back, the
// result, the error text and the progress steps are those of a read in this
// process, for a nested, coloured assembly and for a missing file.
void TestImportSTEP::childReadEqualsInProcess()
{
    const QString path = m_dir.filePath("child.step");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &ct) {
        const TDF_Label red = st->AddShape(box(), false);
        ct->SetColor(red, Quantity_Color(1.0, 0.0, 0.0, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
        const TDF_Label plain = st->AddShape(box(3.0), false);
        const TDF_Label top = st->NewShape();
        TDataStd_Name::Set(top, "Top");
        TDataStd_Name::Set(st->AddComponent(top, red, moved(10, 0, 0)), "red-1");
        TDataStd_Name::Set(st->AddComponent(top, plain, moved(0, 50, 0)), "plain-1");
    }));
    for (const QString &file : {path, m_dir.filePath("missing.stp")}) {
        Scene inChild, here;
        QString childError, hereError;
        ModelLoader a, b;
        QSignalSpy childSteps(&a, &ModelLoader::loadStatus), hereSteps(&b, &ModelLoader::loadStatus);
        const bool childOk = a.Load(file, &inChild, childError, true, false, false, false);
        const bool hereOk = b.loadInProcess(file, &here, hereError, true, false, false, false);
        QCOMPARE(childOk, hereOk);
        QCOMPARE(childError, hereError);
        QCOMPARE(QList<QList<QVariant>>(childSteps), QList<QList<QVariant>>(hereSteps));
        const QString diff = loadfix::compareLoadedScenes(inChild, here);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        if (file == path)
            QCOMPARE(inChild.meshes.size(), 2);
    }
}

// Meshing a STEP part takes as long as its faces need, which the file's size
// does not tell. The part here is a band of 80 round teeth so large in model
// units that, at the importer's fixed deflection of 1, each of its 160 curved
// faces carries thousands of boundary points: six placed instances in a file
// of a third of a megabyte need about half a minute of meshing. The reader
// loads it as this process does, node for node and triangle for triangle.
void TestImportSTEP::longMeshingLoadsThroughTheReader()
{
    const QString path = m_dir.filePath("gear-bands.step");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        const TDF_Label band = st->AddShape(gearBand(80, 1.2e8), false);
        TDataStd_Name::Set(band, "GearBand");
        const TDF_Label top = st->NewShape();
        TDataStd_Name::Set(top, "Bands");
        for (int i = 0; i < 6; ++i)
            st->AddComponent(top, band, moved(0, 0, 20.0 * i));
    }));
    Scene inChild, here;
    QString childError, hereError;
    ModelLoader a, b;
    const bool childOk = a.Load(path, &inChild, childError, true, false, false, false);
    QVERIFY2(childOk, qPrintable(childError));
    QVERIFY2(b.loadInProcess(path, &here, hereError, true, false, false, false), qPrintable(hereError));
    QCOMPARE(inChild.flattenNodes().size(), 7);
    QCOMPARE(inChild.meshes.size(), 6);
    for (const Mesh &m : inChild.meshes) {
        QCOMPARE(m.faceCount, inChild.meshes[0].faceCount);
        QVERIFY(m.faceCount > 100000u);
    }
    QCOMPARE(here.flattenNodes().size(), 7);
    QCOMPARE(here.meshes.size(), 6);
    QCOMPARE(here.meshes[0].faceCount, inChild.meshes[0].faceCount);
    const QString diff = loadfix::compareLoadedScenes(inChild, here);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// OpenCASCADE's mesher says nothing while it triangulates the boundary of one
// face, for a time that follows the points on that boundary. The side of a
// drum of radius 3e6 and height 10 has about 11,000 of them and takes the
// mesher seconds without a word, several times the usual allowance set here: the
// read still goes through, because the face's boundary is allowed for.
void TestImportSTEP::quietFaceIsAllowedForByItsBoundary()
{
    const QString path = m_dir.filePath("drum.step");
    QVERIFY(writeStep(path, [](const Handle(XCAFDoc_ShapeTool) &st, const Handle(XCAFDoc_ColorTool) &) {
        TDataStd_Name::Set(st->AddShape(BRepPrimAPI_MakeCylinder(3e6, 10.0).Shape(), false), "Drum");
    }));
    const ReaderLimits usual = ReaderProcess::limits();
    ReaderLimits tight = usual;
    tight.separateProcess = true;
    tight.stallSeconds = 0.5;
    tight.stallSecondsPerMiB = 0.0;
    tight.workSeconds = 120.0;
    // A busy machine may keep the reader waiting; only its own work counts here.
    tight.clockFactor = 50.0;
    ReaderProcess::setLimits(tight);
    Scene scene;
    QString error;
    ModelLoader loader;
    const bool ok = loader.Load(path, &scene, error, true, false, false, false);
    ReaderProcess::setLimits(usual);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(scene.meshes.size(), 1);
    QVERIFY(scene.meshes[0].faceCount > 20000u);
}

QTEST_GUILESS_MAIN(TestImportSTEP)
#include "test_ImportSTEP.moc"
