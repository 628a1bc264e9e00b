// Pictures of the viewport entities under Mesa's llvmpipe: a triangle lands where
// the camera puts it, each material mode changes how a lit cube looks, a mesh
// with more than 65,535 vertices is drawn whole, and a mouse click picks.

#include "core/Globals.h"
#include "core/SurfaceFormat.h"
#include "fixtures/ViewFixtures.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/C3DNodeSubEntity.h"

#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <Qt3DCore/QEntity>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QCameraSelector>
#include <Qt3DRender/QClearBuffers>
#include <Qt3DRender/QDirectionalLight>
#include <Qt3DRender/QPickEvent>
#include <Qt3DRender/QPickingSettings>
#include <Qt3DRender/QRenderCapture>
#include <Qt3DRender/QRenderSettings>
#include <Qt3DRender/QRenderSurfaceSelector>
#include <Qt3DRender/QViewport>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace {


const QColor kBackground(254, 254, 254);

// A window drawing one C3DNode: one frame-graph branch (surface, viewport,
// camera, clear, capture), so the capture leaf is the only one that draws.
class Harness
{
public:
    Harness()
    {
        window.resize(256, 256);
        root = new Qt3DCore::QEntity();
        camera = window.camera();
        camera->lens()->setPerspectiveProjection(45.f, 1.f, 0.1f, 1000.f);
        camera->setPosition(QVector3D(0, 0, 5));
        camera->setViewCenter(QVector3D(0, 0, 0));
        camera->setUpVector(QVector3D(0, 1, 0));

        auto *surface = new Qt3DRender::QRenderSurfaceSelector();
        surface->setSurface(&window);
        auto *viewport = new Qt3DRender::QViewport(surface);
        auto *selector = new Qt3DRender::QCameraSelector(viewport);
        selector->setCamera(camera);
        auto *clear = new Qt3DRender::QClearBuffers(selector);
        clear->setBuffers(Qt3DRender::QClearBuffers::ColorDepthBuffer);
        clear->setClearColor(kBackground);
        capture = new Qt3DRender::QRenderCapture(clear);
        window.setActiveFrameGraph(surface);
        window.renderSettings()->pickingSettings()->setPickMethod(Qt3DRender::QPickingSettings::TrianglePicking);

        // A head light, as in the viewport's lit scenes.
        auto *lightEntity = new Qt3DCore::QEntity(root);
        auto *light = new Qt3DRender::QDirectionalLight(lightEntity);
        light->setWorldDirection(QVector3D(-0.3f, -0.4f, -1.f).normalized());
        light->setIntensity(1.f);
        lightEntity->addComponent(light);

        node = new C3DNode(root);
        window.setRootEntity(root);
        window.show();
    }

    QImage grab()
    {
        // The first frames may still lack uploaded geometry: ask until two
        // captures in a row agree.
        QImage previous;
        for (int attempt = 0; attempt < 12; ++attempt) {
            std::unique_ptr<Qt3DRender::QRenderCaptureReply> reply(capture->requestCapture());
            QSignalSpy done(reply.get(), &Qt3DRender::QRenderCaptureReply::completed);
            if (!done.wait(10000))
                return QImage();
            QImage image = reply->image().convertToFormat(QImage::Format_RGB32);
            if (!previous.isNull() && image == previous)
                return image;
            previous = image;
        }
        return previous;
    }

    Qt3DExtras::Qt3DWindow window;
    Qt3DCore::QEntity *root = nullptr;
    Qt3DRender::QCamera *camera = nullptr;
    Qt3DRender::QRenderCapture *capture = nullptr;
    C3DNode *node = nullptr;
};

QColor at(const QImage &image, double fx, double fy)
{
    return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
}

bool isBackground(const QColor &c)
{
    return qAbs(c.red() - kBackground.red()) < 3 && qAbs(c.green() - kBackground.green()) < 3 &&
           qAbs(c.blue() - kBackground.blue()) < 3;
}

int coveredPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!isBackground(image.pixelColor(x, y)))
                ++n;
    return n;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++n;
    return n;
}

} // namespace

class TestViewportRender : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TVK_SCENE::Scene> scene;

private slots:
    void initTestCase()
    {
        // Without a display Qt3D spins forever; end the program instead of the runner's timeout.
        alarm(100);
    }

    void init()
    {
        scene = std::make_unique<TVK_SCENE::Scene>();
        currentScene = scene.get();
    }

    void cleanup()
    {
        currentScene = nullptr;
        scene.reset();
    }

    void oneTriangleIsWhereTheCameraPutsIt()
    {
        ViewFixtures::buildTriangleScene(*scene, 1.f);
        // Beside it a mesh with nothing to draw, and one whose faces all name missing vertices.
        for (int broken = 0; broken < 2; ++broken) {
            TVK_SCENE::Mesh mesh;
            mesh.id = scene->nextMeshId();
            mesh.scene = scene.get();
            if (broken) {
                mesh.vertices = {QVector3D(5, 5, 0)};
                mesh.vertexCount = 1;
                mesh.faces = {QVector<int>{0, 7, 9}};
                mesh.faceCount = 1;
            }
            mesh.nodes = {scene->getNode(2)};
            scene->meshes.append(mesh);
        }
        // The mesh list moved: rebuild the nodes' mesh pointers from the meshes' node lists.
        scene->updateNodeMeshesRefrence(false);
        Harness h;
        h.node->setNodeId(1);
        QCOMPARE(h.node->getSubEntities().size(), 3);
        const QImage image = h.grab();
        QVERIFY(!image.isNull());
        QVERIFY2(!isBackground(at(image, 0.5, 0.5)), "the triangle covers the centre");
        QVERIFY(isBackground(at(image, 0.05, 0.05)));
        QVERIFY(isBackground(at(image, 0.95, 0.05)));
        // Its apex points up: the top middle above the apex stays clear, the bottom corners of the triangle do not.
        QVERIFY(isBackground(at(image, 0.5, 0.15)));
        QVERIFY(!isBackground(at(image, 0.35, 0.6)));
    }

    void eachMaterialModeChangesTheLitCube()
    {
        ViewFixtures::buildCubeScene(*scene, 2.f);
        // Quality band 5 (deep red) for the cube; "original" is the record's red.
        scene->minFaceDensity = 0.f;
        scene->maxFaceDensity = 0.5f;
        Harness h;
        h.camera->setPosition(QVector3D(3.f, 2.5f, 4.f));
        h.node->setNodeId(1);
        const QStringList modes{"phong", "quality", "original", "wireframe"};
        QVector<QImage> images;
        for (const QString &mode : modes) {
            h.node->setMaterialType(mode);
            QCOMPARE(h.node->getSubEntities().at(0)->getMaterialName(),
                     mode == QLatin1String("phong") ? QStringLiteral("normal") : mode);
            const QImage image = h.grab();
            QVERIFY(!image.isNull());
            ViewFixtures::keepShot(image, QStringLiteral("viewport_cube_%1.png").arg(mode));
            QVERIFY2(coveredPixels(image) > 10000, qPrintable(mode));
            images << image;
        }
        for (int i = 0; i < images.size(); ++i)
            for (int j = i + 1; j < images.size(); ++j)
                QVERIFY2(differingPixels(images[i], images[j]) > 500, qPrintable(modes[i] + " vs " + modes[j]));
        // Phong is grey, quality and original are red-dominated.
        const QColor phong = at(images[0], 0.4, 0.6), quality = at(images[1], 0.4, 0.6),
                     original = at(images[2], 0.4, 0.6);
        QVERIFY(qAbs(phong.red() - phong.green()) < 20);
        QVERIFY(quality.red() > quality.green() + 40);
        QVERIFY(original.red() > original.green() + 40);
    }

    void meshPastSixteenBitIndicesIsDrawnWhole()
    {
        ViewFixtures::buildTriangleScene(*scene, 1.f);
        TVK_SCENE::Mesh &mesh = scene->meshes[0];
        ViewFixtures::fillGrid(mesh, 300, 250);
        QVERIFY(mesh.vertexCount > 65535);
        Harness h;
        h.camera->setPosition(QVector3D(0, 0, 3.2f));
        h.node->setNodeId(1);
        const QImage image = h.grab();
        QVERIFY(!image.isNull());
        ViewFixtures::keepShot(image, QStringLiteral("viewport_big_grid.png"));
        // The grid spans about 0.19..0.81 of the frame; its top rows use indices above 65,535.
        // With indices cut to 16 bits the top rows would be drawn from the bottom rows' vertices.
        for (double fx : {0.25, 0.5, 0.75}) {
            for (double fy : {0.22, 0.3, 0.5, 0.7, 0.78}) {
                QVERIFY2(!isBackground(at(image, fx, fy)), qPrintable(QStringLiteral("%1,%2").arg(fx).arg(fy)));
            }
        }
        QVERIFY(isBackground(at(image, 0.5, 0.1)));
        QVERIFY(isBackground(at(image, 0.5, 0.9)));
    }

    void mouseClickPicksTheMesh()
    {
        ViewFixtures::buildTriangleScene(*scene, 1.f);
        // The triangle shows its own textured material, so the click's material
        // switch drops a texture while Qt3D is still processing that frame.
        QTemporaryDir dir;
        QImage texture(16, 16, QImage::Format_RGB32);
        texture.fill(Qt::darkCyan);
        const QString texturePath = dir.filePath(QStringLiteral("cyan.png"));
        QVERIFY(texture.save(texturePath));
        scene->texturePaths = {texturePath};
        scene->materials[0].type = 2;
        scene->materials[0].diffuseTexture = 0;
        scene->materials[0].ambientTexture = 0;
        Harness h;
        h.node->setMaterialType(QStringLiteral("original"));
        h.node->setNodeId(1);
        QCOMPARE(h.node->getSubEntities().at(0)->getMaterialName(), QStringLiteral("original"));
        QVERIFY(!h.grab().isNull());
        QSignalSpy left(h.node, &C3DNode::nodeLeftClicked);
        QSignalSpy right(h.node, &C3DNode::nodeRightClicked);
        QSignalSpy centre(h.node, &C3DNode::setCameraViewCenter);
        const QPoint middle(h.window.width() / 2, h.window.height() / 2);
        // A fresh material whose textures are still loading when the click drops it.
        h.node->setMaterialType(QStringLiteral("original"));
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, middle);
        QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 10000);
        QCOMPARE(left.at(0).at(0).toInt(), 2);
        QCOMPARE(h.node->getSubEntities().at(0)->getMaterialName(), QStringLiteral("wireframe"));
        QVERIFY(!h.grab().isNull());
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, middle);
        QTRY_COMPARE_WITH_TIMEOUT(left.count(), 2, 10000);
        QCOMPARE(h.node->getSubEntities().at(0)->getMaterialName(), QStringLiteral("original"));
        QVERIFY(!h.grab().isNull());
        QTest::mouseClick(&h.window, Qt::RightButton, Qt::NoModifier, middle);
        QTRY_COMPARE_WITH_TIMEOUT(right.count(), 1, 10000);
        QCOMPARE(centre.count(), 1);
        // A click beside the triangle picks nothing.
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::qWait(500);
        QCOMPARE(left.count(), 2);
    }

    void unreadableTexturesStillShowTheMesh_data()
    {
        // Texture paths: 0 missing, 1 not an image, 2 a real picture.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("diffuse");
        QTest::addColumn<int>("specular");
        QTest::newRow("diffuse map, file missing") << 2 << 0 << -1;
        QTest::newRow("diffuse map, not an image") << 2 << 1 << -1;
        QTest::newRow("diffuse map, no texture at all") << 2 << -1 << -1;
        QTest::newRow("diffuse+specular, specular not an image") << 1 << 2 << 1;
        QTest::newRow("diffuse+specular, no specular") << 1 << 2 << -1;
        QTest::newRow("diffuse+specular, both missing") << 1 << 0 << 0;
        QTest::newRow("diffuse+specular, both fine") << 1 << 2 << 2;
    }

    void unreadableTexturesStillShowTheMesh()
    {
        QFETCH(int, type);
        QFETCH(int, diffuse);
        QFETCH(int, specular);
        ViewFixtures::buildTriangleScene(*scene, 1.f);
        QTemporaryDir dir;
        const QString notImage = dir.filePath(QStringLiteral("notes.png"));
        {
            QFile f(notImage);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a picture\n");
        }
        QImage cyan(16, 16, QImage::Format_RGB32);
        cyan.fill(Qt::darkCyan);
        const QString picture = dir.filePath(QStringLiteral("cyan.png"));
        QVERIFY(cyan.save(picture));
        scene->texturePaths = {dir.filePath(QStringLiteral("missing.png")), notImage, picture};
        scene->materials[0].type = type;
        scene->materials[0].diffuseTexture = diffuse;
        scene->materials[0].specularTexture = specular;
        Harness h;
        h.node->setMaterialType(QStringLiteral("original"));
        h.node->setNodeId(1);
        const QImage image = h.grab();
        QVERIFY(!image.isNull());
        QVERIFY2(!isBackground(at(image, 0.5, 0.5)), "the triangle is drawn");
        if (diffuse == 2) {
            const QColor c = at(image, 0.5, 0.6);
            QVERIFY2(c.green() > c.red() + 30 && c.blue() > c.red() + 30, qPrintable(c.name()));
        }
    }

    void hostileMeshesAndVanishingIds()
    {
        ViewFixtures::buildTriangleScene(*scene, 1.f);
        // Beside the triangle a mesh of NaN corners, with a normal count that fits
        // nothing and faces of five and of two indices.
        {
            TVK_SCENE::Mesh mesh;
            mesh.id = scene->nextMeshId();
            mesh.scene = scene.get();
            mesh.materialId = scene->materials[0].id;
            const float nan = std::nanf("");
            mesh.vertices = {QVector3D(nan, 0, 0), QVector3D(0, nan, 0), QVector3D(nan, nan, nan), QVector3D(0.2f, 0, 0)};
            mesh.vertexCount = 4;
            mesh.normals = {QVector3D(0, 0, nan)};
            mesh.normalCount = 1;
            mesh.faces = {QVector<int>{0, 1, 2}, QVector<int>{1, 2, 3, 0, 1}, QVector<int>{3, 0}};
            mesh.faceCount = 3;
            mesh.nodes = {scene->getNode(2)};
            scene->meshes.append(mesh);
            scene->updateNodeMeshesRefrence(false);
        }
        // Its picture is shared through the scene's texture cache.
        QTemporaryDir dir;
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(dir.filePath(QStringLiteral("cyan.png"))));
        scene->texturePaths = {dir.filePath(QStringLiteral("cyan.png"))};
        scene->materials[0].type = 1;
        scene->materials[0].diffuseTexture = 0;
        scene->materials[0].specularTexture = 0;
        Harness h;
        h.node->setMaterialType(QStringLiteral("original"));
        h.node->setShowBoundingBox(true);
        h.node->setNodeId(1);
        QCOMPARE(h.node->getSubEntities().size(), 2);
        QImage image = h.grab();
        QVERIFY(!image.isNull());
        QVERIFY(!isBackground(at(image, 0.5, 0.5)));
        QSignalSpy left(h.node, &C3DNode::nodeLeftClicked);
        const QPoint middle(h.window.width() / 2, h.window.height() / 2);
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, middle);
        QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 10000);

        // The shown records vanish between frames: the meshes first, then the whole scene.
        QSignalSpy right(h.node, &C3DNode::nodeRightClicked);
        QSignalSpy centre(h.node, &C3DNode::setCameraViewCenter);
        const QVector<C3DNodeSubEntity *> subs = h.node->getSubEntities();
        QVERIFY(scene->removeMeshes({1, 2}, true));
        for (const QString &mode : {"quality", "wireframe", "phong", "original"})
            h.node->setMaterialType(mode);
        QVERIFY(!h.grab().isNull());
        h.node->pick(subs.at(0), Qt3DRender::QPickEvent::RightButton);
        scene.reset();
        currentScene = nullptr;
        for (const QString &mode : {"quality", "original", "wireframe"})
            h.node->setMaterialType(mode);
        QVERIFY(!h.grab().isNull());
        h.node->pick(subs.at(1), Qt3DRender::QPickEvent::RightButton);
        h.node->pick(subs.at(1), Qt3DRender::QPickEvent::LeftButton);
        QCOMPARE(right.count(), 2);
        QCOMPARE(left.count(), 2);
        // Node 2 is still in the scene after its meshes went: the camera may follow it.
        QVERIFY(centre.count() <= 1);
        h.node->setNodeId(1);
        QVERIFY(h.node->getSubEntities().isEmpty());
        image = h.grab();
        QVERIFY(!image.isNull());
        QVERIFY(isBackground(at(image, 0.5, 0.5)));
    }
};

int main(int argc, char **argv)
{
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());
    QGuiApplication app(argc, argv);
    TestViewportRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ViewportRender.moc"
