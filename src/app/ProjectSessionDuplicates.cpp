#include "app/ProjectSession.h"

// The duplicate detector's panel calls, forwarded to the detector the session
// owns; the changing ones take the action guard and leave an undo step.

#include "app/BusyGuard.h"
#include "app/DuplicateDetector.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "view/ThumbnailGeneratorPool.h"

void ProjectSession::dropDetector()
{
    if (!detector)
        return;
    // The panel lets go of the groups' models before the detector that made them goes.
    if (uiConnector) {
        emit uiConnector->ddUpdateDuplicatesListView(nullptr);
        emit uiConnector->ddUpdateGridViewModel(nullptr);
    }
    // Its thumbnails would be made for a search nobody looks at any more.
    if (thumbnailPool)
        thumbnailPool->dropJobsOf(detector);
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

bool ProjectSession::ddAction(const QString &title, const std::function<bool(DuplicateDetector &)> &action,
                              bool onlyWhenChanged)
{
    if (!detector || !m_scene)
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    const bool ok = action(*detector);
    // Instancing that kept every member left the project as it was: no step to undo.
    const bool changed =
        ok && !title.isEmpty() && (!onlyWhenChanged || (detector && detector->lastInstancingChanged()));
    if (changed)
        recordAction(title);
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
                    [&](DuplicateDetector &d) { return d.instantiateOneGroup(index, true); }, true);
}

bool ProjectSession::ddInstantiateAll()
{
    return ddAction(
        QStringLiteral("DD Instanciate All"), [](DuplicateDetector &d) { return d.instantiateAll(); }, true);
}

bool ProjectSession::ddSortBy(int sortType)
{
    return ddAction(QString(), [&](DuplicateDetector &d) { return d.sortBy(sortType, true); });
}
