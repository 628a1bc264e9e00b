// ModelLoader: importer choice by suffix and the conversion of assimp scenes
// (materials, texture paths, meshes, node tree, FBX unit scale, progress).
// Every model is written as a small text file into a temporary folder.

#include "io/ModelLoader.h"
#include "scene/Scene.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <functional>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// Tests ModelLoader by writing small OBJ, MTL, COLLADA, STL, PLY and ASCII FBX texts into
// temporary folders and loading them into a Scene. Each test then checks the resulting materials,
// texture path list, meshes, node tree, FBX unit scale, error strings or loadStatus signals. Most
// tests go through loadInto, which calls Load with the materials, texture-coordinate and tangent
// switches. A few call Load directly, to pass a true last argument or to spy on signals, and one
// drives loadMaterialTextures with modelDir and scene set by hand. The large-grid test compares
// the faces from both Load and loadInProcess with a plain assimp import set up through the
// loader's configureImporter and postProcessFlags.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(text);
}

// A quad split in two triangles with "Red", a line, and a triangle with "Blue";
// texture coordinates on every corner. assimp adds "DefaultMaterial" first.
const char *kObj = "mtllib a.mtl\n"
                   "o Thing\n"
                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
                   "usemtl Red\n"
                   "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
                   "l 1 5\n"
                   "usemtl Blue\n"
                   "f 1/1 2/2 5/5\n";

// Red: diffuse and specular map, the diffuse path with a doubled backslash;
// Blue: the same diffuse file written with a slash; Green: specular map only.
const char *kMtl = "newmtl Red\nKd 1 0 0\nKs 0.5 0.5 0.5\nillum 2\nmap_Kd tex\\\\wood.png\nmap_Ks spec.png\n"
                   "newmtl Blue\nKd 0 0 1\nmap_Kd tex/wood.png\n"
                   "newmtl Green\nKd 0 1 0\nmap_Ks spec.png\n"
                   "newmtl Gray\nKd 0.5 0.5 0.5\n";

// Root "Scene" -> A (translate 1 2 3) -> A1 (tri); B (scale 2, translate 5 6 7) (tri).
const char *kDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries>
    <geometry id="tri" name="Tri">
      <mesh>
        <source id="tri-pos">
          <float_array id="tri-pos-array" count="12">0 0 0 1 0 0 0 1 0 0 0 1</float_array>
          <technique_common><accessor source="#tri-pos-array" count="4" stride="3">
            <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
          </accessor></technique_common>
        </source>
        <vertices id="tri-vtx"><input semantic="POSITION" source="#tri-pos"/></vertices>
        <triangles count="2"><input semantic="VERTEX" source="#tri-vtx" offset="0"/><p>0 1 2 0 2 3</p></triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="Scene" name="Scene">
      <node id="A" name="A">
        <translate>1 2 3</translate>
        <node id="A1" name="A1"><instance_geometry url="#tri"/></node>
      </node>
      <node id="B" name="B">
        <matrix>2 0 0 5  0 2 0 6  0 0 2 7  0 0 0 1</matrix>
        <instance_geometry url="#tri"/>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";

// Minimal ASCII FBX: one triangle; `unitProperty` is the GlobalSettings line.
QByteArray fbx(const QByteArray &unitProperty)
{
    // FBX marks the last index of a polygon with its bitwise complement, so "0,1,-3" is one
    // triangle 0,1,2. The connections hang geometry 1000 under model 2000, and the model under the
    // root object 0.
    return "; FBX 7.4.0 project file\n"
           "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
           "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n\t\t"
           + unitProperty
           + "\n\t}\n}\n"
             "Objects:  {\n"
             "\tGeometry: 1000, \"Geometry::Tri\", \"Mesh\" {\n"
             "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
             "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n"
             "\tModel: 2000, \"Model::Tri\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n"
             "}\n"
             "Connections:  {\n\tC: \"OO\",2000,0\n\tC: \"OO\",1000,2000\n}\n";
}

// The outcome of one loadInto call: Load's return value and the error text it filled in.
struct Load
{
    bool ok = false;
    QString error;
};

Load loadInto(Scene &scene, const QString &path, bool materials = true, bool texCoords = false,
              bool tangents = false)
{
    ModelLoader loader;
    Load result;
    // A new loader is made for each call, and the last argument is always false here; fbxUnitScale
    // calls Load itself to pass true.
    result.ok = loader.Load(path, &scene, result.error, materials, texCoords, tangents, false);
    return result;
}

// Returns a pointer into scene.materials that stays valid only while the vector is unchanged, or
// nullptr when no material has that name.
const Material *materialNamed(const Scene &scene, const QString &name)
{
    for (const Material &m : scene.materials)
        if (m.name == name)
            return &m;
    return nullptr;
}

// Compares element by element within 1e-5, because transforms read from files and built with float
// arithmetic need not match a QMatrix4x4 exactly.
bool fuzzyMatrix(const QMatrix4x4 &a, const QMatrix4x4 &b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (qAbs(a(r, c) - b(r, c)) > 1e-5f)
                return false;
    return true;
}

} // namespace

// QtTest runs these slots in declaration order, and each _data slot supplies the rows for the slot
// of the same name.
class TestModelLoader : public QObject
{
    Q_OBJECT

private slots:
    void routesBySuffix_data();
    void routesBySuffix();
    void objMaterialsTexturesAndMeshes();
    void objWithoutMaterialsKeepsRawIndexAndCopiesTexCoords();
    void daeNodeTreeIdsAndTransforms();
    void plainFormats_data();
    void plainFormats();
    void fbxUnitScale_data();
    void fbxUnitScale();
    void corruptContent_data();
    void corruptContent();
    void progressSteps();
    void faceWithMissingVertexIsDropped();
    void textureIndicesFollowTheScenesOwnList();
    void nullChildrenAreSkipped_data();
    void nullChildrenAreSkipped();
    void largeFaceListsKeepEveryIndex();

private:
    // Used only by routesBySuffix, which never creates its files here, so every load there sees a
    // missing file.
    QTemporaryDir m_dir;
};

// Only the last suffix chooses the reader, whatever its case. "archive.tar.step" and
// "house.v2.SKP" go to the STEP and SketchUp paths, while "part.step.obj" goes to assimp.
void TestModelLoader::routesBySuffix_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("STEP upper case") << "Model.STEP" << "STEP file does not exist!";
    QTest::newRow("stp") << "part.stp" << "STEP file does not exist!";
    QTest::newRow("SKP upper case") << "house.SKP" << "SketchUp file does not exist!";
    QTest::newRow("dotted base name, last suffix step") << "PinHeader_1x02_P2.54mm_Vertical.step"
                                                        << "STEP file does not exist!";
    QTest::newRow("Stp mixed case") << "part.Stp" << "STEP file does not exist!";
    QTest::newRow("archive.tar.step") << "archive.tar.step" << "STEP file does not exist!";
    QTest::newRow("dotted base name, last suffix SKP") << "house.v2.SKP" << "SketchUp file does not exist!";
    QTest::newRow("step inside the name goes to assimp") << "part.step.obj" << "Error in loading file: (assimp:) ";
    QTest::newRow("obj") << "chair.obj" << "Error in loading file: (assimp:) ";
}

void TestModelLoader::routesBySuffix()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    Scene scene;
    ModelLoader loader;
    // The error starts out filled, to show that Load replaces the text instead of appending to it.
    QString error = QStringLiteral("stale text");
    const bool ok = loader.Load(m_dir.filePath(fileName), &scene, error, true, false, false, false);
    QVERIFY(!ok);
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    QVERIFY(!error.contains(QLatin1String("stale text")));
    // Rows routed to assimp must carry assimp's reason after the prefix; the STEP and SketchUp
    // messages end in '!' and may be complete on their own.
    QVERIFY(error.size() > expected.size() || expected.endsWith('!'));
}

void TestModelLoader::objMaterialsTexturesAndMeshes()
{
    QTemporaryDir dir;
    writeText(dir.filePath("a.obj"), kObj);
    writeText(dir.filePath("a.mtl"), kMtl);
    Scene scene;
    const Load r = loadInto(scene, dir.filePath("a.obj"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.error.isEmpty());

    // Materials: assimp's default first, then the four of the file, ids 1..5.
    QCOMPARE(scene.materials.size(), 5);
    // materialCount must agree with the size of the vector.
    QCOMPARE(scene.materialCount, 5u);
    for (int i = 0; i < scene.materials.size(); ++i)
        QCOMPARE(scene.materials[i].id, uint32_t(i + 1));
    const Material *red = materialNamed(scene, "Red");
    const Material *blue = materialNamed(scene, "Blue");
    const Material *green = materialNamed(scene, "Green");
    const Material *gray = materialNamed(scene, "Gray");
    QVERIFY(red && blue && green && gray);
    QCOMPARE(red->id, 2u);
    QCOMPARE(red->type, 1);   // diffuse and specular map
    QCOMPARE(blue->type, 2);  // diffuse map only
    QCOMPARE(green->type, 0); // specular map only
    QCOMPARE(gray->type, 0);
    QCOMPARE(red->diffuseColor, QVector3D(1, 0, 0));
    QCOMPARE(red->specularColor, QVector3D(0.5f, 0.5f, 0.5f));
    // The MTL's "illum 2" comes out as the shading model "phong".
    QCOMPARE(red->shadingModel, QString("phong"));
    QCOMPARE(red->blendFunc, QString()); // absent in the file: default kept
    // A colour the file does not give is stored as (-1, -1, -1), not as black.
    QCOMPARE(red->reflectiveColor, QVector3D(-1, -1, -1));

    // Texture paths: one entry per file, absolute under the model folder,
    // doubled backslashes collapsed; every index in range.
    QCOMPARE(scene.texturePaths.size(), 2);
    // Expected paths use native separators, so the comparison also holds where the separator is a
    // backslash.
    const QString wood = QDir::toNativeSeparators(QDir(dir.path()).absoluteFilePath("tex/wood.png"));
    const QString spec = QDir::toNativeSeparators(QDir(dir.path()).absoluteFilePath("spec.png"));
    QCOMPARE(scene.texturePaths.at(red->diffuseTexture), wood);
    // Equal indices show that "tex\\wood.png" and "tex/wood.png" were merged into one list entry.
    QCOMPARE(blue->diffuseTexture, red->diffuseTexture);
    QCOMPARE(scene.texturePaths.at(red->specularTexture), spec);
    QCOMPARE(green->specularTexture, red->specularTexture);
    QCOMPARE(gray->diffuseTexture, -1);
    // Every texture slot of every material holds either -1 for none or a valid index into
    // texturePaths.
    for (const Material &m : scene.materials) {
        for (int index : {m.diffuseTexture, m.ambientTexture, m.specularTexture, m.emissiveTexture, m.normalsTexture,
                          m.opacityTexture, m.reflectionTexture, m.heightTexture, m.displacementTexture,
                          m.shininessTexture})
            QVERIFY(index >= -1 && index < scene.texturePaths.size());
    }

    // Meshes: assimp splits the line off into its own mesh, which keeps no face.
    QCOMPARE(scene.meshes.size(), 3);
    int triangles = 0;
    for (int i = 0; i < scene.meshes.size(); ++i) {
        const Mesh &m = scene.meshes[i];
        QCOMPARE(m.id, uint32_t(i + 1));
        QCOMPARE(m.scene, &scene);
        QCOMPARE(int(m.faceCount), m.faces.size());
        QCOMPARE(int(m.vertexCount), m.vertices.size());
        QCOMPARE(m.uvCount, 0u); // texture coordinates off
        QCOMPARE(m.tangentCount, 0u);
        for (const QVector<int> &f : m.faces) {
            QCOMPARE(f.size(), 3);
            for (int v : f)
                QVERIFY(v >= 0 && v < int(m.vertexCount));
        }
        // Quad mesh 2 + line mesh 0 + Blue mesh 1 gives 3 triangles in all.
        triangles += int(m.faceCount);
    }
    QCOMPARE(triangles, 3);
    // The test does not fix mesh order, so the quad mesh is found by its two faces and the Blue
    // mesh by its name.
    int quadMesh = -1, blueMesh = -1;
    for (int i = 0; i < scene.meshes.size(); ++i) {
        if (scene.meshes[i].faceCount == 2)
            quadMesh = i;
        if (scene.meshes[i].name == "Blue")
            blueMesh = i;
    }
    QVERIFY(quadMesh >= 0 && blueMesh >= 0);
    // With materials on, a mesh carries the loader's material id (Red is 2). The test without
    // materials shows Blue keeping the raw assimp index 2 instead.
    QCOMPARE(scene.meshes[quadMesh].materialId, red->id);
    QCOMPARE(scene.meshes[blueMesh].materialId, blue->id);

    // Tree: root named after the file, one child with all three meshes.
    QCOMPARE(scene.nodeCount, 2u);
    QCOMPARE(scene.root.id, 1u);
    QCOMPARE(scene.root.name, QString("a.obj"));
    QCOMPARE(scene.root.children.size(), 1);
    const Node &thing = scene.root.children[0];
    QCOMPARE(thing.id, 2u);
    QCOMPARE(thing.name, QString("Thing"));
    QCOMPARE(thing.parentId, 1u);
    // The parent pointer points into scene.root itself, so the tree must not be copied after
    // loading.
    QCOMPARE(thing.parent, &scene.root);
    QCOMPARE(thing.level, 1u);
    QCOMPARE(thing.meshes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(thing.meshes[i], &scene.meshes[i]);
        // Each mesh's back-list holds exactly the one node that shows it.
        QCOMPARE(scene.meshes[i].nodes, QVector<Node *>{const_cast<Node *>(&thing)});
    }
}

void TestModelLoader::objWithoutMaterialsKeepsRawIndexAndCopiesTexCoords()
{
    QTemporaryDir dir;
    writeText(dir.filePath("a.obj"), kObj);
    writeText(dir.filePath("a.mtl"), kMtl);
    Scene scene;
    // Materials are off, texture coordinates on and tangents off.
    const Load r = loadInto(scene, dir.filePath("a.obj"), false, true, false);
    QVERIFY2(r.ok, qPrintable(r.error));
    // With materials off, neither the material list nor the texture path list is filled.
    QVERIFY(scene.materials.isEmpty());
    QVERIFY(scene.texturePaths.isEmpty());
    for (const Mesh &m : scene.meshes) {
        if (m.name == "Blue")
            QCOMPARE(m.materialId, 2u); // the raw assimp index
        // One (u, v, w) per vertex of the one channel.
        QCOMPARE(m.uvCount, m.vertexCount);
        // uvs holds one entry per vertex, matching uvCount.
        QCOMPARE(m.uvs.size(), int(m.vertexCount));
    }
}

void TestModelLoader::daeNodeTreeIdsAndTransforms()
{
    QTemporaryDir dir;
    writeText(dir.filePath("s.dae"), kDae);
    Scene scene;
    const Load r = loadInto(scene, dir.filePath("s.dae"));
    QVERIFY2(r.ok, qPrintable(r.error));

    // Ids in pre-order: root 1, A 2, A1 3, B 4; the node id counter is not used.
    QCOMPARE(scene.nodeCount, 4u);
    const Node &root = scene.root;
    QCOMPARE(root.id, 1u);
    QCOMPARE(root.level, 0u);
    QCOMPARE(root.parent, nullptr);
    QCOMPARE(root.children.size(), 2);
    const Node &a = root.children[0];
    // value(0) returns a copy, or a default Node when A has no child, so the checks below fail
    // instead of indexing out of range.
    const Node &a1 = a.children.value(0);
    const Node &b = root.children[1];
    QCOMPARE(a.id, 2u);
    QCOMPARE(a.name, QString("A"));
    QCOMPARE(a1.id, 3u);
    QCOMPARE(a1.name, QString("A1"));
    QCOMPARE(b.id, 4u);
    QCOMPARE(b.name, QString("B"));
    QCOMPARE(a1.parentId, 2u);
    QCOMPARE(a1.parent, &a);
    QCOMPARE(a1.level, 2u);
    QCOMPARE(b.level, 1u);

    QMatrix4x4 ta;
    ta.translate(1, 2, 3);
    QVERIFY(fuzzyMatrix(a.transformation, ta));
    // The QMatrix4x4 constructor takes values row by row, as COLLADA's <matrix> lists them: scale
    // 2 with the translation 5, 6, 7 in the last column.
    const QMatrix4x4 tb(2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7, 0, 0, 0, 1);
    QVERIFY(fuzzyMatrix(b.transformation, tb));
    QVERIFY(fuzzyMatrix(root.transformation, QMatrix4x4())); // not FBX: never scaled

    // Both instances show the one mesh.
    QCOMPARE(scene.meshes.size(), 1);
    QCOMPARE(scene.meshes[0].faceCount, 2u);
    QCOMPARE(a1.meshes, QVector<Mesh *>{&scene.meshes[0]});
    QCOMPARE(b.meshes, QVector<Mesh *>{&scene.meshes[0]});
    // The mesh's node list grows once per instance, holding A1 and B.
    QCOMPARE(scene.meshes[0].nodes.size(), 2);
    // The file defines no material, so the mesh points at the first entry of scene.materials,
    // which has id 1.
    QCOMPARE(scene.meshes[0].materialId, 1u);
}

void TestModelLoader::plainFormats_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("vertices");
    QTest::addColumn<int>("faces");
    QTest::newRow("ascii STL") << "t.stl"
                               << QByteArray("solid tri\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                             "vertex 0 1 0\nendloop\nendfacet\nendsolid tri\n")
                               << 3 << 1;
    // The face "4 0 1 2 3" is a quad, and triangulation splits it into two faces over the same 4
    // vertices.
    QTest::newRow("ascii PLY quad is triangulated")
        << "q.ply"
        << QByteArray("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")
        << 4 << 2;
}

void TestModelLoader::plainFormats()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, vertices);
    QFETCH(int, faces);
    QTemporaryDir dir;
    writeText(dir.filePath(fileName), content);
    Scene scene;
    const Load r = loadInto(scene, dir.filePath(fileName));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(scene.meshes.size(), 1);
    QCOMPARE(int(scene.meshes[0].vertexCount), vertices);
    QCOMPARE(int(scene.meshes[0].faceCount), faces);
    QCOMPARE(scene.root.id, 1u);
    // flattenNodes lists the tree's nodes, so across all of them exactly one link to the single
    // mesh must exist.
    QVERIFY(!scene.flattenNodes().isEmpty());
    int linked = 0;
    for (Node *n : scene.flattenNodes())
        linked += n->meshes.size();
    QCOMPARE(linked, 1);
}

void TestModelLoader::fbxUnitScale_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<float>("scale");
    QTest::newRow("2.54 (arrives as float)") << "scene.fbx"
                                             << QByteArray("P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",2.54")
                                             << 2.54f;
    QTest::newRow("complete suffix ending in fbx") << "scene.backup.fbx"
                                                   << QByteArray("P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",2.54")
                                                   << 2.54f;
    QTest::newRow("1.0 leaves the root") << "one.fbx"
                                         << QByteArray("P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1")
                                         << 1.f;
    // A negative factor leaves the scale at 1 and the root untouched.
    QTest::newRow("negative factor is no unit") << "negative.fbx"
                                            << QByteArray("P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",-2")
                                            << 1.f;
    // A factor stored as an integer type is ignored, so the scale stays 1.
    QTest::newRow("integer property is not a scale") << "int.fbx"
                                                      << QByteArray("P: \"UnitScaleFactor\", \"int\", \"Integer\", \"\",2")
                                                      << 1.f;
}

void TestModelLoader::fbxUnitScale()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, property);
    QFETCH(float, scale);
    QTemporaryDir dir;
    writeText(dir.filePath(fileName), fbx(property));
    Scene scene;
    ModelLoader loader;
    QString error;
    // These rows pass true as the last argument, and unitScale is read from the loader afterwards.
    QVERIFY2(loader.Load(dir.filePath(fileName), &scene, error, true, false, false, true), qPrintable(error));
    // unitScale is compared as a double with the float row value, within 1e-6.
    QVERIFY(qAbs(loader.unitScale - double(scale)) < 1e-6);
    QMatrix4x4 expected;
    expected.scale(scale);
    // The factor is applied once, to the root's transform, and the model node below it keeps the
    // identity (checked at 479).
    QVERIFY(fuzzyMatrix(scene.root.transformation, expected));
    QCOMPARE(scene.root.children.size(), 1);
    QVERIFY(fuzzyMatrix(scene.root.children[0].transformation, QMatrix4x4()));
    QCOMPARE(scene.meshes.size(), 1);
    QCOMPARE(scene.meshes[0].faceCount, 1u);
}

void TestModelLoader::corruptContent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("broken PLY header") << "bad.ply" << QByteArray("ply\nformat nonsense 9\nend_header\n\x01\x02");
    QTest::newRow("broken DAE") << "bad.dae" << QByteArray("<?xml version=\"1.0\"?><COLLADA><library_geo");
    QTest::newRow("empty STL") << "empty.stl" << QByteArray();
    // An unknown suffix still goes to assimp and fails there with the same prefix.
    QTest::newRow("unknown suffix") << "notes.xyz1" << QByteArray("just some text\n");
}

void TestModelLoader::corruptContent()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    writeText(dir.filePath(fileName), content);
    Scene scene;
    const Load r = loadInto(scene, dir.filePath(fileName));
    QVERIFY(!r.ok);
    const QString prefix = QStringLiteral("Error in loading file: (assimp:) ");
    QVERIFY2(r.error.startsWith(prefix), qPrintable(r.error));
    QVERIFY2(r.error.size() > prefix.size(), "assimp's own reason follows the prefix");
    // A failed load leaves no meshes in the scene.
    QVERIFY(scene.meshes.isEmpty());
}

void TestModelLoader::progressSteps()
{
    QTemporaryDir dir;
    writeText(dir.filePath("a.obj"), kObj);
    writeText(dir.filePath("a.mtl"), kMtl);
    Scene scene;
    ModelLoader loader;
    QSignalSpy spy(&loader, &ModelLoader::loadStatus);
    QString error;
    QVERIFY(loader.Load(dir.filePath("a.obj"), &scene, error, true, false, false, false));

    QVector<float> values;
    QStringList texts;
    // Each emission carries the progress value, the stage text and, as its third argument, the
    // item's name.
    for (const QList<QVariant> &args : spy) {
        values << args.at(0).toFloat();
        texts << args.at(1).toString();
    }
    // More than eight emissions are expected: the start and end messages, plus a stage message and
    // per-item steps for materials, meshes and nodes.
    QVERIFY(values.size() > 8);
    QCOMPARE(values.first(), 0.f);
    QCOMPARE(texts.first(), QString("Reading file ..."));
    QCOMPARE(texts.last(), QString("Model successfully loaded"));
    QCOMPARE(values.last(), 1.f);

    // Five materials: 0.4 + i * 0.1 / 5 after material i, then the mesh stage at 0.5.
    const int start = texts.indexOf("Processing materials ...");
    QVERIFY(start >= 0);
    QCOMPARE(values[start], 0.4f);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(texts[start + 1 + i], QString("Processing materials ..."));
        QVERIFY(qAbs(values[start + 1 + i] - (0.4f + i * 0.02f)) < 1e-6f);
        // The third argument names the material in the same order as scene.materials.
        QCOMPARE(spy[start + 1 + i].at(2).toString(), scene.materials[i].name);
    }
    QCOMPARE(texts[start + 6], QString("Processing meshes ..."));
    QCOMPARE(values[start + 6], 0.5f);
    // Three meshes: 0.4 + i * 0.25 / 3.
    for (int i = 0; i < 3; ++i)
        QVERIFY(qAbs(values[start + 7 + i] - (0.4f + i * 0.25f / 3.f)) < 1e-6f);
    QCOMPARE(texts[start + 10], QString("Processing hierarchy ..."));
    QCOMPARE(values[start + 10], 0.75f);
    // Node ids 1 and 2 with a step of 0.25 / 3 meshes.
    QVERIFY(qAbs(values[start + 11] - (0.4f + 1 * 0.25f / 3.f)) < 1e-6f);
    // The two nodes give about 0.4833 and 0.5667, both below the 0.75 stage marker emitted before
    // them.
    QVERIFY(qAbs(values[start + 12] - (0.4f + 2 * 0.25f / 3.f)) < 1e-6f);
}

void TestModelLoader::faceWithMissingVertexIsDropped()
{
    // assimp passes PLY face indices through unchecked.
    QTemporaryDir dir;
    // The second face refers to vertex 99 of a list of only three vertices.
    writeText(dir.filePath("bad.ply"), "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 99\n");
    Scene scene;
    const Load r = loadInto(scene, dir.filePath("bad.ply"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(scene.meshes.size(), 1);
    QCOMPARE(scene.meshes[0].faceCount, 1u);
    // Only the valid face survives, with its indices in file order.
    QCOMPARE(scene.meshes[0].faces, QVector<QVector<int>>{QVector<int>({0, 1, 2})});
}

void TestModelLoader::textureIndicesFollowTheScenesOwnList()
{
    // One loader converting textures into two scenes in turn: every index must
    // point at an equal entry of the list of the scene it was stored for.
    aiMaterial source;
    aiString wood("wood.png"), stone("stone.png");
    source.AddProperty(&wood, AI_MATKEY_TEXTURE_DIFFUSE(0));
    source.AddProperty(&stone, AI_MATKEY_TEXTURE_SPECULAR(0));
    ModelLoader loader;
    loader.modelDir = QDir(QStringLiteral("/models"));
    Scene first, second;
    // second starts with an unrelated entry, so its wood and stone land at indices 1 and 2. An
    // index carried over from first would point at "other.png".
    second.texturePaths << QStringLiteral("other.png");
    // first is visited twice, so the second pass must reuse its existing entries (wood's count
    // stays 1) instead of appending.
    for (Scene *scene : {&first, &second, &first}) {
        loader.scene = scene;
        Material material;
        loader.loadMaterialTextures(&source, material);
        QCOMPARE(scene->texturePaths.count(QDir::toNativeSeparators("/models/wood.png")), 1);
        QVERIFY(material.diffuseTexture >= 0 && material.diffuseTexture < scene->texturePaths.size());
        QVERIFY(material.specularTexture >= 0 && material.specularTexture < scene->texturePaths.size());
        QCOMPARE(scene->texturePaths.at(material.diffuseTexture), QDir::toNativeSeparators("/models/wood.png"));
        QCOMPARE(scene->texturePaths.at(material.specularTexture), QDir::toNativeSeparators("/models/stone.png"));
    }
    QCOMPARE(first.texturePaths.size(), 2);
    // second holds "other.png" plus wood and stone; first holds only the two.
    QCOMPARE(second.texturePaths.size(), 3);
}

// assimp's RAW reader leaves null entries in the root's child list for these
// files; the loader skips them and keeps every mesh assimp read.
void TestModelLoader::nullChildrenAreSkipped_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("meshes");
    QTest::newRow("colours") << "RAW/WithColor.raw" << 2;
    QTest::newRow("textures") << "RAW/WithTexture.raw" << 6;
}

void TestModelLoader::nullChildrenAreSkipped()
{
    QFETCH(QString, file);
    QFETCH(int, meshes);
    // The models are read from a fixed system folder, and the test is skipped when they are
    // absent.
    const QString path = QStringLiteral("/usr/share/assimp/models/") + file;
    if (!QFileInfo::exists(path))
        QSKIP("assimp-testmodels is not installed");
    Scene scene;
    const Load r = loadInto(scene, path);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(scene.meshes.size(), meshes);
    int linked = 0;
    // The walk counts non-null mesh pointers and checks that every child's parentId names its
    // parent.
    std::function<void(const Node &)> walk = [&](const Node &n) {
        for (const Mesh *m : n.meshes)
            linked += m ? 1 : 0;
        for (const Node &c : n.children) {
            QCOMPARE(c.parentId, n.id);
            walk(c);
        }
    };
    walk(scene.root);
    QVERIFY(linked >= 1);
    // nodeCount must equal the root plus its direct children, so null entries are not counted.
    QCOMPARE(scene.nodeCount, uint32_t(scene.root.children.size() + 1));
}

// Face lists of large meshes are made on several threads (and, through the
// reading child, sent flat): every face keeps its indices in file order.
void TestModelLoader::largeFaceListsKeepEveryIndex()
{
    // A 201 x 201 vertex grid (40,401 vertices) with two triangles per cell: 200 * 200 * 2 =
    // 80,000.
    const int n = 200; // 80,000 triangles
    QByteArray obj;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            obj += "v " + QByteArray::number(x) + ' ' + QByteArray::number(y) + " 0\n";
    int expected = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // a, b, c and d are the cell's lower-left, lower-right, upper-right and upper-left
            // corners. At x = y = 0 they are 0, 1, 202 and 201, plus 1 for OBJ's 1-based indices.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            obj += "f " + QByteArray::number(a + 1) + ' ' + QByteArray::number(b + 1) + ' ' + QByteArray::number(c + 1)
                   + "\nf " + QByteArray::number(a + 1) + ' ' + QByteArray::number(c + 1) + ' '
                   + QByteArray::number(d + 1) + '\n';
            expected += 2;
        }
    QTemporaryDir dir;
    writeText(dir.filePath("grid.obj"), obj);
    // false runs loadInProcess; true runs Load, which the comment above links to the reading
    // child.
    for (bool child : {false, true}) {
        Scene scene;
        ModelLoader loader;
        QString error;
        const bool ok = child ? loader.Load(dir.filePath("grid.obj"), &scene, error, true, false, false, false)
                              : loader.loadInProcess(dir.filePath("grid.obj"), &scene, error, true, false, false,
                                                     false);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(scene.meshes.size(), 1);
        const Mesh &mesh = scene.meshes[0];
        QCOMPARE(int(mesh.faceCount), expected);
        // The reference: assimp alone, index by index.
        Assimp::Importer importer;
        // The reference import uses the loader's own importer settings and post-processing flags,
        // so its face order is the one to match.
        ModelLoader::configureImporter(importer);
        const aiScene *reference = importer.ReadFile(dir.filePath("grid.obj").toUtf8().constData(),
                                                     ModelLoader::postProcessFlags());
        QVERIFY(reference && reference->mNumMeshes == 1);
        const aiMesh *am = reference->mMeshes[0];
        QCOMPARE(mesh.faces.size(), int(am->mNumFaces));
        bool same = true;
        // The loop stops at the first mismatch, so a failure gives one verdict instead of 80,000
        // separate comparisons.
        for (unsigned f = 0; f < am->mNumFaces && same; ++f) {
            const QVector<int> &face = mesh.faces[int(f)];
            same = face.size() == 3 && face[0] == int(am->mFaces[f].mIndices[0])
                   && face[1] == int(am->mFaces[f].mIndices[1]) && face[2] == int(am->mFaces[f].mIndices[2]);
        }
        QVERIFY(same);
    }
}

QTEST_GUILESS_MAIN(TestModelLoader)
#include "test_ModelLoader.moc"
