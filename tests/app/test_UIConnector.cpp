// The interface connector's own logic: camera framing, the no-project and
// no-session paths, the save messages and the grid-highlight trigger.

#include "AppTestSupport.h"

#include "fixtures/OptimizerFixtures.h"

#include <cmath>

class TestUIConnector : public QObject
{
    Q_OBJECT

private slots:
    // With nothing loaded, each call returns false or does nothing. Only setSceneInActiveSession
    // reports, and its message names the method.
    void withoutSessionNothingHappens()
    {
        AppHarness h;
        QVERIFY(!uiConnector->soInvertFaces());
        QVERIFY(!uiConnector->soHoleFilling(3));
        QVERIFY(!uiConnector->saveProject(h.path(QStringLiteral("x.cbt"))));
        QVERIFY(!uiConnector->ddDeleteGroup(0));
        QVERIFY(!uiConnector->updateUIForScene());
        uiConnector->dd(1, 0, 2);
        // Up to here, the failing calls and dd have shown no message at all.
        QCOMPARE(h.messages.count(), 0);
        QVERIFY(!uiConnector->adjustCameraForNode(1));
        QVERIFY(!uiConnector->setSceneInActiveSession(nullptr));
        QCOMPARE(h.lastMessage(),
                 QStringLiteral("system error: no active session loaded. (UIConnector::setSceneInActiveSession)"));
    }

    // Builds a bare connector without the harness, so progressBar is pointed at a local bar for
    // the spy. Each of the two failed calls shows one message.
    void withoutProjectsNewAndOpenFail()
    {
        ProgressBar bar;
        progressBar = &bar;
        QSignalSpy messages(&bar, &ProgressBar::messageShow);
        UIConnector connector;
        QVERIFY(!connector.newProject(QStringLiteral("a.obj")));
        QVERIFY(!connector.openProject(QStringLiteral("a.cbt")));
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("system error: project is not set."));
        QCOMPARE(messages.last().at(1).toInt(), 3);
        QCOMPARE(messages.last().at(2).toString(), QStringLiteral("OK"));
        // Cleared before bar is destroyed at the end of the slot, so the global never points at a
        // dead object.
        progressBar = nullptr;
    }

    // The trigger emits updateGridHighlights exactly once and shows no message.
    void highlightTrigger()
    {
        AppHarness h;
        QSignalSpy spy(uiConnector, &UIConnector::updateGridHighlights);
        uiConnector->highlightGridItems();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(h.messages.count(), 0);
    }

    // Each row gives the expected multiplier m of the offset scale k for one cube placement and
    // size.
    void cameraFraming_data()
    {
        QTest::addColumn<QVector3D>("center");
        QTest::addColumn<float>("length");
        QTest::addColumn<float>("m");
        QTest::newRow("origin, length 3") << QVector3D(0, 0, 0) << 3.f << 2.5f;
        QTest::newRow("far away") << QVector3D(1000, 0, 0) << 3.f << 12.f;
    }

    void cameraFraming()
    {
        QFETCH(QVector3D, center);
        QFETCH(float, length);
        QFETCH(float, m);
        AppHarness h;
        TVK_SCENE::Scene scene;
        optfix::initScene(scene);
        // A cube whose diagonal is `length`, centred on `center`.
        const float side = length / std::sqrt(3.f);
        const uint32_t meshId =
            optfix::addMesh(scene, optfix::cube(center - QVector3D(side, side, side) / 2.f, side));
        const uint32_t nodeId = optfix::addNode(scene, 1, {meshId});
        optfix::finish(scene);
        currentScene = &scene;
        QSignalSpy camera(uiConnector, &UIConnector::setCameraPosition);
        QVERIFY(uiConnector->adjustCameraForMesh(int(meshId)));
        QVERIFY(uiConnector->adjustCameraForNode(int(nodeId)));
        // Unknown ids return false and emit nothing, so only the two calls above reach the spy.
        QVERIFY(!uiConnector->adjustCameraForMesh(999));
        QVERIFY(!uiConnector->adjustCameraForNode(999));
        // Reset before the local scene is destroyed, as the next slot may read the global.
        currentScene = nullptr;
        QCOMPARE(camera.count(), 2);
        // For length 3 this gives k ≈ 1.536. With m = 2.5 the camera sits at x ≈ −3.84 and y ≈
        // −1.25·3.84 ≈ −4.80 from a center at the origin.
        const float k = std::sqrt(std::tan(1.1693707f) * length / 3.f);
        for (const QList<QVariant> &args : qAsConst(camera)) {
            // The camera stands off the center by −m·k, −1.25·m·k and +m·k on the three axes, and
            // the fourth argument puts the target's x on the center.
            QVERIFY(qAbs(args[0].toFloat() - (center.x() - m * k)) < 1e-2f);
            QVERIFY(qAbs(args[1].toFloat() - (center.y() - 1.25f * m * k)) < 1e-2f);
            QVERIFY(qAbs(args[2].toFloat() - (center.z() + m * k)) < 1e-2f);
            QVERIFY(qAbs(args[3].toFloat() - center.x()) < 1e-3f);
            QCOMPARE(args[6].toFloat(), 0.f);
            QCOMPARE(args[8].toFloat(), 1.f);
        }
        // Only the origin row checks absolute values. These catch a change to k, which the
        // relative checks cannot do since they use the same k.
        if (center.isNull()) {
            QVERIFY(qAbs(camera.first()[0].toFloat() + 3.84f) < 0.01f);
            QVERIFY(qAbs(camera.first()[1].toFloat() + 4.80f) < 0.01f);
        }
    }

    // An empty mesh and a mesh whose vertices are all NaN give no box with a size. Both meshes and
    // the node holding them return false, and the camera is never moved.
    void cameraKeepsItsPlaceForBoxesWithoutSize()
    {
        AppHarness h;
        TVK_SCENE::Scene scene;
        optfix::initScene(scene);
        const float nan = std::nanf("");
        optfix::Geometry empty;
        optfix::Geometry nanOnly = optfix::cube(QVector3D(0, 0, 0), 1.f);
        for (QVector3D &v : nanOnly.vertices)
            v = QVector3D(nan, nan, nan);
        const uint32_t emptyId = optfix::addMesh(scene, empty);
        const uint32_t nanId = optfix::addMesh(scene, nanOnly);
        const uint32_t nodeId = optfix::addNode(scene, 1, {emptyId, nanId});
        optfix::finish(scene);
        currentScene = &scene;
        QSignalSpy camera(uiConnector, &UIConnector::setCameraPosition);
        QVERIFY(!uiConnector->adjustCameraForMesh(int(emptyId)));
        QVERIFY(!uiConnector->adjustCameraForMesh(int(nanId)));
        QVERIFY(!uiConnector->adjustCameraForNode(int(nodeId)));
        currentScene = nullptr;
        QCOMPARE(camera.count(), 0);
    }

    void fileUrlSavePaths()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // A file URL without a drive letter keeps its leading "/".
        const QString target = h.path(QStringLiteral("url.cbt"));
        QVERIFY(uiConnector->saveProject(QStringLiteral("file://") + target));
        QVERIFY(QFile::exists(target));
        QCOMPARE(h.lastMessage(), QStringLiteral("Project saved successfully."));
        QCOMPARE(h.lastButton(), QStringLiteral("OK"));
    }
};

QTEST_MAIN(TestUIConnector)
#include "test_UIConnector.moc"
