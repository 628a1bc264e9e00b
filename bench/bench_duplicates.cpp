// Times the duplicate detector and the interface's list models on a scene of
// many small meshes, each on its own node: reading every outliner row, finding
// duplicates by counts and by volume, building the grid of the largest group,
// and instancing every group.
//
//   bench_duplicates [meshes (default 20000)] [distinct shapes (default 50)]

#include "BenchUtil.h"

#include "app/DuplicateDetector.h"
#include "app/models/OutlinerTreeModel.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QtMath>

#include <cstdio>
#include <cstdlib>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

// A closed prism over a regular n-gon, moved by `offset`: 2n vertices, 4n - 4 triangles.
void prism(Mesh &mesh, int n, const QVector3D &offset)
{
    // Two rings of n vertices on the unit circle, ring 0 at z 0 and ring 1 at z 1, so vertex k of
    // ring r has index r * n + k.
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < n; ++k) {
            const float a = 2.f * float(M_PI) * float(k) / float(n);
            mesh.vertices.append(offset + QVector3D(std::cos(a), std::sin(a), float(ring)));
        }
    // Side walls: each edge of the n-gon gives one quad as two triangles, and k1 wraps the last
    // edge back to vertex 0; for n = 3 that is 6 triangles.
    for (int k = 0; k < n; ++k) {
        const int k1 = (k + 1) % n;
        mesh.faces.append({k, k1, n + k1});
        mesh.faces.append({k, n + k1, n + k});
    }
    // Caps fanned from vertex 0 (bottom) and vertex n (top), n - 2 triangles each with opposite
    // winding; for n = 3 that adds 2, giving 8 = 4n - 4.
    for (int k = 1; k + 1 < n; ++k) {
        mesh.faces.append({0, k + 1, k});
        mesh.faces.append({n, n + k, n + k + 1});
    }
    // The counts are stored apart from the lists, so they are set from the lists once they are
    // complete.
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
}

void buildScene(Scene &scene, int meshes, int shapes)
{
    scene.root.id = scene.nextNodeId();
    scene.root.name = QStringLiteral("RootNode");
    scene.root.level = 1;
    scene.root.scene = &scene;
    scene.meshes.reserve(meshes);
    // Mesh i gets 3 + i % shapes sides, so the default 20000 meshes and 50 shapes give 50 distinct
    // prisms, 400 copies of each, told apart only by their offsets on a 100-wide grid spaced 3
    // apart.
    for (int i = 0; i < meshes; ++i) {
        Mesh m;
        m.id = scene.nextMeshId();
        m.name = QStringLiteral("prism %1").arg(i);
        m.scene = &scene;
        prism(m, 3 + i % shapes, QVector3D(float(i % 100) * 3.f, float(i / 100) * 3.f, 0.f));
        scene.meshes.append(m);
    }
    // Ten groups of nodes under the root, one leaf node per mesh.
    const int groups = 10;
    for (int g = 0; g < groups; ++g) {
        Node group;
        group.id = scene.nextNodeId();
        group.name = QStringLiteral("group %1").arg(g);
        group.level = 2;
        group.parentId = scene.root.id;
        group.scene = &scene;
        scene.root.children.append(group);
    }
    for (int i = 0; i < meshes; ++i) {
        Node leaf;
        leaf.id = scene.nextNodeId();
        leaf.name = QStringLiteral("leaf %1").arg(i);
        leaf.level = 3;
        leaf.scene = &scene;
        // Leaf i goes to group i % 10. The reference and the mesh pointer stay valid because
        // neither the root's children nor the mesh list grows after this point.
        Node &group = scene.root.children[i % groups];
        leaf.parentId = group.id;
        leaf.meshes.append(&scene.meshes[i]);
        group.children.append(leaf);
    }
    // Mesh references and statistics are refreshed only after every node exists, and the printf
    // that follows reads nodeCount and faceCount from them.
    scene.updateNodeMeshesRefrence(true);
    scene.updateStatistics();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int meshes = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int shapes = argc > 2 ? std::atoi(argv[2]) : 50;

    bench::Timer t;
    Scene scene;
    buildScene(scene, meshes, shapes);
    std::printf("scene: %d meshes, %u nodes, %u triangles\n", scene.meshes.size(), scene.nodeCount,
                scene.faceCount);
    bench::report("build scene", t.seconds());

    t.restart();
    QVector<Node *> flat = scene.flattenNodes();
    OutlinerTreeModel outliner;
    outliner.setList(&flat);
    // Every role's string length is summed so that none of the reads is skipped, and the exit
    // status depends on the sum.
    qint64 checksum = outliner.maxLevel();
    for (int r = 0; r < outliner.rowCount(); ++r) {
        const QModelIndex index = outliner.index(r, 0);
        for (int role = OutlinerTreeModel::ItemIndexRole; role <= OutlinerTreeModel::NodeExpandedRole; ++role)
            checksum += outliner.data(index, role).toString().size();
    }
    bench::report("outliner: flatten and read every role of every row", t.seconds());

    DuplicateDetector detector(&scene);
    t.restart();
    detector.detectDuplicates(0, 0, 2);
    std::printf("groups by counts: %d\n", scene.duplicateGroups.size());
    bench::report("detect by counts", t.seconds());

    t.restart();
    detector.detectDuplicates(1, 0, 2, true, 0.01f);
    std::printf("groups by volume: %d\n", scene.duplicateGroups.size());
    bench::report("detect by volume (volumes computed)", t.seconds());

    t.restart();
    // The same call as the one before, so this timing covers the run with volumes already cached.
    detector.detectDuplicates(1, 0, 2, true, 0.01f);
    bench::report("detect by volume (volumes cached)", t.seconds());

    t.restart();
    for (int i = 0; i < 10; ++i)
        detector.onSelectUniqueObject(0);
    bench::report("grid of the largest group, 10 times", t.seconds());

    t.restart();
    detector.instantiateAll();
    std::printf("meshes after instancing: %d\n", scene.meshes.size());
    bench::report("instantiate all", t.seconds());
    // A zero checksum means the outliner gave back nothing, and the program then exits with 1.
    return checksum > 0 ? 0 : 1;
}
