/*
 * Bridges the UI to whichever project session is active. The Projects object given through
 * setProjects creates, replaces and closes sessions, and each call looks the active one up again
 * rather than keeping a pointer to it. Project calls go to Projects, camera calls work from
 * bounding boxes of the current scene, and the editing calls forward to the active session through
 * the macros below, reporting false when there is none. Errors and results reach the user through
 * progressBar, and only when it exists.
 */
#include "app/UIConnector.h"

#include "app/BusyGuard.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <cmath>

UIConnector::UIConnector(QObject *parent) : QObject(parent) {}

UIConnector::~UIConnector() = default;

// Until this is called, newProject and openProject show a system error and closeProject returns
// false.
void UIConnector::setProjects(Projects *projects)
{
    m_projects = projects;
}

// While Projects::load reads a file, the open sessions sit in its set-aside list and activeSession
// finds none. Calls made then get null here and do nothing.
ProjectSession *UIConnector::session() const
{
    return m_projects ? m_projects->activeSession() : nullptr;
}

// Unlike Projects::hasUnsavedWork, this does not count a session set aside during a load; it
// reports false then.
bool UIConnector::hasUnsavedChanges() const
{
    ProjectSession *s = session();
    return s && s->hasUnsavedChanges();
}

// Returns what the session's setScene returns. With no session it shows an error instead.
bool UIConnector::setSceneInActiveSession(TVK_SCENE::Scene *scene)
{
    if (ProjectSession *s = session())
        return s->setScene(scene);
    if (progressBar)
        progressBar->showMessage(
            QStringLiteral("system error: no active session loaded. (UIConnector::setSceneInActiveSession)"), 3,
            QStringLiteral("OK"));
    return false;
}

bool UIConnector::newProject(QString filePath)
{
    if (!m_projects) {
        if (progressBar)
            progressBar->showMessage(QStringLiteral("system error: project is not set."), 3, QStringLiteral("OK"));
        return false;
    }
    return m_projects->newProject(filePath);
}

bool UIConnector::openProject(QString filePath)
{
    if (!m_projects) {
        if (progressBar)
            progressBar->showMessage(QStringLiteral("system error: project is not set."), 3, QStringLiteral("OK"));
        return false;
    }
    return m_projects->openProject(filePath);
}

// Fails without a message when no Projects was set, unlike newProject and openProject.
bool UIConnector::closeProject()
{
    return m_projects ? m_projects->closeProject() : false;
}

// The session fills error on failure, and the message shows it after its own prefix. Success and
// failure use different message types and button labels.
bool UIConnector::saveProject(QString filePath)
{
    ProjectSession *s = session();
    if (!s)
        return false;
    QString error;
    if (s->saveProject(filePath, error)) {
        if (progressBar)
            progressBar->showMessage(QStringLiteral("Project saved successfully."), 1, QStringLiteral("OK"));
        return true;
    }
    if (progressBar)
        progressBar->showMessage(QStringLiteral("Error in saving project: ") + error, 3, QStringLiteral("CLOSE"));
    return false;
}

// Empties the pending thumbnail queue; with no pool this does nothing.
void UIConnector::stopThumbnailProcessing()
{
    if (thumbnailPool)
        thumbnailPool->clearQueue();
}

void UIConnector::highlightGridItems()
{
    emit updateGridHighlights();
}

// Places the camera off the box centre along (-1, -1.25, 1), further away for
// bigger boxes and for boxes far from the origin, looking at the centre with +Z up.
bool UIConnector::frameBox(float cx, float cy, float cz, float length)
{
    // k grows with the square root of the box length: a box four times as long puts the camera
    // twice as far.
    const float k = std::sqrt(std::tan(1.1693707f) * length / 3.0f);
    const float d = std::sqrt(cx * cx + cy * cy + cz * cz);
    // m scales the distance by how far the centre is from the origin. For d = 100, m = 4 * 2 = 8.
    // For d = 10, m = 4. For d under about 4.2, including every d below 1, the floor of 2.5
    // applies.
    float m = d < 1.0f ? 1.0f : 4.0f * std::log10(d);
    m = std::max(2.5f, m);
    // A box with nothing in it (an empty mesh or node, or only NaN corners) has no
    // finite size: the camera stays where it is rather than going to infinity.
    if (!std::isfinite(k * m) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz))
        return false;
    // The offset from the centre is (-m*k, -1.25*m*k, +m*k). The view target is the centre and the
    // up vector is +Z.
    emit setCameraPosition(cx - m * k, cy - 1.25f * m * k, cz + m * k, cx, cy, cz, 0.f, 0.f, 1.f);
    return true;
}

bool UIConnector::adjustCameraForNode(int nodeId)
{
    if (!currentScene)
        return false;
    // An unknown id is logged and leaves the camera where it is.
    TVK_SCENE::Node *node = currentScene->getNode(nodeId);
    if (!node) {
        qDebug() << "Node not found! id: " << nodeId;
        return false;
    }
    const TVK_SCENE::BoundingBox box = *TVK_SCENE::boundingBox(node);
    return frameBox(box.center.x(), box.center.y(), box.center.z(), box.length);
}

bool UIConnector::adjustCameraForMesh(int meshId)
{
    if (!currentScene)
        return false;
    TVK_SCENE::Mesh *mesh = currentScene->getMesh(meshId);
    if (!mesh) {
        qDebug() << "Mesh not found! id: " << meshId;
        return false;
    }
    // Framed the same way as a node, from the mesh's own bounding box.
    const TVK_SCENE::BoundingBox box = TVK_SCENE::boundingBox(*mesh);
    return frameBox(box.center.x(), box.center.y(), box.center.z(), box.length);
}

// Forwarding: with no active session a call does nothing and reports false.
#define ORV_FORWARD_BOOL(call)                                                                                        \
    ProjectSession *s = session();                                                                                    \
    return s ? s->call : false;
// A void call with no session is dropped silently. The bool form declares s at function scope, so
// each use must be the whole body of its function; the void form keeps s inside the if.
#define ORV_FORWARD_VOID(call)                                                                                        \
    if (ProjectSession *s = session())                                                                                \
        s->call;

// Each forwarder passes its arguments to the session method of the same name, unchanged and in
// order.
bool UIConnector::exportFile(QString filePath) { ORV_FORWARD_BOOL(exportFile(filePath)) }
bool UIConnector::updateUIForScene() { ORV_FORWARD_BOOL(updateUIForScene()) }
bool UIConnector::nodeTreeItemClick(int elementId) { ORV_FORWARD_BOOL(nodeTreeItemClick(elementId)) }
bool UIConnector::updateAssetManager(int elementId) { ORV_FORWARD_BOOL(updateAssetManager(elementId)) }
bool UIConnector::updateAttributePanel(int nodeId, int meshId) { ORV_FORWARD_BOOL(updateAttributePanel(nodeId, meshId)) }
void UIConnector::assetManagerThumbnailUpdated(int itemId, bool isMesh, QString newThumbUrl)
{
    ORV_FORWARD_VOID(assetManagerThumbnailUpdated(itemId, isMesh, newThumbUrl))
}
// allChecked is passed through as is; the session decides what it covers.
bool UIConnector::deleteNode(int nodeId, bool allChecked) { ORV_FORWARD_BOOL(deleteNode(nodeId, allChecked)) }
bool UIConnector::checkNode(int nodeId) { ORV_FORWARD_BOOL(checkNode(nodeId)) }
bool UIConnector::unCheckNode(int nodeId) { ORV_FORWARD_BOOL(unCheckNode(nodeId)) }
bool UIConnector::checkSimilarNodes(int nodeId) { ORV_FORWARD_BOOL(checkSimilarNodes(nodeId)) }
bool UIConnector::clearSelection() { ORV_FORWARD_BOOL(clearSelection()) }
bool UIConnector::updateMeshQuality() { ORV_FORWARD_BOOL(updateMeshQuality()) }
bool UIConnector::selectMeshQualityGroup(int index) { ORV_FORWARD_BOOL(selectMeshQualityGroup(index)) }
void UIConnector::markMeshAsSelected(uint meshId) { ORV_FORWARD_VOID(markMeshAsSelected(meshId)) }
void UIConnector::clearMarkedMesh() { ORV_FORWARD_VOID(clearMarkedMesh()) }
// Parameter names are passed exactly as they stand to the session's dd.
void UIConnector::dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume, float volumeTershold)
{
    ORV_FORWARD_VOID(dd(nodeId, meshVerticesThershold, minimumDuplicates, byVolume, volumeTershold))
}
void UIConnector::ddReanalysis() { ORV_FORWARD_VOID(ddReanalysis()) }
void UIConnector::ddOnSelectUniqueObject(int index) { ORV_FORWARD_VOID(ddOnSelectUniqueObject(index)) }
void UIConnector::ddOnSelectMesh(uint meshId) { ORV_FORWARD_VOID(ddOnSelectMesh(meshId)) }
// The mesh id list is passed by value to the session together with the group index.
bool UIConnector::ddThrowOutItem(int index, QList<int> meshId) { ORV_FORWARD_BOOL(ddThrowOutItem(index, meshId)) }
bool UIConnector::ddDeleteOneItem(int index, QList<int> meshId) { ORV_FORWARD_BOOL(ddDeleteOneItem(index, meshId)) }
bool UIConnector::ddDeleteGroup(int index) { ORV_FORWARD_BOOL(ddDeleteGroup(index)) }
bool UIConnector::ddInstantiateOneGroup(int index) { ORV_FORWARD_BOOL(ddInstantiateOneGroup(index)) }
bool UIConnector::ddInstantiateAll() { ORV_FORWARD_BOOL(ddInstantiateAll()) }
bool UIConnector::ddSortBy(int sortType) { ORV_FORWARD_BOOL(ddSortBy(sortType)) }
bool UIConnector::soDecimation(uint meshId) { ORV_FORWARD_BOOL(soDecimation(meshId)) }
bool UIConnector::soDeleteEmptyNodes() { ORV_FORWARD_BOOL(soDeleteEmptyNodes()) }
bool UIConnector::soRollUpNodes() { ORV_FORWARD_BOOL(soRollUpNodes()) }
bool UIConnector::soIsolateMeshesInNode() { ORV_FORWARD_BOOL(soIsolateMeshesInNode()) }
bool UIConnector::soConvertNodeToMesh(uint nodeId) { ORV_FORWARD_BOOL(soConvertNodeToMesh(nodeId)) }
bool UIConnector::soCombineContinuously(uint nodeId, int type, bool skipResetingTransformations)
{
    ORV_FORWARD_BOOL(soCombineContinuously(nodeId, type, skipResetingTransformations))
}
bool UIConnector::soJoinIdenticalVertices(uint meshId) { ORV_FORWARD_BOOL(soJoinIdenticalVertices(meshId)) }
bool UIConnector::soJoinIdenticalFaces(uint meshId) { ORV_FORWARD_BOOL(soJoinIdenticalFaces(meshId)) }
bool UIConnector::soInvertFaces(uint meshId) { ORV_FORWARD_BOOL(soInvertFaces(meshId)) }
bool UIConnector::soReorientCoherentely(uint meshId) { ORV_FORWARD_BOOL(soReorientCoherentely(meshId)) }
// Only the session's bool result reaches the caller.
bool UIConnector::soGetNumNonManifold(uint meshId) { ORV_FORWARD_BOOL(soGetNumNonManifold(meshId)) }
bool UIConnector::soRemoveFacesFromNonManofoldedEdges(uint meshId)
{
    ORV_FORWARD_BOOL(soRemoveFacesFromNonManofoldedEdges(meshId))
}
bool UIConnector::soDeInstance(uint nodeId) { ORV_FORWARD_BOOL(soDeInstance(nodeId)) }
bool UIConnector::soResetTransformation(uint nodeId) { ORV_FORWARD_BOOL(soResetTransformation(nodeId)) }
bool UIConnector::soGeneratingNormals(uint meshId) { ORV_FORWARD_BOOL(soGeneratingNormals(meshId)) }
bool UIConnector::soHoleFilling(uint meshId, bool rmDuplicates, uint upSampleLevel, bool decimate, uint decimateLevel)
{
    ORV_FORWARD_BOOL(soHoleFilling(meshId, rmDuplicates, upSampleLevel, decimate, decimateLevel))
}
// Like every bool forwarder, this reports false when no session is active.
bool UIConnector::workflow1() { ORV_FORWARD_BOOL(workflow1()) }
