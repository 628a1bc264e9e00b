// The viewport document in a window: the orientation inset shows its three
// coloured arrows, loadNode/loadMesh build exactly one entity from their QML
// text, and the material and clearing functions reach it.

#include "core/Globals.h"
#include "core/SurfaceFormat.h"
#include "fixtures/ViewFixtures.h"
#include "fixtures/PreviewView.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/ViewportRenderGate.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QVector3D>

#include <memory>
#include <unistd.h>

namespace {


// Number of pixels that pass as each primary colour.
struct Counts
{
    int red = 0, green = 0, blue = 0;
};

// Walks area with inclusive bounds: bottom() is top + height − 1, so an 80-row rect covers exactly
// 80 rows.
Counts primaries(const QImage &image, const QRect &area)
{
    Counts c;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // A pixel counts for at most one colour; green uses a lower bar (> 90) than red and
            // blue (> 150). For example, (200, 40, 30) counts as red, and (120, 120, 120) counts
            // as nothing.
            if (p.red() > 150 && p.green() < 80 && p.blue() < 80)
                ++c.red;
            else if (p.green() > 90 && p.red() < 80 && p.blue() < 80)
                ++c.green;
            else if (p.blue() > 150 && p.red() < 80 && p.green() < 80)
                ++c.blue;
        }
    }
    return c;
}

} // namespace

class TestViewportQml : public QObject
{
    Q_OBJECT

private:
    // The scene is owned here and also published through currentScene for the document while the
    // tests run.
    std::unique_ptr<TVK_SCENE::Scene> scene;
    std::unique_ptr<QQuickView> view;

    QQuickItem *root() const { return view->rootObject(); }

    // What the document holds in its `component` list (one entity at most).
    QList<C3DNode *> shown() const
    {
        QList<C3DNode *> all;
        // The component property is read as a JS array; elements that are not C3DNode objects are
        // skipped.
        const QJSValue list = view->rootObject()->property("component").value<QJSValue>();
        const int length = list.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i)
            if (auto *n = qobject_cast<C3DNode *>(list.property(quint32(i)).toQObject()))
                all << n;
        return all;
    }

    // Grabs every 150 ms until two frames in a row are identical, up to 20 tries (about 3 s). If
    // none match, it returns the last grab.
    QImage grabStable()
    {
        QImage previous;
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(150);
            QImage image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
            if (!previous.isNull() && image == previous)
                return image;
            previous = image;
        }
        return previous;
    }

private slots:
    void initTestCase()
    {
        // alarm sends SIGALRM after 100 s, and its default action ends the process, so a hung
        // render cannot stall the run.
        alarm(100);
        // Without this resource the document cannot load, so the whole class is skipped.
        if (!QFile::exists(QStringLiteral(":/widgets/WidgetAttributeButton.qml")))
            QSKIP("the interface's button widget is not in the resources yet");
        // Registers both types under their own import names so the QML document can create them.
        qmlRegisterType<C3DNode>("C3DNode", 1, 0, "C3DNode");
        qmlRegisterType<ViewportRenderGate>("ViewportRenderGate", 1, 0, "ViewportRenderGate");
        scene = std::make_unique<TVK_SCENE::Scene>();
        ViewFixtures::buildCubeScene(*scene, 20.f);
        // The global is set before the view is shown so the document can reach the scene; cleanup
        // undoes the steps in reverse order.
        currentScene = scene.get();
        view = std::make_unique<QQuickView>();
        ViewFixtures::showPreview(*view);
    }

    void cleanupTestCase()
    {
        // The view goes first so nothing in the document can still use the scene when it is freed.
        view.reset();
        currentScene = nullptr;
        scene.reset();
    }

    void axesInsetShowsRedGreenBlue()
    {
        const QImage image = grabStable();
        ViewFixtures::keepShot(image, QStringLiteral("viewport_qml_empty.png"));
        // The inset: 80 x 80 in the lower left corner.
        const Counts inset = primaries(image, QRect(0, image.height() - 80, 80, 80));
        QVERIFY2(inset.red > 20, qPrintable(QString::number(inset.red)));
        QVERIFY2(inset.green > 20, qPrintable(QString::number(inset.green)));
        QVERIFY2(inset.blue > 20, qPrintable(QString::number(inset.blue)));
    }

    void wheelDollySteps_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("moved");
        QTest::addColumn<bool>("centreMoves");
        // One wheel notch: 120 x 0.004 x 300 = 144, scaled down near the centre.
        QTest::newRow("far") << 2500.f << 144.f << false;
        QTest::newRow("near") << 50.f << 18.f << false;
        QTest::newRow("very near") << 0.5f << 0.1125f << false;
        // At 0.05 from the centre a step of 0.1125 would carry the camera past it, so the centre
        // is expected to move as well.
        QTest::newRow("step past the centre: the centre moves along") << 0.05f << 0.1125f << true;
    }

    void wheelDollySteps()
    {
        QFETCH(float, distance);
        QFETCH(float, moved);
        QFETCH(bool, centreMoves);
        QObject *controller = root()->property("cameraController").value<QObject *>();
        QVERIFY(controller);
        QObject *camera = root()->property("camera").value<QObject *>();
        QVERIFY(camera);
        // The camera sits on the −y axis looking at the origin, so a dolly moves it along y. At
        // 2500 the expected y is −2500 + 144 = −2356.
        camera->setProperty("viewCenter", QVector3D(0, 0, 0));
        camera->setProperty("position", QVector3D(0, -distance, 0));
        QVERIFY(QMetaObject::invokeMethod(controller, "dolly", Q_ARG(QVariant, 144.0)));
        const QVector3D position = camera->property("position").value<QVector3D>();
        const QVector3D centre = camera->property("viewCenter").value<QVector3D>();
        // The tolerance is 1e-3 scaled by distance, but never below 1e-3.
        QVERIFY2(qAbs(position.y() - (-distance + moved)) < 1e-3f * qMax(1.f, distance),
                 qPrintable(QString::number(position.y())));
        QCOMPARE(centre.y() != 0.f, centreMoves);
        // Clears the document so each row and the next test start with no entity.
        QVERIFY(QMetaObject::invokeMethod(root(), "clearEntities"));
    }

    void loadNodeBuildsOneEntity()
    {
        // Both true flags come back as justSelected and justChecked of 1 on the one entity built.
        QVERIFY(QMetaObject::invokeMethod(root(), "loadNode", Q_ARG(QVariant, 1), Q_ARG(QVariant, QString()),
                                          Q_ARG(QVariant, true), Q_ARG(QVariant, true)));
        QCOMPARE(shown().size(), 1);
        C3DNode *node = shown().at(0);
        QCOMPARE(node->getJustSelected(), 1);
        QCOMPARE(node->getJustChecked(), 1);
        QCOMPARE(node->getMaterialType(), QStringLiteral("phong"));

        QVERIFY(QMetaObject::invokeMethod(root(), "loadNode", Q_ARG(QVariant, 1), Q_ARG(QVariant, QString()),
                                          Q_ARG(QVariant, false), Q_ARG(QVariant, false)));
        // The replacement appears only after events are processed; there is still one entity, not
        // two.
        QTRY_COMPARE(shown().size(), 1);
        node = shown().at(0);
        QCOMPARE(node->getNodeId(), 1);
        QCOMPARE(node->getJustSelected(), 0);
        QCOMPARE(node->getSubEntities().size(), 1);
        const QImage image = grabStable();
        ViewFixtures::keepShot(image, QStringLiteral("viewport_qml_cube.png"));
        // Something other than (254, 254, 254) must be drawn at the window's centre once the cube
        // is shown.
        QVERIFY(image.pixelColor(image.width() / 2, image.height() / 2) != QColor(254, 254, 254));

        // setMaterial changes the entity already shown and records the choice in the document's
        // currentMaterial.
        QVERIFY(QMetaObject::invokeMethod(root(), "setMaterial", Q_ARG(QVariant, QStringLiteral("wireframe"))));
        QCOMPARE(node->getMaterialType(), QStringLiteral("wireframe"));
        QCOMPARE(root()->property("currentMaterial").toString(), QStringLiteral("wireframe"));

        // A new load keeps the chosen material.
        QVERIFY(QMetaObject::invokeMethod(root(), "loadMesh", Q_ARG(QVariant, 1), Q_ARG(QVariant, QString())));
        QTRY_COMPARE(shown().size(), 1);
        QCOMPARE(shown().at(0)->getMeshId(), 1);
        QCOMPARE(shown().at(0)->getMaterialType(), QStringLiteral("wireframe"));

        QVERIFY(QMetaObject::invokeMethod(root(), "clearEntities"));
        QTRY_COMPARE(shown().size(), 0);
        // An empty id clears and creates nothing.
        QVERIFY(QMetaObject::invokeMethod(root(), "loadNode", Q_ARG(QVariant, QString()), Q_ARG(QVariant, QString()),
                                          Q_ARG(QVariant, false), Q_ARG(QVariant, false)));
        QCOMPARE(shown().size(), 0);
    }
};

int main(int argc, char **argv)
{
    // The default format is set before QGuiApplication is constructed, so every context the view
    // creates uses it.
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());
    QGuiApplication app(argc, argv);
    // main is written out instead of QTEST_MAIN so the format can be set before the application is
    // constructed.
    TestViewportQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ViewportQml.moc"
