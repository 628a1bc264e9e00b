// The records a reading child hands back: the same record whatever it is
// written to (a fresh shared file, one that held a longer record, a pipe) and
// whether the large arrays come from the records or straight from the reader's
// memory; read back, with or without room made in advance (of the right size or
// not), it gives the scene that was written; so do points and normals sent
// ahead of the record.

#include "io/SceneTransfer.h"
#include "fixtures/LoadFixtures.h"
#include "scene/Scene.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using TVK_SCENE::Material;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// A scene as a reader leaves it: a large mesh (room is made in advance for
// it), a small one, one with a face that is not a triangle, materials, texture
// paths and a node tree linking them.
void fillScene(Scene &scene, int grid)
{
    scene.texturePaths = {QStringLiteral("/m/a.png"), QStringLiteral("/m/b.png")};
    scene.materials.resize(2);
    for (int i = 0; i < 2; ++i) {
        Material &m = scene.materials[i];
        m.id = scene.nextMaterialId();
        m.name = QStringLiteral("mat %1").arg(i);
        m.diffuseTexture = i;
        m.shadingModel = QStringLiteral("phong");
    }
    scene.materialCount = 2;
    scene.meshes.resize(3);
    scene.meshCount = 3;
    for (int k = 0; k < 3; ++k) {
        Mesh &m = scene.meshes[k];
        m.id = scene.nextMeshId();
        m.name = QStringLiteral("mesh %1").arg(k);
        m.scene = &scene;
        m.materialId = uint32_t(k % 2 + 1);
        const int n = k == 0 ? grid : 2;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                m.vertices.append(QVector3D(float(x), float(y), float((x * 7 + y * 13) % 5) * 0.1f));
        if (k != 1)
            for (int v = 0; v < m.vertices.size(); ++v)
                m.normals.append(QVector3D(0.f, float(v % 3) - 1.f, 1.f));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                m.faces.append(QVector<int>{a, b, c});
                m.faces.append(QVector<int>{a, c, d});
            }
        if (k == 2)
            m.faces.append(QVector<int>{0, 1, 2, 3});
        m.vertexCount = uint32_t(m.vertices.size());
        m.normalCount = uint32_t(m.normals.size());
        m.faceCount = uint32_t(m.faces.size());
    }
    scene.nodeCount = 0;
    auto place = [&](Node &node, Node *parent, uint32_t level, const QString &name) {
        node.id = ++scene.nodeCount;
        node.name = name;
        node.level = level;
        node.scene = &scene;
        node.transformation.translate(float(node.id), 0.f, 0.f);
        if (parent) {
            node.parent = parent;
            node.parentId = parent->id;
        }
    };
    place(scene.root, nullptr, 0, QStringLiteral("root"));
    scene.root.children.resize(2);
    place(scene.root.children[0], &scene.root, 1, QStringLiteral("a"));
    place(scene.root.children[1], &scene.root, 1, QStringLiteral("b"));
    for (int k = 0; k < 3; ++k) {
        Node &n = scene.root.children[k == 0 ? 0 : 1];
        n.meshes.append(&scene.meshes[k]);
        scene.meshes[k].nodes.append(&n);
    }
}

QByteArray bytesOf(int fd, uint64_t length)
{
    QByteArray out(int(length), Qt::Uninitialized);
    if (::pread(fd, out.data(), size_t(length), 0) != ssize_t(length))
        return QByteArray();
    return out;
}

// The record of `scene` written to a new shared file.
QByteArray recordOf(const Scene &scene, const SceneTransfer::LoaderState &state = SceneTransfer::LoaderState())
{
    const int fd = ::memfd_create("test-record", MFD_CLOEXEC);
    uint64_t length = 0;
    const bool ok = SceneTransfer::write(fd, scene, state, &length);
    const QByteArray out = ok ? bytesOf(fd, length) : QByteArray();
    ::close(fd);
    return out;
}

SceneTransfer::Shape shapeOf(const Scene &scene)
{
    SceneTransfer::Shape shape;
    for (const Mesh &m : scene.meshes)
        shape.push_back({m.vertexCount, m.normalCount, m.faceCount});
    return shape;
}

} // namespace

class TestSceneTransfer : public QObject
{
    Q_OBJECT

private slots:
    // A fresh shared file, one that held a longer record, and a pipe carry the
    // same bytes, and they read back into the scene that was written.
    void sameRecordEverywhere()
    {
        Scene scene;
        fillScene(scene, 60);
        const QByteArray fresh = recordOf(scene);
        QVERIFY(!fresh.isEmpty());

        Scene big;
        fillScene(big, 200);
        const int fd = ::memfd_create("test-reused", MFD_CLOEXEC);
        uint64_t bigLength = 0, length = 0;
        QVERIFY(SceneTransfer::write(fd, big, SceneTransfer::LoaderState(), &bigLength));
        QVERIFY(SceneTransfer::write(fd, scene, SceneTransfer::LoaderState(), &length));
        QVERIFY(length < bigLength);
        QCOMPARE(bytesOf(fd, length), fresh);
        ::close(fd);

        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        QByteArray piped;
        std::thread drain([&] {
            char chunk[1 << 16];
            ssize_t n;
            while ((n = ::read(pipeFds[0], chunk, sizeof(chunk))) > 0)
                piped.append(chunk, int(n));
        });
        QVERIFY(SceneTransfer::write(pipeFds[1], scene, SceneTransfer::LoaderState(), &length));
        ::close(pipeFds[1]);
        drain.join();
        ::close(pipeFds[0]);
        QCOMPARE(piped, fresh);
        QCOMPARE(length, uint64_t(fresh.size()));

        Scene back;
        SceneTransfer::LoaderState state;
        QVERIFY(SceneTransfer::read(fresh.constData(), size_t(fresh.size()), back, state));
        QCOMPARE(loadfix::compareLoadedScenes(back, scene), QString());
    }

    // Arrays written straight from a reader's memory make the same record as
    // the same arrays in the mesh records.
    void sourcesMakeTheSameRecord()
    {
        Scene scene;
        fillScene(scene, 60);
        Scene lean;
        fillScene(lean, 60);
        SceneTransfer::LoaderState state;
        state.sources.resize(size_t(lean.meshes.size()));
        for (int k = 0; k < lean.meshes.size(); k += 2) { // mesh 2 keeps its own (a four-index face)
            Mesh &m = lean.meshes[k];
            SceneTransfer::MeshSource &source = state.sources[size_t(k)];
            source.vertices = scene.meshes[k].vertices.constData();
            source.normals = scene.meshes[k].normals.constData();
            if (k == 0) {
                const TVK_SCENE::FaceList *faces = &scene.meshes[k].faces;
                source.faces = [faces](size_t begin, size_t end, int32_t *out) {
                    for (size_t i = begin; i < end; ++i, out += 3)
                        std::memcpy(out, faces->triangleData() + 3 * i, 12);
                };
                m.faces.clear();
            }
            m.vertices.clear();
            m.normals.clear();
        }
        QCOMPARE(recordOf(lean, state), recordOf(scene));
    }

    // A reader stores the indices through the int32_t pointer it is handed, so in
    // the shared file the face array lies aligned for them whatever precedes it
    // (here a name of even or odd length moves it by two bytes).
    void sourceFacesLieAligned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty name") << QString();
        QTest::newRow("name of one letter") << QStringLiteral("a");
        QTest::newRow("name of two letters") << QStringLiteral("ab");
    }
    void sourceFacesLieAligned()
    {
        QFETCH(QString, name);
        Scene scene;
        fillScene(scene, 30);
        scene.meshes[0].name = name;
        Scene lean;
        fillScene(lean, 30);
        lean.meshes[0].name = name;
        SceneTransfer::LoaderState state;
        state.sources.resize(size_t(lean.meshes.size()));
        const TVK_SCENE::FaceList *faces = &scene.meshes[0].faces;
        auto misaligned = std::make_shared<std::atomic<int>>(0);
        state.sources[0].faces = [faces, misaligned](size_t begin, size_t end, int32_t *out) {
            if (reinterpret_cast<uintptr_t>(out) % alignof(int32_t) != 0)
                ++*misaligned;
            std::memcpy(out, faces->triangleData() + 3 * begin, (end - begin) * 12);
        };
        lean.meshes[0].faces.clear();
        const QByteArray record = recordOf(lean, state);
        QCOMPARE(misaligned->load(), 0);
        QCOMPARE(record, recordOf(scene));
        Scene back;
        SceneTransfer::LoaderState backState;
        QVERIFY(SceneTransfer::read(record.constData(), size_t(record.size()), back, backState));
        QCOMPARE(loadfix::compareLoadedScenes(back, scene), QString());
    }

    // Room made in advance, of the right shape or not, changes nothing read.
    void preparedRoomReadsTheSame_data()
    {
        QTest::addColumn<int>("faceChange");
        QTest::addColumn<int>("vertexChange");
        QTest::newRow("exact") << 0 << 0;
        QTest::newRow("more faces announced than sent") << 7 << 0;
        QTest::newRow("fewer faces announced") << -7 << 0;
        QTest::newRow("other vertex count") << 0 << 5;
    }
    void preparedRoomReadsTheSame()
    {
        QFETCH(int, faceChange);
        QFETCH(int, vertexChange);
        Scene scene;
        fillScene(scene, 80);
        const QByteArray record = recordOf(scene);
        SceneTransfer::Shape shape = shapeOf(scene);
        shape[0].faces = uint32_t(int(shape[0].faces) + faceChange);
        shape[0].vertices = uint32_t(int(shape[0].vertices) + vertexChange);
        shape[0].normals = shape[0].vertices;
        QVERIFY(SceneTransfer::worthPreparing(shape) == false); // a small file: no room made ...
        shape.push_back({200000, 0, 0});                         // ... unless the file is large
        QVERIFY(SceneTransfer::worthPreparing(shape));
        SceneTransfer::Prepared room(shape);
        Scene back;
        SceneTransfer::LoaderState state;
        QVERIFY(SceneTransfer::read(record.constData(), size_t(record.size()), back, state, &room));
        QCOMPARE(loadfix::compareLoadedScenes(back, scene), QString());
    }

    // Points and normals sent ahead of the record: whether the program copied
    // them into its room meanwhile, has no room (or room of another size) or
    // copied nothing, the record reads back into the scene that was written. An
    // array the reader replaced after sending it goes into the record itself;
    // a record naming early arrays that are not there is refused.
    void earlyArraysReadTheSame_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("copied into the room") << QStringLiteral("copy") << false;
        QTest::newRow("room, nothing copied") << QStringLiteral("room") << false;
        QTest::newRow("room of another size") << QStringLiteral("other") << false;
        QTest::newRow("no room") << QStringLiteral("none") << false;
        QTest::newRow("array replaced after sending") << QStringLiteral("copy") << true;
    }
    void earlyArraysReadTheSame()
    {
        QFETCH(QString, room);
        QFETCH(bool, replaced);
        Scene scene;
        fillScene(scene, 260);
        Scene lean;
        fillScene(lean, 260);
        SceneTransfer::LoaderState state;
        state.sources.resize(size_t(lean.meshes.size()));
        for (int k : {0, 1}) {
            state.sources[size_t(k)].vertices = scene.meshes[k].vertices.constData();
            state.sources[size_t(k)].normals = k == 1 ? nullptr : scene.meshes[k].normals.constData();
            lean.meshes[k].vertices.clear();
            lean.meshes[k].normals.clear();
        }
        const SceneTransfer::Shape shape = shapeOf(scene);
        QVERIFY(SceneTransfer::worthPreparing(shape));
        // What the reader held when it sent them; a replaced array has moved since.
        QVector<QVector3D> stale = scene.meshes[0].vertices;
        std::vector<SceneTransfer::MeshSource> sent = state.sources;
        if (replaced) {
            stale.detach();
            stale[5] = QVector3D(-1.f, -1.f, -1.f);
            sent[0].vertices = stale.constData();
        }
        state.early = SceneTransfer::planEarly(shape, sent);
        QCOMPARE(int(state.early.size()), 2); // the large mesh's points and normals only

        const int fd = ::memfd_create("test-early", MFD_CLOEXEC);
        uint64_t base = 0, length = 0;
        QVERIFY(SceneTransfer::writeEarly(fd, state.early, base));
        QVERIFY(base % uint64_t(::sysconf(_SC_PAGESIZE)) == 0 && base >= uint64_t(scene.meshes[0].vertices.size()) * 24);
        SceneTransfer::EarlyArrays told;
        const QByteArray frame = SceneTransfer::encodeEarly(state.early);
        QVERIFY(SceneTransfer::decodeEarly(frame.constData(), size_t(frame.size()), told));
        QCOMPARE(int(told.size()), 2);
        QVERIFY(!SceneTransfer::decodeEarly(frame.constData(), size_t(frame.size()) - 1, told));
        QVERIFY(SceneTransfer::write(fd, lean, state, &length, base));
        const QByteArray whole = bytesOf(fd, base + length);
        ::close(fd);
        const QByteArray record = whole.mid(int(base));
        // The record names the arrays instead of holding them, unless replaced.
        const QByteArray full = recordOf(scene);
        QVERIFY(replaced ? record.size() < full.size() && record.size() > full.size() - int(base)
                         : record.size() < full.size() - int(base) + 4096);

        SceneTransfer::Shape roomShape = shape;
        if (room == QLatin1String("other"))
            roomShape[0].vertices = roomShape[0].normals = shape[0].vertices + 3;
        std::unique_ptr<SceneTransfer::Prepared> prepared;
        if (room != QLatin1String("none"))
            prepared.reset(new SceneTransfer::Prepared(roomShape));
        if (prepared && room != QLatin1String("room"))
            prepared->copyEarly(whole.constData(), size_t(base), told);
        Scene back;
        SceneTransfer::LoaderState backState;
        QVERIFY(SceneTransfer::read(record.constData(), size_t(record.size()), back, backState, prepared.get(),
                                    whole.constData(), size_t(base)));
        QCOMPARE(loadfix::compareLoadedScenes(back, scene), QString());
        QCOMPARE(back.meshes[0].vertices, scene.meshes[0].vertices);
        QCOMPARE(back.meshes[0].normals, scene.meshes[0].normals);

        if (!replaced) { // without the early part, the record cannot be read
            Scene untouched;
            untouched.nodeCount = 5;
            QVERIFY(!SceneTransfer::read(record.constData(), size_t(record.size()), untouched, backState));
            QCOMPARE(untouched.nodeCount, 5u);
            QVERIFY(untouched.meshes.isEmpty());
        }
    }

    void shapeRoundTrip()
    {
        const SceneTransfer::Shape shape{{1, 2, 3}, {4, 0, 6}};
        const QByteArray bytes = SceneTransfer::encodeShape(shape);
        SceneTransfer::Shape back;
        QVERIFY(SceneTransfer::decodeShape(bytes.constData(), size_t(bytes.size()), back));
        QCOMPARE(back.size(), shape.size());
        QCOMPARE(back[1].faces, 6u);
        QVERIFY(!SceneTransfer::decodeShape(bytes.constData(), size_t(bytes.size()) - 1, back));
        QVERIFY(!SceneTransfer::decodeShape(bytes.constData(), 2, back));
    }
};

QTEST_GUILESS_MAIN(TestSceneTransfer)
#include "test_SceneTransfer.moc"
