/*
 * Finds groups of duplicate meshes in a scene, keeps them in the scene's duplicateGroups, and acts
 * on them. A detection run goes candidates, then optional volumes, then grouping, sorting and
 * filtering, with progress shown between steps. After each run or action a fresh list model is
 * published to the panel through uiConnector, and the grid of one group's meshes is rebuilt. Each
 * public method first calls bindScene, so the detector follows the global currentScene when it
 * changes. The global progressBar, thumbnailPool and uiConnector may be null, and each use checks
 * them first.
 */
#include "app/DuplicateDetector.h"

#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "app/models/DDDuplicatesListModel.h"
#include "app/models/NodeGridViewModel.h"
#include "optimizer/DuplicateGroups.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

using TVK_SCENE::Mesh;
using TVK_SCENE::Scene;

namespace {

// Without a global progress bar, progress calls do nothing, so detection also runs where no
// interface exists.
void showProgress(const QString &title, float progress, const QString &desc = QString())
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

void clearThumbnailQueue()
{
    if (thumbnailPool)
        thumbnailPool->clearQueue();
}

// Display name of a mesh in the grid and attribute panel; for example id 7 gives "SHAPE #7".
QString shapeName(uint id)
{
    return QStringLiteral("SHAPE #") + QString::number(id);
}

// Hands a new model to the panel through `emitModel`, then lets the one it
// replaces go: the view has taken the new one by then.
template <typename Model, typename Emit>
void publish(QPointer<Model> &current, Model *model, Emit emitModel)
{
    // The old model is held by a QPointer, so one already destroyed is not deleted twice.
    // Publishing the same model again never deletes it.
    QPointer<Model> previous = current;
    current = model;
    if (uiConnector)
        emitModel(model);
    if (previous && previous != model)
        previous->deleteLater();
}

// Group lists with the same members in the same order (the volumes only order
// the detection and are not stored).
bool sameMembers(const QVector<DDItem> &a, const QVector<DDItem> &b)
{
    // The four-iterator std::equal is false when the counts differ, so a group dropped by
    // instancing counts as a change even when every remaining group is equal.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const DDItem &x, const DDItem &y) { return x.meshIds == y.meshIds; });
}

} // namespace

// m_followed starts at the current global scene, so bindScene only rebinds after currentScene
// later changes.
DuplicateDetector::DuplicateDetector(Scene *scene, QObject *parent)
    : QObject(parent), m_scene(scene), m_followed(currentScene)
{
}

DuplicateDetector::~DuplicateDetector()
{
    // Views drop a model that is destroyed; the panel gets new ones from the
    // next detector.
    if (m_listModel)
        m_listModel->deleteLater();
    if (m_gridModel)
        m_gridModel->deleteLater();
}

Scene *DuplicateDetector::scene() const
{
    return m_scene.data();
}

void DuplicateDetector::setScene(Scene *scene)
{
    // This is computed before the assignment. Setting the same scene again does not rebuild the
    // list.
    const bool replaced = scene != m_scene.data();
    m_scene = scene;
    // Resetting m_followed stops bindScene from replacing the scene set here with currentScene
    // until that global changes again.
    m_followed = currentScene;
    // A panel that shows groups must show those of the new scene (after undo
    // they are the snapshot's), not rows of a scene that is about to go.
    if (replaced && m_scene && m_listModel)
        updateDuplicatesModel();
}

// The detector rebinds only when currentScene differs from the last one seen. A switch to null
// keeps the old m_scene, which its QPointer may already have cleared.
bool DuplicateDetector::bindScene()
{
    if (currentScene != m_followed) {
        m_followed = currentScene;
        if (currentScene)
            m_scene = currentScene;
    }
    if (!m_scene)
        qDebug() << "DuplicateDetector: no scene to work on.";
    return !m_scene.isNull();
}

bool DuplicateDetector::validGroup(int index, const char *caller)
{
    // Callers run bindScene first, so m_scene is set here.
    if (index >= 0 && index < m_scene->duplicateGroups.size())
        return true;
    // For example, caller "deleteGroup" with index 5 logs "DuplicateDetector::deleteGroup() group
    // index out of range: 5".
    qDebug().noquote() << QStringLiteral("DuplicateDetector::%1() group index out of range: %2")
                              .arg(QLatin1String(caller))
                              .arg(index);
    return false;
}

void DuplicateDetector::warnUncleanRemoval(bool clean)
{
    // m_quiet suppresses user-facing messages but not the removal itself.
    if (!clean && progressBar && !m_quiet)
        progressBar->showMessage(QStringLiteral("The meshes were removed, but some of their thumbnail files could "
                                                "not be deleted."),
                                 2, QStringLiteral("OK"));
}

void DuplicateDetector::reportInstancing(int replaced, int kept, bool cleanRemoval)
{
    if (!progressBar || m_quiet)
        return;
    QString text = QString::number(replaced) + QStringLiteral(" mesh(es) replaced by instances.");
    if (kept > 0)
        text += QStringLiteral(" ") + QString::number(kept) +
                QStringLiteral(" mesh(es) kept: they are not copies of their group's first mesh. Their groups stay "
                               "in the list.");
    if (!cleanRemoval)
        text += QStringLiteral(" Some thumbnail files of the removed meshes could not be deleted.");
    // Level 2 is used when meshes were kept or thumbnails stayed behind, the same level as the
    // other warnings here; otherwise it is 1.
    progressBar->showMessage(text, kept > 0 || !cleanRemoval ? 2 : 1, QStringLiteral("OK"));
}

void DuplicateDetector::detectDuplicates(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume,
                                         float volumeTershold)
{
    if (!bindScene())
        return;
    // A local guard is checked after each step that reports progress, because showing progress
    // runs the event loop and the scene may be destroyed meanwhile.
    QPointer<Scene> scene = m_scene;
    showProgress(QStringLiteral("Finding duplicate objects ..."), 0.f);
    // Old groups go first, so a run that stops early leaves the scene with none.
    scene->duplicateGroups.clear();

    QVector<DuplicateGroups::Candidate> list = DuplicateGroups::candidates(*scene, nodeId);
    const int n = list.size();
    if (byVolume && n > 0) {
        // Volume progress spans 0.1 to 0.5. For example, n = 200 gives a step of 0.002, and 150
        // remaining gives p = 50·0.002 + 0.1 = 0.2, shown as 200‰.
        const float step = 0.4f / float(n);
        // m_remaining counts meshes still without a volume during this phase and is zero
        // otherwise.
        m_remaining = n;
        int lastShown = -1;
        DuplicateGroups::computeVolumes(*scene, list, [&](const QString &name, int remaining) {
            // Meshes whose volume was cached count as done from the start.
            m_remaining = remaining;
            const float p = float(n - remaining) * step + 0.1f;
            const int permille = int(p * 1000.f);
            // A repeated thousandth is skipped, except the final call with nothing remaining,
            // which is always shown.
            if (permille == lastShown && remaining > 0)
                return;
            lastShown = permille;
            showProgress(QStringLiteral("Calculating meshes volume ..."), p,
                         name + QStringLiteral(" ") + QString::number(remaining));
        });
        m_remaining = 0;
        if (!scene) {
            hideProgress();
            return;
        }
    }

    // Progress is reported once per visible step (a thousandth): every mesh of a
    // small scene, not tens of thousands of event-loop passes for a large one.
    const float step2 = n > 0 ? 0.2f / float(n) : 0.f;
    int lastShown = -1;
    QVector<DDItem> groups = DuplicateGroups::group(
        list, meshVerticesThershold, byVolume, volumeTershold, [&](int o) {
            // Grouping progress spans 0.5 to 0.7. For example, n = 200 gives a step of 0.001, and
            // candidate 50 gives 0.55, shown as 550‰.
            const float p = float(o) * step2 + 0.5f;
            const int permille = int(p * 1000.f);
            if (permille == lastShown)
                return;
            lastShown = permille;
            showProgress(QStringLiteral("Analysing meshes ..."), p, list.at(o).name);
        });
    if (!scene) {
        hideProgress();
        return;
    }
    // Groups are stored only once the scene is known to still exist.
    scene->duplicateGroups = groups;

    showProgress(QStringLiteral("Sorting result ..."), 0.7f);
    // This re-sorts by m_sortType, the last type passed to sortBy, without publishing. The model
    // is published once at the end.
    sortBy(m_sortType, false);
    showProgress(QStringLiteral("Cleaning up ..."), 0.9f);
    if (!scene) {
        hideProgress();
        return;
    }
    // Filtering by minimumDuplicates happens after sorting, and the no-duplicates message below
    // depends on what is left.
    DuplicateGroups::removeSmall(scene->duplicateGroups, minimumDuplicates);
    if (scene->duplicateGroups.isEmpty() && progressBar && !m_quiet)
        progressBar->showMessage(QStringLiteral("Seems like there are no duplicates currently in the file."), 2,
                                 QStringLiteral("OK"));
    hideProgress();
    // Publishing the list also rebuilds the grid for group 0.
    updateDuplicatesModel();
}

void DuplicateDetector::reAnalysis()
{
    if (!bindScene())
        return;
    // This empties the groups and publishes an empty list, so the panel shows nothing until the
    // next detection.
    m_scene->duplicateGroups.clear();
    updateDuplicatesModel();
}

void DuplicateDetector::updateDuplicatesModel()
{
    if (!m_scene)
        return;
    // Each update builds a new model that points at the scene's own groups vector, so edits made
    // through DuplicateGroups are what the model reads.
    auto *model = new DDDuplicatesListModel();
    model->setList(&m_scene->duplicateGroups);
    model->watchOwner(m_scene);
    publish(m_listModel, model, [](DDDuplicatesListModel *m) { emit uiConnector->ddUpdateDuplicatesListView(m); });
    // The grid shows the first group, or stays empty when there are no groups, since the range
    // check below then fails.
    onSelectUniqueObject(0);
}

void DuplicateDetector::groupChanged(int index)
{
    // Only a list that reads this scene's groups: after undo the panel may still
    // hold the model of the scene that was replaced.
    if (m_listModel && m_scene && m_listModel->list() == &m_scene->duplicateGroups)
        m_listModel->groupChanged(index);
}

void DuplicateDetector::onSelectUniqueObject(int index)
{
    qDebug().noquote() << "DuplicateDetector::onSelectUniqueObject() called! index: " + QString::number(index);
    // Pending jobs of the previous grid are dropped before new ones are queued.
    clearThumbnailQueue();
    if (!bindScene())
        return;
    if (progressBar)
        progressBar->showIndicator(QStringLiteral("Generating Grid View Items ..."), QString());

    auto *model = new NodeGridViewModel();
    // Items are created on the heap and handed to the model through adoptList.
    auto *items = new QVector<NodeGridViewItem *>();
    QVector<C3DThumbnailProvider *> jobs;
    if (index >= 0 && index < m_scene->duplicateGroups.size()) {
        const QVector<int> ids = m_scene->duplicateGroups.at(index).meshIds;
        items->reserve(ids.size());
        for (int id : ids) {
            Mesh *mesh = m_scene->getMesh(id);
            if (!mesh)
                continue; // a group may still name a mesh removed since
            const bool exists = TVK_SCENE::thumbnailExists(*mesh);
            const QString path = TVK_SCENE::thumbnailPath(*mesh);
            // Meshes without a thumbnail file show the bundled mesh icon until their job finishes.
            mesh->thumbnailUrl =
                exists ? TVK_SCENE::localFileUrl(path) : QStringLiteral("qrc:/assets/images/icon_mesh.png");
            items->append(new NodeGridViewItem(int(mesh->id), shapeName(mesh->id), 0, 0, mesh->thumbnailUrl, true,
                                               false));
            // A render job is created only for a missing thumbnail when a pool exists.
            if (exists || !thumbnailPool)
                continue;
            // A child of the detector, so the jobs of a search go with it.
            auto *provider = new C3DThumbnailProvider(QSize(512, 512), true, false, this);
            const QString url = TVK_SCENE::localFileUrl(path);
            // The lambda captures the URL where the thumbnail file is expected;
            // gridViewThumbnailUpdated checks that the file now exists.
            connect(provider, &C3DThumbnailProvider::imageReady, this,
                    [this, url](int itemId, bool isMesh) { gridViewThumbnailUpdated(itemId, isMesh, url); });
            provider->generateForMesh(mesh);
            jobs.append(provider);
        }
    }
    // The new grid model is published before the jobs are queued, so a finished job finds its cell
    // in m_gridModel.
    model->adoptList(items);
    publish(m_gridModel, model, [](NodeGridViewModel *m) { emit uiConnector->ddUpdateGridViewModel(m); });
    if (progressBar)
        progressBar->hideIndicator();
    if (thumbnailPool) {
        for (C3DThumbnailProvider *job : qAsConst(jobs))
            thumbnailPool->addProvider(job);
        thumbnailPool->processStart();
    }
}

void DuplicateDetector::gridViewThumbnailUpdated(int itemId, bool isMesh, QString thumb)
{
    // A run that made no image leaves the cell on its placeholder: the duplicate grid
    // shows whatever URL it is handed, unchecked.
    if (!thumb.startsWith(QLatin1String("file:")) || !QFileInfo::exists(QUrl(thumb).toLocalFile()))
        return;
    // The cell in the model is updated, and the view is also notified through uiConnector.
    if (m_gridModel)
        if (NodeGridViewItem *cell = m_gridModel->findItem(itemId, true))
            cell->setThumbUrl(thumb);
    if (uiConnector)
        emit uiConnector->ddUpdateGridViewThumbnail(itemId, isMesh, thumb);
}

void DuplicateDetector::onSelectMesh(uint meshId)
{
    if (!bindScene())
        return;
    const Mesh *mesh = m_scene->getMesh(int(meshId));
    if (!mesh) {
        qDebug().noquote() << "Mesh not found! id: " + QString::number(meshId);
        return;
    }
    // The volume is sent with two decimals; for example 12.3456 becomes "12.35".
    if (uiConnector)
        emit uiConnector->ddUpdateMeshAttributes(mesh->id, shapeName(mesh->id), mesh->vertexCount, mesh->faceCount,
                                                 mesh->normalCount, mesh->tangentCount, mesh->bitangentCount,
                                                 mesh->uvCount, QString::number(double(mesh->volume), 'f', 2));
}

bool DuplicateDetector::throwOutItem(int index, QList<int> meshId)
{
    if (!bindScene() || !validGroup(index, "throwOutItem"))
        return false;
    // After takeOut, the group's row is refreshed and its grid rebuilt from the changed member
    // list.
    DuplicateGroups::takeOut(*m_scene, index, meshId);
    groupChanged(index);
    onSelectUniqueObject(index);
    return true;
}

bool DuplicateDetector::deleteOneItem(int index, QList<int> meshId, bool updateUI)
{
    // Pending thumbnail jobs are dropped before any mesh changes.
    clearThumbnailQueue();
    if (!bindScene() || !validGroup(index, "deleteOneItem"))
        return false;
    // Refused before anything changes: a refusal records no undo step, so it
    // must leave the group as it was too.
    if (std::none_of(meshId.cbegin(), meshId.cend(), [this](int id) { return m_scene->getMesh(id) != nullptr; })) {
        qDebug() << "DuplicateDetector::deleteOneItem() no listed mesh is in the scene.";
        return false;
    }
    // clean turns false when some thumbnail files of the removed meshes could not be deleted.
    bool clean = true;
    DuplicateGroups::deleteMeshes(*m_scene, index, meshId, updateUI, &clean);
    groupChanged(index);
    warnUncleanRemoval(clean);
    // With updateUI false only the list row is refreshed, and the grid is not rebuilt.
    if (updateUI)
        onSelectUniqueObject(index);
    return true;
}

bool DuplicateDetector::deleteGroup(int index)
{
    clearThumbnailQueue();
    if (!bindScene() || !validGroup(index, "deleteGroup"))
        return false;
    bool clean = true;
    DuplicateGroups::deleteGroup(*m_scene, index, &clean);
    warnUncleanRemoval(clean);
    // The whole list is republished because removing a group shifts the rows after it.
    updateDuplicatesModel();
    return true;
}

bool DuplicateDetector::instantiateOneGroup(int index, bool updateUI)
{
    clearThumbnailQueue();
    if (!bindScene() || !validGroup(index, "instantiateOneGroup"))
        return false;
    showProgress(QStringLiteral("Isolating meshes ..."), 0.f);
    showProgress(QStringLiteral("Instantiating meshes ..."), 0.2f);
    DuplicateGroups::InstancingOutcome outcome;
    // A copy of the groups taken before instancing shows afterwards whether anything changed.
    const QVector<DDItem> groupsBefore = m_scene ? m_scene->duplicateGroups : QVector<DDItem>();
    // The flag is reset first, so a failed or refused run leaves it false.
    m_instancingChanged = false;
    if (!m_scene || !DuplicateGroups::instantiateGroup(*m_scene, index, &outcome)) {
        qDebug() << "INSTANTIATE FAILED!";
        hideProgress();
        return false;
    }
    // The flag is true when any mesh was replaced, or when the group lists differ. For example, 0
    // replaced but one group fewer gives true.
    m_instancingChanged = outcome.replaced > 0 || !sameMembers(groupsBefore, m_scene->duplicateGroups);
    if (updateUI)
        updateDuplicatesModel();
    hideProgress();
    reportInstancing(outcome.replaced, outcome.kept, outcome.cleanRemoval);
    return true;
}

bool DuplicateDetector::instantiateAll()
{
    clearThumbnailQueue();
    if (!bindScene())
        return false;
    // The guard is checked after instancing, whose progress callbacks run the event loop.
    QPointer<Scene> scene = m_scene;
    showProgress(QStringLiteral("Isolating meshes ..."), 0.f);
    const QVector<DDItem> groupsBefore = scene->duplicateGroups;
    m_instancingChanged = false;
    const DuplicateGroups::InstancingOutcome outcome = DuplicateGroups::instantiateAll(
        *scene, [](float p) { showProgress(QStringLiteral("Instantiating meshes ..."), p); });
    if (!scene) {
        hideProgress();
        return false;
    }
    // The flag is set the same way as for one group, comparing against the copy taken before.
    m_instancingChanged = outcome.replaced > 0 || !sameMembers(groupsBefore, scene->duplicateGroups);
    updateDuplicatesModel();
    hideProgress();
    reportInstancing(outcome.replaced, outcome.kept, outcome.cleanRemoval);
    return true;
}

bool DuplicateDetector::sortBy(int sortType, bool needUpdateUI)
{
    qDebug().noquote() << QStringLiteral("DuplicateDetector::sortBy(%1, %2);")
                              .arg(sortType)
                              .arg(needUpdateUI ? QStringLiteral("true") : QStringLiteral("false"));
    // The sort type is stored before binding, so it applies to the next detection even when no
    // scene is bound now.
    m_sortType = sortType;
    // This returns true even when no scene is bound.
    if (!bindScene())
        return true;
    DuplicateGroups::sort(m_scene->duplicateGroups, sortType);
    if (needUpdateUI)
        updateDuplicatesModel();
    return true;
}
