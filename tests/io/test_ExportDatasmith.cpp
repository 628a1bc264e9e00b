// Datasmith export: the scene file's meshes, actor nesting and transforms, the
// mesh files, the failures that must be reported, and the layer's attachment rules.

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/ExportFixtures.h"
#include "io/ExportDatasmith.h"
#include "io/datasmith/DatasmithElements.h"
#include "io/datasmith/DatasmithMesh.h"
#include "io/datasmith/DatasmithSceneExporter.h"

#include <QtTest>
#include <QXmlStreamReader>

#include <memory>

using exportfix::fuzzyEqual;

namespace {

// A parsed element tree holding the tag, the attributes, and the children in document order. attr
// gives an empty string when an attribute is missing.
struct XmlElement
{
    QString tag;
    QXmlStreamAttributes attributes;
    QVector<XmlElement> children;
    QString attr(const char *name) const { return attributes.value(QLatin1String(name)).toString(); }
};

// Called with the reader on a start element, it records that element and recurses into each child
// start element until the matching end; text is skipped. It returns false on the first XML error,
// leaving a partial tree.
bool parse(QXmlStreamReader &xml, XmlElement &element)
{
    element.tag = xml.name().toString();
    element.attributes = xml.attributes();
    while (xml.readNextStartElement()) {
        element.children.append(XmlElement());
        if (!parse(xml, element.children.last()))
            return false;
    }
    return !xml.hasError();
}

// An unreadable file, or one with no root element, gives an empty element, so the tag comparison
// that follows fails.
XmlElement readSceneFile(const QString &path)
{
    QFile file(path);
    XmlElement root;
    if (!file.open(QIODevice::ReadOnly))
        return root;
    QXmlStreamReader xml(&file);
    if (xml.readNextStartElement())
        parse(xml, root);
    return root;
}

// "Name(child,child)" for actors, "#mesh" for mesh actors.
QString structure(const XmlElement &e)
{
    if (e.tag == QLatin1String("MeshActor"))
        return QLatin1Char('#') + e.attr("mesh");
    // Transform children are skipped, so only actors and mesh actors shape the string. For
    // example, an actor Root with one mesh actor for MESH_3 gives "Root(#MESH_3)".
    QStringList parts;
    for (const XmlElement &c : e.children) {
        if (c.tag != QLatin1String("Transform"))
            parts << structure(c);
    }
    return e.attr("name") + (parts.isEmpty() ? QString() : QLatin1Char('(') + parts.join(',') + QLatin1Char(')'));
}

// Rebuilds the matrix as translation * rotation * scale from the first Transform child's
// attributes. The quaternion takes w first, as QQuaternion's constructor expects.
QMatrix4x4 transformOf(const XmlElement &actor)
{
    for (const XmlElement &c : actor.children) {
        if (c.tag != QLatin1String("Transform"))
            continue;
        auto f = [&c](const char *n) { return c.attr(n).toFloat(); };
        QMatrix4x4 m;
        m.translate(f("tx"), f("ty"), f("tz"));
        m.rotate(QQuaternion(f("qw"), f("qx"), f("qy"), f("qz")));
        m.scale(f("sx"), f("sy"), f("sz"));
        return m;
    }
    // An actor without a Transform gives the all-zero matrix, so a missing transform cannot pass
    // as the identity.
    return QMatrix4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Searches depth first and returns the first match in document order. Only Actor elements match,
// never MeshActor elements.
const XmlElement *findActor(const XmlElement &e, const QString &name)
{
    if (e.tag == QLatin1String("Actor") && e.attr("name") == name)
        return &e;
    for (const XmlElement &c : e.children) {
        if (const XmlElement *hit = findActor(c, name))
            return hit;
    }
    return nullptr;
}

// Uses the same translate, rotate, scale order as transformOf, so matrices built here and matrices
// read back can be compared directly.
QMatrix4x4 trs(const QVector3D &t, float angle, const QVector3D &axis, const QVector3D &s)
{
    QMatrix4x4 m;
    m.translate(t);
    m.rotate(angle, axis);
    m.scale(s);
    return m;
}

} // namespace

class TestExportDatasmith : public QObject
{
    Q_OBJECT

private slots:
    void writesSceneFileWithMeshesAndNestedActors();
    void meshFilesHoldTheGeometry();
    void actorTransformsComeFromLocalMatrices_data();
    void actorTransformsComeFromLocalMatrices();
    void meshActorsFollowTheNodesMeshList();
    void failuresAreReported_data();
    void failuresAreReported();
    void invalidFacesAreLeftOut();
    void unusedMeshFilesAreRemoved();
    void meshNamesAndPaths();
    void progressSteps();
    void attachmentRules();
};

void TestExportDatasmith::writesSceneFileWithMeshesAndNestedActors()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    // The name has two dots, and only the last suffix is dropped. The scene is named "city.block"
    // and its assets folder "city.block_Assets".
    const QFileInfo target(dir.filePath(QStringLiteral("city.block.udatasmith")));
    QVERIFY(ExportDatasmith().exportScene(target, &scene));
    // The exporter manager must be shut down again once exportScene returns.
    QVERIFY(!FDatasmithExporterManager::IsInitialized());

    const QString assets = dir.filePath(QStringLiteral("city.block_Assets"));
    // Only the two meshes in use get files, each named by its mesh id.
    QCOMPARE(QDir(assets).entryList(QDir::Files, QDir::Name), (QStringList{"MESH_3.udsmesh", "MESH_8.udsmesh"}));

    const XmlElement root = readSceneFile(target.filePath());
    QCOMPARE(root.tag, QStringLiteral("DatasmithScene"));
    QCOMPARE(root.attr("name"), QStringLiteral("A scene with no name."));
    QCOMPARE(root.attr("exporterVersion"), QStringLiteral("4.22"));
    QCOMPARE(root.attr("sdkVersion"), QStringLiteral("4.22"));
    QCOMPARE(root.attr("productName"), QStringLiteral("Orvantile"));
    QCOMPARE(root.attr("productVersion"), QStringLiteral("v1.0"));

    QStringList meshes;
    QStringList actors;
    for (const XmlElement &e : root.children) {
        if (e.tag == QLatin1String("Mesh")) {
            meshes << e.attr("name");
            // Each Mesh element's label repeats its name, and its file attribute is the full path
            // into the assets folder.
            QCOMPARE(e.attr("label"), e.attr("name"));
            QCOMPARE(e.attr("file"), assets + QLatin1Char('/') + e.attr("name") + QStringLiteral(".udsmesh"));
        } else if (e.tag == QLatin1String("Actor")) {
            actors << structure(e);
        }
    }
    QCOMPARE(meshes, (QStringList{"MESH_3", "MESH_8"}));
    // There is one top-level actor. MESH_3 is written once as a Mesh element but appears as two
    // mesh actors, one under NodeA and one under NodeB.
    QCOMPARE(actors, QStringList{"Root(NodeA(NodeA_Child(#MESH_8),#MESH_3),NodeB(#MESH_3))"});

    // Transforms are relative to the enclosing actor, so nested actors keep
    // their place: the child's world matrix is NodeA * NodeA_Child.
    const XmlElement *a = findActor(root, "NodeA");
    const XmlElement *child = findActor(root, "NodeA_Child");
    const XmlElement *b = findActor(root, "NodeB");
    QVERIFY(a && child && b);
    QVERIFY(fuzzyEqual(transformOf(*findActor(root, "Root")), QMatrix4x4()));
    QVERIFY(fuzzyEqual(transformOf(*a), exportfix::nodeAMatrix()));
    QVERIFY(fuzzyEqual(transformOf(*child), exportfix::nodeAChildMatrix()));
    QVERIFY(fuzzyEqual(transformOf(*b), exportfix::nodeBMatrix()));
    // The composed world matrix of the child, given row by row: no rotation, with translation (1,
    // 2, 8) in the fourth column.
    QVERIFY(fuzzyEqual(transformOf(*a) * transformOf(*child), QMatrix4x4(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 8, 0, 0, 0, 1)));
    // Mesh actors carry the identity, so each mesh sits exactly where its enclosing actor is.
    for (const XmlElement &e : child->children) {
        if (e.tag == QLatin1String("MeshActor"))
            QVERIFY(fuzzyEqual(transformOf(e), QMatrix4x4()));
    }
}

void TestExportDatasmith::meshFilesHoldTheGeometry()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QVERIFY(ExportDatasmith().exportScene(QFileInfo(dir.filePath("scene.udatasmith")), &scene));
    const QString path = dir.filePath("scene_Assets/MESH_3.udsmesh");

    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // The mesh file starts with a fixed eight-byte header. The explicit length keeps its trailing
    // zero byte in the comparison.
    QCOMPARE(raw.read(8), QByteArray("ORVUDSM\0", 8));
    raw.close();

    FDatasmithMesh mesh, collision;
    // option starts at Never, so reading Always shows that the file set it.
    EDSExportLightmapUV option = EDSExportLightmapUV::Never;
    QString error;
    QVERIFY2(FDatasmithMeshExporter::ReadMeshFile(path, mesh, &collision, &option, &error), qPrintable(error));
    QCOMPARE(mesh.GetName().ToQString(), QStringLiteral("MESH_3"));
    QCOMPARE(option, EDSExportLightmapUV::Always);
    const TVK_SCENE::Mesh &tetra = scene.meshes[0];
    QCOMPARE(mesh.GetVerticesCount(), tetra.vertices.size());
    QCOMPARE(mesh.GetFacesCount(), tetra.faces.size());
    for (int i = 0; i < tetra.vertices.size(); ++i) {
        // Positions are packed three floats per vertex.
        const float *p = mesh.Positions().data() + i * 3;
        QCOMPARE(QVector3D(p[0], p[1], p[2]), tetra.vertices[i]);
    }
    for (int i = 0; i < tetra.faces.size(); ++i) {
        // Faces are packed four ints each: the three corner indices, then a 0.
        const int32_t *f = mesh.Faces().data() + i * 4;
        QCOMPARE((QVector<int>{f[0], f[1], f[2], f[3]}), (QVector<int>{tetra.faces[i][0], tetra.faces[i][1], tetra.faces[i][2], 0}));
    }
    // The collision mesh holds the same positions and faces as the render mesh.
    QCOMPARE(collision.Positions(), mesh.Positions());
    QCOMPARE(collision.Faces(), mesh.Faces());

    // A damaged file is refused, not read past its end.
    QVERIFY(raw.open(QIODevice::ReadWrite));
    // Cutting the last 5 bytes must make the read fail with a message about truncation. Null
    // pointers for the collision mesh and the option are accepted.
    QVERIFY(raw.resize(raw.size() - 5));
    raw.close();
    QVERIFY(!FDatasmithMeshExporter::ReadMeshFile(path, mesh, nullptr, nullptr, &error));
    QVERIFY(error.contains(QStringLiteral("truncated")));
}

void TestExportDatasmith::actorTransformsComeFromLocalMatrices_data()
{
    QTest::addColumn<QMatrix4x4>("local");
    QTest::addColumn<QVector3D>("scale");
    QTest::addColumn<QVector3D>("translation");
    QTest::addColumn<bool>("composesBack");
    QTest::newRow("scale 2, 90 deg about z, move (1,2,3)")
        << trs({1, 2, 3}, 90.f, {0, 0, 1}, {2, 2, 2}) << QVector3D(2, 2, 2) << QVector3D(1, 2, 3) << true;
    QTest::newRow("uneven scale, tilted") << trs({-5, 0, 7}, 30.f, {1, 1, 0}, {1, 2, 3}) << QVector3D(1, 2, 3)
                                          << QVector3D(-5, 0, 7) << true;
    QTest::newRow("mirrored in x") << trs({0, 4, 0}, 45.f, {0, 0, 1}, {-1, 1, 1}) << QVector3D(-1, 1, 1)
                                   << QVector3D(0, 4, 0) << true;
    QMatrix4x4 zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // A zero matrix decomposes to scale 1 and translation 0. No rotation and scale can rebuild it,
    // so composesBack is false.
    QTest::newRow("zero matrix") << zero << QVector3D(1, 1, 1) << QVector3D(0, 0, 0) << false;
}

void TestExportDatasmith::actorTransformsComeFromLocalMatrices()
{
    QFETCH(QMatrix4x4, local);
    QFETCH(QVector3D, scale);
    QFETCH(QVector3D, translation);
    QFETCH(bool, composesBack);
    TVK_SCENE::Node node;
    node.name = QStringLiteral("N");
    node.transformation = local;
    ExportDatasmithHelper helper;
    const auto actor = ExportDatasmith().exportActor(&helper, node);
    QVERIFY(qFuzzyCompare(actor->GetScale(), scale));
    // qFuzzyCompare scales its tolerance by the values and never matches 0 against a tiny nonzero.
    // Adding (1, 1, 1) to both sides lets zero components compare.
    QVERIFY(qFuzzyCompare(actor->GetTranslation() + QVector3D(1, 1, 1), translation + QVector3D(1, 1, 1)));
    if (composesBack)
        QVERIFY(fuzzyEqual(actor->GetRelativeMatrix(), local));
    // The rotation is compared only for the row with a pure 90-degree turn about z.
    if (QTest::currentDataTag() == QByteArray("scale 2, 90 deg about z, move (1,2,3)")) {
        const QQuaternion q = actor->GetRotation();
        const QQuaternion expected = QQuaternion::fromAxisAndAngle(0, 0, 1, 90.f);
        QVERIFY(qFuzzyCompare(q, expected));
    }
}

void TestExportDatasmith::meshActorsFollowTheNodesMeshList()
{
    TVK_SCENE::Scene scene;
    exportfix::addTetra(scene, 3, 0);
    TVK_SCENE::Node node;
    node.name = QStringLiteral("Caf\u00e9");
    // The same mesh listed twice must give two mesh actors, not one.
    node.meshes = {&scene.meshes[0], &scene.meshes[0]};
    ExportDatasmithHelper helper;
    const auto actor = ExportDatasmith().exportActor(&helper, node);
    // Names pass the layer's narrow conversion: each non-ASCII byte becomes '?'.
    QCOMPARE(actor->GetName().ToQString(), QStringLiteral("Caf??"));
    QCOMPARE(actor->GetChildrenCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto child = actor->GetChild(i);
        QVERIFY(child->IsMeshActor());
        QCOMPARE(child->GetName().ToQString(), QStringLiteral("MESH_3"));
        QCOMPARE(static_cast<IDatasmithMeshActorElement &>(*child).GetStaticMeshPathName().ToQString(),
                 QStringLiteral("MESH_3"));
    }
}

void TestExportDatasmith::failuresAreReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("obstacle"); // "" none, "file" a file, "dir" a folder at that path
    QTest::addColumn<QString>("obstaclePath");
    QTest::addColumn<bool>("nullScene");
    // The rows cover a missing parent folder, an empty base name, the assets path taken by a file,
    // the scene path taken by a folder, a single mesh file path taken by a folder, and a null
    // scene.
    QTest::newRow("missing folder") << "missing/scene.udatasmith" << "" << "" << false;
    QTest::newRow("no base name") << ".udatasmith" << "" << "" << false;
    QTest::newRow("assets path is a file") << "scene.udatasmith" << "file" << "scene_Assets" << false;
    QTest::newRow("scene path is a folder") << "scene.udatasmith" << "dir" << "scene.udatasmith" << false;
    QTest::newRow("mesh file path is a folder") << "scene.udatasmith" << "dir" << "scene_Assets/MESH_8.udsmesh" << false;
    QTest::newRow("no scene") << "scene.udatasmith" << "" << "" << true;
}

void TestExportDatasmith::failuresAreReported()
{
    QFETCH(QString, name);
    QFETCH(QString, obstacle);
    QFETCH(QString, obstaclePath);
    QFETCH(bool, nullScene);
    QTemporaryDir dir;
    if (obstacle == QLatin1String("file")) {
        QFile f(dir.filePath(obstaclePath));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    } else if (obstacle == QLatin1String("dir")) {
        QVERIFY(QDir(dir.path()).mkpath(obstaclePath));
    }
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QVERIFY(!ExportDatasmith().exportScene(QFileInfo(dir.filePath(name)), nullScene ? nullptr : &scene));
    // Every failure path must still shut the exporter manager down.
    QVERIFY(!FDatasmithExporterManager::IsInitialized());
}

void TestExportDatasmith::invalidFacesAreLeftOut()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    // Index 9 lies past the tetra's vertices, and the second face has only two corners. Both faces
    // must be dropped, leaving the tetra's 4 faces and a mesh that passes IsValid.
    scene.meshes[0].faces.append({0, 1, 9});
    scene.meshes[0].faces.append({0, 1});
    QVERIFY(ExportDatasmith().exportScene(QFileInfo(dir.filePath("scene.udatasmith")), &scene));
    FDatasmithMesh mesh;
    QVERIFY(FDatasmithMeshExporter::ReadMeshFile(dir.filePath("scene_Assets/MESH_3.udsmesh"), mesh, nullptr, nullptr, nullptr));
    QCOMPARE(mesh.GetFacesCount(), 4);
    QVERIFY(mesh.IsValid());
}

void TestExportDatasmith::unusedMeshFilesAreRemoved()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("scene_Assets"));
    // A stale mesh file and an unrelated file sit in the assets folder before the export.
    // Afterwards the stale .udsmesh is gone and notes.txt remains.
    for (const char *name : {"scene_Assets/MESH_99.udsmesh", "scene_Assets/notes.txt"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QVERIFY(ExportDatasmith().exportScene(QFileInfo(dir.filePath("scene.udatasmith")), &scene));
    QCOMPARE(QDir(dir.filePath("scene_Assets")).entryList(QDir::Files, QDir::Name),
             (QStringList{"MESH_3.udsmesh", "MESH_8.udsmesh", "notes.txt"}));
}

void TestExportDatasmith::meshNamesAndPaths()
{
    QCOMPARE(ExportDatasmith::meshName(3), QStringLiteral("MESH_3"));
    // 4000000000 is above the int range, so the id must print as unsigned.
    QCOMPARE(ExportDatasmith::meshName(4000000000u), QStringLiteral("MESH_4000000000"));
    QTemporaryDir dir;
    ExportDatasmith exporter;
    ExportDatasmithHelper helper;
    // "out/../" is resolved: the output path is the temporary folder itself, and the scene name
    // drops only the last suffix.
    QVERIFY(exporter.initExport(&helper, QFileInfo(dir.filePath("out/../city.block.udatasmith"))));
    QCOMPARE(helper.sceneExporter->GetName().ToQString(), QStringLiteral("city.block"));
    QCOMPARE(helper.sceneExporter->GetOutputPath().ToQString(), QDir(dir.path()).absolutePath());
    const QString assets = QDir(dir.path()).absoluteFilePath("city.block_Assets");
    QCOMPARE(exporter.meshFilePath(&helper, 8, true), assets + QStringLiteral("/MESH_8.udsmesh"));
    // With false, the path stops at the assets folder and keeps a trailing slash.
    QCOMPARE(exporter.meshFilePath(&helper, 8, false), assets + QStringLiteral("/"));
    // The helper answers the same from its own scene exporter.
    QCOMPARE(helper.meshFilePath(8, true), assets + QStringLiteral("/MESH_8.udsmesh"));
    QCOMPARE(helper.meshFilePath(8, false), assets + QStringLiteral("/"));
    QCOMPARE(ExportDatasmithHelper::meshName(3), QStringLiteral("MESH_3"));
}

void TestExportDatasmith::progressSteps()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    std::unique_ptr<ProgressBar> bar(new ProgressBar());
    QStringList steps;
    connect(bar.get(), QOverload<QString, float, QString, QString, bool>::of(&ProgressBar::show),
            [&steps](QString title, float, QString desc, QString, bool) { steps << title + QLatin1Char('|') + desc; });
    connect(bar.get(), &ProgressBar::hide, [&steps]() { steps << QStringLiteral("hide"); });
    // progressBar is the shared bar that the exporter reports to. It is reset right after the
    // export so that no later test sees a destroyed object.
    progressBar = bar.get();
    const QString path = dir.filePath("scene.udatasmith");
    const bool ok = ExportDatasmith().exportScene(QFileInfo(path), &scene);
    progressBar = nullptr;
    QVERIFY(ok);
    // Each entry is title|description. Mesh conversion adds one entry per mesh id after its first
    // entry, and no "hide" entry is expected.
    QCOMPARE(steps, (QStringList{"Creating output file ...|" + path, "Initializing Datasmith header ...|",
                                 "Creating Datasmith scene ...|", "Converting meshes ...|",
                                 "Converting meshes ...|mesh id: 3", "Converting meshes ...|mesh id: 8",
                                 "Converting hierarchy ...|", "Writing Datasmith file ...|",
                                 "Shuting down Datasmith SDK ...|"}));
}

void TestExportDatasmith::attachmentRules()
{
    auto parent = FDatasmithSceneFactory::CreateActor("parent");
    parent->SetTranslation(10, 0, 0);
    parent->SetScale(2, 2, 2);
    auto relative = FDatasmithSceneFactory::CreateActor("relative");
    relative->SetTranslation(1, 0, 0);
    auto world = FDatasmithSceneFactory::CreateActor("world");
    world->SetTranslation(1, 0, 0);
    // Under KeepRelativeTransform, the child's local (1, 0, 0) is taken inside the parent: 10 + 2
    // * 1 = 12 in world space.
    QVERIFY(parent->AddChild(relative, EDatasmithActorAttachmentRule::KeepRelativeTransform));
    // Under KeepWorldTransform, the child stays at world x = 1. Its local translation becomes (1 -
    // 10) / 2 = -4.5 and its scale 1 / 2 = 0.5.
    QVERIFY(parent->AddChild(world, EDatasmithActorAttachmentRule::KeepWorldTransform));
    // An actor that already has a parent cannot be attached again, not even to the same parent.
    QVERIFY(!parent->AddChild(world, EDatasmithActorAttachmentRule::KeepRelativeTransform)); // already attached
    QCOMPARE(relative->GetWorldMatrix().map(QVector3D()), QVector3D(12, 0, 0));
    QCOMPARE(world->GetWorldMatrix().map(QVector3D()), QVector3D(1, 0, 0));
    QCOMPARE(world->GetTranslation(), QVector3D(-4.5f, 0, 0));
    QCOMPARE(world->GetScale(), QVector3D(0.5f, 0.5f, 0.5f));
}

QTEST_GUILESS_MAIN(TestExportDatasmith)
#include "test_ExportDatasmith.moc"
