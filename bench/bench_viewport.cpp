// Viewport entity build: one mesh of a million triangles and ten thousand meshes
// of a hundred triangles, turned into Qt3D entities (buffers filled, nothing
// drawn). The buffer fill is set against a plain memcpy of the same bytes.

#include "BenchUtil.h"

#include "core/Globals.h"
#include "fixtures/SceneFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/C3DNodeSubEntity.h"
#include "view/MeshBuffers.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <Qt3DCore/QTransform>
#include <cstring>
#include <vector>

namespace {

size_t bufferBytes(const MeshBuffers &b)
{
    return size_t(b.positions.size() + b.normals.size() + b.uvs.size() + b.indices.size());
}

// The floor: copying the same number of bytes from already flat memory.
double memcpySeconds(size_t bytes, int repeats)
{
    std::vector<char> from(bytes, 1), to(bytes);
    bench::Timer t;
    for (int i = 0; i < repeats; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        from[size_t(i) % bytes] = char(to[bytes - 1 - size_t(i) % bytes] + 1);
    }
    return t.seconds() / repeats;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The per-mesh debug lines of the entity would dominate the timing.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QGuiApplication app(argc, argv);

    {
        TVK_SCENE::Scene scene;
        ViewFixtures::buildTriangleScene(scene);
        TVK_SCENE::Mesh &mesh = scene.meshes[0];
        ViewFixtures::fillGrid(mesh, 708, 708); // 501,264 vertices, 1,000,000 triangles
        currentScene = &scene;
        std::printf("one mesh: %u vertices, %u triangles\n", mesh.vertexCount, mesh.faceCount);

        bench::Timer t;
        MeshBuffers buffers = MeshBuffers::build(mesh);
        const double fill = t.seconds();
        const size_t bytes = bufferBytes(buffers);
        bench::report("1M triangles: buffer fill", fill);
        bench::report("1M triangles: memcpy of the same bytes", memcpySeconds(bytes, 5));
        std::printf("  %.1f MiB of buffers\n", bytes / 1048576.0);
        buffers = MeshBuffers();

        t.restart();
        {
            C3DNode node;
            node.setNodeId(1);
            bench::report("1M triangles: C3DNode with its sub-entity", t.seconds());
        }
        currentScene = nullptr;
    }

    {
        TVK_SCENE::Scene scene;
        SceneFixtures::initRoot(scene);
        const int meshes = 10000;
        scene.meshes.reserve(meshes);
        for (int i = 0; i < meshes; ++i) {
            TVK_SCENE::Mesh mesh;
            mesh.id = scene.nextMeshId();
            mesh.scene = &scene;
            ViewFixtures::fillTriangleSoup(mesh, 100);
            scene.meshes.append(std::move(mesh));
        }
        // Ten nodes of a thousand meshes each.
        for (int n = 0; n < 10; ++n) {
            const uint32_t node = SceneFixtures::addChild(scene, 1, QStringLiteral("group %1").arg(n));
            for (int i = 0; i < meshes / 10; ++i)
                SceneFixtures::link(scene, node, uint32_t(n * (meshes / 10) + i + 1));
        }
        scene.updateNodeMeshesRefrence(true);
        currentScene = &scene;

        bench::Timer t;
        size_t bytes = 0;
        for (const TVK_SCENE::Mesh &mesh : qAsConst(scene.meshes))
            bytes += bufferBytes(MeshBuffers::build(mesh));
        bench::report("10,000 x 100 triangles: buffer fill", t.seconds());
        // Same total bytes, also in 10,000 separate copies.
        {
            const size_t each = bytes / meshes;
            std::vector<char> from(each, 1), to(each);
            bench::Timer c;
            for (int i = 0; i < meshes; ++i) {
                std::memcpy(to.data(), from.data(), each);
                from[size_t(i) % each] = to[0];
            }
            bench::report("10,000 x 100 triangles: memcpy of the same bytes", c.seconds());
        }

        // One textured material (diffuse and specular maps) shared by every mesh.
        QTemporaryDir dir;
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString texture = dir.filePath(QStringLiteral("shared.jpg"));
        picture.save(texture);
        scene.texturePaths = {texture};
        TVK_SCENE::Material material;
        material.id = 1;
        material.type = 1;
        material.diffuseTexture = 0;
        material.specularTexture = 0;
        scene.materials.append(material);
        for (TVK_SCENE::Mesh &mesh : scene.meshes)
            mesh.materialId = 1;

        t.restart();
        {
            C3DNode node;
            node.setNodeId(1);
            std::printf("  %d sub-entities\n", int(node.getSubEntities().size()));
            bench::report("10,000 x 100 triangles: C3DNode with sub-entities", t.seconds());
            t.restart();
            node.setMaterialType(QStringLiteral("original"));
            bench::report("10,000 x 100 triangles: textured original materials", t.seconds());
            // Every sub-entity finds its mesh record again by id for its colour.
            t.restart();
            node.setMaterialType(QStringLiteral("quality"));
            bench::report("10,000 x 100 triangles: quality materials", t.seconds());
            t.restart();
        }
        bench::report("10,000 x 100 triangles: C3DNode teardown", t.seconds());
        currentScene = nullptr;
    }
    return 0;
}
