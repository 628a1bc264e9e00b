/*
 * Round-trips a Mesh through VcgMesh with toVcgMesh and fromVcgMesh and checks what survives each
 * way. The cases cover: normals taken per vertex or per face according to their count; a quad cut
 * down to its first triangle; faces renumbered after a vertex is deleted on the VcgMesh side;
 * fields that VcgMesh does not carry staying on the Mesh; and faces with too few or out-of-range
 * indices left out. Each case builds its Mesh by hand or from cube(), converts it, and compares
 * lists and counts.
 */
#include "scene/VcgBridge.h"

#include <QtTest>

using TVK_SCENE::Mesh;

namespace {
// Unit cube, 8 corners, 12 outward triangles.
Mesh cube()
{
    // The counts are stored separately from the lists, so they are set by hand to match.
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    m.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    m.vertexCount = 8;
    m.faceCount = 12;
    return m;
}

// Point i is (i, i/2, 1); for example index 3 is (3, 1.5, 1) and index 11 is (11, 5.5, 1), so the
// checks can tell which source entry ended up where.
QVector<QVector3D> numbered(int n)
{
    QVector<QVector3D> out;
    for (int i = 0; i < n; ++i)
        out.append(QVector3D(float(i), float(i) * 0.5f, 1.f));
    return out;
}
} // namespace

class TestVcgBridge : public QObject
{
    Q_OBJECT
private slots:
    void normalsFollowTheirCount_data();
    void normalsFollowTheirCount();
    void quadEntersAsItsFirstTriangle();
    void deletedVertexRenumbersFaces();
    void otherListsSurviveRoundTrip();
    void damagedFacesAreNotPassedOn();
};

void TestVcgBridge::normalsFollowTheirCount_data()
{
    // 8 normals match the vertex count, and 12 match the face count. 5 matches neither: no face
    // normals are made, and fromVcgMesh still returns 8 normals, whose values aren't compared.
    QTest::addColumn<int>("normalCount");
    QTest::addColumn<bool>("faceNormals");
    QTest::addColumn<int>("normalsBack");
    QTest::newRow("per vertex") << 8 << false << 8;
    QTest::newRow("per face") << 12 << true << 12;
    QTest::newRow("neither") << 5 << false << 8;
}

void TestVcgBridge::normalsFollowTheirCount()
{
    QFETCH(int, normalCount);
    QFETCH(bool, faceNormals);
    QFETCH(int, normalsBack);

    Mesh mesh = cube();
    mesh.normals = numbered(normalCount);
    mesh.normalCount = uint32_t(normalCount);

    VcgMesh m;
    toVcgMesh(mesh, m);
    QCOMPARE(m.vn, 8);
    QCOMPARE(m.fn, 12);
    QCOMPARE(m.hasFaceNormals(), faceNormals);
    // The fourth vertex normal must be numbered(8)[3].
    if (normalCount == 8)
        QCOMPARE(m.vert[3].N, geom::Point3f(3.f, 1.5f, 1.f));
    if (normalCount == 12)
        QCOMPARE(m.faceNormal[11], geom::Point3f(11.f, 5.5f, 1.f));

    Mesh back;
    fromVcgMesh(m, back);
    QCOMPARE(back.vertices, mesh.vertices);
    QCOMPARE(back.faces, mesh.faces);
    QCOMPARE(int(back.normalCount), normalsBack);
    QCOMPARE(back.normals.size(), normalsBack);
    // Values are compared only when the input normals had a count that matched the vertices or the
    // faces.
    if (normalCount != 5)
        QCOMPARE(back.normals, mesh.normals);
    QCOMPARE(back.vertexCount, 8u);
    QCOMPARE(back.faceCount, 12u);
}

// Of the face {0, 1, 2, 3}, only the first three indices become the single triangle.
void TestVcgBridge::quadEntersAsItsFirstTriangle()
{
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.vertexCount = 4;
    mesh.faces = {{0, 1, 2, 3}};
    mesh.faceCount = 1;
    VcgMesh m;
    toVcgMesh(mesh, m);
    QCOMPARE(m.fn, 1);
    QCOMPARE(m.face[0].V[0], 0);
    QCOMPARE(m.face[0].V[1], 1);
    QCOMPARE(m.face[0].V[2], 2);
}

void TestVcgBridge::deletedVertexRenumbersFaces()
{
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {0, 1, 0}};
    mesh.vertexCount = 4;
    mesh.faces = {{0, 1, 3}};
    mesh.faceCount = 1;
    VcgMesh m;
    toVcgMesh(mesh, m);
    // Vertex 2 is used by no face. After fromVcgMesh compacts the list, the old vertex 3 (0,1,0)
    // moves to slot 2, and the face {0,1,3} is renumbered to {0,1,2}.
    m.deleteVertex(2);
    fromVcgMesh(m, mesh);
    QCOMPARE(mesh.vertexCount, 3u);
    QCOMPARE(mesh.vertices.size(), 3);
    QCOMPARE(mesh.vertices[2], QVector3D(0, 1, 0));
    QCOMPARE(mesh.faces, (QVector<QVector<int>>{{0, 1, 2}}));
}

void TestVcgBridge::otherListsSurviveRoundTrip()
{
    Mesh mesh = cube();
    mesh.id = 7;
    mesh.name = "Box";
    mesh.materialId = 3;
    mesh.uvs = numbered(8);
    mesh.uvCount = 8;
    mesh.tangents = numbered(8);
    mesh.tangentCount = 8;
    mesh.bitangents = numbered(2);
    mesh.bitangentCount = 2;
    mesh.volume = 4.f;
    VcgMesh m;
    toVcgMesh(mesh, m);
    // fromVcgMesh writes back into the same Mesh, and the checks assert that id, name, material,
    // UVs, tangent counts and volume come out unchanged.
    fromVcgMesh(m, mesh);
    QCOMPARE(mesh.id, 7u);
    QCOMPARE(mesh.name, QString("Box"));
    QCOMPARE(mesh.materialId, 3u);
    QCOMPARE(mesh.uvs, numbered(8));
    QCOMPARE(mesh.uvCount, 8u);
    QCOMPARE(mesh.tangentCount, 8u);
    QCOMPARE(mesh.bitangentCount, 2u);
    QCOMPARE(mesh.volume, 4.f);
}

void TestVcgBridge::damagedFacesAreNotPassedOn()
{
    Mesh mesh = cube();
    mesh.faces.append(QVector<int>{0, 1});     // too short
    mesh.faces.append(QVector<int>{0, 1, 99}); // index past the vertex list
    mesh.faces.append(QVector<int>{-1, 1, 2}); // negative index
    // faceCount is raised to 15, so it is the bad indices, not the count, that keep the three
    // extra faces out; 12 faces remain.
    mesh.faceCount = uint32_t(mesh.faces.size());
    VcgMesh m;
    toVcgMesh(mesh, m);
    QCOMPARE(m.fn, 12);
    // Every vertex index that passed over must lie in 0..7.
    for (const VcgFace &f : m.face)
        for (int v : f.V)
            QVERIFY(v >= 0 && v < 8);
}

QTEST_GUILESS_MAIN(TestVcgBridge)
#include "test_VcgBridge.moc"
