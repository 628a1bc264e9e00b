#pragma once
// UIConnector: the facade between the QML interface ("UIClass") and the project
// sessions. Its slots are what the interface calls for every user action; its
// signals are the one road by which sessions, the duplicate detector and the
// viewport hand models, texts and camera placements to the panels.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector3D>

// Complete model types, so the signals' arguments are known meta-types that QML
// and queued connections can carry.
#include "app/models/DDDuplicatesListModel.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"

class Projects;
class ProjectSession;
namespace TVK_SCENE {
class Scene;
}

class UIConnector : public QObject
{
    Q_OBJECT
    // Whether the active session holds changes that were not saved: the window
    // marks its title with it, and the actions that would drop the session ask first.
    Q_PROPERTY(bool unsavedChanges READ hasUnsavedChanges NOTIFY unsavedChangesChanged)
public:
    explicit UIConnector(QObject *parent = nullptr);
    ~UIConnector() override;

    // Called once by main before the interface loads.
    void setProjects(Projects *projects);
    Projects *projects() const { return m_projects; }

    // Makes a history snapshot the active session's scene and refreshes the panels.
    bool setSceneInActiveSession(TVK_SCENE::Scene *scene);

    bool hasUnsavedChanges() const;

signals:
    void updateNodeTreeData(OutlinerTreeModel *abstractTreeModel);
    void updateNodeTreeSelected(int nodeId);
    void updateGroupChart(QStringList categories, QVariantList data, int maxValue);
    void updateVerticesChart(QStringList categories, QVariantList data, int maxValue);
    void updateFileData(QString projectName, QString fileSize, QString nodes, QString materials, QString lights,
                        QString cameras, QString animations, QString meshes, QString vertices, QString faces,
                        QString normals, QString uvs, QString tangents, QString bitangents, QString minMeshVert,
                        QString maxMeshVert);
    void updateProjectInfo(QString projectName);
    void updateNodeAttribute(bool isMesh, uint id, QString name, uint level, uint parentId, int vertices, int faces,
                             int normals);
    void updateMeshAttribute(QString volume = QString(), QString quality = QString(), uint qualityLevel = 0);
    void updateNodeAttributeTransformations(QString translation, QString worldTranslation, QString rotation,
                                            QString worldRotation, QString scale, QString worldScale);
    void updateNodeAttributeBounding(QString centerPoint, QString maxEdge, int subMeshes = 0, int subNodes = 0);
    void updateAssetManagerModel(NodeGridViewModel *model);
    void updateAssetManagerThumbnail(int signalItemId, bool signalIsMesh = false, QString newThumbUrl = QString());
    void mqUpdateGroupListViewCounter(int group1, int group2, int group3, int group4, int group5);
    void mqUpdateGridViewModel(NodeGridViewModel *model);
    void ddUpdateDuplicatesListView(DDDuplicatesListModel *model);
    void ddUpdateGridViewModel(NodeGridViewModel *model);
    void ddUpdateGridViewThumbnail(int signalItemId, bool signalIsMesh = false, QString newThumbUrl = QString());
    void ddUpdateMeshAttributes(uint meshId, QString meshName, uint vertexNo, uint faceNo, uint normalNo,
                                uint tangentNo, uint bitangentNo, uint uvNo, QString volume);
    void setCameraPosition(float pX, float pY, float pZ, float cX, float cY, float cZ, float uvX, float uvY,
                           float uvZ);
    void setPreviewerNodeId(int nodeId);
    void setCameraViewCenter(QVector3D cameraCenter);
    void updateGridHighlights();
    void selectionChanged(int selectionSize);
    // The viewport shows the live scene of the open session or nothing: the scene
    // it drew from is going away (another project replaces it, or it closes)...
    void clearPreviewer();
    // ...or it changed, or another version of it became live (an action, undo,
    // redo, a history record): what is shown is built again from the live scene.
    void reloadPreviewer();
    // The active session's unsaved state may have changed: it changed its own, or
    // another session became active, or none is.
    void unsavedChangesChanged();
    // The file read after clearPreviewer could not be opened and the project stays:
    // the viewport shows again what it showed before, as it showed it.
    void restorePreviewer();

public slots:
    // Defaults give the shortened forms QML calls by argument count (moc clones one
    // meta-method per default) while each slot stays a single C++ function.
    bool newProject(QString filePath);
    bool openProject(QString filePath);
    bool exportFile(QString filePath);
    bool closeProject();
    bool saveProject(QString filePath);
    bool updateUIForScene();
    bool nodeTreeItemClick(int elementId);
    bool updateAssetManager(int elementId);
    bool updateAttributePanel(int nodeId = 0, int meshId = 0);
    void assetManagerThumbnailUpdated(int itemId, bool isMesh = false, QString newThumbUrl = QString());
    void stopThumbnailProcessing();
    bool deleteNode(int nodeId, bool allChecked = false);
    bool checkNode(int nodeId);
    bool unCheckNode(int nodeId);
    bool checkSimilarNodes(int nodeId);
    bool clearSelection();
    bool updateMeshQuality();
    bool selectMeshQualityGroup(int index);
    void markMeshAsSelected(uint meshId);
    void clearMarkedMesh();
    void dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume = false,
            float volumeTershold = 0.0f);
    void ddReanalysis();
    void ddOnSelectUniqueObject(int index = 0);
    void ddOnSelectMesh(uint meshId);
    bool ddThrowOutItem(int index, QList<int> meshId);
    bool ddDeleteOneItem(int index, QList<int> meshId);
    bool ddDeleteGroup(int index);
    bool ddInstantiateOneGroup(int index);
    bool ddInstantiateAll();
    bool ddSortBy(int sortType);
    bool adjustCameraForNode(int nodeId);
    bool adjustCameraForMesh(int meshId);
    void highlightGridItems();
    bool soDecimation(uint meshId = 0);
    bool soDeleteEmptyNodes();
    bool soRollUpNodes();
    bool soIsolateMeshesInNode();
    bool soConvertNodeToMesh(uint nodeId = 0);
    bool soCombineContinuously(uint nodeId = 0, int type = 0, bool skipResetingTransformations = false);
    bool soJoinIdenticalVertices(uint meshId = 0);
    bool soJoinIdenticalFaces(uint meshId = 0);
    bool soInvertFaces(uint meshId = 0);
    bool soReorientCoherentely(uint meshId = 0);
    bool soGetNumNonManifold(uint meshId = 0);
    bool soRemoveFacesFromNonManofoldedEdges(uint meshId = 0);
    bool soDeInstance(uint nodeId = 0);
    bool soResetTransformation(uint nodeId = 0);
    bool soGeneratingNormals(uint meshId = 0);
    bool soHoleFilling(uint meshId = 0, bool rmDuplicates = true, uint upSampleLevel = 2, bool decimate = true,
                       uint decimateLevel = 20);
    bool workflow1();

private:
    ProjectSession *session() const;
    bool frameBox(float cx, float cy, float cz, float length);

    Projects *m_projects = nullptr;
};
