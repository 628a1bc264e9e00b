#include "app/ProjectSession.h"

// The session's actions: the outliner's checks, the scene tools with their undo
// step, node deletion and the workflow.

#include "app/BusyGuard.h"
#include "app/HistoryManager.h"
#include "app/ProjectSessionShared.h"
#include "app/UIConnector.h"
#include "app/WorkFlow.h"
#include "core/Globals.h"
#include "app/models/OutlinerTreeModel.h"
#include "optimizer/SceneOptimizer.h"
#include "optimizer/SelectionTools.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QThread>

#include <functional>

using projectsession::matchCheckedFlags;
using projectsession::message;

bool projectsession::matchCheckedFlags(TVK_SCENE::Scene &scene, const QVector<TVK_SCENE::Node *> &nodes)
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

// ---------------------------------------------------------------------------
// Selection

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
    // The change and the size only: writing the whole set made every click cost
    // as much as the selection is large.
    qDebug().nospace() << "checkNode " << nodeId << " - selected: " << m_scene->selectedNodeIds.size();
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
    qDebug().nospace() << "unCheckNode " << nodeId << " - selected: " << m_scene->selectedNodeIds.size();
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
// Scene actions

void ProjectSession::showError(const QString &error)
{
    message(error, 3);
}

void ProjectSession::recordAction(const QString &title)
{
    setUnsavedChanges(true);
    // Some actions leave the recount to the refresh that follows them, but the
    // record is taken first, and its row shows the counts it holds.
    m_scene->updateStatistics();
    if (historyManager)
        historyManager->add(title);
}

void ProjectSession::finishAction(const QString &title, const QString &text, int type)
{
    // Actions without a title only select.
    if (!title.isEmpty())
        recordAction(title);
    message(text, type);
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
bool ProjectSession::runOnThread(const QString &title, Op op, Success successText, bool changesNodes,
                                 const std::function<bool(Tool &)> &changedScene)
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
    const ActionReport report = ok ? ActionReport(successText(*tool)) : ActionReport(QString());
    const bool changed = ok && (!changedScene || changedScene(*tool));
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
    // An action that left the scene as it was has nothing to undo.
    finishAction(changed ? title : QString(), report.text, report.type);
    return true;
}

bool ProjectSession::runOptimizer(const QString &title, const std::function<bool(SceneOptimizer &, QString &)> &op,
                                  const std::function<ActionReport(SceneOptimizer &)> &successText, bool changesNodes,
                                  const std::function<bool(SceneOptimizer &)> &changedScene)
{
    return runOnThread<SceneOptimizer>(title, op, successText, changesNodes, changedScene);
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
    // The holes filled in other meshes stay when one mesh is refused: the scene has
    // changed, so it gets its undo step and the unsaved mark, and the user a warning
    // that names what was left. Only a run that changed nothing is a failure.
    return runOptimizer(
        QStringLiteral("Hole Filling"),
        [=](SceneOptimizer &o, QString &e) {
            return o.prepareMeshes(meshId, e)
                   && (o.holeFilling(rmDuplicates, upSampleLevel, decimate, decimateLevel, e) || o.getCounter() > 0);
        },
        [](SceneOptimizer &o) -> ActionReport {
            const QString filled = QString::number(o.getCounter());
            const QVector<SceneOptimizer::RefusedMesh> &refused = o.refusedMeshes();
            if (refused.isEmpty())
                return filled + QStringLiteral(" hole(s) filled completely.");
            QString text = filled + QStringLiteral(" hole(s) filled; ") + QString::number(refused.size())
                           + QStringLiteral(" mesh(es) left as they were:");
            for (const SceneOptimizer::RefusedMesh &m : refused)
                text += QStringLiteral("\n\"") + m.name + QStringLiteral("\" (mesh ") + QString::number(m.id)
                        + QStringLiteral("): ") + m.reason;
            return {text, 2};
        });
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
        counted(QStringLiteral(" mesh(es) continuously combined.")), true,
        // Nothing combined leaves the scene exactly as it came.
        [](SceneOptimizer &o) { return o.getCounter() > 0; });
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
    const int deleted = TVK_SCENE::deleteNodes(m_scene, ids, error);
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
