#pragma once
// Recording stand-ins for the context objects the interface calls. Each keeps the
// calls it received as [name, arg1, ...] lists; the real classes' signatures are
// checked against them at compile time in test_qml.cpp.

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector3D>

#include "app/models/DDDuplicatesListModel.h"
#include "app/models/HistoryListModel.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"
#include "scene/SceneRecords.h"

#include <memory>
#include <vector>

class Recorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
public:
    using QObject::QObject;
    // Returns the list by value, so a script reading calls sees the calls as they were at that
    // moment.
    QVariantList calls() const { return m_calls; }
    // Emits callsChanged so that bindings on calls re-read the now empty list.
    Q_INVOKABLE void clearCalls() { m_calls.clear(); emit callsChanged(); }
    // The last call of the given name, or an empty list.
    Q_INVOKABLE QVariantList last(const QString &name) const
    {
        // Scans from the newest entry backwards, so the most recent matching call wins; of two
        // deleteNode calls, the second is returned.
        for (int i = m_calls.size() - 1; i >= 0; --i) {
            const QVariantList c = m_calls[i].toList();
            if (!c.isEmpty() && c.first().toString() == name)
                return c;
        }
        return {};
    }
    Q_INVOKABLE QStringList names() const
    {
        QStringList out;
        // Gives one name per call in call order, keeping duplicates; value(0) yields an empty
        // string for an entry with no items.
        for (const QVariant &c : m_calls)
            out << c.toList().value(0).toString();
        return out;
    }
signals:
    void callsChanged();

protected:
    // The fold expression appends each argument, wrapped by QVariant::fromValue, after the name,
    // so rec("deleteNode", 5, true) stores ["deleteNode", 5, true]; arguments are taken by value.
    template <typename... A> void rec(const char *name, A... args)
    {
        QVariantList c{QString::fromLatin1(name)};
        (c << ... << QVariant::fromValue(args));
        // The list is stored wrapped in one QVariant, which makes calls a list of lists.
        m_calls << QVariant(c);
        // Emitted after every recorded call so that QML bindings on calls update.
        emit callsChanged();
    }

private:
    QVariantList m_calls;
};

class StandUIConnector : public Recorder
{
    Q_OBJECT
public:
    using Recorder::Recorder;
    // Returned by every bool slot below; a test sets it to false to make those calls report
    // failure.
    bool result = true;

signals:
    // This class emits none of these except updateGridHighlights; tests emit the rest to feed data
    // to the interface.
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
    // The defaults let an emitter pass fewer arguments; a call with none sends empty texts and
    // level 0.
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

public slots:
    // Every slot records before it returns, so the order of calls is kept even while result is
    // false.
    bool newProject(QString filePath) { rec("newProject", filePath); return result; }
    bool openProject(QString filePath) { rec("openProject", filePath); return result; }
    bool exportFile(QString filePath) { rec("exportFile", filePath); return result; }
    bool closeProject() { rec("closeProject"); return result; }
    bool saveProject(QString filePath) { rec("saveProject", filePath); return result; }
    bool updateUIForScene() { rec("updateUIForScene"); return result; }
    bool nodeTreeItemClick(int elementId) { rec("nodeTreeItemClick", elementId); return result; }
    bool updateAssetManager(int elementId) { rec("updateAssetManager", elementId); return result; }
    // Default arguments are recorded like given ones, so a call without arguments is stored as
    // ["updateAttributePanel", 0, 0].
    bool updateAttributePanel(int nodeId = 0, int meshId = 0) { rec("updateAttributePanel", nodeId, meshId); return result; }
    void assetManagerThumbnailUpdated(int itemId, bool isMesh = false, QString newThumbUrl = QString())
    { rec("assetManagerThumbnailUpdated", itemId, isMesh, newThumbUrl); }
    void stopThumbnailProcessing() { rec("stopThumbnailProcessing"); }
    bool deleteNode(int nodeId, bool allChecked = false) { rec("deleteNode", nodeId, allChecked); return result; }
    bool checkNode(int nodeId) { rec("checkNode", nodeId); return result; }
    bool unCheckNode(int nodeId) { rec("unCheckNode", nodeId); return result; }
    bool checkSimilarNodes(int nodeId) { rec("checkSimilarNodes", nodeId); return result; }
    bool clearSelection() { rec("clearSelection"); return result; }
    bool updateMeshQuality() { rec("updateMeshQuality"); return result; }
    bool selectMeshQualityGroup(int index) { rec("selectMeshQualityGroup", index); return result; }
    void markMeshAsSelected(uint meshId) { rec("markMeshAsSelected", meshId); }
    void clearMarkedMesh() { rec("clearMarkedMesh"); }
    // All five values are recorded, defaults included; dd(3, 100, 2) stores ["dd", 3, 100, 2,
    // false, 0.0].
    void dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume = false,
            float volumeTershold = 0.0f)
    { rec("dd", nodeId, meshVerticesThershold, minimumDuplicates, byVolume, volumeTershold); }
    void ddReanalysis() { rec("ddReanalysis"); }
    void ddOnSelectUniqueObject(int index = 0) { rec("ddOnSelectUniqueObject", index); }
    void ddOnSelectMesh(uint meshId) { rec("ddOnSelectMesh", meshId); }
    // The QList<int> argument goes through QVariant::fromValue and is stored as a single value.
    bool ddThrowOutItem(int index, QList<int> meshId) { rec("ddThrowOutItem", index, meshId); return result; }
    bool ddDeleteOneItem(int index, QList<int> meshId) { rec("ddDeleteOneItem", index, meshId); return result; }
    bool ddDeleteGroup(int index) { rec("ddDeleteGroup", index); return result; }
    bool ddInstantiateOneGroup(int index) { rec("ddInstantiateOneGroup", index); return result; }
    bool ddInstantiateAll() { rec("ddInstantiateAll"); return result; }
    bool ddSortBy(int sortType) { rec("ddSortBy", sortType); return result; }
    bool adjustCameraForNode(int nodeId) { rec("adjustCameraForNode", nodeId); return result; }
    bool adjustCameraForMesh(int meshId) { rec("adjustCameraForMesh", meshId); return result; }
    // The only slot that also emits, so a test can see the interface react to the highlight
    // request.
    void highlightGridItems() { rec("highlightGridItems"); emit updateGridHighlights(); }
    bool soDecimation(uint meshId = 0) { rec("soDecimation", meshId); return result; }
    bool soDeleteEmptyNodes() { rec("soDeleteEmptyNodes"); return result; }
    bool soRollUpNodes() { rec("soRollUpNodes"); return result; }
    bool soIsolateMeshesInNode() { rec("soIsolateMeshesInNode"); return result; }
    bool soConvertNodeToMesh(uint nodeId = 0) { rec("soConvertNodeToMesh", nodeId); return result; }
    bool soCombineContinuously(uint nodeId = 0, int type = 0, bool skipResetingTransformations = false)
    { rec("soCombineContinuously", nodeId, type, skipResetingTransformations); return result; }
    bool soJoinIdenticalVertices(uint meshId = 0) { rec("soJoinIdenticalVertices", meshId); return result; }
    bool soJoinIdenticalFaces(uint meshId = 0) { rec("soJoinIdenticalFaces", meshId); return result; }
    bool soInvertFaces(uint meshId = 0) { rec("soInvertFaces", meshId); return result; }
    bool soReorientCoherentely(uint meshId = 0) { rec("soReorientCoherentely", meshId); return result; }
    bool soGetNumNonManifold(uint meshId = 0) { rec("soGetNumNonManifold", meshId); return result; }
    bool soRemoveFacesFromNonManofoldedEdges(uint meshId = 0) { rec("soRemoveFacesFromNonManofoldedEdges", meshId); return result; }
    bool soDeInstance(uint nodeId = 0) { rec("soDeInstance", nodeId); return result; }
    bool soResetTransformation(uint nodeId = 0) { rec("soResetTransformation", nodeId); return result; }
    bool soGeneratingNormals(uint meshId = 0) { rec("soGeneratingNormals", meshId); return result; }
    // Five values are recorded; with defaults only, the call is stored as ["soHoleFilling", 0,
    // true, 2, true, 20].
    bool soHoleFilling(uint meshId = 0, bool rmDuplicates = true, uint upSampleLevel = 2, bool decimate = true,
                       uint decimateLevel = 20)
    { rec("soHoleFilling", meshId, rmDuplicates, upSampleLevel, decimate, decimateLevel); return result; }
    bool workflow1() { rec("workflow1"); return result; }
};

class StandHistoryManager : public Recorder
{
    Q_OBJECT
public:
    using Recorder::Recorder;
signals:
    void updateListView(HistoryListModel *model);
public slots:
    bool add(QString name) { rec("add", name); return true; }
    bool remove(int index) { rec("remove", index); return true; }
    bool undo() { rec("undo"); return true; }
    bool redo() { rec("redo"); return true; }
    bool load(int index) { rec("load", index); return true; }
    bool clear() { rec("clear"); return true; }
    void updateUI() { rec("updateUI"); }
};

// Its dialog signal is for tests to emit; both slots record the call and return true.
class StandAppUpdate : public Recorder
{
    Q_OBJECT
public:
    using Recorder::Recorder;
signals:
    void showUpdateDialog(int build, QString version, QString releaseDate, QString changeLog);
public slots:
    bool checkForUpdate() { rec("checkForUpdate"); return true; }
    bool updateApp() { rec("updateApp"); return true; }
};

// Helpers the QML tests call: the program's list models filled from script data,
// typed signal emission, screenshots, image checks and the captured warning log.
class TestHelper : public QObject
{
    Q_OBJECT
public:
    // Stores ui as a plain pointer and never deletes it; parent only sets the helper's own QObject
    // parent.
    TestHelper(StandUIConnector *ui, QObject *parent = nullptr) : QObject(parent), m_ui(ui) {}
    // rows: [{name, id, level, checked, children}]; emits updateNodeTreeData with it.
    Q_INVOKABLE QObject *emitNodeTree(const QVariantList &rows);
    // rows: [{itemId, name, thumb, isMesh}]; target "asset", "mq" or "dd".
    Q_INVOKABLE QObject *emitGrid(const QString &target, const QVariantList &rows);
    // rows: [{vertices, faces, members}]
    Q_INVOKABLE QObject *emitDuplicateGroups(const QVariantList &rows);
    Q_INVOKABLE void emitNullModels();
    // Sets a row's checked flag behind the view's back, as the sessions do.
    Q_INVOKABLE void setNodeChecked(int row, bool checked);
    Q_INVOKABLE QStringList brokenImages(QObject *root) const;
    Q_INVOKABLE int imageCount(QObject *root) const;
    Q_INVOKABLE int grab(QObject *window, const QString &path) const;
    Q_INVOKABLE QStringList qmlProblems() const;
    Q_INVOKABLE QString screenshotDir() const;
    // Writes a file in the screenshot folder and returns its "file:" URL.
    Q_INVOKABLE QString writeFile(const QString &name, const QString &content) const;
    // Chains the warning log in front of the test framework's own handler, which
    // is installed only once the tests start.
    Q_INVOKABLE void startCapture();

private:
    StandUIConnector *m_ui;
    // Node storage behind the emitted models. Each vector sits behind its own unique_ptr, so
    // growing the outer vector moves only the pointers and the nodes keep their addresses.
    std::vector<std::unique_ptr<std::vector<TVK_SCENE::Node>>> m_nodeStore;
    // Keeps each list of node pointers at a fixed address for as long as the helper lives.
    std::vector<std::unique_ptr<QVector<TVK_SCENE::Node *>>> m_nodeLists;
    // DDItem lists, held the same way.
    std::vector<std::unique_ptr<QVector<DDItem>>> m_groups;
};
