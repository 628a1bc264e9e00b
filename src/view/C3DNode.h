#pragma once
// The viewport entity of one shown object: a scene node with its whole subtree,
// or a single mesh. Created from QML text by the viewport, one at a time, and
// destroyed when the view changes. Reads the current scene, never changes it.

#include "scene/SceneRecords.h"

#include <QString>
#include <QVector>
#include <QVector3D>
#include <Qt3DCore/QEntity>

namespace Qt3DRender {
class QPickEvent;
}

class C3DNodeSubEntity;

class C3DNode : public Qt3DCore::QEntity
{
    Q_OBJECT
    Q_PROPERTY(int nodeId READ getNodeId WRITE setNodeId NOTIFY nodeIdChanged)
    Q_PROPERTY(int meshId READ getMeshId WRITE setMeshId NOTIFY meshIdChanged)
    Q_PROPERTY(int justSelected READ getJustSelected WRITE setJustSelected NOTIFY justSelectedChanged)
    Q_PROPERTY(int justChecked READ getJustChecked WRITE setJustChecked NOTIFY justCheckedChanged)
    Q_PROPERTY(bool showBoundingBox READ getShowBoundingBox WRITE setShowBoundingBox NOTIFY showBoundingBoxChanged)
    Q_PROPERTY(QString materialType READ getMaterialType WRITE setMaterialType NOTIFY materialTypeChanged)

public:
    explicit C3DNode(Qt3DCore::QNode *parent = nullptr);
    ~C3DNode() override;

    int getNodeId() const { return nodeId; }
    int getMeshId() const { return meshId; }
    int getJustSelected() const { return justSelected ? 1 : 0; }
    int getJustChecked() const { return justChecked ? 1 : 0; }
    bool getShowBoundingBox() const { return showBoundingBox; }
    QString getMaterialType() const { return materialType; }

    // Writing a node id (also through justSelected/justChecked) or a mesh id
    // rebuilds every sub-entity from the current scene.
    void setNodeId(int id);
    void setJustSelected(int id);
    void setJustChecked(int id);
    void setMeshId(int id);
    void setMaterialType(QString name);
    void setShowBoundingBox(bool show);
    // Builds what is shown again from the current scene (same node or mesh, same
    // filters and material), after that scene was replaced by another version.
    Q_INVOKABLE void rebuild();

    // What is shown, for the owner and for tests.
    const QVector<C3DNodeSubEntity *> &getSubEntities() const { return subEntities; }
    const QVector<Qt3DCore::QEntity *> &getBoxLines() const { return boxLines; }
    const TVK_SCENE::BoundingBox &getBox() const { return *box; }
    int getVertexTotal() const { return vertexTotal; }
    int getMeshTotal() const { return meshTotal; }
    int getMaxVertices() const { return maxVertices; }
    int getMaxMeshes() const { return maxMeshes; }
    // Budgets are fixed in the program; tests lower them to reach the limits cheaply.
    void setBudgets(int vertices, int meshes)
    {
        maxVertices = vertices;
        maxMeshes = meshes;
    }

    // Routes a pick to the click handling as if the sub-entity had been clicked
    // with this button (a Qt3DRender::QPickEvent::Buttons value).
    void pick(C3DNodeSubEntity *subEntity, int button);

signals:
    void nodeIdChanged();
    void meshIdChanged();
    void justSelectedChanged();
    void justCheckedChanged();
    void showBoundingBoxChanged();
    void materialTypeChanged();
    void nodeLeftClicked(int clickedNodeId);
    void nodeRightClicked(int clickedNodeId);
    void nodeMiddleClicked(int clickedNodeId);
    // A right click asks to centre the camera here; the viewport hands it on to the
    // interface connector's signal of the same name.
    void setCameraViewCenter(QVector3D cameraCenter);

private:
    void clearSubEntities();
    void addNode(TVK_SCENE::Node *node);
    void addMeshes(TVK_SCENE::Node *node);
    bool budgetExhausted() const;
    void applyMaterial();
    void attachPickers();
    void drawBoundingBox();
    Qt3DCore::QEntity *createLineEntity(const QVector3D &from, const QVector3D &to, const QColor &colour);
    void onSubEntityPicked(C3DNodeSubEntity *subEntity, Qt3DRender::QPickEvent *event);

    QVector<C3DNodeSubEntity *> subEntities;
    QVector<Qt3DCore::QEntity *> boxLines;
    int nodeId = 0;
    int meshId = 0;
    bool justSelected = false;
    bool justChecked = false;
    bool showBoundingBox = false;
    QString materialType = QStringLiteral("phong");
    TVK_SCENE::BoundingBox *box;
    int vertexTotal = 0;
    int maxVertices = 10000000;
    int meshTotal = 0;
    int maxMeshes = 10000;
};
