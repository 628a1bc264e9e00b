// The quadric edge-collapse simplifier: its run on the process-wide lists (counts,
// trace, border rule, orientation, degenerate input, no-op targets) and the per-mesh
// level-of-detail step on scene mesh records (write-back, skips, bad faces, threads).

#include "fixtures/SimplifyFixtures.h"
#include "optimizer/QuadricSimplifier.h"
#include "scene/SceneRecords.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace QuadricSimplifier;
using SimplifyFixtures::FlatMesh;

Q_DECLARE_METATYPE(SimplifyFixtures::FlatMesh)

namespace {

void load(const FlatMesh &m)
{
    vertices.assign(m.vertexCount(), QuadricVertex());
    for (size_t i = 0; i < m.vertexCount(); ++i)
        vertices[i].position = Vec3d{m.positions[i * 3], m.positions[i * 3 + 1], m.positions[i * 3 + 2]};
    triangles.assign(m.triangleCount(), QuadricTriangle());
    for (size_t t = 0; t < m.triangleCount(); ++t)
        for (int c = 0; c < 3; ++c)
            triangles[t].corners[c] = m.indices[t * 3 + size_t(c)];
}

FlatMesh flat(const std::vector<float> &positions, const std::vector<int> &indices)
{
    FlatMesh m;
    m.positions = positions;
    m.indices = indices;
    return m;
}

// Runs simplify_mesh with verbose on and returns what it printed to standard output.
QStringList simplifyCapturingTrace(int target)
{
    QTemporaryFile file;
    if (!file.open())
        return {QStringLiteral("cannot open capture file")};
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    simplify_mesh(target, 7.0, true);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    QFile read(file.fileName());
    read.open(QIODevice::ReadOnly);
    return QString::fromLatin1(read.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString traceLine(int iteration, int count)
{
    return QString::asprintf("iteration %d - triangles %d threshold %g", iteration, count,
                             0.000000001 * std::pow(double(iteration + 3), 7.0));
}

bool allFinite()
{
    for (const QuadricVertex &v : vertices)
        if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) || !std::isfinite(v.position.z))
            return false;
    return true;
}

// Every listed triangle is live, indexes the vertex list and every vertex is used.
bool compactAndConsistent()
{
    std::vector<int> used(vertices.size(), 0);
    for (const QuadricTriangle &t : triangles) {
        if (t.deleted)
            return false;
        for (int c : t.corners) {
            if (c < 0 || size_t(c) >= vertices.size())
                return false;
            used[size_t(c)] = 1;
        }
    }
    return std::find(used.begin(), used.end(), 0) == used.end();
}

Vec3d faceNormal(const QuadricTriangle &t)
{
    const Vec3d &a = vertices[size_t(t.corners[0])].position;
    const Vec3d &b = vertices[size_t(t.corners[1])].position;
    const Vec3d &c = vertices[size_t(t.corners[2])].position;
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    return Vec3d{uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
}

// Regular hexagon of border vertices around one interior centre vertex (index 0),
// flat in z = 0: six triangles whose spokes join the centre to the border.
FlatMesh hexagonFan()
{
    std::vector<float> p{0.f, 0.f, 0.f};
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3.0;
        p.insert(p.end(), {float(std::cos(a)), float(std::sin(a)), 0.f});
    }
    std::vector<int> idx;
    for (int k = 0; k < 6; ++k)
        idx.insert(idx.end(), {0, 1 + k, 1 + (k + 1) % 6});
    return flat(p, idx);
}

TVK_SCENE::Mesh meshWithExtras(const FlatMesh &m)
{
    TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(m, 7);
    for (int i = 0; i < mesh.vertices.size(); ++i) {
        mesh.uvs.append(QVector3D(float(i), 0.5f, 0.f));
        mesh.tangents.append(QVector3D(1.f, 0.f, 0.f));
    }
    mesh.uvCount = uint32_t(mesh.uvs.size());
    mesh.tangentCount = uint32_t(mesh.tangents.size());
    return mesh;
}

} // namespace

class TestQuadricSimplifier : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        vertices.clear();
        triangles.clear();
        references.clear();
    }

    void reducesToTargetWithTrace_data();
    void reducesToTargetWithTrace();
    void borderVertexNeverJoinsInterior();
    void borderEdgeMovesToEndOrMidpoint();
    void flatGridCollapsesToMidpoints();
    void noFlippedTriangles_data();
    void noFlippedTriangles();
    void degenerateInputStaysFinite_data();
    void degenerateInputStaysFinite();
    void illConditionedQuadricFallsBack();
    void targetAtOrAboveCountChangesNothing_data();
    void targetAtOrAboveCountChangesNothing();
    void iterationLimitStillCompacts();

    void decimateMeshWritesBack();
    void decimateMeshKeepsPerVertexListsInStep_data();
    void decimateMeshKeepsPerVertexListsInStep();
    void decimateMeshSkipsSmallMeshes_data();
    void decimateMeshSkipsSmallMeshes();
    void decimateMeshRejectsBadFaces_data();
    void decimateMeshRejectsBadFaces();
    void concurrentDecimationsDoNotInterfere();
};

void TestQuadricSimplifier::reducesToTargetWithTrace_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("trace");
    QTest::newRow("icosphere 1280") << 0 << QStringList{traceLine(0, 1280)};
    // Flat 20 x 20 grid: every error is 0, so iteration 0 would do, but faces changed
    // in an iteration wait for the next one.
    QTest::newRow("flat grid 800") << 1 << QStringList{traceLine(0, 800)};
    // The anchors' noisy sphere shape at 20000 faces.
    QTest::newRow("noisy sphere 20480") << 2 << QStringList{traceLine(0, 20480)};
}

void TestQuadricSimplifier::reducesToTargetWithTrace()
{
    QFETCH(int, kind);
    QFETCH(QStringList, trace);
    const FlatMesh m = kind == 0 ? SimplifyFixtures::subdividedIcosphere(3)
                     : kind == 1 ? SimplifyFixtures::flatGrid(20, 20)
                                 : SimplifyFixtures::noisySphere(20000);
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(m);
    const int target = int(m.triangleCount() * 0.5);
    const QStringList printed = simplifyCapturingTrace(target);

    QCOMPARE(printed, trace);
    // The run stops as soon as the count reaches the target; a collapse removes at
    // most two faces of a manifold mesh.
    QVERIFY(int(triangles.size()) <= target);
    QVERIFY(int(triangles.size()) >= target - 1);
    QVERIFY(compactAndConsistent());
    QVERIFY(allFinite());
}

void TestQuadricSimplifier::borderVertexNeverJoinsInterior()
{
    // Only the spokes touch the interior centre, and they may not collapse: the ring
    // edges collapse, so the centre survives untouched while the face count drops.
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(hexagonFan());
    simplify_mesh(3, 7.0, false);
    QVERIFY(triangles.size() <= 3);
    QVERIFY(compactAndConsistent());
    QCOMPARE(vertices[0].position.x, 0.0);
    QCOMPARE(vertices[0].position.y, 0.0);
    for (const QuadricTriangle &t : triangles)
        QVERIFY(t.corners[0] == 0 || t.corners[1] == 0 || t.corners[2] == 0);
    for (size_t i = 1; i < vertices.size(); ++i) {
        const double r = std::hypot(vertices[i].position.x, vertices[i].position.y);
        QVERIFY2(r > 0.8, "a border vertex moved into the interior");
    }
}

void TestQuadricSimplifier::borderEdgeMovesToEndOrMidpoint()
{
    // Two corners of a cube, each with the three planes through it: the summed
    // quadric is invertible and its optimum is neither end point nor the midpoint.
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    vertices.assign(2, QuadricVertex());
    vertices[0].position = Vec3d{0, 0, 0};
    vertices[1].position = Vec3d{1, 0, 0};
    vertices[0].quadric = Quadric::plane(1, 0, 0, 0) + Quadric::plane(0, 1, 0, 0) + Quadric::plane(0, 0, 1, 0);
    vertices[1].quadric = Quadric::plane(1, 0, 0, -1) + Quadric::plane(0, 1, 0, 0.5) + Quadric::plane(0, 0, 1, 0.25);
    Vec3d p;
    const double optimal = edgeError(0, 1, p);
    QCOMPARE(p.x, 0.5);
    QCOMPARE(p.y, -0.25);
    QCOMPARE(p.z, -0.125);
    QVERIFY(std::isfinite(optimal));

    vertices[0].border = vertices[1].border = 1;
    const double onBorder = edgeError(0, 1, p);
    const Quadric q = vertices[0].quadric + vertices[1].quadric;
    // Errors: end 0 -> 1 + 0.25 + 0.0625, end 1 -> 1 + 0.25 + 0.0625, midpoint -> 0.5 + 0.25 + 0.0625:
    // the midpoint is the cheapest.
    QCOMPARE(onBorder, vertexError(q, 0.5, 0, 0));
    QCOMPARE(p.x, 0.5);
    QCOMPARE(p.y, 0.0);
    QCOMPARE(p.z, 0.0);

    // Only one of them on a border: the optimum again.
    vertices[1].border = 0;
    edgeError(0, 1, p);
    QCOMPARE(p.y, -0.25);
}

void TestQuadricSimplifier::flatGridCollapsesToMidpoints()
{
    // A flat grid's quadrics are all the one plane: singular, every candidate error 0,
    // so every collapse goes to an edge midpoint and every position stays on the
    // half-unit lattice of the plane.
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(SimplifyFixtures::flatGrid(8, 8));
    simplify_mesh(64, 7.0, false);
    QVERIFY(triangles.size() <= 64);
    for (const QuadricVertex &v : vertices) {
        QCOMPARE(v.position.z, 0.0);
        QVERIFY(v.position.x >= 0.0 && v.position.x <= 8.0);
        QVERIFY(v.position.y >= 0.0 && v.position.y <= 8.0);
        const double fx = v.position.x * 1024, fy = v.position.y * 1024;
        QCOMPARE(fx, std::round(fx));
        QCOMPARE(fy, std::round(fy));
    }
}

void TestQuadricSimplifier::noFlippedTriangles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("fraction");
    QTest::newRow("icosphere half") << 0 << 0.5;
    QTest::newRow("icosphere tenth") << 0 << 0.1;
    QTest::newRow("noisy sphere half") << 1 << 0.5;
    QTest::newRow("flat grid fifth") << 2 << 0.2;
}

void TestQuadricSimplifier::noFlippedTriangles()
{
    QFETCH(int, kind);
    QFETCH(double, fraction);
    const FlatMesh m = kind == 0 ? SimplifyFixtures::subdividedIcosphere(4)
                     : kind == 1 ? SimplifyFixtures::noisySphere(20000)
                                 : SimplifyFixtures::flatGrid(30, 30);
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(m);
    simplify_mesh(int(m.triangleCount() * fraction), 7.0, false);
    QVERIFY(int(triangles.size()) < int(m.triangleCount()));
    for (const QuadricTriangle &t : triangles) {
        const Vec3d n = faceNormal(t);
        // Every face still agrees with the normal it had before the run.
        const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        QVERIFY(len > 0);
        QVERIFY2((n.x * t.normal.x + n.y * t.normal.y + n.z * t.normal.z) / len > 0.2 - 1e-9, "face folded over");
        if (kind == 1)
            continue;
        if (kind == 2) {
            QVERIFY2(n.z > 0, "grid face turned over");
        } else {
            // Spheres around the origin: outward faces point away from it.
            const Vec3d &a = vertices[size_t(t.corners[0])].position;
            QVERIFY2(n.x * a.x + n.y * a.y + n.z * a.z > 0, "sphere face turned inwards");
        }
    }
}

void TestQuadricSimplifier::degenerateInputStaysFinite_data()
{
    QTest::addColumn<FlatMesh>("mesh");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("reduces");

    // Grid with the middle row squashed onto the row below: its faces have zero area.
    FlatMesh squashed = SimplifyFixtures::flatGrid(6, 6);
    for (int x = 0; x <= 6; ++x)
        squashed.positions[size_t((3 * 7 + x) * 3 + 1)] = 2.f;
    QTest::newRow("zero-area faces") << squashed << 20 << true;

    // Every vertex on one line: no face has an orientation to keep, nothing collapses.
    FlatMesh line = SimplifyFixtures::flatGrid(6, 6);
    for (size_t i = 0; i < line.vertexCount(); ++i)
        line.positions[i * 3 + 1] = 0.f;
    QTest::newRow("all collinear") << line << 20 << false;

    // Unwelded copy of the icosphere: coincident vertices, every one a border vertex.
    const FlatMesh ico = SimplifyFixtures::subdividedIcosphere(2);
    FlatMesh soup;
    for (int i : ico.indices) {
        soup.positions.insert(soup.positions.end(), ico.positions.begin() + i * 3, ico.positions.begin() + i * 3 + 3);
        soup.indices.push_back(int(soup.indices.size()));
    }
    QTest::newRow("coincident vertices") << soup << 160 << true;

    // Faces that repeat one of their vertex indexes.
    FlatMesh repeated = SimplifyFixtures::flatGrid(6, 6);
    repeated.indices.insert(repeated.indices.end(), {8, 8, 9, 10, 17, 10, 24, 24, 24});
    QTest::newRow("repeated indexes") << repeated << 20 << true;

    // Two vertices at the same place inside a grid, joined by an edge of zero length.
    FlatMesh pinched = SimplifyFixtures::flatGrid(6, 6);
    pinched.positions[size_t(17 * 3)] = pinched.positions[size_t(16 * 3)];
    QTest::newRow("zero-length edge") << pinched << 20 << true;
}

void TestQuadricSimplifier::degenerateInputStaysFinite()
{
    QFETCH(FlatMesh, mesh);
    QFETCH(int, target);
    QFETCH(bool, reduces);
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(mesh);
    update_mesh(0);
    for (const QuadricTriangle &t : triangles) {
        QVERIFY(std::isfinite(t.normal.x) && std::isfinite(t.normal.y) && std::isfinite(t.normal.z));
        for (int j = 0; j < 4; ++j)
            QVERIFY(!std::isnan(t.errors[j]));
    }
    for (const QuadricVertex &v : vertices)
        for (double e : v.quadric.m)
            QVERIFY(std::isfinite(e));

    load(mesh);
    simplify_mesh(target, 7.0, false);
    QVERIFY(allFinite());
    QCOMPARE(triangles.size() < mesh.triangleCount(), reduces);
    for (const QuadricTriangle &t : triangles)
        for (int c : t.corners)
            QVERIFY(c >= 0 && size_t(c) < vertices.size());
}

void TestQuadricSimplifier::illConditionedQuadricFallsBack()
{
    // A determinant so small that Cramer's rule overflows: the end-point rule applies.
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    vertices.assign(2, QuadricVertex());
    vertices[0].position = Vec3d{0, 0, 0};
    vertices[1].position = Vec3d{2, 0, 0};
    Quadric &q = vertices[0].quadric;
    q[0] = 1e-110;
    q[4] = 1e-110;
    q[7] = 1e-110;
    q[3] = 1e200;
    Vec3d p;
    edgeError(0, 1, p);
    QVERIFY(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    QVERIFY((p.x == 0 || p.x == 1 || p.x == 2) && p.y == 0 && p.z == 0);

    // An all-zero quadric: singular; all three candidates tie, the midpoint wins.
    vertices[0].quadric = Quadric();
    edgeError(0, 1, p);
    QCOMPARE(p.x, 1.0);
}

void TestQuadricSimplifier::targetAtOrAboveCountChangesNothing_data()
{
    QTest::addColumn<int>("extra");
    QTest::newRow("equal") << 0;
    QTest::newRow("above") << 100;
}

void TestQuadricSimplifier::targetAtOrAboveCountChangesNothing()
{
    QFETCH(int, extra);
    const FlatMesh m = SimplifyFixtures::subdividedIcosphere(2);
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(m);
    const QStringList printed = simplifyCapturingTrace(int(m.triangleCount()) + extra);
    QVERIFY(printed.isEmpty());
    QCOMPARE(triangles.size(), m.triangleCount());
    QCOMPARE(vertices.size(), m.vertexCount());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(triangles[t].corners[c], m.indices[t * 3 + size_t(c)]);
    for (size_t i = 0; i < vertices.size(); ++i)
        QCOMPARE(vertices[i].position.x, double(m.positions[i * 3]));
}

void TestQuadricSimplifier::iterationLimitStillCompacts()
{
    // A tetrahedron a million units across: every collapse costs far more than the
    // last threshold, so all 100 iterations run; the trace shows every fifth one and
    // the unused vertex is still dropped.
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    load(flat({0, 0, 0, 1e6f, 0, 0, 0, 1e6f, 0, 0, 0, 1e6f, 5, 5, 5}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    const QStringList printed = simplifyCapturingTrace(2);
    QCOMPARE(printed.size(), 20);
    QCOMPARE(printed.first(), traceLine(0, 4));
    QCOMPARE(printed.last(), traceLine(95, 4));
    QCOMPARE(triangles.size(), size_t(4));
    QCOMPARE(vertices.size(), size_t(4));
}

void TestQuadricSimplifier::decimateMeshWritesBack()
{
    const FlatMesh m = SimplifyFixtures::subdividedIcosphere(3);
    TVK_SCENE::Mesh mesh = meshWithExtras(m);

    QTest::ignoreMessage(QtDebugMsg, "START LOD FOR MESH: 7 V: 642 F: 1280");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^LOD FOR MESH: 7 V: \\d+ F: 640$")));
    QString error;
    QVERIFY(decimateMesh(mesh, error));
    QVERIFY(error.isEmpty());

    QCOMPARE(mesh.faces.size(), 640);
    QCOMPARE(int(mesh.faceCount), mesh.faces.size());
    QCOMPARE(int(mesh.vertexCount), mesh.vertices.size());
    QCOMPARE(mesh.normals.size(), mesh.vertices.size());
    QCOMPARE(int(mesh.normalCount), mesh.normals.size());
    QVERIFY(mesh.vertices.size() < 642);
    QVector<int> used(mesh.vertices.size(), 0);
    for (const QVector<int> &f : mesh.faces) {
        QCOMPARE(f.size(), 3);
        for (int c : f) {
            QVERIFY(c >= 0 && c < mesh.vertices.size());
            used[c] = 1;
        }
    }
    QVERIFY(!used.contains(0));
    for (int i = 0; i < mesh.normals.size(); ++i) {
        // Unit sphere: the regenerated normal points along the position.
        QVERIFY(QVector3D::dotProduct(mesh.normals[i], mesh.vertices[i].normalized()) > 0.9f);
    }
    // Texture coordinates and tangents stay one per vertex.
    QCOMPARE(mesh.uvs.size(), mesh.vertices.size());
    QCOMPARE(int(mesh.uvCount), mesh.vertices.size());
    QCOMPARE(mesh.tangents.size(), mesh.vertices.size());
    QCOMPARE(int(mesh.tangentCount), mesh.vertices.size());
    // The working lists are empty between meshes.
    QVERIFY(vertices.empty());
    QVERIFY(triangles.empty());
}

void TestQuadricSimplifier::decimateMeshKeepsPerVertexListsInStep_data()
{
    // Which list (if any) does not hold one entry per vertex before decimation,
    // and how: a short list, or a full list whose count says otherwise.
    QTest::addColumn<QString>("damaged");
    QTest::addColumn<bool>("byCount");
    QTest::newRow("all one per vertex") << QString() << false;
    QTest::newRow("short uvs") << "uvs" << false;
    QTest::newRow("short tangents") << "tangents" << false;
    QTest::newRow("bitangent count disagrees") << "bitangents" << true;
}

void TestQuadricSimplifier::decimateMeshKeepsPerVertexListsInStep()
{
    QFETCH(QString, damaged);
    QFETCH(bool, byCount);
    TVK_SCENE::Mesh mesh = SimplifyFixtures::toSceneMesh(SimplifyFixtures::subdividedIcosphere(3), 5);
    const QVector<QVector3D> original = mesh.vertices;
    struct List
    {
        QString name;
        QVector<QVector3D> *values;
        uint32_t *count;
    };
    const List lists[3] = {{"uvs", &mesh.uvs, &mesh.uvCount},
                           {"tangents", &mesh.tangents, &mesh.tangentCount},
                           {"bitangents", &mesh.bitangents, &mesh.bitangentCount}};
    // Entry i names vertex i, so a kept entry shows which vertex it came from.
    for (const List &l : lists) {
        for (int i = 0; i < mesh.vertices.size(); ++i)
            l.values->append(QVector3D(float(i), 0.f, 0.f));
        *l.count = uint32_t(l.values->size());
        if (l.name == damaged) {
            if (byCount)
                *l.count -= 1;
            else
                l.values->removeLast();
        }
    }

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("LOD FOR MESH: 5 ")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("LOD FOR MESH: 5 ")));
    QString error;
    QVERIFY(decimateMesh(mesh, error));
    QVERIFY(mesh.vertices.size() < original.size());

    for (const List &l : lists) {
        if (l.name == damaged) {
            QVERIFY2(l.values->isEmpty(), qPrintable(l.name));
            QCOMPARE(*l.count, 0u);
            continue;
        }
        QCOMPARE(l.values->size(), mesh.vertices.size());
        QCOMPARE(int(*l.count), mesh.vertices.size());
        int previous = -1;
        for (int k = 0; k < l.values->size(); ++k) {
            // Kept vertices keep their old order and their own entries; a survivor
            // of a collapse moved by less than an edge of this sphere.
            const int from = int(l.values->at(k).x());
            QVERIFY2(from > previous, qPrintable(l.name));
            previous = from;
            QVERIFY2((mesh.vertices[k] - original[from]).length() < 0.3f, qPrintable(l.name));
        }
    }
}

void TestQuadricSimplifier::decimateMeshSkipsSmallMeshes_data()
{
    QTest::addColumn<FlatMesh>("mesh");
    QTest::addColumn<bool>("extreme");
    QTest::addColumn<bool>("changed");
    // 7 faces give target 3: left alone with the log.
    FlatMesh seven = SimplifyFixtures::flatGrid(2, 2);
    seven.indices.resize(7 * 3);
    QTest::newRow("7 faces") << seven << true << false;
    // 8 faces give target 4: simplified.
    QTest::newRow("8 faces") << SimplifyFixtures::flatGrid(2, 2) << false << true;
    // Fewer than 3 faces: silently left alone.
    QTest::newRow("2 faces") << SimplifyFixtures::flatGrid(1, 1) << false << false;
    QTest::newRow("no vertices") << FlatMesh() << false << false;
}

void TestQuadricSimplifier::decimateMeshSkipsSmallMeshes()
{
    QFETCH(FlatMesh, mesh);
    QFETCH(bool, extreme);
    QFETCH(bool, changed);
    TVK_SCENE::Mesh record = SimplifyFixtures::toSceneMesh(mesh, 3);
    const TVK_SCENE::Mesh before = record;
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("START LOD FOR MESH: 3 V: %1 F: %2")
                                                    .arg(mesh.vertexCount())
                                                    .arg(mesh.triangleCount())));
    if (extreme)
        QTest::ignoreMessage(QtDebugMsg, "Object will not survive such extreme decimation.");
    if (changed)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^LOD FOR MESH: 3 ")));
    QString error;
    QVERIFY(decimateMesh(record, error));
    QVERIFY(error.isEmpty());
    if (changed) {
        QVERIFY(record.faces.size() <= 4);
        QCOMPARE(int(record.faceCount), record.faces.size());
    } else {
        QCOMPARE(record.vertices, before.vertices);
        QCOMPARE(record.faces, before.faces);
        QCOMPARE(record.normals.size(), 0);
    }
}

void TestQuadricSimplifier::decimateMeshRejectsBadFaces_data()
{
    QTest::addColumn<int>("badFace");
    QTest::addColumn<QVector<int>>("indices");
    QTest::newRow("two indices") << 5 << QVector<int>{1, 2};
    QTest::newRow("index past the end") << 0 << QVector<int>{0, 1, 9999};
    QTest::newRow("negative index") << 9 << QVector<int>{-1, 1, 2};
}

void TestQuadricSimplifier::decimateMeshRejectsBadFaces()
{
    QFETCH(int, badFace);
    QFETCH(QVector<int>, indices);
    TVK_SCENE::Mesh record = SimplifyFixtures::toSceneMesh(SimplifyFixtures::flatGrid(4, 4), 11);
    record.faces[badFace] = indices;
    const TVK_SCENE::Mesh before = record;
    QTest::ignoreMessage(QtDebugMsg, "START LOD FOR MESH: 11 V: 25 F: 32");
    QString error = QStringLiteral("earlier text. ");
    QVERIFY(!decimateMesh(record, error));
    QVERIFY(error.startsWith(QStringLiteral("earlier text. ")));
    QVERIFY(error.contains(QStringLiteral("Mesh 11")));
    QCOMPARE(record.faces, before.faces);
    QCOMPARE(record.vertices, before.vertices);
}

void TestQuadricSimplifier::concurrentDecimationsDoNotInterfere()
{
    // Each thread decimates its own mesh through the shared lists; the results must be
    // those of the same meshes decimated one after another.
    std::vector<TVK_SCENE::Mesh> meshes;
    for (int k = 0; k < 4; ++k) {
        FlatMesh m = k % 2 ? SimplifyFixtures::noisySphere(6000 + 2000 * k) : SimplifyFixtures::noisyGrid(5000 + 1000 * k);
        meshes.push_back(SimplifyFixtures::toSceneMesh(m, uint32_t(100 + k)));
    }
    std::vector<TVK_SCENE::Mesh> expected = meshes;
    QString error;
    for (TVK_SCENE::Mesh &m : expected)
        QVERIFY(decimateMesh(m, error));

    // Each thread works on its own records only; the simplifier lists are the one
    // thing they share.
    std::vector<TVK_SCENE::Mesh> parallel(4);
    bool ok[4] = {false, false, false, false};
    QString errors[4];
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        const TVK_SCENE::Mesh source = meshes[size_t(k)];
        threads.emplace_back([&parallel, &ok, &errors, k, source] {
            bool all = true;
            for (int round = 0; round < 3; ++round) {
                TVK_SCENE::Mesh copy = source;
                all = decimateMesh(copy, errors[k]) && all;
                parallel[size_t(k)] = copy;
            }
            ok[k] = all;
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < 4; ++k) {
        QVERIFY(ok[k]);
        QCOMPARE(parallel[size_t(k)].faces, expected[size_t(k)].faces);
        QCOMPARE(parallel[size_t(k)].vertices, expected[size_t(k)].vertices);
    }
}

QTEST_GUILESS_MAIN(TestQuadricSimplifier)
#include "test_QuadricSimplifier.moc"
