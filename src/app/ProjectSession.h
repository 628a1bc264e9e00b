#pragma once
// ProjectSession: one open scene and everything the interface shows about it -
// loading, saving and exporting the file, every scene action with its undo step,
// and the panels' refresh. Results leave through the UIConnector signals.
// One class across files: ProjectSession.cpp (new, open, save, export, close),
// ProjectSessionActions.cpp (selection, tools, delete, workflow),
// ProjectSessionPanels.cpp (refresh, attributes, asset manager, mesh quality) and
// ProjectSessionDuplicates.cpp (the duplicate detector's calls).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class DuplicateDetector;
class WorkFolder;
class OutlinerTreeModel;
class NodeGridViewModel;
class SceneOptimizer;
namespace TVK_SCENE {
class Scene;
struct Node;
struct Mesh;
} // namespace TVK_SCENE

class ProjectSession : public QObject
{
    Q_OBJECT
public:
    explicit ProjectSession(QObject *parent = nullptr);
    ~ProjectSession() override;

    bool newProject(QString filePath, QString &error);
    bool openProject(QString filePath, QString &error);
    bool saveProject(QString filePath, QString &error);
    bool exportFile(QString filePath);
    bool setScene(TVK_SCENE::Scene *scene);
    TVK_SCENE::Scene *scene() const { return m_scene; }
    // True once an action, undo or history pick changed the scene since it was opened
    // or last saved: closing now would lose that work.
    bool hasUnsavedChanges() const { return m_unsavedChanges; }
    // The file was open in the session this one replaced, which held the folder
    // beside it while the file was read: this session moves there from the folder
    // it was given meanwhile, before anything is put into that one.
    void moveWorkFolderBesideFile();


public slots:
    bool updateUIForScene();
    bool nodeTreeItemClick(int elementId);
    bool updateAssetManager(int elementId);
    bool updateAttributePanel(int nodeId, int meshId = 0);
    bool updateAttributePanel(TVK_SCENE::Node *node);
    bool updateAttributePanel(TVK_SCENE::Mesh *mesh);
    void assetManagerThumbnailUpdated(int itemId, bool isMesh = false, QString newThumbUrl = QString());
    bool updateMeshQuality();
    bool selectMeshQualityGroup(int index);
    void markMeshAsSelected(uint meshId);
    void clearMarkedMesh();
    void dd(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume = false,
            float volumeThershold = 0.0f);
    void ddReanalysis();
    void ddOnSelectUniqueObject(int index = 0);
    void ddOnSelectMesh(uint meshId);
    bool ddThrowOutItem(int index, QList<int> meshId);
    bool ddDeleteOneItem(int index, QList<int> meshId);
    bool ddDeleteGroup(int index);
    bool ddInstantiateOneGroup(int index);
    bool ddInstantiateAll();
    bool ddSortBy(int sortType);
    bool soDecimation(uint meshId = 0);
    bool soDeleteEmptyNodes();
    bool soRollUpNodes();
    bool soIsolateMeshesInNode();
    bool soConvertNodeToMesh(uint nodeId = 0);
    bool soCombineContinuously(uint nodeId, int type, bool skipResetingTransformations = false);
    bool soJoinIdenticalVertices(uint meshId = 0);
    bool soJoinIdenticalFaces(uint meshId = 0);
    bool soInvertFaces(uint meshId = 0);
    bool soReorientCoherentely(uint meshId = 0);
    bool soRemoveFacesFromNonManofoldedEdges(uint meshId = 0);
    bool soGetNumNonManifold(uint meshId = 0);
    bool soDeInstance(uint nodeId = 0);
    bool soResetTransformation(uint nodeId = 0);
    bool soGeneratingNormals(uint meshId = 0);
    bool soHoleFilling(uint meshId, bool rmDuplicates, uint upSampleLevel, bool decimate, uint decimateLevel);
    bool deleteNode(int nodeId, bool allChecked = false);
    bool checkNode(int nodeId);
    bool unCheckNode(int nodeId);
    bool checkSimilarNodes(int nodeId);
    bool clearSelection();
    bool workflow1();

private:
    bool load(const QString &filePath, QString &error, bool isProject);
    // What a finished action tells the user: a success (type 1), or a warning
    // (type 2) when it changed the scene but left part of it as it was.
    struct ActionReport
    {
        ActionReport(const QString &text, int type = 1) : text(text), type(type) {}
        QString text;
        int type;
    };
    // The optimiser pattern: the worker object lives on a thread of its own so the
    // results of its pooled workers are delivered there, while the operation itself
    // runs here. The object and the thread are released whatever the outcome.
    // `changedScene`, when given, tells after success whether the operation
    // changed the scene; when it did not, no step is recorded and nothing is
    // marked unsaved.
    template <typename Tool, typename Op, typename Success>
    bool runOnThread(const QString &title, Op op, Success successText, bool changesNodes = false,
                     const std::function<bool(Tool &)> &changedScene = nullptr);
    bool runOptimizer(const QString &title, const std::function<bool(SceneOptimizer &, QString &)> &op,
                      const std::function<ActionReport(SceneOptimizer &)> &successText, bool changesNodes = false,
                      const std::function<bool(SceneOptimizer &)> &changedScene = nullptr);
    bool runDirect(const QString &title, const std::function<bool(QString &)> &op, const QString &successText);
    bool resolveNodeId(uint &nodeId, QString &error);
    // Marks the project changed and records the scene, counted afresh, as the
    // action's undo step.
    void recordAction(const QString &title);
    void finishAction(const QString &title, const QString &message, int type = 1);
    void showError(const QString &error);
    // Records `title` in the history when the action succeeds and, with
    // onlyWhenChanged, when the detector says it changed the project.
    bool ddAction(const QString &title, const std::function<bool(DuplicateDetector &)> &action,
                  bool onlyWhenChanged = false);
    // The file name, size and statistics of the live scene, to every panel that shows them.
    void showFileInfo();
    // From a successful save on, the project is the file it was saved to, as if it
    // had been opened from there: that file's name shows, and Save writes it again.
    void takeProjectFile(const QString &path);
    // Gives `scene` the project file's name and size. A history record made live
    // again still carries the name it was recorded under.
    void nameAfterProjectFile(TVK_SCENE::Scene *scene) const;
    void buildVerticesChart();
    NodeGridViewModel *buildGridModel(TVK_SCENE::Node *node);
    template <typename Item>
    void queueThumbnail(Item *item, NodeGridViewModel *grid, bool qualityGrid);
    void dropDetector();
    void detachOutliner();
    void reattachOutliner();
    void releaseModels();
    // Every change of the unsaved state goes through here, so the window's mark follows it.
    void setUnsavedChanges(bool unsaved);

    TVK_SCENE::Scene *m_scene = nullptr;
    // The locked folder of the session's file (thumbnails, temporary database),
    // held for as long as the session is open.
    std::unique_ptr<WorkFolder> m_workFolder;
    // The project file a save made the session's own; empty until then (a project
    // opened from its file carries that file's name in its scene).
    QString m_projectFile;
    DuplicateDetector *detector = nullptr;
    QPointer<OutlinerTreeModel> outlinerModel;
    // The list the current outliner model reads; each model gets its own, freed
    // with the model, so an old model never reads a list rebuilt under it.
    QVector<TVK_SCENE::Node *> *outlinerNodes = nullptr;
    QPointer<NodeGridViewModel> assetModel;
    QPointer<NodeGridViewModel> qualityModel;
    // Mesh ids, not record pointers: actions move and remove mesh records between
    // an analysis and a later group request.
    QVector<QVector<int>> qualityGroups;
    int pendingVolumeJobs = 0;
    bool m_unsavedChanges = false;
};
