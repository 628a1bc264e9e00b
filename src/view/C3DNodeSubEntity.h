#pragma once
// One scene mesh inside a C3DNode: its positions, normals, texture coordinates
// and triangle indices in Qt3D buffers, its placement transform and exactly one
// material at a time (highlight, normal, quality, original or wireframe).
//
// The entity keeps the mesh's id, never a pointer to the mesh record or to its
// scene: edits move or delete records, and undo, redo and a history pick put a
// copy in place of the live scene and delete the old one, all before the owner
// is rebuilt. Every material change and click looks the mesh up again, by id,
// in the live scene (`currentScene`); a mesh that is gone there is shown as it
// is, without its own colours.

#include "scene/SceneRecords.h"

#include <QString>
#include <QVector>
#include <Qt3DCore/QEntity>

namespace Qt3DCore {
class QTransform;
}
namespace Qt3DRender {
class QMaterial;
class QGeometryRenderer;
} // namespace Qt3DRender

class C3DNode;

class C3DNodeSubEntity : public Qt3DCore::QEntity
{
public:
    explicit C3DNodeSubEntity(C3DNode *parent = nullptr);
    ~C3DNodeSubEntity() override;

    // Builds the geometry and the first material; false for a null mesh.
    bool addMesh(TVK_SCENE::Mesh *mesh, Qt3DCore::QTransform *transform, int nodeId);

    void normalMaterial();
    void qualityMaterial();
    void originalMaterial();
    void wireframeMaterial();

    int getNodeId() const { return nodeId; }
    int getMeshId() const { return meshId; }
    QString getMaterialName() const { return materialName; }
    Qt3DRender::QMaterial *getMaterial() const { return material; }
    Qt3DRender::QGeometryRenderer *getRenderer() const { return renderer; }
    // The mesh shown, looked up again in the live scene; null once it is gone.
    TVK_SCENE::Mesh *getMesh() const;

    // Diffuse colours of the five quality bands, best band last.
    const QVector<QString> qualityColors;
    static const QVector<QString> &defaultQualityColors();

private:
    void replaceMaterial(Qt3DRender::QMaterial *next, const QString &name);
    void highlightMaterial();

    int nodeId = 0;
    QString materialName;
    Qt3DRender::QMaterial *material = nullptr;
    int meshId = 0;
    Qt3DRender::QGeometryRenderer *renderer = nullptr;
};
