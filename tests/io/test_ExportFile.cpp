// Export front and assimp writers: every format is written from a small scene
// with two nodes sharing a mesh, a nested node, materials and transforms; the
// formats assimp can read back are checked triangle by triangle in world space.

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/ExportFixtures.h"
#include "io/ASSIMPConverter.h"
#include "io/ExportFile.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <QtTest>

#include <algorithm>
#include <array>
#include <memory>

using exportfix::fuzzyEqual;

namespace {

using Triangle = std::array<int, 9>; // world coordinates in thousandths

// Rotates the corners so the smallest comes first: keeps the winding, drops
// where a writer started the triangle.
Triangle canonical(const QVector3D (&p)[3])
{
    // Rounding to thousandths absorbs small float differences between writers. For example, 0.9999
    // and 1.0001 both become 1000.
    std::array<std::array<int, 3>, 3> c;
    for (int i = 0; i < 3; ++i)
        c[size_t(i)] = {qRound(p[i].x() * 1000), qRound(p[i].y() * 1000), qRound(p[i].z() * 1000)};
    // Corners compare by x, then y, then z. Rotating rather than sorting keeps the winding, so a
    // triangle written with reversed winding still differs.
    const size_t first = size_t(std::min_element(c.begin(), c.end()) - c.begin());
    Triangle t;
    for (size_t i = 0; i < 3; ++i)
        std::copy(c[(first + i) % 3].begin(), c[(first + i) % 3].end(), t.begin() + long(i * 3));
    return t;
}

void collect(const TVK_SCENE::Node &node, const QMatrix4x4 &parent, QVector<Triangle> &out)
{
    // The world matrix is parent * local, so the node's own transform acts first and its
    // ancestors' transforms after.
    const QMatrix4x4 world = parent * node.transformation;
    for (const TVK_SCENE::Mesh *mesh : node.meshes) {
        for (const QVector<int> &f : mesh->faces) {
            // Each face gives one Triangle, read from its first three indices.
            const QVector3D p[3] = {world.map(mesh->vertices[f[0]]), world.map(mesh->vertices[f[1]]),
                                    world.map(mesh->vertices[f[2]])};
            out.append(canonical(p));
        }
    }
    for (const TVK_SCENE::Node &child : node.children)
        collect(child, world, out);
}

QMatrix4x4 toQt(const aiMatrix4x4 &m)
{
    // aiMatrix4x4 stores a1..a4 as its first row, and this QMatrix4x4 constructor takes values in
    // row order, so the copy keeps the same layout.
    return QMatrix4x4(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4);
}

// Walks the read file the same way as the scene walk above, and also gathers every node name in
// visiting order.
void collect(const aiScene *scene, const aiNode *node, const QMatrix4x4 &parent, QVector<Triangle> &out,
             QStringList &names)
{
    const QMatrix4x4 world = parent * toQt(node->mTransformation);
    names << QString::fromUtf8(node->mName.C_Str());
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const aiMesh *mesh = scene->mMeshes[node->mMeshes[i]];
        for (unsigned j = 0; j < mesh->mNumFaces; ++j) {
            const aiFace &f = mesh->mFaces[j];
            QVector3D p[3];
            for (int k = 0; k < 3; ++k) {
                const aiVector3D &v = mesh->mVertices[f.mIndices[k]];
                p[k] = world.map(QVector3D(v.x, v.y, v.z));
            }
            out.append(canonical(p));
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        collect(scene, node->mChildren[i], world, out, names);
}

// Sorting makes the comparison independent of the order in which writers emit meshes and faces.
QVector<Triangle> sorted(QVector<Triangle> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Searches depth first and returns the first node whose name matches exactly, or null.
const aiNode *findNode(const aiNode *node, const char *name)
{
    if (std::strcmp(node->mName.C_Str(), name) == 0)
        return node;
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
        if (const aiNode *hit = findNode(node->mChildren[i], name))
            return hit;
    }
    return nullptr;
}

// A scene whose meshes name no material (id 0) or a missing one, without materials.
void buildSceneWithoutMaterials(TVK_SCENE::Scene &scene)
{
    exportfix::addTetra(scene, 1, 0);
    // The second tetra names material 77, which the scene does not hold.
    exportfix::addTetra(scene, 2, 77, QVector3D(3, 0, 0));
    exportfix::initRoot(scene);
    TVK_SCENE::Node node;
    node.id = 2;
    node.parentId = 1;
    node.name = QStringLiteral("Holder");
    // One node shows both tetrahedra, 8 faces in all, which the reread below counts.
    node.meshes = {&scene.meshes[0], &scene.meshes[1]};
    scene.root.children = {node};
}

} // namespace

class TestExportFile : public QObject
{
    Q_OBJECT

private slots:
    void writesAndRereadsEveryFormat_data();
    void writesAndRereadsEveryFormat();
    void daeKeepsHierarchyTransformsAndInstances();
    void fbxIsWrittenAsBinaryFbx();
    void writerFollowsLastSuffixAndUrls_data();
    void writerFollowsLastSuffixAndUrls();
    void unsupportedSuffixFails_data();
    void unsupportedSuffixFails();
    void failuresReplaceErrorWithFormatMessage_data();
    void failuresReplaceErrorWithFormatMessage();
    void sceneWithoutMaterialsIsWritten_data();
    void sceneWithoutMaterialsIsWritten();
    void writerShowsItsProgressSteps();

    void materialProperties();
    void shadingAndBlend_data();
    void shadingAndBlend();
    void nodesKeepOrderMatricesAndMeshIndices();
    void unknownMeshIdsMapToZero();
    void meshChannelsAndInvalidInput();
};

void TestExportFile::writesAndRereadsEveryFormat_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("meshes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("skipRootTransform");
    // OBJ and 3DS bake world transforms per instance; STL merges everything;
    // 3DS's reader puts its own axis conversion on the root.
    QTest::newRow("obj") << "obj" << 3 << QStringList{"Tetra", "Quad"} << false;
    // STL gives one merged mesh with no node names to check.
    QTest::newRow("stl") << "stl" << 1 << QStringList{} << false;
    // DAE keeps the shared tetra as one mesh, so it reads back two meshes.
    QTest::newRow("dae") << "dae" << 2 << QStringList{"Root", "NodeA", "NodeA_Child", "NodeB"} << false;
    QTest::newRow("3ds") << "3ds" << 3 << QStringList{"NodeA", "NodeA_Child", "NodeB"} << true;
}

void TestExportFile::writesAndRereadsEveryFormat()
{
    QFETCH(QString, suffix);
    QFETCH(int, meshes);
    QFETCH(QStringList, names);
    QFETCH(bool, skipRootTransform);

    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    const QString path = dir.filePath(QStringLiteral("scene.") + suffix);
    // error starts with marker text, so a success that still writes to error shows up.
    QString error = QStringLiteral("untouched");
    QVERIFY(ExportFile().exportToFile(&scene, path, error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(QFileInfo(path).size() > 0);

    Assimp::Importer importer;
    // Flags 0 request no post-processing, so meshes are compared as the writer left them.
    const aiScene *read = importer.ReadFile(path.toStdString(), 0);
    QVERIFY2(read && read->mRootNode, importer.GetErrorString());
    QCOMPARE(int(read->mNumMeshes), meshes);

    QVector<Triangle> expected;
    collect(scene.root, QMatrix4x4(), expected);
    QCOMPARE(expected.size(), 10); // two tetrahedra and one quad

    QVector<Triangle> actual;
    QStringList readNames;
    // For 3DS, starting from the inverse of the reader's root transform cancels it: base * root =
    // identity.
    const QMatrix4x4 base = skipRootTransform ? toQt(read->mRootNode->mTransformation).inverted() : QMatrix4x4();
    collect(read, read->mRootNode, base, actual, readNames);
    QCOMPARE(sorted(actual), sorted(expected));
    for (const QString &name : names)
        QVERIFY2(readNames.contains(name), qPrintable(name + " missing in " + readNames.join(',')));
}

void TestExportFile::daeKeepsHierarchyTransformsAndInstances()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    const QString path = dir.filePath(QStringLiteral("scene.dae"));
    QString error;
    QVERIFY(ExportFile().exportToFile(&scene, path, error));

    Assimp::Importer importer;
    const aiScene *read = importer.ReadFile(path.toStdString(), 0);
    QVERIFY(read);
    const aiNode *a = findNode(read->mRootNode, "NodeA");
    const aiNode *child = findNode(read->mRootNode, "NodeA_Child");
    const aiNode *b = findNode(read->mRootNode, "NodeB");
    QVERIFY(a && child && b);
    // NodeA_Child hangs under NodeA, and NodeA and NodeB share one parent.
    QCOMPARE(child->mParent, a);
    QCOMPARE(a->mParent, b->mParent);
    QVERIFY(fuzzyEqual(toQt(a->mTransformation), exportfix::nodeAMatrix()));
    QVERIFY(fuzzyEqual(toQt(child->mTransformation), exportfix::nodeAChildMatrix()));
    QVERIFY(fuzzyEqual(toQt(b->mTransformation), exportfix::nodeBMatrix()));
    // The shared mesh stays one mesh used by both nodes.
    QCOMPARE(a->mNumMeshes, 1u);
    QCOMPARE(b->mNumMeshes, 1u);
    // Both nodes point at the same mesh index.
    QCOMPARE(a->mMeshes[0], b->mMeshes[0]);

    QStringList materials;
    for (unsigned i = 0; i < read->mNumMaterials; ++i)
        materials << QString::fromUtf8(read->mMaterials[i]->GetName().C_Str());
    QVERIFY(materials.contains("Red") && materials.contains("Blue"));
    const aiMesh *tetra = read->mMeshes[a->mMeshes[0]];
    aiColor3D diffuse;
    // The tetra's material, found through the mesh's material index, must carry the diffuse colour
    // (1, 0, 0).
    QCOMPARE(read->mMaterials[tetra->mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse), aiReturn_SUCCESS);
    QCOMPARE(diffuse, aiColor3D(1, 0, 0));
}

void TestExportFile::fbxIsWrittenAsBinaryFbx()
{
    // This assimp cannot read its own binary FBX back; the header shows the
    // format and the size shows content.
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    const QString path = dir.filePath(QStringLiteral("scene.fbx"));
    QString error;
    QVERIFY(ExportFile().exportToFile(&scene, path, error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first 18 bytes are the binary FBX signature text.
    QVERIFY(file.read(18) == QByteArray("Kaydara FBX Binary"));
    QVERIFY(file.size() > 1000);
    const QByteArray content = file.readAll();
    // Node and material names are stored as plain bytes in the binary file, so a byte search finds
    // them.
    for (const char *name : {"NodeA", "NodeA_Child", "NodeB", "Red", "Blue"})
        QVERIFY2(content.contains(name), name);
}

void TestExportFile::writerFollowsLastSuffixAndUrls_data()
{
    QTest::addColumn<QString>("given");   // relative to the temporary folder
    QTest::addColumn<QString>("written"); // relative to the temporary folder
    QTest::addColumn<QByteArray>("magic");
    // The rows check a file URL with an upper-case suffix, a name whose last suffix decides the
    // format, and a mixed-case STL suffix.
    QTest::newRow("url, upper-case suffix") << "url:scene.FBX" << "scene.FBX" << QByteArray("Kaydara FBX Binary");
    QTest::newRow("last suffix counts") << "model.tar.obj" << "model.tar.obj" << QByteArray("# File produced");
    QTest::newRow("stl") << "part.Stl" << "part.Stl" << QByteArray("solid");
}

void TestExportFile::writerFollowsLastSuffixAndUrls()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QString path = dir.filePath(given);
    if (given.startsWith("url:"))
        path = QStringLiteral("file://") + dir.filePath(given.mid(4)); // "file://" + "/tmp/..." = "file:///tmp/..."
    QString error;
    QVERIFY(ExportFile().exportToFile(&scene, path, error));
    QFile file(dir.filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's first bytes identify the format that was actually written.
    QVERIFY2(file.read(magic.size()) == magic, qPrintable(written));
}

void TestExportFile::unsupportedSuffixFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The message quotes the suffix as it appears in the name; with no suffix the quotes are
    // empty.
    QTest::newRow("ply") << "scene.ply" << "error in exporting file: unsupported format \"ply\"!";
    QTest::newRow("no suffix") << "scene" << "error in exporting file: unsupported format \"\"!";
}

void TestExportFile::unsupportedSuffixFails()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QString error = QStringLiteral("old text");
    QVERIFY(!ExportFile().exportToFile(&scene, dir.filePath(name), error));
    QCOMPARE(error, message);
    // An unsupported suffix must leave the folder empty.
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestExportFile::failuresReplaceErrorWithFormatMessage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nullScene");
    QTest::addColumn<QString>("message");
    // The second column is the format name used in the message: the udatasmith suffix reports as
    // datasmith.
    const char *formats[][2] = {{"fbx", "fbx"}, {"3ds", "3ds"}, {"obj", "obj"},
                                {"dae", "dae"}, {"stl", "stl"}, {"udatasmith", "datasmith"}};
    for (const auto &f : formats) {
        const QString message = QStringLiteral("error in exporting %1 file!").arg(f[1]);
        // The missing folder is two levels deep, so writing must fail before any file exists.
        QTest::addRow("%s, missing folder", f[0]) << QStringLiteral("missing/sub/scene.") + f[0] << false << message;
        QTest::addRow("%s, no scene", f[0]) << QStringLiteral("scene.") + f[0] << true << message;
    }
}

void TestExportFile::failuresReplaceErrorWithFormatMessage()
{
    QFETCH(QString, name);
    QFETCH(bool, nullScene);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    QString error = QStringLiteral("old text");
    QVERIFY(!ExportFile().exportToFile(nullScene ? nullptr : &scene, dir.filePath(name), error));
    QCOMPARE(error, message);
    // A failed export must leave no file at the target path.
    QVERIFY(!QFileInfo::exists(dir.filePath(name)));
}

void TestExportFile::sceneWithoutMaterialsIsWritten_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("reread");
    // FBX and udatasmith are checked only for a nonempty file. The other formats are read back and
    // their faces counted.
    QTest::newRow("fbx") << "fbx" << false;
    QTest::newRow("3ds") << "3ds" << true;
    QTest::newRow("obj") << "obj" << true;
    QTest::newRow("dae") << "dae" << true;
    QTest::newRow("stl") << "stl" << true;
    QTest::newRow("udatasmith") << "udatasmith" << false;
}

void TestExportFile::sceneWithoutMaterialsIsWritten()
{
    QFETCH(QString, suffix);
    QFETCH(bool, reread);
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    buildSceneWithoutMaterials(scene);
    const QString path = dir.filePath(QStringLiteral("bare.") + suffix);
    QString error;
    QVERIFY2(ExportFile().exportToFile(&scene, path, error), qPrintable(error));
    QVERIFY(QFileInfo(path).size() > 0);
    if (reread) {
        Assimp::Importer importer;
        const aiScene *read = importer.ReadFile(path.toStdString(), 0);
        QVERIFY2(read, importer.GetErrorString());
        unsigned faces = 0;
        for (unsigned i = 0; i < read->mNumMeshes; ++i)
            faces += read->mMeshes[i]->mNumFaces;
        // The two tetrahedra give 4 + 4 = 8 faces, whatever material they name.
        QCOMPARE(faces, 8u);
    }

    // A root with one node showing a mesh without geometry: nothing to write
    // for some formats; they must then fail cleanly, never crash or report an
    // empty or missing file as written.
    TVK_SCENE::Scene empty;
    TVK_SCENE::Mesh nothing;
    nothing.id = 1;
    empty.meshes = {nothing};
    exportfix::initRoot(empty);
    TVK_SCENE::Node holder;
    holder.id = 2;
    holder.meshes = {&empty.meshes[0]};
    empty.root.children = {holder};
    const QString emptyPath = dir.filePath(QStringLiteral("empty.") + suffix);
    error.clear();
    if (ExportFile().exportToFile(&empty, emptyPath, error))
        QVERIFY(QFileInfo(emptyPath).size() > 0);
    else
        QVERIFY(error.startsWith(QStringLiteral("error in exporting")));
}

void TestExportFile::writerShowsItsProgressSteps()
{
    QTemporaryDir dir;
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    std::unique_ptr<ProgressBar> bar(new ProgressBar());
    QStringList steps;
    connect(bar.get(), QOverload<QString, float, QString, QString, bool>::of(&ProgressBar::show),
            [&steps](QString title, float progress, QString desc, QString cancel, bool abortable) {
                // Progress is printed as a double, and the abortable flag prints as 0 for false.
                steps << QStringLiteral("%1|%2|%3|%4|%5").arg(title).arg(double(progress)).arg(desc, cancel).arg(abortable);
            });
    connect(bar.get(), &ProgressBar::hide, [&steps]() { steps << QStringLiteral("hide"); });
    progressBar = bar.get();
    const QString path = dir.filePath(QStringLiteral("scene.obj"));
    QString error;
    const bool ok = ExportFile().exportToFile(&scene, path, error);
    progressBar = nullptr;
    QVERIFY(ok);
    // The progress values 0.1, 0.2 and 0.7 mark the three steps. Only the first step carries a
    // description, the target path, and the list ends with hide.
    QCOMPARE(steps, (QStringList{QStringLiteral("Creating output file ...|0.1|%1||0").arg(path),
                                 "Converting scene ...|0.2|||0", "Writing OBJ file ...|0.7|||0", "hide"}));
}

void TestExportFile::materialProperties()
{
    TVK_SCENE::Material set;
    set.name = QStringLiteral("Set");
    // The out-of-range diffuse components and the zero opacity are read back as given.
    set.diffuseColor = QVector3D(1, -1, -1);
    set.opacity = 0.f;
    set.shininess = 12.5f;
    set.twosided = true;
    TVK_SCENE::Material unset;
    unset.name = QString(1024, QLatin1Char('n')); // longer than an assimp string holds

    ASSIMPConverter converter;
    std::unique_ptr<aiMaterial> a(converter.convertMaterial(set));
    // Properties that are left unset are not written, so Get fails for them. Two-sided is written
    // for both materials, as 1 and 0.
    std::unique_ptr<aiMaterial> b(converter.convertMaterial(unset));

    aiColor3D colour;
    QCOMPARE(a->Get(AI_MATKEY_COLOR_DIFFUSE, colour), aiReturn_SUCCESS);
    QCOMPARE(colour, aiColor3D(1, -1, -1));
    // Specular colour is never given, so it is not written even for the set material.
    QCOMPARE(a->Get(AI_MATKEY_COLOR_SPECULAR, colour), aiReturn_FAILURE);
    QCOMPARE(b->Get(AI_MATKEY_COLOR_DIFFUSE, colour), aiReturn_FAILURE);
    float value = -5.f;
    QCOMPARE(a->Get(AI_MATKEY_OPACITY, value), aiReturn_SUCCESS);
    QCOMPARE(value, 0.f);
    QCOMPARE(b->Get(AI_MATKEY_OPACITY, value), aiReturn_FAILURE);
    QCOMPARE(a->Get(AI_MATKEY_SHININESS, value), aiReturn_SUCCESS);
    QCOMPARE(value, 12.5f);
    // Shininess strength is absent although shininess is set.
    QCOMPARE(a->Get(AI_MATKEY_SHININESS_STRENGTH, value), aiReturn_FAILURE);
    int flag = -1;
    QCOMPARE(a->Get(AI_MATKEY_TWOSIDED, flag), aiReturn_SUCCESS);
    QCOMPARE(flag, 1);
    QCOMPARE(b->Get(AI_MATKEY_TWOSIDED, flag), aiReturn_SUCCESS);
    QCOMPARE(flag, 0);
    QCOMPARE(a->Get(AI_MATKEY_ENABLE_WIREFRAME, flag), aiReturn_SUCCESS);
    QCOMPARE(flag, 0);
    QCOMPARE(QString::fromUtf8(a->GetName().C_Str()), QStringLiteral("Set"));
    // The 1024-character name does not fit, so the converted name is empty rather than cut short.
    QCOMPARE(b->GetName().length, 0u);
}

void TestExportFile::shadingAndBlend_data()
{
    QTest::addColumn<QString>("shading");
    QTest::addColumn<int>("shadingValue");
    QTest::addColumn<QString>("blend");
    QTest::addColumn<int>("blendValue");
    // Flat maps to 1, and additive blending to 1. An empty name and the capitalised "Phong" are
    // not matched and fall back to 1, and "default" or an empty blend gives 0.
    QTest::newRow("flat") << "flat" << 1 << "additive" << 1;
    QTest::newRow("empty") << "" << 1 << "" << 0;
    QTest::newRow("unlisted") << "Phong" << 1 << "default" << 0;
    const char *names[] = {"gouraud", "phong", "blinn", "toon", "orenNayer", "minnaert", "cookTorrance", "noShading", "fresnel"};
    // The listed names take the values 2 to 10 in order, following assimp's shading mode
    // numbering: gouraud 2, fresnel 10.
    for (int i = 0; i < 9; ++i)
        QTest::newRow(names[i]) << names[i] << i + 2 << "default" << 0;
}

void TestExportFile::shadingAndBlend()
{
    QFETCH(QString, shading);
    QFETCH(int, shadingValue);
    QFETCH(QString, blend);
    QFETCH(int, blendValue);
    TVK_SCENE::Material material;
    material.shadingModel = shading;
    material.blendFunc = blend;
    ASSIMPConverter converter;
    std::unique_ptr<aiMaterial> m(converter.convertMaterial(material));
    int value = -1;
    QCOMPARE(m->Get(AI_MATKEY_SHADING_MODEL, value), aiReturn_SUCCESS);
    QCOMPARE(value, shadingValue);
    QCOMPARE(m->Get(AI_MATKEY_BLEND_FUNC, value), aiReturn_SUCCESS);
    QCOMPARE(value, blendValue);
}

void TestExportFile::nodesKeepOrderMatricesAndMeshIndices()
{
    TVK_SCENE::Scene scene;
    exportfix::addTetra(scene, 5, 0);
    exportfix::addTetra(scene, 9, 0);
    exportfix::initRoot(scene);
    for (int i = 0; i < 3; ++i) {
        TVK_SCENE::Node child;
        child.id = uint32_t(i + 2);
        child.name = QStringLiteral("Child%1").arg(i);
        // The children are translated to (1, 2, 3), (2, 2, 3) and (3, 2, 3).
        child.transformation.translate(float(i + 1), 2.f, 3.f);
        scene.root.children.append(child);
    }
    // The middle child shows mesh 9 twice, then mesh 5, which becomes mesh indices 1, 1, 0.
    scene.root.children[1].meshes = {&scene.meshes[1], &scene.meshes[1], &scene.meshes[0]};

    aiScene target;
    ASSIMPConverter converter;
    QVERIFY(converter.convert(target, &scene));
    // meshIndex maps each mesh id to its position in the converted mesh list: 5 maps to 0 and 9 to
    // 1.
    QCOMPARE(converter.meshIndex.value(5), 0);
    QCOMPARE(converter.meshIndex.value(9), 1);
    QCOMPARE(target.mRootNode->mNumChildren, 3u);
    for (unsigned i = 0; i < 3; ++i) {
        const aiNode *child = target.mRootNode->mChildren[i];
        QCOMPARE(QString::fromUtf8(child->mName.C_Str()), QStringLiteral("Child%1").arg(i));
        QCOMPARE(child->mParent, target.mRootNode);
        // Row-major on both sides: the translation sits in the fourth column.
        QCOMPARE(child->mTransformation.a4, float(i + 1));
        QCOMPARE(child->mTransformation.b4, 2.f);
        QCOMPARE(child->mTransformation.c4, 3.f);
        QCOMPARE(child->mTransformation.d4, 1.f);
    }
    const aiNode *middle = target.mRootNode->mChildren[1];
    QCOMPARE(middle->mNumMeshes, 3u);
    QCOMPARE(middle->mMeshes[0], 1u);
    QCOMPARE(middle->mMeshes[1], 1u);
    QCOMPARE(middle->mMeshes[2], 0u);
    // Writers need a material to point at even when the scene has none.
    QCOMPARE(target.mNumMaterials, 1u);
    QCOMPARE(QString::fromUtf8(target.mMaterials[0]->GetName().C_Str()), QStringLiteral("DefaultMaterial"));
}

void TestExportFile::unknownMeshIdsMapToZero()
{
    TVK_SCENE::Scene scene;
    exportfix::addTetra(scene, 5, 0);
    TVK_SCENE::Node node;
    node.name = QStringLiteral("N");
    node.meshes = {&scene.meshes[0], &scene.meshes[0]};

    // Without converted meshes every id is unknown: index 0, entered in the map.
    ASSIMPConverter converter;
    std::unique_ptr<aiNode> converted(converter.convertNode(node));
    QCOMPARE(converted->mNumMeshes, 2u);
    QCOMPARE(converted->mMeshes[0], 0u);
    QCOMPARE(converted->mMeshes[1], 0u);
    QVERIFY(converter.meshIndex.contains(5));
    QCOMPARE(converter.meshIndex.value(5), 0);

    // A whole scene without meshes must not leave references to a mesh 0.
    TVK_SCENE::Scene dangling;
    exportfix::initRoot(dangling);
    dangling.root.meshes = {&scene.meshes[0]};
    aiScene target;
    // The root names a mesh that the scene's own mesh list lacks. The result must hold no meshes
    // and give the root no mesh references.
    QVERIFY(ASSIMPConverter().convert(target, &dangling));
    QCOMPARE(target.mNumMeshes, 0u);
    QCOMPARE(target.mRootNode->mNumMeshes, 0u);
}

void TestExportFile::meshChannelsAndInvalidInput()
{
    TVK_SCENE::Scene scene;
    exportfix::buildSampleScene(scene);
    TVK_SCENE::Mesh &tetra = scene.meshes[0];
    TVK_SCENE::Mesh &quad = scene.meshes[1];
    // The UV's third value is kept in the array even though the component count is 2.
    quad.uvs[2] = QVector3D(1, 1, 0.5f);
    // One tangent per vertex of the quad, none of them paired with bitangents.
    quad.tangents = QVector<QVector3D>(4, QVector3D(1, 0, 0));
    quad.normals = {QVector3D(0, 0, 1), QVector3D(0, 0, 1)}; // per face: not one per vertex
    tetra.faces.append({0, 1});       // too few indices
    tetra.faces.append({0, 1, 4});    // index past the vertex list
    tetra.faces.append({0, -1, 2});   // negative index
    tetra.materialId = 77;            // names no material

    ASSIMPConverter converter;
    QVERIFY(converter.convert(*std::make_unique<aiScene>(), &scene)); // fills meshIndex and the material index
    std::unique_ptr<aiMesh> t(converter.convertMesh(tetra));
    std::unique_ptr<aiMesh> q(converter.convertMesh(quad));

    QCOMPARE(QString::fromUtf8(t->mName.C_Str()), QStringLiteral("Tetra"));
    // The three bad faces are dropped, leaving the tetra's original 4 triangles with their indices
    // unchanged.
    QCOMPARE(t->mPrimitiveTypes, unsigned(aiPrimitiveType_TRIANGLE));
    QCOMPARE(t->mNumVertices, 4u);
    QCOMPARE(t->mNumFaces, 4u);
    for (unsigned i = 0; i < t->mNumFaces; ++i) {
        QCOMPARE(t->mFaces[i].mNumIndices, 3u);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(int(t->mFaces[i].mIndices[k]), tetra.faces[int(i)][k]);
    }
    QVERIFY(t->mNormals);
    // The tetra's own per-vertex normals are passed through.
    QCOMPARE(t->mNormals[1], aiVector3D(1, 0, 0));
    QCOMPARE(t->mMaterialIndex, 0u);
    // The tetra has no UVs, so no coordinate channel is created.
    QVERIFY(!t->mTextureCoords[0]);

    QCOMPARE(q->mMaterialIndex, 1u); // material id 2 is the second material
    // Two normals for the quad do not give one per vertex, so no normals are written.
    QVERIFY(!q->mNormals);
    QVERIFY(q->mTextureCoords[0]);
    QCOMPARE(q->mNumUVComponents[0], 2u);
    QCOMPARE(q->mTextureCoords[0][2], aiVector3D(1, 1, 0.5f));
    QVERIFY(q->mTangents);
    // Tangents are written, but bitangents are not, since the mesh supplies none.
    QVERIFY(!q->mBitangents);
}

QTEST_GUILESS_MAIN(TestExportFile)
#include "test_ExportFile.moc"
