/*
 * Builds what the viewport shows for one node subtree or one mesh. Setting a node id or a mesh id
 * drops the old sub-entities and reads the current scene. It then creates one sub-entity per shown
 * mesh until the vertex or mesh budget is spent. Both paths end in attachPickers, which gives each
 * sub-entity a click picker, redraws the bounding box if shown and applies the material type.
 * Clicks, real or from pick(), all go through onSubEntityPicked, which changes the clicked
 * sub-entity's material and emits the click and camera signals.
 */
#include "view/C3DNode.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/C3DNodeSubEntity.h"
#include "view/ViewportGeometry.h"

#include <QColor>
#include <QDebug>
#include <QOpenGLBuffer>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>
#include <Qt3DRender/QGeometry>
#include <Qt3DRender/QGeometryRenderer>
#include <Qt3DRender/QObjectPicker>
#include <Qt3DRender/QPickEvent>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cstring>

// The box is owned here and overwritten by value on each rebuild; sub-entities and line entities
// are Qt children of this entity instead.
C3DNode::C3DNode(Qt3DCore::QNode *parent)
    : Qt3DCore::QEntity(parent)
    , box(new TVK_SCENE::BoundingBox())
{
}

C3DNode::~C3DNode()
{
    delete box;
}

bool C3DNode::budgetExhausted() const
{
    // Either limit ends the build. With the default budgets, 9,999,000 vertices plus a
    // 2,000-vertex mesh give 10,001,000, so that mesh and everything after it are left out.
    return vertexTotal >= maxVertices || meshTotal >= maxMeshes;
}

void C3DNode::clearSubEntities()
{
    // Deletion waits for the event loop; the list is emptied at once so that later loops only see
    // new sub-entities.
    for (C3DNodeSubEntity *sub : qAsConst(subEntities))
        sub->deleteLater();
    subEntities.clear();
}

void C3DNode::setNodeId(int id)
{
    // Totals restart on every rebuild, so the budget applies to one shown object, not to the whole
    // session.
    vertexTotal = 0;
    meshTotal = 0;
    QOpenGLBuffer::release(QOpenGLBuffer::IndexBuffer);
    QOpenGLBuffer::release(QOpenGLBuffer::VertexBuffer);
    clearSubEntities();
    if (progressBar)
        progressBar->showIndicator(QStringLiteral("Previwing assets ..."), QString());

    // Zero builds no sub-entities and leaves nodeId and the box as they were.
    if (id != 0) {
        nodeId = id;
        TVK_SCENE::Node *node = currentScene ? currentScene->getNode(id) : nullptr;
        if (node) {
            TVK_SCENE::BoundingBox *nodeBox = TVK_SCENE::NodeManager::boundingBox(node);
            *box = nodeBox ? *nodeBox : TVK_SCENE::BoundingBox();
            addNode(node);
        } else {
            // An id that names no node (the scene changed or closed) shows nothing.
            *box = TVK_SCENE::BoundingBox();
        }
    }

    // The partial build is kept either way; the message needs a progress bar to appear.
    if (budgetExhausted() && progressBar) {
        progressBar->showMessage(QStringLiteral("Selected group exceeded your system\u2019s render capacity. The 3D "
                                                "preview is only partially rendered. Select a smaller group for "
                                                "complete render."),
                                 2, QStringLiteral("OK"), QString(), QString(), QString());
    }
    attachPickers();
    if (progressBar)
        progressBar->hideIndicator();
}

void C3DNode::addNode(TVK_SCENE::Node *node)
{
    // Depth first, a node's meshes before its children, with an explicit stack:
    // projects hold chains of any depth. Once the budget is spent every node
    // still waiting is left out, as the totals never shrink.
    QVector<TVK_SCENE::Node *> pending{node};
    while (!pending.isEmpty()) {
        TVK_SCENE::Node *current = pending.takeLast();
        // A null entry ends the whole walk, not just its branch.
        if (!current || budgetExhausted())
            return;
        // With justChecked, only checked nodes contribute meshes, but unchecked ones are still
        // descended into.
        if ((!justChecked || current->checked) && !current->meshes.isEmpty())
            addMeshes(current);
        // Pushed in reverse so that the first child is popped, and shown, first.
        for (int i = current->children.size() - 1; i >= 0; --i)
            pending.append(&current->children[i]);
    }
}

void C3DNode::addMeshes(TVK_SCENE::Node *node)
{
    const QMatrix4x4 world = TVK_SCENE::NodeManager::worldTransform(node);
    for (TVK_SCENE::Mesh *mesh : qAsConst(node->meshes)) {
        if (!mesh)
            continue;
        // Saturating: a count past the int range (a damaged record, or the
        // meshes still counted after the budget is spent) must not wrap below it.
        vertexTotal =
            int(std::min<qint64>(qint64(vertexTotal) + mesh->vertexCount, std::numeric_limits<int>::max()));
        // The mesh that crosses the limit is counted but not shown; later ones only add to the
        // saturated total.
        if (budgetExhausted()) {
            qDebug() << "BUFFER IS FULL!";
            continue;
        }
        // Counted before the justSelected filter, so unmarked meshes use up the mesh budget
        // without being shown.
        ++meshTotal;
        qDebug() << "NODE ID: " << node->id << "\t ADD MESH ID: " << mesh->id << "\t TO THE SCENE.";
        if (justSelected && !mesh->marked)
            continue;
        auto *sub = new C3DNodeSubEntity(this);
        auto *transform = new Qt3DCore::QTransform();
        transform->setMatrix(world);
        sub->addMesh(mesh, transform, int(node->id));
        subEntities.append(sub);
    }
}

void C3DNode::setJustSelected(int id)
{
    // Nothing in this class clears the flag, so it holds for every later rebuild of this entity.
    justSelected = true;
    setNodeId(id);
    emit justSelectedChanged();
}

void C3DNode::setJustChecked(int id)
{
    justChecked = true;
    setNodeId(id);
    emit justCheckedChanged();
}

void C3DNode::setMeshId(int id)
{
    vertexTotal = 0;
    meshTotal = 0;
    clearSubEntities();
    meshId = id;
    if (id != 0) {
        TVK_SCENE::Mesh *mesh = currentScene ? currentScene->getMesh(id) : nullptr;
        if (mesh) {
            auto *sub = new C3DNodeSubEntity(this);
            auto *transform = new Qt3DCore::QTransform();
            // A lone mesh is shown at scale one with no other transform, and 0 is passed as its
            // node id.
            transform->setScale(1.f);
            *box = TVK_SCENE::MeshManager::boundingBox(*mesh);
            sub->addMesh(mesh, transform, 0);
            subEntities.append(sub);
        } else {
            *box = TVK_SCENE::BoundingBox();
        }
    }
    attachPickers();
}

void C3DNode::rebuild()
{
    // The node wins when both ids are set; with neither set nothing is rebuilt.
    if (nodeId != 0)
        setNodeId(nodeId);
    else if (meshId != 0)
        setMeshId(meshId);
}

void C3DNode::setMaterialType(QString name)
{
    materialType = name;
    applyMaterial();
}

void C3DNode::applyMaterial()
{
    for (C3DNodeSubEntity *sub : qAsConst(subEntities)) {
        // Highlighted sub-entities keep their material whatever the type.
        if (sub->getMaterialName() == MaterialNames::highlight)
            continue;
        // A default Phong material in place of another is the same picture; with
        // ten thousand meshes each one made and dropped again costs seconds.
        if (materialType == MaterialNames::phong && sub->getMaterialName() == MaterialNames::normal)
            continue;
        // An unrecognised type leaves every material as it is.
        if (materialType == MaterialNames::original)
            sub->originalMaterial();
        else if (materialType == MaterialNames::wireframe)
            sub->wireframeMaterial();
        else if (materialType == MaterialNames::phong)
            sub->normalMaterial();
        else if (materialType == MaterialNames::quality)
            sub->qualityMaterial();
    }
}

void C3DNode::attachPickers()
{
    for (C3DNodeSubEntity *sub : qAsConst(subEntities)) {
        // One new picker per sub-entity; both callers have just recreated the sub-entities.
        auto *picker = new Qt3DRender::QObjectPicker();
        picker->setDragEnabled(true);
        picker->setHoverEnabled(true);
        connect(picker, &Qt3DRender::QObjectPicker::clicked, sub,
                [this, sub](Qt3DRender::QPickEvent *event) { onSubEntityPicked(sub, event); });
        sub->addComponent(picker);
    }
    if (showBoundingBox) {
        // A rebuild shows a new box: the lines of the previous one go first.
        for (Qt3DCore::QEntity *line : qAsConst(boxLines))
            line->deleteLater();
        boxLines.clear();
        drawBoundingBox();
    }
    // Run last so that the newly created sub-entities get the current material type.
    applyMaterial();
}

void C3DNode::pick(C3DNodeSubEntity *subEntity, int button)
{
    // Position and distances are zero; only the button matters, passed both as the buttons mask
    // and as the button.
    Qt3DRender::QPickEvent event(QPointF(), QVector3D(), QVector3D(), 0.f,
                                 Qt3DRender::QPickEvent::Buttons(button), button, 0);
    onSubEntityPicked(subEntity, &event);
}

void C3DNode::onSubEntityPicked(C3DNodeSubEntity *subEntity, Qt3DRender::QPickEvent *event)
{
    if (!subEntity || !event)
        return;
    // A node view reports the node id the clicked sub-entity was built with; a mesh view reports
    // the mesh id.
    const int clicked = nodeId != 0 ? subEntity->getNodeId() : meshId;
    switch (event->button()) {
    case Qt3DRender::QPickEvent::LeftButton:
        // Left click toggles wireframe: any other material becomes wireframe, and wireframe goes
        // back to original or Phong per materialType; under other types it stays wireframe.
        if (subEntity->getMaterialName() != MaterialNames::wireframe) {
            subEntity->wireframeMaterial();
        } else if (materialType == MaterialNames::original) {
            subEntity->originalMaterial();
        } else if (materialType == MaterialNames::phong) {
            subEntity->normalMaterial();
        }
        emit nodeLeftClicked(clicked);
        break;
    case Qt3DRender::QPickEvent::RightButton:
        emit nodeRightClicked(clicked);
        // Centres on the clicked node's box or the shown mesh's box; nothing is emitted when the
        // node or mesh is gone or the node has no box.
        if (nodeId != 0) {
            TVK_SCENE::Node *node = currentScene ? currentScene->getNode(subEntity->getNodeId()) : nullptr;
            if (node) {
                if (TVK_SCENE::BoundingBox *nodeBox = TVK_SCENE::NodeManager::boundingBox(node))
                    emit setCameraViewCenter(nodeBox->center);
            }
        } else {
            TVK_SCENE::Mesh *mesh = currentScene ? currentScene->getMesh(meshId) : nullptr;
            if (mesh)
                emit setCameraViewCenter(TVK_SCENE::MeshManager::boundingBox(*mesh).center);
        }
        break;
    case Qt3DRender::QPickEvent::MiddleButton:
        emit nodeMiddleClicked(clicked);
        break;
    default:
        break;
    }
}

void C3DNode::drawBoundingBox()
{
    const QVector<QVector3D> c = TVK_SCENE::BoundingBox::corners(*box);
    // A box that yields fewer than eight corners draws nothing.
    if (c.size() < 8)
        return;
    // Twelve index pairs into the corner list, one line per box edge.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 6}, {3, 7},
                                      {6, 7}, {0, 4}, {7, 4}, {4, 5}, {5, 6}, {1, 5}};
    const QColor red(255, 0, 0, 255);
    for (const auto &e : edges)
        boxLines.append(createLineEntity(c.at(e[0]), c.at(e[1]), red));
}

Qt3DCore::QEntity *C3DNode::createLineEntity(const QVector3D &from, const QVector3D &to, const QColor &colour)
{
    auto *geometry = new Qt3DRender::QGeometry(this);

    // Two vertices of three floats each, filled in place; the 12 below is one vertex's stride of
    // three 4-byte floats.
    QByteArray vertexBytes(6 * int(sizeof(float)), Qt::Uninitialized);
    float *v = reinterpret_cast<float *>(vertexBytes.data());
    v[0] = from.x();
    v[1] = from.y();
    v[2] = from.z();
    v[3] = to.x();
    v[4] = to.y();
    v[5] = to.z();
    ViewportGeometry::addFloatAttribute(geometry, Qt3DRender::QAttribute::defaultPositionAttributeName(), vertexBytes,
                                        3, 12, 2, this, this);

    QByteArray indexBytes(2 * int(sizeof(uint32_t)), Qt::Uninitialized);
    uint32_t *i = reinterpret_cast<uint32_t *>(indexBytes.data());
    i[0] = 0;
    i[1] = 1;
    ViewportGeometry::addIndexAttribute(geometry, indexBytes, 2, this, this);

    auto *renderer = new Qt3DRender::QGeometryRenderer(this);
    renderer->setGeometry(geometry);
    renderer->setPrimitiveType(Qt3DRender::QGeometryRenderer::Lines);

    auto *material = new Qt3DExtras::QPhongMaterial(this);
    material->setAmbient(colour);

    auto *line = new Qt3DCore::QEntity(this);
    line->addComponent(renderer);
    line->addComponent(material);
    return line;
}

void C3DNode::setShowBoundingBox(bool show)
{
    // Turning the box off deletes its lines; turning it on draws them from the current box.
    if (showBoundingBox && !show) {
        for (Qt3DCore::QEntity *line : qAsConst(boxLines))
            line->deleteLater();
        boxLines.clear();
    }
    showBoundingBox = show;
    if (show)
        drawBoundingBox();
}
