/*
 * Fills the interface panels from the scene after a change. updateUIForScene builds a new outliner
 * model over a heap copy of the flattened nodes and syncs the checked flags with the selection
 * set. It hands the new model to the interface before it releases the old one, then recounts
 * statistics, file info and the vertex chart, and shows the root in the attribute panel. The asset
 * manager and mesh quality grids follow the same pattern: build a NodeGridViewModel, swap it in,
 * delete the previous one later, and queue one thumbnail provider per missing image on the shared
 * pool. updateMeshQuality computes unknown volumes on the concurrent pool and then sorts meshes
 * into five quality groups.
 */
#include "app/ProjectSession.h"

// The panels the session fills: the outliner and file info after every change,
// the attribute panel, the asset manager's grid and the mesh quality groups, with
// the thumbnails their cells wait for.

#include "app/BusyGuard.h"
#include "app/ProjectSessionShared.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <QFileInfo>
#include <QMap>
#include <QQuaternion>
#include <QVariant>

#include <cfloat>
#include <type_traits>

using projectsession::hideProgress;
using projectsession::matchCheckedFlags;
using projectsession::progress;

namespace {

// 1234567 -> "1,234,567"
QString countText(quint64 value)
{
    // Inserts a comma every three digits counting from the right, and stops before index 0 so
    // there is never a leading comma: "1234567" gets a comma at 4 ("1234,567"), then at 1
    // ("1,234,567"), then i is -2 and the loop ends; "123" starts at i = 0 and gets none.
    QString digits = QString::number(value);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// Three components, each with two decimals, separated by ", ": (1, 2.5, 0) gives "1.00, 2.50,
// 0.00".
QString vectorText(const QVector3D &v)
{
    return QString::number(v.x(), 'f', 2) + QStringLiteral(", ") + QString::number(v.y(), 'f', 2) +
           QStringLiteral(", ") + QString::number(v.z(), 'f', 2);
}

QString numberText(double value)
{
    return QString::number(value, 'f', 2);
}

// A transform split for display: rotation holds Euler angles from QQuaternion::toEulerAngles, and
// scale holds the length of each axis.
struct Placement
{
    QVector3D translation, rotation, scale;
};

// Translation is the fourth column, and each axis scale is the length of one of the first three
// columns. The columns are divided by their scale to get a pure rotation, so a column (2,0,0)
// gives scale 2 and axis (1,0,0). A zero-length column is kept as it is, to avoid dividing by
// zero.
Placement placementOf(const QMatrix4x4 &m)
{
    Placement p;
    p.translation = m.column(3).toVector3D();
    QVector3D axes[3];
    for (int c = 0; c < 3; ++c) {
        axes[c] = m.column(c).toVector3D();
        p.scale[c] = axes[c].length();
    }
    QMatrix3x3 rotation;
    for (int c = 0; c < 3; ++c) {
        const QVector3D axis = p.scale[c] > 0.f ? axes[c] / p.scale[c] : axes[c];
        for (int r = 0; r < 3; ++r)
            rotation(r, c) = axis[r];
    }
    p.rotation = QQuaternion::fromRotationMatrix(rotation).toEulerAngles();
    return p;
}

// Overloads picked by the item type, so the queueThumbnail template needs no branch on node versus
// mesh.
QString thumbnailPathOf(const TVK_SCENE::Node *node)
{
    return TVK_SCENE::thumbnailPath(node);
}

QString thumbnailPathOf(const TVK_SCENE::Mesh *mesh)
{
    return TVK_SCENE::thumbnailPath(*mesh);
}

// Paired overloads that tell the provider whether to render a node or a mesh.
void prepareProvider(C3DThumbnailProvider &provider, TVK_SCENE::Node *node)
{
    provider.generateForNode(node);
}

void prepareProvider(C3DThumbnailProvider &provider, TVK_SCENE::Mesh *mesh)
{
    provider.generateForMesh(mesh);
}

} // namespace

// ---------------------------------------------------------------------------
// Interface refresh

bool ProjectSession::updateUIForScene()
{
    if (!m_scene || !uiConnector)
        return false;
    // The guard is taken but not tested, so the refresh runs even while an action holds the busy
    // state. That happens when finishAction calls this from inside runOnThread or runDirect.
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    progress(QStringLiteral("Updating node hierarchy ..."), 0.f);

    // The interface takes the new model before the old one is released.
    auto *nodes = new QVector<TVK_SCENE::Node *>(m_scene->flattenNodes());
    // Before the rows are made: they take their colour from the flags.
    const bool selectionMoved = matchCheckedFlags(*m_scene, *nodes);
    // The model's destroyed signal deletes the node vector, so each vector lives exactly as long
    // as the model that reads it.
    auto *model = new OutlinerTreeModel();
    model->setList(nodes);
    connect(model, &QObject::destroyed, model, [nodes]() { delete nodes; });
    // The session's pointers move to the new pair before the old ones are released; detachOutliner
    // and reattachOutliner always act on the current pair.
    OutlinerTreeModel *previous = outlinerModel;
    QVector<TVK_SCENE::Node *> *previousNodes = outlinerNodes;
    outlinerModel = model;
    outlinerNodes = nodes;
    emit uiConnector->updateNodeTreeData(model);
    if (selectionMoved)
        emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    // The old model drops its list first so it reads no rows before its deferred deletion, and
    // that deletion frees its vector. A vector without a model has no other owner, so it is
    // deleted here.
    if (previous) {
        previous->setList(nullptr);
        previous->deleteLater();
    } else {
        delete previousNodes;
    }

    progress(QStringLiteral("Updating file info ..."), 0.5f);
    TVK_SCENE::Scene &s = *m_scene;
    // Statistics are recounted before showFileInfo reads them.
    s.updateStatistics();
    showFileInfo();

    progress(QStringLiteral("Updating vertices charts ..."), 0.75f);
    buildVerticesChart();
    hideProgress();

    // After any refresh the outliner's selection goes back to the root, and the attribute panel
    // shows the root.
    selectedNodeId = int(s.root.id);
    emit uiConnector->updateNodeTreeSelected(selectedNodeId);
    updateAttributePanel(&s.root);
    // Whatever changed the scene (an action, undo, redo, a history record), the
    // viewport shows it as it is now.
    emit uiConnector->reloadPreviewer();
    return true;
}

void ProjectSession::showFileInfo()
{
    const TVK_SCENE::Scene &s = *m_scene;
    // Counts get thousands separators; the min and max mesh vertex counts are sent as plain
    // numbers.
    emit uiConnector->updateFileData(s.fileName, s.fileSizeText, countText(s.nodeCount), countText(s.materialCount),
                                     countText(s.lightCount), countText(s.cameraCount), countText(s.animationCount),
                                     countText(s.meshCount), countText(s.vertexCount), countText(s.faceCount),
                                     countText(s.normalCount), countText(s.uvCount), countText(s.tangentCount),
                                     countText(s.bitangentCount), QString::number(s.minMeshVertices),
                                     QString::number(s.maxMeshVertices));
    emit uiConnector->updateProjectInfo(s.fileName);
    // The crash report gets the same scene description the panel was just filled from.
    setCrashReportSceneInfo(s.getFileInfo());
}

void ProjectSession::buildVerticesChart()
{
    // Key is a vertex count and value is how many meshes have it; QMap keeps the keys sorted
    // ascending.
    QMap<uint32_t, int> meshesPerVertexCount;
    for (const TVK_SCENE::Mesh &mesh : qAsConst(m_scene->meshes))
        ++meshesPerVertexCount[mesh.vertexCount];
    QStringList categories;
    QVariantList data;
    int maxValue = 0;
    // Walks from the largest vertex count down by decrementing before each read. Counts shared by
    // fewer than 3 meshes are skipped, and at most 200 points are kept. Example {100:5, 50:2,
    // 20:3} gives data [100, 20], categories ["5", "3"] and maxValue 100.
    for (auto it = meshesPerVertexCount.constEnd(); it != meshesPerVertexCount.constBegin();) {
        --it;
        if (it.value() < 3)
            continue;
        // The first kept entry has the largest vertex count, so it sets the chart's maximum.
        if (data.isEmpty())
            maxValue = int(it.key());
        data.append(QVariant(uint(it.key())));
        categories.append(QString::number(it.value()));
        if (data.size() == 200)
            break;
    }
    emit uiConnector->updateVerticesChart(categories, data, maxValue);
}

bool ProjectSession::nodeTreeItemClick(int elementId)
{
    if (!m_scene || !uiConnector)
        return false;
    selectedNodeId = elementId;
    emit uiConnector->updateNodeTreeSelected(elementId);
    // Id 0 stands for mesh 0 here, not for a node, so clicking it shows mesh attributes.
    if (elementId != 0) {
        if (TVK_SCENE::Node *node = m_scene->getNode(elementId))
            updateAttributePanel(node);
        else
            qDebug() << "Node not found! id: " << elementId;
    } else {
        if (TVK_SCENE::Mesh *mesh = m_scene->getMesh(0))
            updateAttributePanel(mesh);
        else
            qDebug() << "Mesh not found! id: " << 0;
    }
    return true;
}

bool ProjectSession::updateAttributePanel(int nodeId, int meshId)
{
    if (!m_scene)
        return false;
    // A non-zero node id wins and meshId is ignored; only nodeId 0 looks up the mesh.
    if (nodeId != 0) {
        if (TVK_SCENE::Node *node = m_scene->getNode(nodeId))
            return updateAttributePanel(node);
        qDebug() << "Node not found! id: " << nodeId;
        return false;
    }
    if (TVK_SCENE::Mesh *mesh = m_scene->getMesh(meshId))
        return updateAttributePanel(mesh);
    qDebug() << "Mesh not found! id: " << meshId;
    return false;
}

bool ProjectSession::updateAttributePanel(TVK_SCENE::Node *node)
{
    if (!node || !uiConnector)
        return false;
    emit uiConnector->updateNodeAttribute(false, node->id, node->name, node->level, node->parentId,
                                          TVK_SCENE::vertexCount(node), TVK_SCENE::faceCount(node),
                                          TVK_SCENE::normalCount(node));
    // World and local placements come from the same decomposition, so the two columns of the panel
    // are directly comparable.
    const Placement world = placementOf(TVK_SCENE::worldTransform(node, false));
    const Placement local = placementOf(node->transformation);
    emit uiConnector->updateNodeAttributeTransformations(
        vectorText(local.translation), vectorText(world.translation), vectorText(local.rotation),
        vectorText(world.rotation), vectorText(local.scale), vectorText(world.scale));
    const TVK_SCENE::BoundingBox *box = TVK_SCENE::boundingBox(node);
    // A node without a bounding box shows a zero centre and zero length instead of being skipped.
    emit uiConnector->updateNodeAttributeBounding(box ? vectorText(box->center) : vectorText(QVector3D()),
                                                  numberText(box ? box->length : 0.f), node->meshes.size(),
                                                  node->children.size());
    return true;
}

bool ProjectSession::updateAttributePanel(TVK_SCENE::Mesh *mesh)
{
    if (!mesh || !uiConnector)
        return false;
    emit uiConnector->updateNodeAttribute(true, mesh->id, mesh->name, 0, 0, int(mesh->vertexCount),
                                          int(mesh->faceCount), int(mesh->normalCount));
    // The cached volume is shown as it is; the face density below computes it
    // when unknown, so it is read first.
    const QString volumeText = numberText(mesh->volume);
    const float density = TVK_SCENE::MeshManager::faceDensity(*mesh);
    emit uiConnector->updateMeshAttribute(volumeText, numberText(density),
                                          uint(TVK_SCENE::MeshManager::qualityLevel(*mesh)));
    // Meshes have no transformation, so empty strings clear whatever a node shown earlier left in
    // those fields.
    emit uiConnector->updateNodeAttributeTransformations(QString(), QString(), QString(), QString(), QString(),
                                                         QString());
    const TVK_SCENE::BoundingBox box = TVK_SCENE::boundingBox(*mesh);
    emit uiConnector->updateNodeAttributeBounding(vectorText(box.center), numberText(box.length), 0, 0);
    return true;
}

void ProjectSession::assetManagerThumbnailUpdated(int itemId, bool isMesh, QString newThumbUrl)
{
    if (uiConnector)
        emit uiConnector->updateAssetManagerThumbnail(itemId, isMesh, newThumbUrl);
}

// ---------------------------------------------------------------------------
// Thumbnail grids

// One provider per missing image. When it reports, the grid's cell takes the new
// URL (cells keep their own text) and the interface is told.
template <typename Item>
void ProjectSession::queueThumbnail(Item *item, NodeGridViewModel *grid, bool qualityGrid)
{
    if (!thumbnailPool || !item)
        return;
    // The provider is parented to the session and renders at 512x512. Every report path deletes it
    // later, so it does not live until the session does.
    auto *provider = new C3DThumbnailProvider(QSize(512, 512), true, false, this);
    const QString path = thumbnailPathOf(item);
    const QString url = TVK_SCENE::localFileUrl(path);
    // The grid may be replaced and deleted before the image arrives; the guarded pointer then
    // reads null and only the interface signal is sent.
    QPointer<NodeGridViewModel> target(grid);
    // The report's own flag says "mesh" only when an image was made; the cell is
    // the queued item's, whatever the outcome.
    const bool isMesh = std::is_same<Item, TVK_SCENE::Mesh>::value;
    // The session is the connection context, so the handler runs on the session's thread even if
    // the pool reports from elsewhere.
    connect(provider, &C3DThumbnailProvider::imageReady, this,
            [provider, path, url, isMesh, target, qualityGrid](int itemId, bool) {
                // An image that did not appear keeps the cell's placeholder.
                if (!QFileInfo::exists(path)) {
                    provider->deleteLater();
                    return;
                }
                if (target)
                    if (NodeGridViewItem *cell = target->findItem(itemId, isMesh))
                        cell->setThumbUrl(url);
                if (uiConnector) {
                    // The flag selects which panel's signal carries the new URL: the quality
                    // grid's, or the asset manager's.
                    if (qualityGrid)
                        emit uiConnector->ddUpdateGridViewThumbnail(itemId, isMesh, url);
                    else
                        emit uiConnector->updateAssetManagerThumbnail(itemId, isMesh, url);
                }
                provider->deleteLater();
            });
    // The provider is only prepared and queued here; rendering starts when the caller runs
    // startThumbnailQueue after queuing every missing item.
    prepareProvider(*provider, item);
    thumbnailPool->addProvider(provider);
}

// Both helpers do nothing when the shared thumbnail pool does not exist.
static void clearThumbnailQueue()
{
    if (thumbnailPool)
        thumbnailPool->clearQueue();
}

static void startThumbnailQueue()
{
    if (thumbnailPool)
        thumbnailPool->processStart();
}

// Child nodes come first, then meshes. A child with children of its own gets the nodes icon; a
// leaf gets its thumbnail if one exists on disk, otherwise the mesh icon. The chosen URL is also
// stored on the node or mesh itself.
NodeGridViewModel *ProjectSession::buildGridModel(TVK_SCENE::Node *node)
{
    const QString nodesIcon = QStringLiteral("qrc:/assets/images/icon_nodes.png");
    const QString meshIcon = QStringLiteral("qrc:/assets/images/icon_mesh.png");
    auto *items = new QVector<NodeGridViewItem *>();
    items->reserve(node->children.size() + node->meshes.size());
    for (TVK_SCENE::Node &child : node->children) {
        if (!child.children.isEmpty())
            child.thumbnailUrl = nodesIcon;
        else if (TVK_SCENE::thumbnailExists(&child))
            child.thumbnailUrl = TVK_SCENE::localFileUrl(TVK_SCENE::thumbnailPath(&child));
        else
            child.thumbnailUrl = meshIcon;
        items->append(new NodeGridViewItem(int(child.id), child.name, int(node->id), child.children.size(),
                                           child.thumbnailUrl, false, child.checked));
    }
    for (TVK_SCENE::Mesh *mesh : qAsConst(node->meshes)) {
        // Null entries in the node's mesh list are skipped, so the grid can have fewer cells than
        // the space reserved.
        if (!mesh)
            continue;
        mesh->thumbnailUrl = TVK_SCENE::thumbnailExists(*mesh)
                                 ? TVK_SCENE::localFileUrl(TVK_SCENE::thumbnailPath(*mesh))
                                 : meshIcon;
        // Mesh cells are named "SHAPE #" plus the mesh id, carry the owning node's id as parent,
        // and are never shown checked.
        items->append(new NodeGridViewItem(int(mesh->id), QStringLiteral("SHAPE #") + QString::number(mesh->id),
                                           int(node->id), 0, mesh->thumbnailUrl, true, false));
    }
    auto *model = new NodeGridViewModel();
    model->adoptList(items);
    return model;
}

bool ProjectSession::updateAssetManager(int elementId)
{
    if (!m_scene || !uiConnector)
        return false;
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    // Providers still queued for the previous grid are dropped before the new grid queues its own.
    clearThumbnailQueue();
    TVK_SCENE::Node *node = m_scene->getNode(elementId);
    if (!node) {
        qDebug() << "Node not found! id: " << elementId;
        return false;
    }
    NodeGridViewModel *model = buildGridModel(node);
    NodeGridViewModel *previous = assetModel;
    assetModel = model;
    // The interface takes the new model before the previous one is deleted, as in the outliner
    // refresh.
    emit uiConnector->updateAssetManagerModel(model);
    if (previous)
        previous->deleteLater();

    if (progressBar)
        progressBar->showIndicator(QStringLiteral("Generating Grid View Items ..."), QString());
    // Indexes, not pointers: the indicator lets other events run.
    node = m_scene->getNode(elementId);
    if (node) {
        // Only items with no thumbnail file at this moment get a provider; the others already
        // point at their images.
        for (int i = 0; i < node->children.size(); ++i)
            if (!TVK_SCENE::thumbnailExists(&node->children[i]))
                queueThumbnail(&node->children[i], model, false);
        for (TVK_SCENE::Mesh *mesh : qAsConst(node->meshes))
            if (mesh && !TVK_SCENE::thumbnailExists(*mesh))
                queueThumbnail(mesh, model, false);
    }
    if (progressBar)
        progressBar->hideIndicator();
    // The pool starts only after every missing item of this grid has been queued.
    startThumbnailQueue();
    return true;
}

bool ProjectSession::updateMeshQuality()
{
    // Fewer than 3 meshes gives no quality analysis. Unlike the other refreshes this takes the
    // full guard, and returns false while another action is running.
    if (!m_scene || !uiConnector || m_scene->meshes.size() < 3)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    progress(QStringLiteral("Analyzing meshes quality ..."), 0.f);
    TVK_SCENE::Scene *scene = m_scene;
    const int n = scene->meshes.size();
    scene->minFaceDensity = FLT_MAX;
    scene->maxFaceDensity = 0.f;
    pendingVolumeJobs = n;
    // The volume pass fills the progress bar from 0 up to 0.4. With n = 10, step is 0.04, so when
    // 8 meshes have known volumes the bar is at 0.32.
    const float step = 0.4f / float(n);

    // Each unknown volume is computed exactly as the volume worker computes it, on
    // the shared pool (never more threads than cores, below the 12-worker limit)
    // instead of one thread per mesh; the GUI thread shows the progress meanwhile.
    QVector<TVK_SCENE::Mesh *> unknown;
    // A volume of -1 or below, or NaN, counts as unknown and is computed; any other cached value
    // is reused.
    for (TVK_SCENE::Mesh &mesh : scene->meshes)
        if (!(mesh.volume > -1.f))
            unknown.append(&mesh);
    pendingVolumeJobs = unknown.size();
    if (!unknown.isEmpty()) {
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // Each progress report recomputes the pending count and names the mesh that finished last;
        // done > 0 keeps unknown[done - 1] in range.
        connect(&watcher, &QFutureWatcherBase::progressValueChanged, this, [&](int done) {
            pendingVolumeJobs = unknown.size() - done;
            if (progressBar && done > 0)
                progressBar->showProgressBar(QStringLiteral("Analyzing meshes quality ..."),
                                             float(n - pendingVolumeJobs) * step,
                                             unknown[done - 1]->name + QStringLiteral(" ") +
                                                 QString::number(pendingVolumeJobs));
        });
        watcher.setFuture(QtConcurrent::map(unknown, [](TVK_SCENE::Mesh *mesh) {
            // Exceptions are caught inside each job and only logged, so the remaining meshes are
            // still processed.
            try {
                TVK_SCENE::volume(*mesh, false);
            } catch (...) {
                qDebug() << "CalculateVolume::process() - error";
            }
        }));
        // The loop is entered only if the work is not already done; waitForFinished then makes
        // sure every job has ended before volumes are read.
        if (!watcher.isFinished())
            loop.exec();
        watcher.waitForFinished();
    }
    pendingVolumeJobs = 0;
    for (TVK_SCENE::Mesh &mesh : scene->meshes) {
        // Only meshes with more than 4 faces and a volume above 1e-12 set the scene's face density
        // range.
        if (mesh.faceCount > 4 && mesh.volume > 1e-12f) {
            const float d = TVK_SCENE::MeshManager::faceDensity(mesh);
            scene->minFaceDensity = std::min(scene->minFaceDensity, d);
            scene->maxFaceDensity = std::max(scene->maxFaceDensity, d);
        }
    }

    // Five groups. Quality level 5 goes to index 0 and level 1 to index 4; for example, level 4
    // lands at index 1. Meshes without a usable volume, or with a level outside 1..5, join no
    // group.
    qualityGroups = QVector<QVector<int>>(5);
    for (TVK_SCENE::Mesh &mesh : scene->meshes) {
        if (!(mesh.volume > 1e-12f))
            continue;
        const int level = TVK_SCENE::MeshManager::qualityLevel(mesh);
        if (level >= 1 && level <= 5)
            qualityGroups[5 - level].append(int(mesh.id));
    }
    emit uiConnector->mqUpdateGroupListViewCounter(qualityGroups[0].size(), qualityGroups[1].size(),
                                                   qualityGroups[2].size(), qualityGroups[3].size(),
                                                   qualityGroups[4].size());
    // The first group, which holds level 5, is shown once the counts are sent.
    selectMeshQualityGroup(0);
    hideProgress();
    return true;
}

bool ProjectSession::selectMeshQualityGroup(int index)
{
    // Valid group indexes are 0 to 4, and updateMeshQuality must have filled the groups first.
    if (!m_scene || !uiConnector || index < 0 || index > 4 || qualityGroups.isEmpty())
        return false;
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    clearThumbnailQueue();
    const QString meshIcon = QStringLiteral("qrc:/assets/images/icon_mesh.png");
    // The ids are copied, so the loops below are not affected if the groups are refilled during
    // this call.
    const QVector<int> ids = qualityGroups[index];
    auto *items = new QVector<NodeGridViewItem *>();
    items->reserve(ids.size());
    QVector<int> missing;
    for (int id : ids) {
        TVK_SCENE::Mesh *mesh = m_scene->getMesh(id);
        if (!mesh)
            continue;
        const bool exists = TVK_SCENE::thumbnailExists(*mesh);
        mesh->thumbnailUrl = exists ? TVK_SCENE::localFileUrl(TVK_SCENE::thumbnailPath(*mesh)) : meshIcon;
        // Quality cells have parent id 0 and are never checked.
        items->append(new NodeGridViewItem(id, QStringLiteral("SHAPE #") + QString::number(id), 0, 0,
                                           mesh->thumbnailUrl, true, false));
        if (!exists)
            missing.append(id);
    }
    auto *model = new NodeGridViewModel();
    model->adoptList(items);
    NodeGridViewModel *previous = qualityModel;
    qualityModel = model;
    emit uiConnector->mqUpdateGridViewModel(model);
    if (previous)
        previous->deleteLater();
    // Thumbnails are queued only after the interface holds the new model, so reports find their
    // cells in it.
    for (int id : qAsConst(missing))
        if (TVK_SCENE::Mesh *mesh = m_scene->getMesh(id))
            queueThumbnail(mesh, model, true);
    startThumbnailQueue();
    return true;
}

// ---------------------------------------------------------------------------
// Mesh highlight marks

void ProjectSession::markMeshAsSelected(uint meshId)
{
    if (!m_scene)
        return;
    // Marks only the mesh with this id and clears the mark on every other mesh; an unknown id
    // leaves no mesh marked.
    for (TVK_SCENE::Mesh &mesh : m_scene->meshes)
        mesh.marked = mesh.id == meshId;
}

void ProjectSession::clearMarkedMesh()
{
    if (!m_scene)
        return;
    for (TVK_SCENE::Mesh &mesh : m_scene->meshes)
        mesh.marked = false;
}
