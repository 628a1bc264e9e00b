/*
 * Holds the transform math and containers of the scene elements. DatasmithDecompose splits a
 * matrix into translation, rotation and scale. The actor methods rebuild matrices from the stored
 * parts and walk the parent chain. Children are owned through shared pointers in the parent's
 * list, while each child keeps only a raw pointer back to its parent. With KeepWorldTransform,
 * AddChild converts the child's transform using the parent's world matrix at the moment of
 * attaching, so the parent should be placed first; moving it later does not rebase children. The
 * scene keeps meshes and top-level actors in insertion order, and the factory creates shared
 * instances.
 */
#include "io/datasmith/DatasmithElements.h"

#include <QGenericMatrix>

void DatasmithDecompose(const QMatrix4x4 &matrix, QVector3D &translation, QQuaternion &rotation,
                        QVector3D &scale)
{
    QVector3D axes[3];
    float lengths[3];
    for (int c = 0; c < 3; ++c) {
        const QVector4D column = matrix.column(c);
        axes[c] = QVector3D(column.x(), column.y(), column.z());
        lengths[c] = axes[c].length();
        if (lengths[c] != 0.f)
            axes[c] /= lengths[c];
    }
    // Column lengths are never negative, so a mirroring matrix would leave an
    // improper rotation that no quaternion represents; move the mirror into x.
    if (QVector3D::dotProduct(QVector3D::crossProduct(axes[0], axes[1]), axes[2]) < 0.f) {
        axes[0] = -axes[0];
        lengths[0] = -lengths[0];
    }
    QMatrix3x3 r;
    for (int c = 0; c < 3; ++c) {
        r(0, c) = axes[c].x();
        r(1, c) = axes[c].y();
        r(2, c) = axes[c].z();
    }
    rotation = QQuaternion::fromRotationMatrix(r);
    // Every column is zero only for a fully degenerate matrix; unit scale is reported instead of
    // (0, 0, 0).
    if (lengths[0] == 0.f && lengths[1] == 0.f && lengths[2] == 0.f)
        scale = QVector3D(1.f, 1.f, 1.f);
    else
        scale = QVector3D(lengths[0], lengths[1], lengths[2]);
    const QVector4D t = matrix.column(3);
    translation = QVector3D(t.x(), t.y(), t.z());
}

QMatrix4x4 IDatasmithActorElement::GetRelativeMatrix() const
{
    // Each call right-multiplies, giving T * R * S, so a point is scaled first, then rotated, then
    // moved.
    QMatrix4x4 m;
    m.translate(m_translation);
    m.rotate(m_rotation);
    m.scale(m_scale);
    return m;
}

QMatrix4x4 IDatasmithActorElement::GetWorldMatrix() const
{
    QMatrix4x4 world = GetRelativeMatrix();
    // Each ancestor is multiplied on the left, giving root * … * parent * this; the chain ends at
    // the first actor without a parent.
    for (const IDatasmithActorElement *p = m_parent; p; p = p->m_parent)
        world = p->GetRelativeMatrix() * world;
    return world;
}

bool IDatasmithActorElement::AddChild(const std::shared_ptr<IDatasmithActorElement> &child,
                                      EDatasmithActorAttachmentRule rule)
{
    if (!child || child->m_parent || child.get() == this)
        return false;
    if (rule == EDatasmithActorAttachmentRule::KeepWorldTransform) {
        // The child's own transform is treated as a world one and brought into the parent's frame.
        // Example: with the parent world at translation (10,0,0) and the child at (12,0,0), the
        // child stores (2,0,0). Qt's inverted() yields identity for a singular parent matrix.
        const QMatrix4x4 relative = GetWorldMatrix().inverted() * child->GetRelativeMatrix();
        QVector3D t, s;
        QQuaternion q;
        DatasmithDecompose(relative, t, q, s);
        child->m_translation = t;
        child->m_rotation = q;
        child->m_scale = s;
    }
    // The parent holds the owning pointer; the child's back pointer is raw, so it is valid only
    // while this actor lives.
    child->m_parent = this;
    m_children.push_back(child);
    return true;
}

std::shared_ptr<IDatasmithActorElement> IDatasmithActorElement::GetChild(int index) const
{
    // An out-of-range index gives null instead of throwing.
    if (index < 0 || index >= int(m_children.size()))
        return nullptr;
    return m_children[size_t(index)];
}

void IDatasmithScene::AddMesh(const std::shared_ptr<IDatasmithMeshElement> &mesh)
{
    // Null meshes are dropped, so GetMesh never returns null for an index in range.
    if (mesh)
        m_meshes.push_back(mesh);
}

std::shared_ptr<IDatasmithMeshElement> IDatasmithScene::GetMesh(int index) const
{
    if (index < 0 || index >= int(m_meshes.size()))
        return nullptr;
    return m_meshes[size_t(index)];
}

void IDatasmithScene::AddActor(const std::shared_ptr<IDatasmithActorElement> &actor)
{
    // Null actors are dropped, so exporters can dereference every actor in range.
    if (actor)
        m_actors.push_back(actor);
}

std::shared_ptr<IDatasmithActorElement> IDatasmithScene::GetActor(int index) const
{
    if (index < 0 || index >= int(m_actors.size()))
        return nullptr;
    return m_actors[size_t(index)];
}

std::shared_ptr<IDatasmithScene> FDatasmithSceneFactory::CreateScene(const FString &name)
{
    return std::make_shared<IDatasmithScene>(name);
}

std::shared_ptr<IDatasmithMeshElement> FDatasmithSceneFactory::CreateMesh(const FString &name)
{
    return std::make_shared<IDatasmithMeshElement>(name);
}

std::shared_ptr<IDatasmithActorElement> FDatasmithSceneFactory::CreateActor(const FString &name)
{
    return std::make_shared<IDatasmithActorElement>(name);
}

std::shared_ptr<IDatasmithMeshActorElement> FDatasmithSceneFactory::CreateMeshActor(const FString &name)
{
    return std::make_shared<IDatasmithMeshActorElement>(name);
}
