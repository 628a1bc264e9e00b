// Combine Continuously on a scene as it comes from a file: glTF keeps its vertex
// lists as written, so a closed mesh may arrive with vertices that no face uses.

#include "fixtures/HoleFixtures.h"
#include "fixtures/OptimizerFixtures.h"
#include "io/ModelLoader.h"
#include "optimizer/SceneOptimizer.h"
#include "scene/Scene.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <tuple>

using TVK_SCENE::Mesh;
using TVK_SCENE::Scene;

namespace {

QJsonArray triple(float x, float y, float z)
{
    // JSON holds numbers as doubles, so each float is widened before it is stored.
    return QJsonArray{double(x), double(y), double(z)};
}

// A glTF file with one node per geometry (float positions, 32-bit indices), the
// buffer embedded as base64.
QByteArray gltf(const QVector<optfix::Geometry> &meshes)
{
    QByteArray buffer;
    QJsonArray views, accessors, gltfMeshes, nodes, sceneNodes;
    // Records a buffer view at the buffer's current end, and an accessor on that view, then
    // appends the bytes. It returns the accessor index. The offset is read before the append, so
    // the first view starts at 0 and each later view starts where the previous one ended.
    const auto addView = [&](const QByteArray &bytes, int count, int componentType, const QString &type) {
        views.append(QJsonObject{{"buffer", 0}, {"byteOffset", buffer.size()}, {"byteLength", bytes.size()}});
        accessors.append(QJsonObject{
            {"bufferView", views.size() - 1}, {"componentType", componentType}, {"count", count}, {"type", type}});
        buffer.append(bytes);
        return accessors.size() - 1;
    };
    for (const optfix::Geometry &g : meshes) {
        QByteArray points, indices;
        // lo and hi start at ±1e30 so that the first vertex sets both. glTF requires min and max
        // on POSITION accessors.
        QVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        for (const QVector3D &v : g.vertices) {
            const float xyz[3] = {v.x(), v.y(), v.z()};
            // The raw bytes of three floats are written, 12 bytes per vertex.
            points.append(reinterpret_cast<const char *>(xyz), sizeof xyz);
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], v[c]);
                hi[c] = std::max(hi[c], v[c]);
            }
        }
        for (const QVector<int> &f : g.faces)
            for (int k = 0; k < 3; ++k) {
                // Each corner index becomes a 4-byte unsigned integer, three per face.
                const quint32 i = quint32(f[k]);
                indices.append(reinterpret_cast<const char *>(&i), sizeof i);
            }
        // The component type and VEC3 match the float positions written above. The index accessor
        // below counts 3 entries per face.
        const int position = addView(points, g.vertices.size(), 5126, QStringLiteral("VEC3"));
        // QJsonArray holds values, so the accessor is copied out, given its bounds and written
        // back.
        QJsonObject bounds = accessors[position].toObject();
        bounds["min"] = triple(lo.x(), lo.y(), lo.z());
        bounds["max"] = triple(hi.x(), hi.y(), hi.z());
        accessors[position] = bounds;
        const int index = addView(indices, 3 * g.faces.size(), 5125, QStringLiteral("SCALAR"));
        gltfMeshes.append(QJsonObject{
            {"primitives", QJsonArray{QJsonObject{{"attributes", QJsonObject{{"POSITION", position}}},
                                                  {"indices", index}, {"mode", 4}}}}});
        // Each geometry becomes its own node, listed in the scene. The name uses nodes.size()
        // before the append, so the first node is "part 0".
        sceneNodes.append(nodes.size());
        nodes.append(QJsonObject{{"mesh", gltfMeshes.size() - 1}, {"name", QStringLiteral("part %1").arg(nodes.size())}});
    }
    const QJsonObject root{
        {"asset", QJsonObject{{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", QJsonArray{QJsonObject{{"nodes", sceneNodes}}}},
        {"nodes", nodes},
        {"meshes", gltfMeshes},
        {"buffers", QJsonArray{QJsonObject{
                        {"byteLength", buffer.size()},
                        {"uri", QString::fromLatin1("data:application/octet-stream;base64," + buffer.toBase64())}}}},
        {"bufferViews", views},
        {"accessors", accessors}};
    return QJsonDocument(root).toJson();
}

// The geometry with one more vertex, used by no face, at list position `at`.
optfix::Geometry withUnusedVertex(optfix::Geometry g, int at, const QVector3D &where)
{
    // Indices at or above `at` move up by one, so every face keeps its corner positions. For
    // example, at = 0 turns index 0 into 1, and the new vertex 0 is left unused.
    g.vertices.insert(at, where);
    for (QVector<int> &f : g.faces)
        for (int &i : f)
            if (i >= at)
                ++i;
    return g;
}

// A mesh's corner positions, sorted: the union lists its output in no fixed order.
QVector<QVector3D> cornerSet(const Mesh &m)
{
    QVector<QVector3D> out;
    for (const QVector<int> &f : m.faces)
        for (int i : f)
            out.append(m.vertices.value(i));
    // Sorts by x, then y, then z, so that equal corners repeated across faces become neighbours
    // for std::unique.
    std::sort(out.begin(), out.end(), [](const QVector3D &a, const QVector3D &b) {
        return std::make_tuple(a.x(), a.y(), a.z()) < std::make_tuple(b.x(), b.y(), b.z());
    });
    // std::unique drops only adjacent duplicates, using exact float equality. This is why the sort
    // comes first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The result of one import-and-combine run: whether combining succeeded, the error text, the
// optimizer's counter afterwards, and the scene's meshes.
struct Combined
{
    bool ok = false;
    QString error;
    int merges = 0;
    QVector<Mesh> meshes;
};

Combined importAndCombine(const QVector<optfix::Geometry> &meshes, int type)
{
    Combined out;
    // The temporary folder is removed when dir leaves scope. By then the scene has been loaded and
    // its meshes copied into out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pair.gltf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gltf(meshes)) < 0) {
        out.error = QStringLiteral("cannot write ") + path;
        return out;
    }
    file.close();
    Scene scene;
    ModelLoader loader;
    // A failed load returns with ok still false and the loader's message in out.error.
    if (!loader.Load(path, &scene, out.error, false, false, false, false))
        return out;
    SceneOptimizer optimizer(&scene);
    // Combines from the root node with the row's type.
    out.ok = optimizer.combineContinuously(scene.root.id, type, false, out.error);
    // The counter read after combining is the number of merges that the test expects to be 1.
    out.merges = optimizer.getCounter();
    out.meshes = scene.meshes;
    return out;
}

} // namespace

class TestCombineImported : public QObject
{
    Q_OBJECT
private slots:
    void closedPairWithUnusedVertexMerges_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("unusedAt"); // -1: none
        // Type 1 and type 2 are checked. unusedAt 8 puts the extra vertex after the existing ones;
        // 0 puts it first and so shifts every face index.
        QTest::newRow("union, no unused vertex") << 1 << -1;
        QTest::newRow("union, unused vertex last") << 1 << 8;
        QTest::newRow("both, unused vertex last") << 2 << 8;
        QTest::newRow("both, unused vertex first") << 2 << 0;
    }
    void closedPairWithUnusedVertexMerges()
    {
        QFETCH(int, type);
        QFETCH(int, unusedAt);
        const optfix::Geometry a = optfix::cube();
        const optfix::Geometry b = optfix::cube(QVector3D(0.5f, 0.5f, 0.5f));
        // The run without a defect is the reference: one merge that leaves one mesh.
        const Combined plain = importAndCombine({a, b}, type);
        QVERIFY2(plain.ok, qPrintable(plain.error));
        QCOMPARE(plain.merges, 1);
        QCOMPARE(plain.meshes.size(), 1);

        const optfix::Geometry defective =
            unusedAt < 0 ? b : withUnusedVertex(b, unusedAt, QVector3D(9.f, 9.f, 9.f));
        const Combined run = importAndCombine({a, defective}, type);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.merges, 1);
        QCOMPARE(run.meshes.size(), 1);
        const Mesh &merged = run.meshes.first();
        QCOMPARE(merged.faces.size(), plain.meshes.first().faces.size());
        // The meshes are compared as sorted sets of used corners, because the combined output
        // lists vertices in no fixed order.
        QCOMPARE(cornerSet(merged), cornerSet(plain.meshes.first()));
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(merged, V, F);
        QVERIFY(holefix::isClosedManifold(F));
        // Two unit cubes overlapping in a 0.5-sided cube: 1 + 1 - 0.5^3 = 1.875. The tolerance is
        // loose because positions are floats.
        QVERIFY(std::abs(holefix::signedVolume(V, F) - (2.0 - 0.125)) < 1e-5);
    }
};

QTEST_GUILESS_MAIN(TestCombineImported)
#include "test_CombineImported.moc"
