#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "optimizer/HoleFilling.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

using TVK_SCENE::Mesh;

namespace {

struct Run
{
    bool result = false;
    QList<QVariant> finished;  // hasHole of each finished()
    QStringList errors;        // finishWithError texts
    QStringList order;         // signal names in emission order
};

Run fill(Mesh &mesh, bool rmDuplicates, unsigned level, bool decimate, unsigned decimateLevel = 20)
{
    HoleFilling worker(&mesh);
    worker.setParameters(rmDuplicates, level, decimate, decimateLevel);
    Run run;
    QObject::connect(&worker, &HoleFilling::finished, [&run](bool hasHole) {
        run.finished.append(hasHole);
        run.order.append(QStringLiteral("finished"));
    });
    QObject::connect(&worker, &HoleFilling::finishWithError, [&run](const QString &msg) {
        run.errors.append(msg);
        run.order.append(QStringLiteral("finishWithError"));
    });
    run.result = worker.process();
    // The accessors carry the same outcome as the signals once process() returned.
    if (worker.holeFilled() != run.result || worker.errorMessages() != run.errors)
        run.result = !run.result; // make the mismatch visible to the caller's checks
    return run;
}

Mesh openBoxMesh()
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::openBox(V, F);
    return holefix::meshFrom(V, F, 3, QStringLiteral("open box"));
}

// Every triangle on its own three corners: only joining vertices reveals the hole.
Mesh unweldedOpenBoxMesh()
{
    Eigen::MatrixXd V, U(30, 3);
    Eigen::MatrixXi F, G(10, 3);
    holefix::openBox(V, F);
    for (int f = 0; f < 10; ++f)
        for (int c = 0; c < 3; ++c) {
            U.row(3 * f + c) = V.row(F(f, c));
            G(f, c) = 3 * f + c;
        }
    return holefix::meshFrom(U, G, 4, QStringLiteral("unwelded"));
}

bool sameGeometry(const Mesh &a, const Mesh &b)
{
    return a.vertices == b.vertices && a.faces == b.faces && a.normals == b.normals
           && a.vertexCount == b.vertexCount && a.faceCount == b.faceCount && a.normalCount == b.normalCount;
}

} // namespace

class TestHoleFilling : public QObject
{
    Q_OBJECT
private slots:
    void fillsOpenBox_data()
    {
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("decimate");
        QTest::addColumn<int>("faces"); // exact count, or -maximum
        QTest::newRow("plain fan") << 0u << false << 14;          // 10 + 4 fan faces
        QTest::newRow("level 2, not decimated") << 2u << false << 224; // (10 + 4) * 16
        QTest::newRow("level 2, decimated to +20%") << 2u << true << -12; // 10 + 10 * 20 / 100
        QTest::newRow("level 1, decimated to +50%") << 1u << true << -15;
    }
    void fillsOpenBox()
    {
        QFETCH(unsigned, level);
        QFETCH(bool, decimate);
        QFETCH(int, faces);
        Mesh mesh = openBoxMesh();
        const unsigned decimateLevel = faces == -15 ? 50u : 20u;
        const Run run = fill(mesh, false, level, decimate, decimateLevel);
        QVERIFY(run.result);
        QCOMPARE(run.finished, QList<QVariant>{true});
        QVERIFY(run.errors.isEmpty());

        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(mesh, V, F);
        if (faces >= 0)
            QCOMPARE(int(F.rows()), faces);
        else
            QVERIFY(F.rows() <= -faces && F.rows() >= 4);
        QCOMPARE(int(mesh.faceCount), int(F.rows()));
        QCOMPARE(int(mesh.vertexCount), int(V.rows()));
        QVERIFY(holefix::isClosedManifold(F));
        QVERIFY(V.allFinite());
        // The patch is wound like the mesh. (A plain fan has only the bottom corners
        // held, so the solve may flatten the box, but never turn it inside out.)
        if (level > 0)
            QVERIFY(holefix::signedVolume(V, F) > 0.0);
        else
            QVERIFY(holefix::signedVolume(V, F) > -1e-12);
        QCOMPARE(mesh.normalCount, mesh.vertexCount); // regenerated per vertex
        QCOMPARE(mesh.volume, -1.f);
    }

    // Vertices away from the hole stay where they were; only the patch is faired.
    void keepsVerticesAwayFromTheHole()
    {
        Mesh mesh = openBoxMesh();
        QVERIFY(fill(mesh, false, 0, false).result);
        for (const QVector3D &bottom : {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 1, 0), QVector3D(0, 1, 0)})
            QVERIFY(mesh.vertices.contains(bottom));
    }

    void closedMeshIsLeftAlone()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, false, 2, true);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QVERIFY(sameGeometry(mesh, before));
    }

    void emptyMeshHasNoBoundary()
    {
        Mesh mesh;
        mesh.name = QStringLiteral("empty");
        const Run run = fill(mesh, true, 2, true);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QCOMPARE(mesh.vertices.size() + mesh.faces.size(), 0);
    }

    void fillsLongestLoopFirst()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::twoHoleBox(V, F);
        Mesh mesh = holefix::meshFrom(V, F);
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(F);
        QCOMPARE(int(loops.size()), 1);
        QCOMPARE(int(loops.front().size()), 3); // the triangle hole is left
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
    }

    // Of two equally long loops the one holding the lowest vertex index is filled,
    // whatever the order of the faces.
    void equalHolesFillLowestLoopFirst()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        Mesh mesh = holefix::meshFrom(V, F.bottomRows(8).colwise().reverse()); // bottom (0-3) and top open
        QVERIFY(fill(mesh, false, 0, false).result);
        holefix::matricesOf(mesh, V, F);
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(F);
        QCOMPARE(int(loops.size()), 1);
        QCOMPARE(int(loops.front().size()), 4);
        for (int v : loops.front())
            QCOMPARE(V(v, 2), 1.0); // the top hole is the one left
    }

    void joinsDuplicatesFirstWhenAsked()
    {
        Mesh mesh = unweldedOpenBoxMesh();
        QVERIFY(fill(mesh, true, 1, true).result);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
    }

    void nonManifoldMeshIsRejected()
    {
        Eigen::MatrixXd V(5, 3);
        V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1;
        Eigen::MatrixXi F(3, 3);
        F << 0, 1, 2, 1, 0, 3, 0, 1, 4;
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, false, 0, false);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(run.errors.isEmpty());
        QVERIFY(mesh.marked);
        QVERIFY(sameGeometry(mesh, before));
    }

    // Receivers living in another thread get the signals later, queued; the
    // outcome is complete in the worker itself as soon as process() returns.
    void outcomeCompleteWhenProcessReturns()
    {
        QThread other;
        QObject receiver;
        receiver.moveToThread(&other);
        other.start();
        Mesh broken = openBoxMesh();
        broken.faces[0][0] = 50;
        HoleFilling worker(&broken);
        worker.setParameters(false, 0, false, 20);
        QStringList queued;
        QMutex lock;
        connect(&worker, &HoleFilling::finishWithError, &receiver, [&](const QString &msg) {
            QMutexLocker l(&lock);
            queued.append(msg);
        });
        QVERIFY(!worker.process());
        QVERIFY(!worker.holeFilled());
        QCOMPARE(worker.errorMessages(), QStringList{"HoleFilling::process() - error: invalid mesh."});
        const auto delivered = [&] {
            QMutexLocker l(&lock);
            return queued == worker.errorMessages();
        };
        QTRY_VERIFY(delivered());
        other.quit();
        other.wait();
    }

    // A box one micrometre in size (or a nanometre, or a thousand kilometres) is
    // filled like the unit box: its own vertices are not merged into the patch.
    void tinyOpenBoxIsFilled_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("decimate");
        QTest::newRow("1e-6") << 1e-6 << true;
        QTest::newRow("1e-9") << 1e-9 << true;
        QTest::newRow("1e-9, not decimated") << 1e-9 << false;
        QTest::newRow("1e6") << 1e6 << true;
        QTest::newRow("1e6, not decimated") << 1e6 << false;
    }
    void tinyOpenBoxIsFilled()
    {
        QFETCH(double, scale);
        QFETCH(bool, decimate);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::openBox(V, F);
        V *= scale;
        Mesh mesh = holefix::meshFrom(V, F);
        const Run run = fill(mesh, false, 2, decimate);
        QVERIFY(run.result);
        QCOMPARE(run.finished, QList<QVariant>{true});
        holefix::matricesOf(mesh, V, F);
        QVERIFY(holefix::isClosedManifold(F));
        Mesh unit = openBoxMesh();
        QVERIFY(fill(unit, false, 2, decimate).result);
        QCOMPARE(int(mesh.faceCount), int(unit.faceCount));
        QVERIFY(holefix::signedVolume(V, F) > 0.0);
    }

    // Runs that close no boundary loop are not counted and leave the mesh exactly
    // as it came, also when duplicate vertices were joined on the way.
    void unclosedHoleLeavesMeshAsItCame_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("rmDuplicates");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<unsigned>("decimateLevel");
        QTest::newRow("single triangle") << 0 << false << 2u << 20u;
        QTest::newRow("zero-area strip, joined") << 1 << true << 2u << 50u;
    }
    void unclosedHoleLeavesMeshAsItCame()
    {
        QFETCH(int, shape);
        QFETCH(bool, rmDuplicates);
        QFETCH(unsigned, level);
        QFETCH(unsigned, decimateLevel);
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        if (shape == 0) {
            V.resize(3, 3);
            V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
            F.resize(1, 3);
            F << 0, 1, 2;
        } else {
            // Four faces on one line, their corners given twice.
            V.resize(6, 3);
            V << 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0;
            F.resize(4, 3);
            F << 0, 1, 2, 3, 4, 5, 0, 4, 2, 3, 1, 5;
        }
        Mesh mesh = holefix::meshFrom(V, F);
        const Mesh before = mesh;
        const Run run = fill(mesh, rmDuplicates, level, true, decimateLevel);
        QVERIFY(!run.result);
        QCOMPARE(run.finished, QList<QVariant>{false});
        QVERIFY(sameGeometry(mesh, before));
    }

    // A step that fails after the hole was found reports its reason, is not
    // counted as a filled hole and leaves the mesh exactly as it came.
    void failingStepKeepsOriginal_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<QString>("error");
        QTest::newRow("refinement too large") << 0 << 20u
                                              << "HoleFilling::process() - error: mesh is too large to up-sample.";
        QTest::newRow("non-finite vertex") << 1 << 0u << "HoleFilling::process() - error: invalid mesh.";
        QTest::newRow("face index past the vertices") << 2 << 1u << "HoleFilling::process() - error: invalid mesh.";
        QTest::newRow("face of two corners") << 3 << 1u << "HoleFilling::process() - error: invalid mesh.";
    }
    void failingStepKeepsOriginal()
    {
        QFETCH(int, damage);
        QFETCH(unsigned, level);
        QFETCH(QString, error);
        Mesh mesh = openBoxMesh();
        if (damage == 1)
            mesh.vertices[2].setX(std::numeric_limits<float>::quiet_NaN());
        if (damage == 2)
            mesh.faces[4][1] = 99;
        if (damage == 3)
            mesh.faces[4].removeLast();
        mesh.normals = QVector<QVector3D>(mesh.vertices.size(), QVector3D(0, 0, 1));
        mesh.normalCount = uint32_t(mesh.normals.size());
        mesh.volume = 0.5f;
        const Mesh before = mesh;
        const Run run = fill(mesh, false, level, true);
        QVERIFY(!run.result);
        QCOMPARE(run.errors, QStringList{error});
        QCOMPARE(run.finished, QList<QVariant>{false});
        QCOMPARE(run.order, (QStringList{"finishWithError", "finished"}));
        QCOMPARE(mesh.faces, before.faces);
        QCOMPARE(mesh.faceCount, before.faceCount);
        QCOMPARE(mesh.normals, before.normals);
        QCOMPARE(mesh.volume, 0.5f);
        if (damage != 1) // NaN never compares equal
            QCOMPARE(mesh.vertices, before.vertices);
    }
};

QTEST_GUILESS_MAIN(TestHoleFilling)
#include "test_HoleFilling.moc"
