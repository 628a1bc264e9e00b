#include "app/ProjectSession.h"

#include "app/BusyGuard.h"
#include "app/DuplicateDetector.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "app/WorkFlow.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"
#include "io/ExportFile.h"
#include "io/LocalPath.h"
#include "io/ReadFile.h"
#include "io/WorkFolder.h"
#include "optimizer/SceneOptimizer.h"
#include "optimizer/SelectionTools.h"
#include "scene/DbManager.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QQuaternion>
#include <QThread>
#include <QVariant>

#include <cfloat>
#include <memory>
#include <type_traits>

namespace {

const QString kOk = QStringLiteral("OK");
const QString kClose = QStringLiteral("CLOSE");

void progress(const QString &title, float value)
{
    if (progressBar)
        progressBar->showProgressBar(title, value);
}

void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

void message(const QString &text, int type, const QString &button = kOk)
{
    if (progressBar)
        progressBar->showMessage(text, type, button);
}

// 1234567 -> "1,234,567"
QString countText(quint64 value)
{
    QString digits = QString::number(value);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

QString vectorText(const QVector3D &v)
{
    return QString::number(v.x(), 'f', 2) + QStringLiteral(", ") + QString::number(v.y(), 'f', 2) +
           QStringLiteral(", ") + QString::number(v.z(), 'f', 2);
}

QString numberText(double value)
{
    return QString::number(value, 'f', 2);
}

struct Placement
{
    QVector3D translation, rotation, scale;
};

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

QString thumbnailPathOf(const TVK_SCENE::Node *node)
{
    return TVK_SCENE::thumbnailPath(node);
}

QString thumbnailPathOf(const TVK_SCENE::Mesh *mesh)
{
    return TVK_SCENE::thumbnailPath(*mesh);
}

void prepareProvider(C3DThumbnailProvider &provider, TVK_SCENE::Node *node)
{
    provider.generateForNode(node);
}

void prepareProvider(C3DThumbnailProvider &provider, TVK_SCENE::Mesh *mesh)
{
    provider.generateForMesh(mesh);
}

// One rule for the selection: a node is checked exactly when it is in the scene's
// set of selected ids, and the set names only nodes of the tree. The outliner's
// rows, "DISPLAY ALL SELECTED" and the node tools read the flags, the tool strip
// counts the set. Returns whether a flag or the set had to change.
bool matchCheckedFlags(TVK_SCENE::Scene &scene, const QVector<TVK_SCENE::Node *> &nodes)
{
    QSet<int> &selected = scene.selectedNodeIds;
    QSet<int> present;
    present.reserve(selected.size());
    bool changed = false;
    for (TVK_SCENE::Node *node : nodes) {
        const bool checked = selected.contains(int(node->id));
        if (node->checked != checked) {
            node->checked = checked;
            changed = true;
        }
        if (checked)
            present.insert(int(node->id));
    }
    if (present.size() != selected.size()) {
        selected = present;
        changed = true;
    }
    return changed;
}

} // namespace

ProjectSession::ProjectSession(QObject *parent) : QObject(parent) {}

ProjectSession::~ProjectSession()
{
    qDebug() << "ProjectSession::~ProjectSession() called!";
    if (thumbnailPool)
        thumbnailPool->clearQueue();
    dropDetector();
    releaseModels();
}

void ProjectSession::releaseModels()
{
    if (outlinerModel) {
        outlinerModel->deleteLater(); // its node list goes with it
        outlinerModel = nullptr;
    } else {
        delete outlinerNodes;
    }
    outlinerNodes = nullptr;
    if (assetModel)
        assetModel->deleteLater();
    if (qualityModel)
        qualityModel->deleteLater();
}

// ---------------------------------------------------------------------------
// Loading, saving, exporting

bool ProjectSession::newProject(QString filePath, QString &error)
{
    return load(filePath, error, false);
}

bool ProjectSession::openProject(QString filePath, QString &error)
{
    return load(filePath, error, true);
}

bool ProjectSession::load(const QString &filePath, QString &error, bool isProject)
{
    if (thumbnailPool)
        thumbnailPool->clearQueue();
    m_scene = new TVK_SCENE::Scene(this);
    progress(QStringLiteral("Reading file ..."), 0.f);

    std::unique_ptr<ReadFile> reader(new ReadFile());
    connect(reader.get(), &ReadFile::loadStatus, this, [](float value, QString text, QString description) {
        if (progressBar)
            progressBar->showProgressBar(text, value, description, QString(), false);
    });
    const bool ok = isProject ? reader->loadProject(filePath, m_scene, error)
                              : reader->loadModel(filePath, m_scene, error);
    m_workFolder = reader->takeWorkFolder();
    reader.reset();
    if (!ok) {
        qDebug() << (isProject ? "Error in opening project: " : "Error in new project: ") << error;
        hideProgress();
        return false;
    }
    hideProgress();
    m_unsavedChanges = false;
    return updateUIForScene();
}

bool ProjectSession::saveProject(QString filePath, QString &error)
{
    if (!m_scene)
        return false;
    // Refused quietly: the caller's save message carries the reason, once.
    BusyGuard guard(BusyGuard::QuietWhenBusy);
    if (!guard) {
        error += BusyGuard::refusalText();
        return false;
    }
    // A failed step hides the dialog as well, so it does not stay behind the error message.
    auto fail = [&]() {
        hideProgress();
        return false;
    };
    progress(QStringLiteral("Prepairing to save project ..."), 0.f);
    if (thumbnailPool)
        thumbnailPool->clearQueue();
    if (filePath.isEmpty())
        filePath.append(m_scene->filePath);
    // A scene made from a model has no project file to save back to: stop before
    // building a database that could not be written anywhere.
    if (filePath.isEmpty()) {
        error += QStringLiteral("Error in opening output file to save!");
        return fail();
    }
    filePath = toLocalFilePath(filePath);
    if (filePath.isEmpty()) {
        error += QStringLiteral("Error in opening output file to save!");
        return fail();
    }

    progress(QStringLiteral("Creating local database ..."), 0.1f);
    // The database is built in the session's own locked work folder, never in one
    // that another open file could use.
    if (m_scene->workDir.isEmpty()) {
        error += QStringLiteral("Error: no work folder can be written for the project database.");
        return fail();
    }
    const QString dbPath = m_scene->workDir + QDir::separator() + QStringLiteral("scene.db");
    if (QFile::exists(dbPath))
        QFile::remove(dbPath);
    {
        DbManager db;
        if (!db.openDatabase(dbPath, &error) || !db.createTables(&error))
            return fail();
        progress(QStringLiteral("Storing scene in database ..."), 0.15f);
        if (!db.storeScene(m_scene, &error))
            return fail();
        progress(QStringLiteral("Closing db connection ..."), 0.35f);
        if (!db.closeDatabase()) {
            error += QStringLiteral("error in closing db connection.");
            return fail();
        }
    }
    progress(QStringLiteral("Creating project file ..."), 0.55f);
    // Writes through a temporary file, so a failure never leaves a half-written project.
    if (!DbManager::writeProjectFile(dbPath, filePath, &error))
        return fail();
    progress(QStringLiteral("Finilizing ..."), 0.98f);
    if (!QFile::remove(dbPath)) {
        error += QStringLiteral("error in removing temporary files.");
        return fail();
    }
    m_unsavedChanges = false;
    hideProgress();
    return true;
}

bool ProjectSession::exportFile(QString filePath)
{
    if (!m_scene || m_scene->root.id == 0) {
        message(QStringLiteral("error in exporting file: scene is not valid!"), 3, kClose);
        return false;
    }
    BusyGuard guard;
    if (!guard)
        return false;
    progress(QStringLiteral("Prepairing to export file ..."), 0.f);
    ExportFile exporter;
    QString error;
    if (exporter.exportToFile(m_scene, filePath, error)) {
        hideProgress();
        message(QStringLiteral("Your scene successfully exported!"), 1);
        return true;
    }
    qDebug() << "Error in exporting file!";
    hideProgress();
    message(QStringLiteral("error in exporting file: ") + error, 3, kClose);
    return false;
}

bool ProjectSession::setScene(TVK_SCENE::Scene *scene)
{
    // The duplicate groups travel with the scene, so the detector follows it. The
    // quality groups hold mesh ids, which a history copy keeps: the panel still shows
    // their counts, so its groups stay selectable until the next analysis.
    if (detector)
        detector->setScene(scene);
    m_scene = scene;
    m_unsavedChanges = true;
    const bool ok = updateUIForScene();
    // The tool strip still counts the selection of the scene that was replaced.
    if (ok)
        emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    return ok;
}

// ---------------------------------------------------------------------------
// Interface refresh

bool ProjectSession::updateUIForScene()
{
    if (!m_scene || !uiConnector)
        return false;
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    progress(QStringLiteral("Updating node hierarchy ..."), 0.f);

    // The interface takes the new model before the old one is released.
    auto *nodes = new QVector<TVK_SCENE::Node *>(m_scene->flattenNodes());
    // Before the rows are made: they take their colour from the flags.
    const bool selectionMoved = matchCheckedFlags(*m_scene, *nodes);
    auto *model = new OutlinerTreeModel();
    model->setList(nodes);
    connect(model, &QObject::destroyed, model, [nodes]() { delete nodes; });
    OutlinerTreeModel *previous = outlinerModel;
    QVector<TVK_SCENE::Node *> *previousNodes = outlinerNodes;
    outlinerModel = model;
    outlinerNodes = nodes;
    emit uiConnector->updateNodeTreeData(model);
    if (selectionMoved)
        emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    if (previous) {
        previous->setList(nullptr);
        previous->deleteLater();
    } else {
        delete previousNodes;
    }

    progress(QStringLiteral("Updating file info ..."), 0.5f);
    TVK_SCENE::Scene &s = *m_scene;
    s.updateStatistics();
    emit uiConnector->updateFileData(s.fileName, s.fileSizeText, countText(s.nodeCount), countText(s.materialCount),
                                     countText(s.lightCount), countText(s.cameraCount), countText(s.animationCount),
                                     countText(s.meshCount), countText(s.vertexCount), countText(s.faceCount),
                                     countText(s.normalCount), countText(s.uvCount), countText(s.tangentCount),
                                     countText(s.bitangentCount), QString::number(s.minMeshVertices),
                                     QString::number(s.maxMeshVertices));
    emit uiConnector->updateProjectInfo(s.fileName);

    progress(QStringLiteral("Updating vertices charts ..."), 0.75f);
    buildVerticesChart();
    hideProgress();

    selectedNodeId = int(s.root.id);
    emit uiConnector->updateNodeTreeSelected(selectedNodeId);
    updateAttributePanel(&s.root);
    setCrashReportSceneInfo(s.getFileInfo());
    // Whatever changed the scene (an action, undo, redo, a history record), the
    // viewport shows it as it is now.
    emit uiConnector->reloadPreviewer();
    return true;
}

void ProjectSession::buildVerticesChart()
{
    QMap<uint32_t, int> meshesPerVertexCount;
    for (const TVK_SCENE::Mesh &mesh : qAsConst(m_scene->meshes))
        ++meshesPerVertexCount[mesh.vertexCount];
    QStringList categories;
    QVariantList data;
    int maxValue = 0;
    for (auto it = meshesPerVertexCount.constEnd(); it != meshesPerVertexCount.constBegin();) {
        --it;
        if (it.value() < 3)
            continue;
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
    const Placement world = placementOf(TVK_SCENE::worldTransform(node, false));
    const Placement local = placementOf(node->transformation);
    emit uiConnector->updateNodeAttributeTransformations(
        vectorText(local.translation), vectorText(world.translation), vectorText(local.rotation),
        vectorText(world.rotation), vectorText(local.scale), vectorText(world.scale));
    const TVK_SCENE::BoundingBox *box = TVK_SCENE::boundingBox(node);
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

bool ProjectSession::checkNode(int nodeId)
{
    if (!m_scene || !uiConnector)
        return false;
    if (nodeId > 0) {
        TVK_SCENE::Node *node = m_scene->getNode(nodeId);
        if (!node)
            return false;
        node->checked = true;
        m_scene->selectedNodeIds.insert(nodeId);
    }
    qDebug() << m_scene->selectedNodeIds;
    emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    return true;
}

bool ProjectSession::unCheckNode(int nodeId)
{
    if (!m_scene || !uiConnector)
        return false;
    TVK_SCENE::Node *node = m_scene->getNode(nodeId);
    if (!node)
        return false;
    node->checked = false;
    m_scene->selectedNodeIds.remove(nodeId);
    qDebug() << m_scene->selectedNodeIds;
    emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    return true;
}

bool ProjectSession::clearSelection()
{
    if (!m_scene || !uiConnector)
        return false;
    m_scene->selectedNodeIds.clear();
    matchCheckedFlags(*m_scene, m_scene->flattenNodes());
    emit uiConnector->selectionChanged(0);
    return true;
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
    auto *provider = new C3DThumbnailProvider(QSize(512, 512), true, false, this);
    const QString path = thumbnailPathOf(item);
    const QString url = TVK_SCENE::localFileUrl(path);
    QPointer<NodeGridViewModel> target(grid);
    // The report's own flag says "mesh" only when an image was made; the cell is
    // the queued item's, whatever the outcome.
    const bool isMesh = std::is_same<Item, TVK_SCENE::Mesh>::value;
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
                    if (qualityGrid)
                        emit uiConnector->ddUpdateGridViewThumbnail(itemId, isMesh, url);
                    else
                        emit uiConnector->updateAssetManagerThumbnail(itemId, isMesh, url);
                }
                provider->deleteLater();
            });
    prepareProvider(*provider, item);
    thumbnailPool->addProvider(provider);
}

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
        if (!mesh)
            continue;
        mesh->thumbnailUrl = TVK_SCENE::thumbnailExists(*mesh)
                                 ? TVK_SCENE::localFileUrl(TVK_SCENE::thumbnailPath(*mesh))
                                 : meshIcon;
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
    clearThumbnailQueue();
    TVK_SCENE::Node *node = m_scene->getNode(elementId);
    if (!node) {
        qDebug() << "Node not found! id: " << elementId;
        return false;
    }
    NodeGridViewModel *model = buildGridModel(node);
    NodeGridViewModel *previous = assetModel;
    assetModel = model;
    emit uiConnector->updateAssetManagerModel(model);
    if (previous)
        previous->deleteLater();

    if (progressBar)
        progressBar->showIndicator(QStringLiteral("Generating Grid View Items ..."), QString());
    // Indexes, not pointers: the indicator lets other events run.
    node = m_scene->getNode(elementId);
    if (node) {
        for (int i = 0; i < node->children.size(); ++i)
            if (!TVK_SCENE::thumbnailExists(&node->children[i]))
                queueThumbnail(&node->children[i], model, false);
        for (TVK_SCENE::Mesh *mesh : qAsConst(node->meshes))
            if (mesh && !TVK_SCENE::thumbnailExists(*mesh))
                queueThumbnail(mesh, model, false);
    }
    if (progressBar)
        progressBar->hideIndicator();
    startThumbnailQueue();
    return true;
}

bool ProjectSession::updateMeshQuality()
{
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
    const float step = 0.4f / float(n);

    // Each unknown volume is computed exactly as the volume worker computes it, on
    // the shared pool (never more threads than cores, below the 12-worker limit)
    // instead of one thread per mesh; the GUI thread shows the progress meanwhile.
    QVector<TVK_SCENE::Mesh *> unknown;
    for (TVK_SCENE::Mesh &mesh : scene->meshes)
        if (!(mesh.volume > -1.f))
            unknown.append(&mesh);
    pendingVolumeJobs = unknown.size();
    if (!unknown.isEmpty()) {
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        connect(&watcher, &QFutureWatcherBase::progressValueChanged, this, [&](int done) {
            pendingVolumeJobs = unknown.size() - done;
            if (progressBar && done > 0)
                progressBar->showProgressBar(QStringLiteral("Analyzing meshes quality ..."),
                                             float(n - pendingVolumeJobs) * step,
                                             unknown[done - 1]->name + QStringLiteral(" ") +
                                                 QString::number(pendingVolumeJobs));
        });
        watcher.setFuture(QtConcurrent::map(unknown, [](TVK_SCENE::Mesh *mesh) {
            try {
                TVK_SCENE::volume(*mesh, false);
            } catch (...) {
                qDebug() << "CalculateVolume::process() - error";
            }
        }));
        if (!watcher.isFinished())
            loop.exec();
        watcher.waitForFinished();
    }
    pendingVolumeJobs = 0;
    for (TVK_SCENE::Mesh &mesh : scene->meshes) {
        if (mesh.faceCount > 4 && mesh.volume > 1e-12f) {
            const float d = TVK_SCENE::MeshManager::faceDensity(mesh);
            scene->minFaceDensity = std::min(scene->minFaceDensity, d);
            scene->maxFaceDensity = std::max(scene->maxFaceDensity, d);
        }
    }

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
    selectMeshQualityGroup(0);
    hideProgress();
    return true;
}

bool ProjectSession::selectMeshQualityGroup(int index)
{
    if (!m_scene || !uiConnector || index < 0 || index > 4 || qualityGroups.isEmpty())
        return false;
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    clearThumbnailQueue();
    const QString meshIcon = QStringLiteral("qrc:/assets/images/icon_mesh.png");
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
    for (int id : qAsConst(missing))
        if (TVK_SCENE::Mesh *mesh = m_scene->getMesh(id))
            queueThumbnail(mesh, model, true);
    startThumbnailQueue();
    return true;
}

// ---------------------------------------------------------------------------
// Scene actions

void ProjectSession::showError(const QString &error)
{
    message(error, 3);
}

void ProjectSession::finishAction(const QString &title, const QString &text)
{
    // Actions without a title only select.
    if (!title.isEmpty())
        m_unsavedChanges = true;
    if (!title.isEmpty() && historyManager)
        historyManager->add(title);
    message(text, 1);
    updateUIForScene();
}

// Tools that move or delete node records leave the outliner's row pointers
// dangling until the refresh, and their nested event loops (workers, progress,
// the history record) let the view read rows meanwhile. The outliner shows no
// rows while such a tool runs; a failed tool gets the tree as it is now.
void ProjectSession::detachOutliner()
{
    if (outlinerModel)
        outlinerModel->setList(nullptr);
}

void ProjectSession::reattachOutliner()
{
    if (!outlinerModel || !outlinerNodes || !m_scene)
        return;
    *outlinerNodes = m_scene->flattenNodes();
    outlinerModel->setList(outlinerNodes);
}

template <typename Tool, typename Op, typename Success>
bool ProjectSession::runOnThread(const QString &title, Op op, Success successText, bool changesNodes)
{
    if (!m_scene)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    if (changesNodes)
        detachOutliner();
    auto *thread = new QThread();
    auto *tool = new Tool(m_scene);
    tool->moveToThread(thread);
    thread->start(QThread::InheritPriority);
    QString error;
    const bool ok = op(*tool, error);
    const QString text = ok ? successText(*tool) : QString();
    // The tool's deletion is posted before its thread is told to stop, so it is
    // deleted on that thread as the thread ends.
    tool->deleteLater();
    thread->quit();
    thread->wait();
    delete thread;
    if (!ok) {
        if (changesNodes)
            reattachOutliner();
        showError(error);
        return false;
    }
    finishAction(title, text);
    return true;
}

bool ProjectSession::runOptimizer(const QString &title, const std::function<bool(SceneOptimizer &, QString &)> &op,
                                  const std::function<QString(SceneOptimizer &)> &successText, bool changesNodes)
{
    return runOnThread<SceneOptimizer>(title, op, successText, changesNodes);
}

bool ProjectSession::runDirect(const QString &title, const std::function<bool(QString &)> &op,
                               const QString &successText)
{
    if (!m_scene)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    detachOutliner();
    QString error;
    if (!op(error)) {
        reattachOutliner();
        showError(error);
        return false;
    }
    finishAction(title, successText);
    return true;
}

bool ProjectSession::resolveNodeId(uint &nodeId, QString &error)
{
    if (nodeId == 0) {
        const QSet<int> &selected = m_scene->selectedNodeIds;
        if (selected.size() > 1) {
            error = QStringLiteral("Multiple nodes selected. This tool can be applied to only one node. Please "
                                   "select only one node from the outliner to use the tool.");
            return false;
        }
        if (selected.isEmpty()) {
            error = QStringLiteral("You should select a node to process.");
            return false;
        }
        nodeId = uint(*selected.constBegin());
    }
    if (!m_scene->getNode(int(nodeId))) {
        error = QStringLiteral("Can not find intended node.");
        return false;
    }
    return true;
}

namespace {
// Mesh tools: choose the meshes, then run the one operation.
std::function<bool(SceneOptimizer &, QString &)> onMeshes(uint meshId, bool (SceneOptimizer::*operation)(QString &))
{
    return [meshId, operation](SceneOptimizer &o, QString &e) {
        return o.prepareMeshes(meshId, e) && (o.*operation)(e);
    };
}
std::function<QString(SceneOptimizer &)> fixed(const QString &text)
{
    return [text](SceneOptimizer &) { return text; };
}
std::function<QString(SceneOptimizer &)> counted(const QString &suffix)
{
    return [suffix](SceneOptimizer &o) { return QString::number(o.getCounter()) + suffix; };
}
} // namespace

bool ProjectSession::soDecimation(uint meshId)
{
    return runOptimizer(QStringLiteral("LOD"), onMeshes(meshId, &SceneOptimizer::sceneLOD),
                        fixed(QStringLiteral("Meshes successfully decimated.")));
}

bool ProjectSession::soJoinIdenticalVertices(uint meshId)
{
    return runOptimizer(QStringLiteral("Remove Duplicate Vertices"),
                        onMeshes(meshId, &SceneOptimizer::joinIdenticalVerticesInNode),
                        counted(QStringLiteral(" vertices joined.")));
}

bool ProjectSession::soJoinIdenticalFaces(uint meshId)
{
    return runOptimizer(QStringLiteral("Remove Duplicate Faces"), onMeshes(meshId, &SceneOptimizer::joinIdenticalFaces),
                        counted(QStringLiteral(" faces joined.")));
}

bool ProjectSession::soInvertFaces(uint meshId)
{
    return runOptimizer(QStringLiteral("Invert Faces"), onMeshes(meshId, &SceneOptimizer::invertFaces),
                        fixed(QStringLiteral("All faces inverted.")));
}

bool ProjectSession::soReorientCoherentely(uint meshId)
{
    return runOptimizer(QStringLiteral("Re-orienting faces coherentely"),
                        onMeshes(meshId, &SceneOptimizer::reorientCoherentely),
                        fixed(QStringLiteral("Reoriention Done.")));
}

bool ProjectSession::soGetNumNonManifold(uint meshId)
{
    const bool ok = runOptimizer(QString(), onMeshes(meshId, &SceneOptimizer::getNumNonManifold), [](SceneOptimizer &o) {
        return QStringLiteral("The scene contains ") + QString::number(o.getCounter()) +
               QStringLiteral(" non-manifolded edges.");
    });
    if (ok && uiConnector)
        emit uiConnector->setPreviewerNodeId(1);
    return ok;
}

bool ProjectSession::soRemoveFacesFromNonManofoldedEdges(uint meshId)
{
    return runOptimizer(QStringLiteral("All faces from non-manifolded edges successfully removed."),
                        onMeshes(meshId, &SceneOptimizer::removeFacesFromNonManofoldedEdges),
                        counted(QStringLiteral(" faces from non-manifolded edges removed.")));
}

bool ProjectSession::soGeneratingNormals(uint meshId)
{
    return runOptimizer(QStringLiteral("Generating Normals"), onMeshes(meshId, &SceneOptimizer::generatingNormals),
                        fixed(QStringLiteral("Generating normals for the meshes successfully completed.")));
}

bool ProjectSession::soHoleFilling(uint meshId, bool rmDuplicates, uint upSampleLevel, bool decimate,
                                   uint decimateLevel)
{
    return runOptimizer(
        QStringLiteral("Hole Filling"),
        [=](SceneOptimizer &o, QString &e) {
            return o.prepareMeshes(meshId, e) && o.holeFilling(rmDuplicates, upSampleLevel, decimate, decimateLevel, e);
        },
        counted(QStringLiteral(" hole(s) filled completely.")));
}

bool ProjectSession::soConvertNodeToMesh(uint nodeId)
{
    return runOptimizer(
        QStringLiteral("Combine"),
        [this, nodeId](SceneOptimizer &o, QString &e) mutable {
            return resolveNodeId(nodeId, e) && o.combine(nodeId, e);
        },
        fixed(QStringLiteral("Node successfully combined to a mesh.")), true);
}

bool ProjectSession::soCombineContinuously(uint nodeId, int type, bool skipResetingTransformations)
{
    return runOptimizer(
        QStringLiteral("Combine Continuously"),
        [=](SceneOptimizer &o, QString &e) mutable {
            return resolveNodeId(nodeId, e) && o.combineContinuously(nodeId, type, skipResetingTransformations, e);
        },
        counted(QStringLiteral(" mesh(es) continuously combined.")), true);
}

bool ProjectSession::soDeleteEmptyNodes()
{
    return runDirect(
        QStringLiteral("Delete Empty Nodes"),
        [this](QString &e) { return TVK_SCENE::CLEAN_EMPTY_NODES(&m_scene->root, e, false) != 2; },
        QStringLiteral("Scene successfully cleaned."));
}

bool ProjectSession::soRollUpNodes()
{
    return runDirect(
        QStringLiteral("Rollup nodes"),
        [this](QString &e) { return TVK_SCENE::collapseHierarchy(&m_scene->root, e, false, false); },
        QStringLiteral("Scene successfully cleaned."));
}

bool ProjectSession::soIsolateMeshesInNode()
{
    return runDirect(
        QStringLiteral("Isolate Meshes"), [this](QString &) { return TVK_SCENE::isolateMeshes(&m_scene->root); },
        QStringLiteral("Meshes successfully isolated."));
}

bool ProjectSession::soDeInstance(uint nodeId)
{
    return runDirect(
        QStringLiteral("Make Duplicates"),
        [this, nodeId](QString &e) mutable {
            return resolveNodeId(nodeId, e) && TVK_SCENE::deInstance(m_scene->getNode(int(nodeId)), e, false);
        },
        QStringLiteral("De-Instance successfully finished."));
}

bool ProjectSession::soResetTransformation(uint nodeId)
{
    return runDirect(
        QStringLiteral("Reset Transformation"),
        [this, nodeId](QString &e) mutable {
            return resolveNodeId(nodeId, e) &&
                   TVK_SCENE::resetTransformation(m_scene->getNode(int(nodeId)), e, false);
        },
        QStringLiteral("Reset transformation successfully finished."));
}

bool ProjectSession::deleteNode(int nodeId, bool allChecked)
{
    if (!m_scene)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    detachOutliner();
    QVector<int> ids;
    // Id 0 stands for the checked nodes, as in every node tool: the tool strip sends it.
    if (allChecked || nodeId == 0) {
        for (int id : qAsConst(m_scene->selectedNodeIds))
            ids.append(id);
    } else {
        ids.append(nodeId);
    }
    // Nothing stays checked, whatever the deletion does: nodes that are not
    // deleted keep no flag that the emptied set no longer counts.
    m_scene->selectedNodeIds.clear();
    matchCheckedFlags(*m_scene, m_scene->flattenNodes());
    QString error;
    int deleted = 0;
    for (int id : qAsConst(ids)) {
        TVK_SCENE::Node *node = m_scene->getNode(id);
        if (!node) {
            error += QStringLiteral("Node not found! id: ") + QString::number(id) + QLatin1Char('\n');
            continue;
        }
        if (TVK_SCENE::deleteNode(node, error, false, false, true))
            ++deleted;
    }
    if (uiConnector)
        emit uiConnector->selectionChanged(0);
    if (deleted == 0) {
        // Nothing checked, an unknown id or the root: nothing changed, so nothing is recorded.
        reattachOutliner();
        showError(error.isEmpty() ? QStringLiteral("No node selected to delete.") : error.trimmed());
        return false;
    }
    m_scene->updateNodeMeshesRefrence(true);
    m_scene->updateStatistics();
    finishAction(QStringLiteral("Delete Node"), QStringLiteral("Node successfully deleted."));
    return true;
}

bool ProjectSession::checkSimilarNodes(int nodeId)
{
    if (!m_scene)
        return false;
    const bool ok = runOnThread<SelectionTools>(
        QString(), [nodeId](SelectionTools &t, QString &e) { return t.findSimilarNodes(nodeId, e); },
        [](SelectionTools &t) { return QString::number(t.getSelectedCount()) + QStringLiteral(" node(s) selected."); });
    // The search checks and unchecks nodes itself; the tool strip learns the new count here.
    if (m_scene && uiConnector)
        emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    return ok;
}

bool ProjectSession::workflow1()
{
    return runOnThread<WorkFlow>(
        QStringLiteral("WorkFlow 1"), [](WorkFlow &w, QString &e) { return w.run(e); },
        [](WorkFlow &) { return QStringLiteral("Workflow 1 successfully finished."); }, true);
}

// ---------------------------------------------------------------------------
// Mesh highlight marks

void ProjectSession::markMeshAsSelected(uint meshId)
{
    if (!m_scene)
        return;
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

// ---------------------------------------------------------------------------
// Duplicate detector

void ProjectSession::dropDetector()
{
    if (!detector)
        return;
    // The panel lets go of the groups' models before the detector that made them goes.
    if (uiConnector) {
        emit uiConnector->ddUpdateDuplicatesListView(nullptr);
        emit uiConnector->ddUpdateGridViewModel(nullptr);
    }
    detector->deleteLater();
    detector = nullptr;
}

void ProjectSession::dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume,
                        float volumeThershold)
{
    if (!m_scene)
        return;
    BusyGuard guard;
    if (!guard)
        return;
    dropDetector();
    detector = new DuplicateDetector(m_scene, nullptr);
    detector->detectDuplicates(nodeId, meshVerticesThershold, minimumDuplicates, byVolume, volumeThershold);
}

bool ProjectSession::ddAction(const QString &title, const std::function<bool(DuplicateDetector &)> &action)
{
    if (!detector || !m_scene)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    const bool ok = action(*detector);
    if (ok && !title.isEmpty())
        m_unsavedChanges = true;
    if (ok && !title.isEmpty() && historyManager)
        historyManager->add(title);
    return ok;
}

void ProjectSession::ddReanalysis()
{
    ddAction(QString(), [](DuplicateDetector &d) {
        d.reAnalysis();
        return true;
    });
}

void ProjectSession::ddOnSelectUniqueObject(int index)
{
    if (!detector)
        return;
    // The grid reads and draws the group's meshes, which a running action may be
    // rewriting on its worker threads; the action refreshes the grid when done.
    BusyGuard guard;
    if (!guard)
        return;
    detector->onSelectUniqueObject(index);
}

void ProjectSession::ddOnSelectMesh(uint meshId)
{
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    if (detector)
        detector->onSelectMesh(meshId);
}

bool ProjectSession::ddThrowOutItem(int index, QList<int> meshId)
{
    return ddAction(QStringLiteral("DD Throw out"),
                    [&](DuplicateDetector &d) { return d.throwOutItem(index, meshId); });
}

bool ProjectSession::ddDeleteOneItem(int index, QList<int> meshId)
{
    return ddAction(QStringLiteral("DD Delete Mesh"),
                    [&](DuplicateDetector &d) { return d.deleteOneItem(index, meshId, true); });
}

bool ProjectSession::ddDeleteGroup(int index)
{
    return ddAction(QStringLiteral("DD Delete Group Of Meshes"),
                    [&](DuplicateDetector &d) { return d.deleteGroup(index); });
}

bool ProjectSession::ddInstantiateOneGroup(int index)
{
    return ddAction(QStringLiteral("DD Instanciate One Group"),
                    [&](DuplicateDetector &d) { return d.instantiateOneGroup(index, true); });
}

bool ProjectSession::ddInstantiateAll()
{
    return ddAction(QStringLiteral("DD Instanciate All"), [](DuplicateDetector &d) { return d.instantiateAll(); });
}

bool ProjectSession::ddSortBy(int sortType)
{
    return ddAction(QString(), [&](DuplicateDetector &d) { return d.sortBy(sortType, true); });
}
