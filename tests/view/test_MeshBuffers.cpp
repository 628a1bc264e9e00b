// The bytes a scene mesh becomes on the GPU: full 32-bit indices, faces that
// cannot be drawn left out, normals only when their count fits the vertices.

#include "fixtures/MeshFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "view/MeshBuffers.h"

#include <QTest>
#include <cmath>
#include <cstdint>

namespace {

// Reads the index buffer back as 32-bit values, one per 4 bytes. For example, the cube's 12
// triangles give 36 indices in 144 bytes, so 36 values come back. The buffer is read as uint32
// throughout, which is the width these tests expect.
QVector<uint32_t> indices(const MeshBuffers &b)
{
    const auto *p = reinterpret_cast<const uint32_t *>(b.indices.constData());
    return QVector<uint32_t>(p, p + b.indices.size() / 4);
}

// Reads packed three-float vectors back, 12 bytes each. The 8 cube positions take 96 bytes and
// yield 8 vectors. Positions, normals and texture coordinates are all read this way.
QVector<QVector3D> vectors(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const QVector3D *>(bytes.constData());
    return QVector<QVector3D>(p, p + bytes.size() / 12);
}

} // namespace

class TestMeshBuffers : public QObject
{
    Q_OBJECT

private slots:
    void indicesPastSixteenBitsKeepTheirValue()
    {
        TVK_SCENE::Mesh mesh;
        // 300 × 250 = 75,000 vertices, more than a 16-bit index can reach. Any index cut to 16
        // bits would fail the checks below.
        ViewFixtures::fillGrid(mesh, 300, 250); // 75,000 vertices
        const MeshBuffers b = MeshBuffers::build(mesh);
        QCOMPARE(b.vertexCount, 75000);
        QCOMPARE(b.indexCount, int(mesh.faceCount) * 3);
        const QVector<uint32_t> idx = indices(b);
        QCOMPARE(idx.last(), uint32_t(mesh.faces.last().at(2)));
        // A value above 65535 can only survive if the index was stored at full width.
        QVERIFY(idx.last() > 65535);
        // The largest index is the last vertex, 74999, so no face points past the vertex list.
        QCOMPARE(*std::max_element(idx.begin(), idx.end()), 74999u);
        QCOMPARE(b.positions.size(), 75000 * 12);
        QCOMPARE(vectors(b.positions).at(74999), mesh.vertices.at(74999));
    }

    // Each row is one face inserted into the cube's face list, with whether it should reach the
    // index buffer. A quad keeps only its first three indices.
    void undrawableFacesAreLeftOut_data()
    {
        QTest::addColumn<QVector<int>>("face");
        QTest::addColumn<bool>("kept");
        QTest::newRow("triangle") << QVector<int>{0, 1, 2} << true;
        QTest::newRow("quad: first three") << QVector<int>{1, 2, 3, 0} << true;
        // The cube has 8 vertices, so valid indices run 0 to 7; 8 is the first one out of range.
        QTest::newRow("index at the vertex count") << QVector<int>{0, 1, 8} << false;
        QTest::newRow("negative index") << QVector<int>{0, -1, 2} << false;
        QTest::newRow("two indices") << QVector<int>{0, 1} << false;
        QTest::newRow("empty") << QVector<int>{} << false;
    }

    void undrawableFacesAreLeftOut()
    {
        QFETCH(QVector<int>, face);
        QFETCH(bool, kept);
        TVK_SCENE::Mesh mesh = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        // Inserting at position 1 places the tested face between the cube's first and second
        // faces. The checks can then see that both neighbours stay in order around it.
        mesh.faces.insert(1, face);
        mesh.faceCount = uint32_t(mesh.faces.size());
        const MeshBuffers b = MeshBuffers::build(mesh);
        // The cube gives 12 triangles, and a kept face adds one: 13 × 3 = 39 indices, otherwise 12
        // × 3 = 36.
        QCOMPARE(b.indexCount, (12 + (kept ? 1 : 0)) * 3);
        const QVector<uint32_t> idx = indices(b);
        // The first cube face must open the buffer whatever comes after it.
        QCOMPARE(idx.mid(0, 3), (QVector<uint32_t>{uint32_t(mesh.faces[0][0]), uint32_t(mesh.faces[0][1]),
                                                   uint32_t(mesh.faces[0][2])}));
        if (kept)
            QCOMPARE(idx.mid(3, 3), (QVector<uint32_t>{uint32_t(face[0]), uint32_t(face[1]), uint32_t(face[2])}));
        // The face after it follows directly.
        QCOMPARE(idx.at(kept ? 6 : 3), uint32_t(mesh.faces[2][0]));
    }

    void countsBeyondTheListsAreClamped()
    {
        TVK_SCENE::Mesh mesh = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        // The counts claim more vertices and faces than the lists hold. The build must go by the
        // lists: 8 × 12 = 96 bytes of positions and 12 × 3 = 36 indices.
        mesh.vertexCount = 100;
        mesh.faceCount = 50;
        const MeshBuffers b = MeshBuffers::build(mesh);
        QCOMPARE(b.vertexCount, 8);
        QCOMPARE(b.positions.size(), 8 * 12);
        QCOMPARE(b.indexCount, 36);
    }

    // A NaN or infinite corner would spoil the bounding volume Qt3D picks by: it is
    // replaced by a finite corner and the faces that use it are not drawn.
    void brokenCornersStayOutOfTheBuffers()
    {
        TVK_SCENE::Mesh mesh = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        // Vertex 0 gets a NaN x and vertex 5 an infinite y.
        mesh.vertices[0] = QVector3D(std::nanf(""), 0.f, 0.f);
        mesh.vertices[5] = QVector3D(0.f, INFINITY, 0.f);
        int untouched = 0;
        // Counts the faces that use neither broken vertex; only these are expected in the index
        // buffer.
        for (int f = 0; f < mesh.faceCount; ++f) {
            const auto face = mesh.faces[f];
            if (!face.contains(0) && !face.contains(5))
                ++untouched;
        }
        const MeshBuffers b = MeshBuffers::build(mesh);
        const QVector<QVector3D> p = vectors(b.positions);
        QCOMPARE(p.size(), 8);
        for (const QVector3D &v : p)
            QVERIFY(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
        // Both broken slots hold vertex 1's position. The buffer keeps all 8 entries, so the
        // indices of the other vertices do not shift.
        QCOMPARE(p.at(0), mesh.vertices.at(1));
        QCOMPARE(p.at(5), mesh.vertices.at(1));
        QCOMPARE(b.indexCount, untouched * 3);
        // No index may point at either broken slot.
        for (uint32_t i : indices(b))
            QVERIFY(i != 0 && i != 5);
    }

    void normals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("present");
        QTest::newRow("none") << "none" << false;
        QTest::newRow("per vertex") << "vertex" << true;
        QTest::newRow("per face spread to vertices") << "face" << true;
        QTest::newRow("count fits neither") << "odd" << false;
    }

    void normals()
    {
        QFETCH(QString, kind);
        QFETCH(bool, present);
        TVK_SCENE::Mesh mesh = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        if (kind == QLatin1String("vertex"))
            MeshFixtures::addVertexNormals(mesh);
        else if (kind == QLatin1String("face"))
            MeshFixtures::addFaceNormals(mesh);
        else if (kind == QLatin1String("odd")) {
            // 5 normals match neither the 8 vertices nor the 12 faces, so no normal buffer is
            // expected.
            mesh.normals = QVector<QVector3D>(5, QVector3D(0, 0, 1));
            mesh.normalCount = 5;
        }
        const MeshBuffers b = MeshBuffers::build(mesh);
        QCOMPARE(b.normals.isEmpty(), !present);
        if (!present)
            return;
        // One normal per vertex, each pointing away from the cube's centre.
        const QVector<QVector3D> n = vectors(b.normals);
        QCOMPARE(n.size(), 8);
        for (int i = 0; i < 8; ++i) {
            // Each normal must have unit length, within qFuzzyCompare's tolerance.
            QVERIFY(qFuzzyCompare(n[i].length(), 1.f));
            // A positive dot product with the vertex's offset from (0.5, 0.5, 0.5) means the
            // normal points away from that centre.
            QVERIFY(QVector3D::dotProduct(n[i], mesh.vertices[i] - QVector3D(0.5f, 0.5f, 0.5f)) > 0.f);
        }
    }

    void textureCoordinatesOnlyWhenPerVertex()
    {
        TVK_SCENE::Mesh mesh = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        MeshFixtures::addVertexAttributes(mesh);
        MeshBuffers b = MeshBuffers::build(mesh);
        // Texture coordinates come out as three-float vectors, packed like positions.
        QCOMPARE(vectors(b.uvs), mesh.uvs);
        // A second channel follows the first; the first is drawn.
        const QVector<QVector3D> first = mesh.uvs;
        // 8 more coordinates make 16, two per vertex; only the first 8 are expected in the buffer.
        mesh.uvs += QVector<QVector3D>(8, QVector3D(9, 9, 9));
        mesh.uvCount = 16;
        b = MeshBuffers::build(mesh);
        QCOMPARE(vectors(b.uvs), first);
        // A count of 3 fits no per-vertex layout for 8 vertices, so the buffer must stay empty.
        mesh.uvCount = 3;
        b = MeshBuffers::build(mesh);
        QVERIFY(b.uvs.isEmpty());
    }
};

QTEST_MAIN(TestMeshBuffers)
#include "test_MeshBuffers.moc"
