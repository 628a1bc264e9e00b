/*
 * Selects the scene nodes whose subtree statistics match a chosen node's. On the first call it
 * flattens the scene and zeroes each node's counts and volume sum. It then runs one
 * CalculateVolume worker per mesh, each on its own QThread; each finished signal adds that mesh's
 * counts and measure along the chains of the nodes that use it. Once scene->similarMeasuresReady
 * is set, later calls skip that pass and only compare the stored sums with the reference node's,
 * updating checked flags and scene->selectedNodeIds.
 */
#include "optimizer/SelectionTools.h"

#include "optimizer/MTProcess.h"
#include "optimizer/OptimizerProgress.h"
#include "optimizer/workers/CalculateVolume.h"
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"

#include <QHash>
#include <QThread>
#include <QVector>

#include <memory>

namespace {

const int kVolumeThreads = 12;

// What the volume functors share: the node list and where each id sits in it.
struct SimilarPass
{
    QVector<TVK_SCENE::Node *> nodes;
    // Maps a node id to its index in nodes; it is filled only on the computing path.
    QHash<uint32_t, int> position;
};

// Adds the mesh's counts and measure to every node on the chain from `start` up
// to the root. The walk is bounded by the node count so that a parent id that
// leads back into the chain cannot loop forever.
void addAlongChain(const SimilarPass &pass, TVK_SCENE::Node *start, const TVK_SCENE::Mesh &mesh, float measure)
{
    TVK_SCENE::Node *node = start;
    for (int steps = 0; node && steps <= pass.nodes.size(); ++steps) {
        node->vertexCount += int32_t(mesh.vertexCount);
        node->faceCount += int32_t(mesh.faceCount);
        node->normalCount += int32_t(mesh.normalCount);
        node->volumeSum += measure;
        if (node->parentId == 0)
            break;
        node = pass.nodes.value(pass.position.value(node->parentId, 0), nullptr);
    }
}

} // namespace

SelectionTools::SelectionTools(TVK_SCENE::Scene *scene, QObject *parent) : QObject(parent), scene(scene) {}

bool SelectionTools::findSimilarNodes(int nodeId, QString &error)
{
    using TVK_SCENE::Mesh;
    using TVK_SCENE::Node;
    namespace progress = optimizer_progress;

    const QString notFound = QStringLiteral("error in selecting current node for finding similars.");
    if (!scene) {
        error.append(notFound);
        return false;
    }

    progress::show(QStringLiteral("Reseting node statistics ..."), 0.f);

    // Held by shared_ptr because every finished lambda copies it, so the node list and map stay
    // alive as long as any of those connections does.
    auto pass = std::make_shared<SimilarPass>();
    pass->nodes = scene->flattenNodes();
    const int c = pass->nodes.size();

    Node *reference = nullptr;
    if (scene->similarMeasuresReady) {
        reference = scene->getNode(nodeId);
        // No volume pass follows to take the statistics progress down.
        progress::hide();
    } else {
        pass->position.reserve(c);
        for (int i = 0; i < c; ++i)
            pass->position.insert(pass->nodes[i]->id, i);

        // An unknown id must not fall back to some other node: the user would get
        // a selection for a node they never picked.
        if (nodeId <= 0 || !pass->position.contains(uint32_t(nodeId))) {
            error.append(notFound);
            progress::hide();
            progress::hideIndicator();
            return false;
        }

        // Counting from 1 lets the fraction reach 1.0 on the last node; with c = 4 it shows 0.25,
        // 0.5, 0.75 and 1.0, and "3 remaining" down to "0 remaining".
        for (int d = 1; d <= c; ++d) {
            Node *node = pass->nodes[d - 1];
            node->vertexCount = 0;
            node->faceCount = 0;
            node->normalCount = 0;
            node->volumeSum = 0.f;
            progress::show(QStringLiteral("Reseting node statistics ..."), float(d) / float(c),
                           QString::number(c - d) + QStringLiteral(" remaining"));
        }

        progress::show(QStringLiteral("Calculating ..."), 0.f);

        const int m = scene->meshes.size();
        // Each finished handler decrements this, and the progress fraction is (m - remaining) *
        // step; with m = 4, after the first finish it shows 1 * 0.25 = 0.25.
        remaining = m;
        if (m > 0) {
            const float step = 1.f / float(m);
            // The handlers keep pointers into this storage, so scene->meshes must not reallocate
            // while workers can still report.
            Mesh *meshes = scene->meshes.data();
            MTProcess *pool = new MTProcess(kVolumeThreads, nullptr);
            for (int i = 0; i < m; ++i) {
                Mesh *mesh = meshes + i;
                QThread *thread = new QThread();
                // Created without a parent because Qt cannot move an object that has one to
                // another thread.
                CalculateVolume *worker = new CalculateVolume(mesh, nullptr);
                worker->moveToThread(thread);
                connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
                // The context object is this, which lives on the calling thread, so each handler
                // runs there and the node sums are never updated from two threads at once.
                connect(worker, &CalculateVolume::finished, this,
                        [this, pass, mesh, m, step, thread, worker](QString name) {
                            const float measure = float(TVK_SCENE::computeMeshMeasure(*mesh));
                            // A mesh used by several nodes adds to each user's chain, so an
                            // ancestor shared by two users receives it twice.
                            for (Node *user : mesh->nodes) {
                                if (user)
                                    addAlongChain(*pass, user, *mesh, measure);
                            }
                            remaining -= 1;
                            optimizer_progress::show(QStringLiteral("Calculating ..."),
                                                     float(m - remaining) * step,
                                                     name + QStringLiteral(" ") + QString::number(remaining));
                            // Posted before the quit so the thread's shutdown still
                            // runs the deletion.
                            worker->deleteLater();
                            thread->quit();
                        });
                pool->addThread(thread);
            }
            pool->start();
            delete pool;
        }
        progress::hide();
        // The id was checked against position above, so this lookup finds the picked node.
        reference = pass->nodes[pass->position.value(uint32_t(nodeId))];
    }

    if (!reference) {
        error.append(notFound);
        progress::hideIndicator();
        return false;
    }

    // Set before comparing so that later calls reuse the stored sums rather than recomputing them.
    scene->similarMeasuresReady = true;
    progress::showIndicator(QStringLiteral("Find duplicates nodes ..."));

    // Copied first because the reference node is itself in the list and is visited by the loop.
    const float refVolume = reference->volumeSum;
    const int32_t refVertices = reference->vertexCount;
    const int32_t refFaces = reference->faceCount;
    const int32_t refNormals = reference->normalCount;

    selectedCount = 0;
    for (Node *node : pass->nodes) {
        // The three counts must be equal and the volume difference at most 0.01; for a reference
        // volume of 5.0, a node with 5.005 passes.
        const bool similar = node->volumeSum - refVolume <= 0.01f && node->vertexCount == refVertices
                             && node->faceCount == refFaces && node->normalCount == refNormals;
        if (similar) {
            node->checked = true;
            scene->selectedNodeIds.insert(int(node->id));
            selectedCount += 1;
        } else {
            node->checked = false;
            if (!scene->selectedNodeIds.isEmpty())
                scene->selectedNodeIds.remove(int(node->id));
        }
    }

    progress::hideIndicator();
    return true;
}
