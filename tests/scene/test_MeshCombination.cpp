/*
 * Tests the MeshManager routines that merge meshes, append geometry and fit transforms between
 * point sets. Helpers build boxes, an overhanging sheet and an asymmetric lump through the holefix
 * fixtures, then convert results back to Eigen matrices to check volume and closedness.
 * COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION merges B into A in one of three modes. After
 * each call the tests read its VertexCache and FaceCache by mesh id. combineMeshes,
 * findInstanceTransform and FIND_3DAFFINE_TRANSFORM are checked against hand-built cases,
 * including empty and degenerate input.
 */
#include "fixtures/HoleFixtures.h"
#include "scene/MeshCombination.h"
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"

#include <QtTest>

#include <cmath>
#include <stdexcept>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
namespace MM = TVK_SCENE::MeshManager;

namespace {

// The box spans lo to hi on every axis. boxMesh(…, 0, 1) and boxMesh(…, 0.5, 1.5) overlap in a
// cube of side 0.5, while 2 to 3 leaves a unit gap from the unit box.
Mesh boxMesh(uint32_t id, double lo, double hi)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::box(V, F, Eigen::Vector3d::Constant(lo), Eigen::Vector3d::Constant(hi));
    return holefix::meshFrom(V, F, id);
}

// 3 x 3 sheet in z = 0.5 reaching over the unit box's sides.
Mesh sheetMesh(uint32_t id)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::sheet(V, F, 3, 0.5, 3.0);
    // Subtracting 1 from x and y puts the sheet at −1 to 2, as the later comment states. That is
    // one unit past every side of the unit box, so the sheet cuts clean through it at z = 0.5.
    V.col(0).array() -= 1.0;
    V.col(1).array() -= 1.0;
    return holefix::meshFrom(V, F, id);
}

// Measures the mesh after converting it back to matrices, so the result reflects whatever geometry
// the combine step wrote.
double volumeOf(const Mesh &m)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::matricesOf(m, V, F);
    return holefix::signedVolume(V, F);
}

// Only face connectivity is passed, so this judges topology (every edge shared properly), not
// positions.
bool closedManifold(const Mesh &m)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::matricesOf(m, V, F);
    return holefix::isClosedManifold(F);
}

// An asymmetric point set (its box centre is not its centroid) as a mesh.
Mesh lumpMesh()
{
    Eigen::MatrixXd V(6, 3);
    // Vertex 1 at x = 3 stretches the box to a centre of x = 1.5. The centroid's x is (0 + 3 + 0 +
    // 0 + 2.5 + 0.2) / 6 = 0.95.
    V << 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0.5, 2.5, 0.8, 0.1, 0.2, 0.3, 2.0;
    Eigen::MatrixXi F(8, 3);
    F << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 4, 1, 4, 3, 2, 3, 5, 3, 4, 5, 2, 5, 4;
    return holefix::meshFrom(V, F, 9);
}

// Sets only the id and the local matrix and leaves every other Node field at its default.
Node standaloneNode(uint32_t id, const QMatrix4x4 &local)
{
    Node n;
    n.id = id;
    n.transformation = local;
    return n;
}

} // namespace

class TestMeshCombination : public QObject
{
    Q_OBJECT
private slots:
    // Which pairs merge in which mode, and what the caches hold afterwards.
    void combinePairs_data()
    {
        // Each data row pairs a geometry setup with a mode and the expected merge result.
        QTest::addColumn<int>("pair"); // 0 separate boxes, 1 overlapping boxes, 2 sheet through box
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("merged");
        // Separate boxes never merge. Overlapping boxes merge in modes 1 and 2, and the sheet
        // through the box merges in modes 0 and 2.
        for (int mode = 0; mode < 3; ++mode) {
            QTest::addRow("separate boxes, mode %d", mode) << 0 << mode << false;
            QTest::addRow("overlapping boxes, mode %d", mode) << 1 << mode << (mode != 0);
            QTest::addRow("sheet through box, mode %d", mode) << 2 << mode << (mode != 1);
        }
    }
    void combinePairs()
    {
        QFETCH(int, pair);
        QFETCH(int, mode);
        QFETCH(bool, merged);
        Mesh a = pair == 2 ? sheetMesh(1) : boxMesh(1, 0, 1);
        Mesh b = pair == 0 ? boxMesh(2, 2, 3) : (pair == 1 ? boxMesh(2, 0.5, 1.5) : boxMesh(2, 0, 1));
        // Giving A normals lets the test show that combining leaves normalCount unchanged.
        a.normals = QVector<QVector3D>(a.vertices.size(), QVector3D(0, 0, 1));
        a.normalCount = uint32_t(a.normals.size());
        // Snapshots taken before the call are what the unmerged and concatenated cases compare
        // against.
        const Mesh a0 = a, b0 = b;
        MM::VertexCache vc;
        MM::FaceCache fc;
        QCOMPARE(MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(a, b, vc, fc, mode), merged);
        // B is only read: its vertices and faces stay as they were.
        QCOMPARE(b.vertices, b0.vertices);
        QCOMPARE(b.faces, b0.faces);
        // B's id 2 always has one entry in both caches. A's id 1 has one only when nothing merged.
        QCOMPARE(vc.count(2), size_t(1));
        QCOMPARE(fc.count(2), size_t(1));
        QCOMPARE(vc.count(1), size_t(merged ? 0 : 1));
        QCOMPARE(fc.count(1), size_t(merged ? 0 : 1));
        QCOMPARE(a.combined, merged);
        QCOMPARE(a.normalCount, a0.normalCount); // normals are the caller's business
        if (!merged) {
            QCOMPARE(a.vertices, a0.vertices);
            QCOMPARE(a.faces, a0.faces);
            return;
        }
        // The stored counts must match the list sizes after a merge.
        QCOMPARE(int(a.vertexCount), a.vertices.size());
        QCOMPARE(int(a.faceCount), a.faces.size());
        if (pair == 1) {
            // The union of the two overlapping unit cubes is closed, with volume 1 + 1 − 0.5³ =
            // 1.875.
            QVERIFY(closedManifold(a));
            QVERIFY(std::abs(volumeOf(a) - 1.875) < 1e-6);
        } else {
            // Concatenation: A's vertices, then B's with B's faces shifted.
            QCOMPARE(a.vertices.mid(0, a0.vertices.size()), a0.vertices);
            // In the concatenating modes B's vertices follow A's unchanged.
            QCOMPARE(a.vertices.mid(a0.vertices.size()), b0.vertices);
            QCOMPARE(a.faces.size(), a0.faces.size() + b0.faces.size());
            // B's faces are offset by A's vertex count. For pair 0 that offset is 8, the unit
            // box's vertex count.
            QCOMPARE(a.faces.last(), (QVector<int>{b0.faces.last()[0] + a0.vertices.size(),
                                                    b0.faces.last()[1] + a0.vertices.size(),
                                                    b0.faces.last()[2] + a0.vertices.size()}));
        }
    }

    // A sheet that takes in one box after another: the result is what
    // appendMesh builds from the matrices, and A's lists grow in place, moving
    // only when they double (not once for every merge).
    void concatenationGrowsInPlace_data()
    {
        QTest::addColumn<bool>("quad"); // A holds a face of four corners
        QTest::newRow("triangles") << false;
        QTest::newRow("a quad in A") << true;
    }
    void concatenationGrowsInPlace()
    {
        QFETCH(bool, quad);
        Mesh a = sheetMesh(1);
        // Appending a four-corner face to A checks that the merged result still consists only of
        // triangles (see the check below).
        if (quad)
            a.faces.append(QVector<int>{0, 1, 5, 4});
        MM::VertexCache vc;
        MM::FaceCache fc;
        const int merges = 64;
        int moves = 0;
        for (int i = 0; i < merges; ++i) {
            // Small boxes through the sheet (z = 0.5, x and y from -1 to 2).
            Eigen::MatrixXd V;
            Eigen::MatrixXi F;
            // x runs from −0.9 to −0.9 + 0.04 × 63 = 1.62, so even the last box (to 1.92) stays on
            // the sheet. z 0.25 to 0.75 straddles the sheet's z = 0.5.
            const double x = -0.9 + 0.04 * i;
            holefix::box(V, F, Eigen::Vector3d(x, 0.2, 0.25), Eigen::Vector3d(x + 0.3, 0.5, 0.75));
            Mesh b = holefix::meshFrom(V, F, uint32_t(2 + i));
            // The expected result is built by appendMesh from the current A and B before A is
            // changed.
            Mesh expected = a;
            MM::appendMesh(MM::toVertexMatrix(a.vertices), MM::toFaceMatrix(a.faces), MM::toVertexMatrix(b.vertices),
                           MM::toFaceMatrix(b.faces), expected);
            // Comparing the data pointer before and after each merge counts how often A's vertex
            // storage was reallocated.
            const QVector3D *before = a.vertices.constData();
            QVERIFY(MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(a, b, vc, fc, 0));
            moves += a.vertices.constData() != before ? 1 : 0;
            QCOMPARE(a.vertices, expected.vertices);
            QCOMPARE(a.faces, expected.faces);
            QCOMPARE(a.vertexCount, expected.vertexCount);
            QCOMPARE(a.faceCount, expected.faceCount);
            // A volume of −1 marks the cached volume as not computed, so after a merge it will be
            // measured again.
            QCOMPARE(a.volume, -1.f);
            QVERIFY(a.faces.allTriangles());
        }
        // 16 vertices grow to 16 + 64 * 8: doubling moves them about six times.
        QVERIFY2(moves <= 8, qPrintable(QString::number(moves)));
        // Capacity at most twice the size rules out a growth policy that overshoots.
        QVERIFY(a.vertices.capacity() <= 2 * a.vertices.size());
    }

    // Node matrices are not consulted: meshes meet in their local coordinates
    // (callers bake the matrices first when world placement matters).
    void combineUsesLocalCoordinates()
    {
        Mesh a = boxMesh(1, 0, 1);
        Mesh b = boxMesh(2, 0.5, 1.5);
        QMatrix4x4 far;
        far.translate(5.f, 0.f, 0.f);
        Node na = standaloneNode(10, QMatrix4x4());
        // Node nb moves B five units along x, which would separate the boxes if the matrix were
        // applied.
        Node nb = standaloneNode(11, far);
        a.nodes = {&na};
        b.nodes = {&nb};
        MM::VertexCache vc;
        MM::FaceCache fc;
        QVERIFY(MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(a, b, vc, fc, 2));
        QVERIFY(std::abs(volumeOf(a) - 1.875) < 1e-6);
        // The corner (1.5, 1.5, 1.5) is B's own far corner without the translation.
        QVERIFY(a.vertices.contains(QVector3D(1.5f, 1.5f, 1.5f)));

        // Apart in local coordinates although the matrices would bring them together.
        Mesh c = boxMesh(3, 0, 1);
        Mesh d = boxMesh(4, 5, 6);
        QMatrix4x4 back;
        back.translate(-5.f, -5.f, -5.f);
        Node nc = standaloneNode(12, QMatrix4x4());
        // The translation by −5 would carry D from 5..6 onto C, yet the combine call still sees
        // them apart.
        Node nd = standaloneNode(13, back);
        c.nodes = {&nc};
        d.nodes = {&nd};
        QVERIFY(!MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(c, d, vc, fc, 2));
    }

    // Meshes without geometry: never merged, nothing breaks.
    void emptyMeshes()
    {
        Mesh empty1, empty2;
        empty1.id = 1;
        empty2.id = 2;
        Mesh box = boxMesh(3, 0, 1);
        MM::VertexCache vc;
        MM::FaceCache fc;
        // In every mode an empty operand on either side returns false.
        for (int mode = 0; mode < 3; ++mode) {
            QVERIFY(!MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(empty1, empty2, vc, fc, mode));
            QVERIFY(!MM::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(box, empty1, vc, fc, mode));
        }
        // The failed calls leave the box with its eight vertices and without the combined flag.
        QCOMPARE(int(box.vertexCount), 8);
        QVERIFY(!box.combined);

        // Appending nothing keeps A's geometry and still marks it combined.
        const Mesh before = box;
        // Appending 0×3 matrices still returns true and sets combined, while A's geometry stays
        // identical.
        QVERIFY(MM::appendMesh(MM::toVertexMatrix(box.vertices), MM::toFaceMatrix(box.faces), Eigen::MatrixXd(0, 3),
                               Eigen::MatrixXi(0, 3), box));
        QCOMPARE(box.vertices, before.vertices);
        QCOMPARE(box.faces, before.faces);
        QVERIFY(box.combined);

        Mesh target;
        target.name = QStringLiteral("t");
        QString error;
        // Combining only empty meshes succeeds, reports no error and leaves every count at zero.
        QVERIFY(MM::combineMeshes({&empty1, &empty2}, &target, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(target.vertexCount + target.faceCount + target.normalCount, 0u);
    }

    void combineMeshesIntoNewTarget()
    {
        TVK_SCENE::Scene scene;
        // With the scene's counter at 11 the new target receives id 12 and the name "combined mesh
        // 12".
        scene.meshIdCounter = 11;
        Mesh m4 = boxMesh(4, 0, 1);
        Mesh m7 = sheetMesh(7);
        m4.materialId = 5;
        m7.materialId = 6;
        m4.scene = &scene;
        m7.scene = &scene;
        m4.normals = QVector<QVector3D>(m4.vertices.size(), QVector3D(1, 0, 0));
        m4.normalCount = uint32_t(m4.normals.size());
        Mesh target;
        QString error;
        QVERIFY(MM::combineMeshes({&m4, &m7}, &target, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(target.id, 12u);
        QCOMPARE(target.name, QStringLiteral("combined mesh 12"));
        // The target takes the first mesh's material, 5, not 6.
        QCOMPARE(target.materialId, 5u);
        QCOMPARE(target.scene, &scene);
        QCOMPARE(target.vertices, m4.vertices + m7.vertices);
        QCOMPARE(int(target.faceCount), m4.faces.size() + m7.faces.size());
        // The sheet's first face appears shifted by 8, the box's vertex count.
        QCOMPARE(target.faces.at(m4.faces.size()),
                 (QVector<int>{m7.faces[0][0] + 8, m7.faces[0][1] + 8, m7.faces[0][2] + 8}));
        // Normals are padded to the merged vertex count. The sheet had none, so its part holds
        // zeros.
        QCOMPARE(int(target.normalCount), target.vertices.size());
        QCOMPARE(target.normals.first(), QVector3D(1, 0, 0));
        QCOMPARE(target.normals.last(), QVector3D(0, 0, 0)); // the sheet had no normals
    }

    void combineMeshesIntoFirstAndErrors()
    {
        Mesh a = boxMesh(3, 0, 1);
        a.name = QStringLiteral("keep");
        Mesh b = boxMesh(8, 4, 5);
        QMatrix4x4 up;
        up.translate(0.f, 0.f, 10.f);
        Node na = standaloneNode(20, QMatrix4x4());
        Node nb = standaloneNode(21, up);
        a.nodes = {&na};
        b.nodes = {&nb};
        QString error;
        // Using a as the target keeps its id and name and appends b's eight vertices after a's
        // eight.
        QVERIFY(MM::combineMeshes({&a, &b}, &a, error));
        QCOMPARE(a.id, 3u);
        QCOMPARE(a.name, QStringLiteral("keep"));
        QCOMPARE(int(a.vertexCount), 16);
        QCOMPARE(a.vertices.at(8), QVector3D(4, 4, 4)); // b's own coordinates, matrix not applied
        // The volume is reset to −1 because a's geometry changed.
        QCOMPARE(a.volume, -1.f);

        // The message is appended to the existing text rather than replacing it.
        error = QStringLiteral("x|");
        QVERIFY(!MM::combineMeshes({}, &a, error));
        QCOMPARE(error, QStringLiteral("x|meshes is empty to combine."));
    }

    void affineFitEdgeCases()
    {
        const Eigen::Quaterniond id(1, 0, 0, 0);
        Eigen::MatrixXd one(3, 1);
        one << 1, 2, 3;
        // A single point, or five identical points, gives nothing to fit, so the result is the
        // identity rotation.
        QVERIFY(MM::FIND_3DAFFINE_TRANSFORM(one, one).isApprox(id));
        const Eigen::MatrixXd same = Eigen::MatrixXd::Ones(3, 5);
        QVERIFY(MM::FIND_3DAFFINE_TRANSFORM(same, Eigen::MatrixXd::Random(3, 5)).isApprox(id));
        try {
            MM::FIND_3DAFFINE_TRANSFORM(Eigen::MatrixXd::Random(3, 5), Eigen::MatrixXd::Random(3, 6));
            QFAIL("no exception for a size mismatch");
        } catch (const std::runtime_error &e) {
            // A column-count mismatch (5 against 6) throws std::runtime_error with this exact
            // message.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("TVK_NODE::MeshManager::FIND_3DAFFINE_TRANSFORM(): input data mis-match"));
        }
        // Recovers a rotation, never a reflection, even from a mirrored target.
        const Eigen::MatrixXd S = lumpMesh().vertices.size() ? MM::toVertexMatrix(lumpMesh().vertices).transpose()
                                                             : Eigen::MatrixXd();
        // The lump's six vertices as 3×6 columns are rotated 0.7 rad about (1, 2, 3) and then
        // translated, so the fit must recover R despite the offset.
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        const Eigen::MatrixXd T = (R * S).colwise() + Eigen::Vector3d(4, -2, 1);
        QVERIFY(MM::FIND_3DAFFINE_TRANSFORM(S, T).toRotationMatrix().isApprox(R, 1e-9));
        Eigen::MatrixXd mirrored = S;
        mirrored.row(0) *= -1.0;
        // After x is mirrored, the result still has determinant 1, so it is a proper rotation.
        QVERIFY(std::abs(MM::FIND_3DAFFINE_TRANSFORM(S, mirrored).toRotationMatrix().determinant() - 1.0) < 1e-9);
    }

    // The instance matrix carries the reference onto a rotated, moved copy, also
    // when the shape's box centre is not its centroid.
    void instanceTransformPlacesRotatedCopy_data()
    {
        QTest::addColumn<QVector3D>("axis");
        QTest::addColumn<float>("angle");
        QTest::addColumn<QVector3D>("move");
        QTest::addColumn<bool>("centred"); // reference re-centred as the instancing does
        QTest::addColumn<float>("scale");
        QTest::newRow("itself") << QVector3D(0, 0, 1) << 0.f << QVector3D() << false << 1.f;
        QTest::newRow("moved only") << QVector3D(0, 0, 1) << 0.f << QVector3D(3, -2, 7) << false << 1.f;
        QTest::newRow("45 about z, moved") << QVector3D(0, 0, 1) << 45.f << QVector3D(3, -2, 7) << false << 1.f;
        QTest::newRow("45 about (1,1,0), moved") << QVector3D(1, 1, 0) << 45.f << QVector3D(-5, 1, 2) << true << 1.f;
        QTest::newRow("170 about (1,2,3)") << QVector3D(1, 2, 3) << 170.f << QVector3D(0, 10, 0) << true << 1.f;
        QTest::newRow("30 about x, moved, scaled") << QVector3D(1, 0, 0) << 30.f << QVector3D(4, 1, -3) << true
                                                   << 2.5f;
        QTest::newRow("scaled in place") << QVector3D(0, 1, 0) << 0.f << QVector3D() << false << 0.5f;
    }
    void instanceTransformPlacesRotatedCopy()
    {
        QFETCH(QVector3D, axis);
        QFETCH(float, angle);
        QFETCH(QVector3D, move);
        QFETCH(bool, centred);
        QFETCH(float, scale);
        Mesh reference = lumpMesh();
        // centerToOrigin moves the reference so the case also covers a reference already centred.
        if (centred)
            MM::centerToOrigin(reference);
        // Because translate, rotate and scale are applied in that order, a point is scaled first,
        // then rotated, then moved.
        QMatrix4x4 place;
        place.translate(move);
        place.rotate(angle, axis);
        place.scale(scale);
        Mesh copy = reference;
        for (QVector3D &v : copy.vertices)
            v = place.map(v);
        // Argument order is copy first, reference second. The returned matrix maps reference
        // vertices onto copy vertices, as the loop below checks.
        const QMatrix4x4 g = MM::findInstanceTransform(copy, reference);
        for (int i = 0; i < reference.vertices.size(); ++i)
            QVERIFY2((g.map(reference.vertices[i]) - copy.vertices[i]).length() < 1e-4f,
                     qPrintable(QStringLiteral("vertex %1 misplaced").arg(i)));
        // Without rotation and scale the matrix is the plain move (for a translated
        // copy the centroids and the box centres differ by the same vector).
        if (angle == 0.f && scale == 1.f) {
            QMatrix4x4 expected;
            expected.translate(move);
            for (int i = 0; i < 16; ++i)
                QVERIFY(std::abs(g.constData()[i] - expected.constData()[i]) < 1e-5f);
        }
        // Only the "itself" row reaches this check, and it demands the identity exactly.
        if (copy.vertices == reference.vertices)
            QCOMPARE(g, QMatrix4x4()); // exactly, not only up to rounding
    }

    void instanceTransformOfDegenerateMeshIsFinite()
    {
        Mesh point;
        // Six coincident vertices give zero extent in every direction, a case that must not
        // produce NaN or infinity.
        point.vertices = QVector<QVector3D>(6, QVector3D(1, 2, 3));
        point.faces = {{0, 1, 2}, {0, 2, 3}};
        point.vertexCount = 6;
        point.faceCount = 2;
        Mesh empty;
        for (const QMatrix4x4 &g : {MM::findInstanceTransform(point, point), MM::findInstanceTransform(empty, empty),
                                    MM::findInstanceTransform(lumpMesh(), point)})
            for (int i = 0; i < 16; ++i)
                QVERIFY(std::isfinite(g.constData()[i]));
        // Two empty meshes give exactly the identity.
        QCOMPARE(MM::findInstanceTransform(empty, empty), QMatrix4x4());
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        // The expected √2 is a unit square's diagonal, so the box's longest edges are the face
        // diagonals of its triangles.
        QCOMPARE(MM::maxEdgeLength(V, F), float(std::sqrt(2.0)));
        // With no faces there are no edges, so the result is 0.
        QCOMPARE(MM::maxEdgeLength(V, Eigen::MatrixXi(0, 3)), 0.f);
    }
};

QTEST_GUILESS_MAIN(TestMeshCombination)
#include "test_MeshCombination.moc"
