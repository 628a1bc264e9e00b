#include "app/ProjectSession.h"
#include "scene/Scene.h"

ProjectSession::ProjectSession(QObject *parent) : QObject(parent) {}
ProjectSession::~ProjectSession() { qDebug("ProjectSession::~ProjectSession() called!"); }
bool ProjectSession::newProject(QString, QString &) { return false; }
bool ProjectSession::openProject(QString, QString &) { return false; }
bool ProjectSession::saveProject(QString, QString &) { return false; }
bool ProjectSession::exportFile(QString) { return false; }
bool ProjectSession::setScene(TVK_SCENE::Scene *s) { m_scene = s; return updateUIForScene(); }
bool ProjectSession::updateUIForScene() { return false; }
bool ProjectSession::nodeTreeItemClick(int elementId) { return false; }
bool ProjectSession::updateAssetManager(int elementId) { return false; }
bool ProjectSession::updateAttributePanel(int nodeId, int meshId) { return false; }
bool ProjectSession::updateAttributePanel(TVK_SCENE::Node *node) { return false; }
bool ProjectSession::updateAttributePanel(TVK_SCENE::Mesh *mesh) { return false; }
void ProjectSession::assetManagerThumbnailUpdated(int itemId, bool isMesh, QString newThumbUrl) {  }
bool ProjectSession::updateMeshQuality() { return false; }
bool ProjectSession::selectMeshQualityGroup(int index) { return false; }
void ProjectSession::markMeshAsSelected(uint meshId) {  }
void ProjectSession::clearMarkedMesh() {  }
void ProjectSession::dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume, float volumeThershold) {  }
void ProjectSession::ddReanalysis() {  }
void ProjectSession::ddOnSelectUniqueObject(int index) {  }
void ProjectSession::ddOnSelectMesh(uint meshId) {  }
bool ProjectSession::ddThrowOutItem(int index, QList<int> meshId) { return false; }
bool ProjectSession::ddDeleteOneItem(int index, QList<int> meshId) { return false; }
bool ProjectSession::ddDeleteGroup(int index) { return false; }
bool ProjectSession::ddInstantiateOneGroup(int index) { return false; }
bool ProjectSession::ddInstantiateAll() { return false; }
bool ProjectSession::ddSortBy(int sortType) { return false; }
bool ProjectSession::soDecimation(uint meshId) { return false; }
bool ProjectSession::soDeleteEmptyNodes() { return false; }
bool ProjectSession::soRollUpNodes() { return false; }
bool ProjectSession::soIsolateMeshesInNode() { return false; }
bool ProjectSession::soConvertNodeToMesh(uint nodeId) { return false; }
bool ProjectSession::soCombineContinuously(uint nodeId, int type, bool skipResetingTransformations) { return false; }
bool ProjectSession::soJoinIdenticalVertices(uint meshId) { return false; }
bool ProjectSession::soJoinIdenticalFaces(uint meshId) { return false; }
bool ProjectSession::soInvertFaces(uint meshId) { return false; }
bool ProjectSession::soReorientCoherentely(uint meshId) { return false; }
bool ProjectSession::soRemoveFacesFromNonManofoldedEdges(uint meshId) { return false; }
bool ProjectSession::soGetNumNonManifold(uint meshId) { return false; }
bool ProjectSession::soDeInstance(uint nodeId) { return false; }
bool ProjectSession::soResetTransformation(uint nodeId) { return false; }
bool ProjectSession::soGeneratingNormals(uint meshId) { return false; }
bool ProjectSession::soHoleFilling(uint meshId, bool rmDuplicates, uint upSampleLevel, bool decimate, uint decimateLevel) { return false; }
bool ProjectSession::deleteNode(int nodeId, bool allChecked) { return false; }
bool ProjectSession::checkNode(int nodeId) { return false; }
bool ProjectSession::unCheckNode(int nodeId) { return false; }
bool ProjectSession::checkSimilarNodes(int nodeId) { return false; }
bool ProjectSession::clearSelection() { return false; }
bool ProjectSession::workflow1() { return false; }
