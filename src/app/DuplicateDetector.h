#pragma once
// DuplicateDetector: the duplicate panel's side of finding and instancing
// duplicate meshes. The groups are the scene's own `duplicateGroups` (saved with
// the project); the scene edits are DuplicateGroups' (optimizer layer), and this
// class adds what the interface needs: progress, the panel's list and grid
// models through UIConnector and the grid's thumbnail jobs. The session that
// calls the actions records their undo steps.
//
// The detector follows the live scene: should undo, redo or a history pick
// replace it, the next action works on the new scene (whose groups came with the
// snapshot); when its scene is gone and nothing replaced it, every action is
// refused. A group index or mesh id the scene does not know is refused or
// skipped, never dereferenced.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class DDDuplicatesListModel;
class NodeGridViewModel;
namespace TVK_SCENE {
class Scene;
}

class DuplicateDetector : public QObject
{
    Q_OBJECT
public:
    explicit DuplicateDetector(TVK_SCENE::Scene *scene, QObject *parent = nullptr);
    ~DuplicateDetector() override;

    TVK_SCENE::Scene *scene() const;
    // Binds the detector to another scene (the groups are that scene's); a panel
    // already showing groups is given the new scene's.
    void setScene(TVK_SCENE::Scene *scene);
    int sortType() const { return m_sortType; }
    // A detector run inside a larger action (the fixed workflow) shows no
    // messages of its own: the action tells the user once, at its end.
    void setQuiet(bool quiet) { m_quiet = quiet; }

public slots:
    void detectDuplicates(int nodeId, int meshVerticesThershold, int minimumDuplicates, bool byVolume = false,
                          float volumeTershold = 0.f);
    void reAnalysis();
    void onSelectUniqueObject(int index = 0);
    void onSelectMesh(uint meshId);
    bool throwOutItem(int index, QList<int> meshId);
    bool deleteOneItem(int index, QList<int> meshId, bool updateUI = true);
    bool deleteGroup(int index);
    bool instantiateOneGroup(int index, bool updateUI = true);
    bool instantiateAll();
    bool sortBy(int sortType, bool needUpdateUI = true);

public:
    // Whether the last instancing changed the project: a mesh was replaced or
    // the group list changed. When every member was kept nothing did.
    bool lastInstancingChanged() const { return m_instancingChanged; }

private slots:
    void gridViewThumbnailUpdated(int itemId, bool isMesh = false, QString thumb = QString());

private:
    void updateDuplicatesModel();
    // Tells the shown group list that group `index` lost members.
    void groupChanged(int index);
    // Follows a replaced live scene; false when there is no scene to work on.
    bool bindScene();
    bool validGroup(int index, const char *caller);
    void warnUncleanRemoval(bool clean);
    // Tells the user how many meshes became instances and how many stayed.
    void reportInstancing(int replaced, int kept, bool cleanRemoval);

    QPointer<TVK_SCENE::Scene> m_scene;
    TVK_SCENE::Scene *m_followed = nullptr; // the live scene when last looked at
    int m_sortType = 0;
    int m_remaining = 0;
    bool m_instancingChanged = false;
    bool m_quiet = false;
    QPointer<DDDuplicatesListModel> m_listModel;
    QPointer<NodeGridViewModel> m_gridModel;
};
