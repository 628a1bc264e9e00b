// The simplifier builds its quadrics, references and borders and compacts its
// result on all cores. Compared here with the plain single walks (a textbook
// build written out below) and with the same run on one thread, on meshes large
// enough to be split: equal to the bit.
#include "fixtures/MeshFixtures.h"
#include "fixtures/SimplifyFixtures.h"
#include "geometry/Parallel.h"
#include "geometry/Normals.h"
#include "optimizer/QuadricSimplifier.h"
#include "scene/MeshMeasures.h"
#include "scene/SceneRecords.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace QuadricSimplifier;

namespace {

void load(const SimplifyFixtures::FlatMesh &m, double scale = 1.0)
{
    vertices.assign(m.vertexCount(), QuadricVertex());
    for (size_t i = 0; i < m.vertexCount(); ++i)
        vertices[i].position = Vec3d{m.positions[i * 3] * scale, m.positions[i * 3 + 1] * scale, m.positions[i * 3 + 2] * scale};
    triangles.assign(m.triangleCount(), QuadricTriangle());
    for (size_t t = 0; t < m.triangleCount(); ++t)
        for (int c = 0; c < 3; ++c)
            triangles[t].corners[c] = m.indices[t * 3 + size_t(c)];
}

Vec3d unit(double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0.0) || !std::isfinite(len))
        return Vec3d{0.0, 0.0, 0.0};
    return Vec3d{x / len, y / len, z / len};
}

// The first build as one walk after another over the triangles and vertices.
void plainFirstBuild()
{
    for (auto &v : vertices)
        v.quadric = Quadric();
    for (auto &t : triangles) {
        const Vec3d &p0 = vertices[size_t(t.corners[0])].position;
        const Vec3d &p1 = vertices[size_t(t.corners[1])].position;
        const Vec3d &p2 = vertices[size_t(t.corners[2])].position;
        const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
        const double wx = p2.x - p0.x, wy = p2.y - p0.y, wz = p2.z - p0.z;
        const Vec3d n = unit(uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx);
        t.normal = n;
        const Quadric plane = Quadric::plane(n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z));
        for (int j = 0; j < 3; ++j)
            vertices[size_t(t.corners[j])].quadric = vertices[size_t(t.corners[j])].quadric + plane;
    }
    for (auto &t : triangles) {
        Vec3d p;
        t.errors[0] = edgeError(t.corners[0], t.corners[1], p);
        t.errors[1] = edgeError(t.corners[1], t.corners[2], p);
        t.errors[2] = edgeError(t.corners[2], t.corners[0], p);
        t.errors[3] = std::min(t.errors[0], std::min(t.errors[1], t.errors[2]));
    }
    for (auto &v : vertices) {
        v.firstRef = 0;
        v.refCount = 0;
    }
    for (const auto &t : triangles)
        for (int j = 0; j < 3; ++j)
            ++vertices[size_t(t.corners[j])].refCount;
    int running = 0;
    for (auto &v : vertices) {
        v.firstRef = running;
        running += v.refCount;
        v.refCount = 0;
    }
    references.assign(triangles.size() * 3, TriangleRef());
    for (size_t i = 0; i < triangles.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            QuadricVertex &v = vertices[size_t(triangles[i].corners[j])];
            references[size_t(v.firstRef + v.refCount++)] = TriangleRef{int(i), j};
        }
    for (auto &v : vertices)
        v.border = 0;
    for (const auto &v : vertices) {
        QVector<int> ids, counts;
        for (int k = 0; k < v.refCount; ++k) {
            const QuadricTriangle &t = triangles[size_t(references[size_t(v.firstRef + k)].triangle)];
            for (int j = 0; j < 3; ++j) {
                const int at = ids.indexOf(t.corners[j]);
                if (at < 0) {
                    ids << t.corners[j];
                    counts << 1;
                } else {
                    ++counts[at];
                }
            }
        }
        for (int a = 0; a < ids.size(); ++a)
            if (counts[a] == 1)
                vertices[size_t(ids[a])].border = 1;
    }
}

// Field by field (the records have padding), doubles compared by their bits.
#define SAME(field) (std::memcmp(&a.field, &b.field, sizeof a.field) == 0)
bool same(const QuadricVertex &a, const QuadricVertex &b)
{
    return SAME(position) && SAME(firstRef) && SAME(refCount) && SAME(quadric.m) && SAME(border);
}
bool same(const QuadricTriangle &a, const QuadricTriangle &b)
{
    return SAME(corners) && SAME(errors) && SAME(deleted) && SAME(dirty) && SAME(normal);
}
bool same(const TriangleRef &a, const TriangleRef &b)
{
    return SAME(triangle) && SAME(corner);
}
#undef SAME

// The quadric records by their fields, the mesh records' lists as the fixtures do.
using MeshFixtures::sameBits;
template <typename T> bool sameBits(const std::vector<T> &a, const std::vector<T> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

struct Lists
{
    std::vector<QuadricVertex> v;
    std::vector<QuadricTriangle> t;
    std::vector<TriangleRef> r;
};

Lists take()
{
    Lists l{vertices, triangles, references};
    vertices.clear();
    triangles.clear();
    references.clear();
    return l;
}

// Normals as the matrix form computes them: doubles, face normals, then the
// angle-weighted sums, narrowed to float.
QVector<QVector3D> plainNormals(const TVK_SCENE::Mesh &mesh)
{
    std::vector<double> V, faceN, N;
    std::vector<int> F;
    for (const QVector3D &v : mesh.vertices)
        V.insert(V.end(), {double(v.x()), double(v.y()), double(v.z())});
    for (const QVector<int> &f : mesh.faces)
        F.insert(F.end(), {f.size() >= 3 ? f[0] : 0, f.size() >= 3 ? f[1] : 0, f.size() >= 3 ? f[2] : 0});
    geom::perFaceNormals(V, F, faceN);
    geom::perVertexNormalsAngleWeighted(V, F, faceN, N);
    QVector<QVector3D> out;
    for (size_t i = 0; i < N.size(); i += 3)
        out << QVector3D(float(N[i]), float(N[i + 1]), float(N[i + 2]));
    return out;
}

// The scene step written out plainly: load, simplify, new lists, normals.
void plainDecimate(TVK_SCENE::Mesh &mesh)
{
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    vertices.assign(size_t(mesh.vertices.size()), QuadricVertex());
    for (int i = 0; i < mesh.vertices.size(); ++i)
        vertices[size_t(i)].position = Vec3d{mesh.vertices[i].x(), mesh.vertices[i].y(), mesh.vertices[i].z()};
    triangles.assign(size_t(mesh.faces.size()), QuadricTriangle());
    for (int i = 0; i < mesh.faces.size(); ++i)
        for (int j = 0; j < 3; ++j)
            triangles[size_t(i)].corners[j] = mesh.faces[i][j];
    simplify_mesh(int(mesh.faces.size() * 0.5), 7.0, false);
    QVector<QVector3D> newVertices;
    for (const QuadricVertex &v : vertices)
        newVertices << QVector3D(float(v.position.x), float(v.position.y), float(v.position.z));
    QVector<QVector<int>> newFaces;
    for (const QuadricTriangle &t : triangles)
        newFaces << QVector<int>{t.corners[0], t.corners[1], t.corners[2]};
    vertices.clear();
    triangles.clear();
    references.clear();
    mesh.vertices = newVertices;
    mesh.faces = newFaces;
    mesh.vertexCount = uint32_t(newVertices.size());
    mesh.faceCount = uint32_t(newFaces.size());
    mesh.normals = plainNormals(mesh);
    mesh.normalCount = uint32_t(mesh.normals.size());
}

// Faces, positions, normals and their counts equal, floats by their bits.
bool sameGeometry(const TVK_SCENE::Mesh &a, const TVK_SCENE::Mesh &b)
{
    return a.faces == b.faces && a.faceCount == b.faceCount && a.vertexCount == b.vertexCount
        && sameBits(a.vertices, b.vertices) && a.normalCount == b.normalCount && sameBits(a.normals, b.normals);
}

// A record that shares nothing with any other (its own face blocks, normals and
// uvs), with a few faces of four corners; `quads` of them.
TVK_SCENE::Mesh ownRecord(const SimplifyFixtures::FlatMesh &m, int quads)
{
    TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(m, 5);
    for (int k = 0; k < quads; ++k)
        mesh.faces[(k * 7919) % mesh.faces.size()].append(0);
    for (int i = 0; i < mesh.vertices.size(); ++i) {
        mesh.normals.append(QVector3D(0.f, 0.f, 1.f));
        mesh.uvs.append(QVector3D(float(i), 0.25f, 0.f));
    }
    mesh.normalCount = uint32_t(mesh.normals.size());
    mesh.uvCount = uint32_t(mesh.uvs.size());
    return mesh;
}

// Fingerprint of the result lists (positions and corners), as bench_simplify prints it.
QString fingerprint()
{
    uint64_t h = 1469598103934665603ULL;
    const auto mixIn = [&h](const void *data, size_t bytes) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ULL;
    };
    for (const auto &v : vertices)
        mixIn(&v.position, sizeof v.position);
    for (const auto &t : triangles)
        mixIn(t.corners, sizeof t.corners);
    return QString::number(h, 16).rightJustified(16, QLatin1Char('0'));
}

} // namespace

Q_DECLARE_METATYPE(SimplifyFixtures::FlatMesh)
Q_DECLARE_METATYPE(TVK_SCENE::Mesh)

class TestSimplifierFastPaths : public QObject
{
    Q_OBJECT

private slots:
    // Large meshes are cut over threads whether or not the machine is busy.
    void init() { geom::Parallel::threadLimit() = 8; }
    void cleanup() { geom::Parallel::threadLimit() = 0; }

    void firstBuildMatchesPlainWalks_data()
    {
        QTest::addColumn<SimplifyFixtures::FlatMesh>("mesh");
        QTest::newRow("sphere") << SimplifyFixtures::noisySphere(300000);
        QTest::newRow("open grid") << SimplifyFixtures::noisyGrid(200000);
        // Unused vertices, a repeated corner and a fan shared across the cut.
        SimplifyFixtures::FlatMesh odd = SimplifyFixtures::noisyGrid(120000);
        odd.positions.insert(odd.positions.end(), {9.f, 9.f, 9.f, 8.f, 8.f, 8.f});
        odd.indices.insert(odd.indices.end(), {0, 0, 5, 1, 2, int(odd.vertexCount() - 1)});
        QTest::newRow("odd faces") << odd;
    }
    void firstBuildMatchesPlainWalks()
    {
        QFETCH(SimplifyFixtures::FlatMesh, mesh);
        std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
        load(mesh);
        plainFirstBuild();
        const Lists plain = take();
        load(mesh);
        update_mesh(0);
        const Lists fast = take();
        QVERIFY(sameBits(fast.v, plain.v));
        QVERIFY(sameBits(fast.t, plain.t));
        QVERIFY(sameBits(fast.r, plain.r));
    }

    void wholeRunIndependentOfThreads_data() { firstBuildMatchesPlainWalks_data(); }
    void wholeRunIndependentOfThreads()
    {
        QFETCH(SimplifyFixtures::FlatMesh, mesh);
        std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
        const int target = int(mesh.triangleCount() / 3);
        geom::Parallel::threadLimit() = 1;
        load(mesh);
        simplify_mesh(target, 7.0, false);
        const Lists single = take();
        geom::Parallel::threadLimit() = 8;
        load(mesh);
        simplify_mesh(target, 7.0, false);
        const Lists many = take();
        QVERIFY(single.t.size() <= size_t(target));
        QVERIFY(sameBits(many.v, single.v));
        QVERIFY(sameBits(many.t, single.t));
    }

    // The fingerprints of what the simplifier gave when every step was one walk on one
    // thread (x86-64, this compiler): the runs must still give exactly that.
    void resultsAsBefore_data()
    {
        QTest::addColumn<SimplifyFixtures::FlatMesh>("mesh");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sphere") << SimplifyFixtures::noisySphere(60000) << 1.0 << "65bcb5f5be8c40da";
        QTest::newRow("grid") << SimplifyFixtures::noisyGrid(60000) << 1.0 << "f08f8f47e77718d0";
        QTest::newRow("sphere x1000") << SimplifyFixtures::noisySphere(60000) << 1000.0 << "1bd24a5db40eae7e";
    }
    void resultsAsBefore()
    {
        QFETCH(SimplifyFixtures::FlatMesh, mesh);
        QFETCH(double, scale);
        QFETCH(QString, expected);
        std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
        load(mesh, scale);
        simplify_mesh(int(double(mesh.triangleCount()) * 0.5), 7.0, false);
        QCOMPARE(fingerprint(), expected);
        take();
    }

    // Triangles hold their edge errors as float bounds, and the exact errors are
    // computed again where a decision needs them. The runs must still be those made
    // when every triangle held its three errors and their least as doubles
    // (fingerprints of those runs): open borders (errors of the first build, made
    // before the borders were known), errors past the float range, and NaN errors
    // (a part so far out that its quadrics overflow), each beside a part that
    // simplifies.
    void resultsAsWithExactErrors_data()
    {
        QTest::addColumn<int>("farPart");
        QTest::addColumn<QString>("expected");
        QTest::newRow("open grid alone") << 0 << "851809d1a9cdd561";
        QTest::newRow("errors past the float range") << 1 << "b02bce009e406577";
        QTest::newRow("NaN errors") << 2 << "756e7c6143b329af";
    }
    void resultsAsWithExactErrors()
    {
        QFETCH(int, farPart);
        QFETCH(QString, expected);
        std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
        load(SimplifyFixtures::noisyGrid(30000));
        // 1: a sphere scaled by 1e21, its errors beyond the largest float; 2: a flat
        // grid in the plane x = 1e160, whose squared plane offset overflows, so its
        // errors are inf - inf.
        const SimplifyFixtures::FlatMesh far =
            farPart == 1 ? SimplifyFixtures::noisySphere(8000) : SimplifyFixtures::flatGrid(40, 40);
        const int first = int(vertices.size());
        for (size_t i = 0; farPart && i < far.vertexCount(); ++i) {
            const double x = far.positions[i * 3], y = far.positions[i * 3 + 1], z = far.positions[i * 3 + 2];
            QuadricVertex v;
            v.position = farPart == 1 ? Vec3d{(x + 3.0) * 1e21, y * 1e21, z * 1e21} : Vec3d{1e160, x, y + z};
            vertices.push_back(v);
        }
        for (size_t t = 0; farPart && t < far.triangleCount(); ++t) {
            QuadricTriangle tri;
            for (int c = 0; c < 3; ++c)
                tri.corners[c] = first + far.indices[t * 3 + size_t(c)];
            triangles.push_back(tri);
        }
        simplify_mesh(int(triangles.size() / 2), 7.0, false);
        QCOMPARE(fingerprint(), expected);
        take();
    }

    void normalsMatchMatrixForm_data()
    {
        QTest::addColumn<TVK_SCENE::Mesh>("mesh");
        QTest::newRow("large sphere") << SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisySphere(200000));
        QTest::newRow("large grid") << SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisyGrid(150000));
        TVK_SCENE::Mesh odd = SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisyGrid(2000));
        odd.faces << QVector<int>{0, 1, 2, 3} << QVector<int>{4, 5} << QVector<int>{1, 2, 99999} << QVector<int>{6, 6, 7};
        odd.vertices << QVector3D(7, 7, 7); // used by no face
        QTest::newRow("quads, short, out of range, repeated, unused") << odd;
        QTest::newRow("empty") << TVK_SCENE::Mesh();
    }
    void normalsMatchMatrixForm()
    {
        QFETCH(TVK_SCENE::Mesh, mesh);
        const QVector<QVector3D> plain = plainNormals(mesh);
        TVK_SCENE::MeshManager::generateNormals(mesh);
        QVERIFY(sameBits(mesh.normals, plain));
        QCOMPARE(mesh.normalCount, uint32_t(plain.size()));
    }

    void sceneStepMatchesPlainStep()
    {
        TVK_SCENE::Mesh fast = SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisySphere(150000));
        TVK_SCENE::Mesh plain = fast;
        QString error;
        QVERIFY(decimateMesh(fast, error));
        plainDecimate(plain);
        QCOMPARE(fast.faces, plain.faces);
        QCOMPARE(fast.faceCount, plain.faceCount);
        QCOMPARE(fast.vertexCount, plain.vertexCount);
        QVERIFY(sameBits(fast.vertices, plain.vertices));
        QCOMPARE(fast.normalCount, plain.normalCount);
        QVERIFY(sameBits(fast.normals, plain.normals));
    }

    // The step gives the record's own lists back while it loads them; on records
    // big enough for the freed blocks to be handed back, with faces of four corners
    // among them, it must still write exactly what the plain step writes.
    void sceneStepOnOwnListsMatchesPlainStep_data()
    {
        QTest::addColumn<SimplifyFixtures::FlatMesh>("mesh");
        QTest::addColumn<int>("quads");
        QTest::newRow("sphere") << SimplifyFixtures::noisySphere(300000) << 0;
        QTest::newRow("grid with quads") << SimplifyFixtures::noisyGrid(280000) << 40;
    }
    void sceneStepOnOwnListsMatchesPlainStep()
    {
        QFETCH(SimplifyFixtures::FlatMesh, mesh);
        QFETCH(int, quads);
        TVK_SCENE::Mesh fast = ownRecord(mesh, quads);
        TVK_SCENE::Mesh plain = ownRecord(mesh, quads);
        QVERIFY(fast.faces.isDetached() && plain.faces.isDetached());
        QString error;
        QVERIFY(decimateMesh(fast, error));
        QVERIFY(error.isEmpty());
        plainDecimate(plain);
        QVERIFY(sameGeometry(fast, plain));
        QCOMPARE(fast.uvCount, uint32_t(fast.vertices.size()));
        for (int i = 0; i < fast.uvs.size(); ++i)
            QVERIFY(fast.uvs[i].y() == 0.25f);
    }

    // A bad face late in a big record of its own is found before any of the
    // record's lists are given back: the record stays whole.
    void badFaceLeavesOwnRecordWhole()
    {
        const SimplifyFixtures::FlatMesh mesh = SimplifyFixtures::noisyGrid(300000);
        TVK_SCENE::Mesh record = ownRecord(mesh, 3);
        const TVK_SCENE::Mesh before = ownRecord(mesh, 3);
        record.faces[record.faces.size() - 2] = QVector<int>{0, 1, record.vertices.size()};
        QVector<QVector<int>> expectedFaces = before.faces;
        expectedFaces[record.faces.size() - 2] = QVector<int>{0, 1, record.vertices.size()};
        QString error;
        QVERIFY(!decimateMesh(record, error));
        QVERIFY(error.contains(QStringLiteral("Mesh 5")));
        QCOMPARE(record.faces, expectedFaces);
        QVERIFY(sameBits(record.vertices, before.vertices));
        QVERIFY(sameBits(record.normals, before.normals));
        QCOMPARE(record.faceCount, before.faceCount);
    }

    void sceneStepIndependentOfThreads()
    {
        TVK_SCENE::Mesh single = SimplifyFixtures::toSceneMesh(SimplifyFixtures::noisySphere(200000));
        TVK_SCENE::Mesh many = single;
        QString error;
        geom::Parallel::threadLimit() = 1;
        QVERIFY(decimateMesh(single, error));
        geom::Parallel::threadLimit() = 8;
        QVERIFY(decimateMesh(many, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(many.faces, single.faces);
        QCOMPARE(many.vertexCount, single.vertexCount);
        QVERIFY(std::memcmp(many.vertices.constData(), single.vertices.constData(),
                            size_t(single.vertices.size()) * sizeof(QVector3D)) == 0);
        QCOMPARE(many.normalCount, single.normalCount);
        QVERIFY(std::memcmp(many.normals.constData(), single.normals.constData(),
                            size_t(single.normals.size()) * sizeof(QVector3D)) == 0);
    }
};

QTEST_GUILESS_MAIN(TestSimplifierFastPaths)
#include "test_SimplifierFastPaths.moc"
