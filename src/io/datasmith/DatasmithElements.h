#pragma once
// Scene elements of the Datasmith layer: mesh elements, actors, mesh actors and
// the scene that holds them, created through FDatasmithSceneFactory and shared
// by reference counting.
//
// Actor transforms are stored relative to the parent actor (translation,
// rotation quaternion x y z w, scale). An actor is placed by attaching it with
// AddChild:
// - KeepRelativeTransform: the transform the child carries is already relative
//   to its new parent and is kept as it is;
// - KeepWorldTransform: the transform the child carries is a world transform;
//   it is converted into one relative to the parent's current world transform,
//   so the child keeps its place in the world.

#include "io/datasmith/DatasmithCore.h"

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

#include <memory>
#include <vector>

enum class EDatasmithActorAttachmentRule : int { KeepRelativeTransform = 0, KeepWorldTransform = 1 };

// Splits an affine matrix into translation, rotation and scale. The scale is the
// length of the first three columns; the columns divided by their lengths (a
// zero column stays zero) form the rotation. A mirroring matrix (negative
// determinant) gets a negative x scale so the rotation stays a proper one. When
// all three lengths are 0 the scale is (1, 1, 1).
void DatasmithDecompose(const QMatrix4x4 &matrix, QVector3D &translation, QQuaternion &rotation,
                        QVector3D &scale);

class IDatasmithElement
{
public:
    void SetName(const FString &name) { m_name = name; }
    const FString &GetName() const { return m_name; }
    void SetLabel(const FString &label) { m_label = label; }
    const FString &GetLabel() const { return m_label; }

protected:
    explicit IDatasmithElement(const FString &name) : m_name(name) {}

private:
    FString m_name;
    FString m_label;
};

class IDatasmithMeshElement : public IDatasmithElement
{
public:
    explicit IDatasmithMeshElement(const FString &name) : IDatasmithElement(name) {}
    void SetFile(const FString &path) { m_file = path; }
    const FString &GetFile() const { return m_file; }

private:
    FString m_file;
};

class IDatasmithActorElement : public IDatasmithElement
{
public:
    explicit IDatasmithActorElement(const FString &name) : IDatasmithElement(name) {}

    void SetTranslation(float x, float y, float z) { m_translation = QVector3D(x, y, z); }
    void SetScale(float x, float y, float z) { m_scale = QVector3D(x, y, z); }
    void SetRotation(float x, float y, float z, float w) { m_rotation = QQuaternion(w, x, y, z); }
    QVector3D GetTranslation() const { return m_translation; }
    QVector3D GetScale() const { return m_scale; }
    QQuaternion GetRotation() const { return m_rotation; }

    // Transform relative to the parent actor, and the one in world space.
    QMatrix4x4 GetRelativeMatrix() const;
    QMatrix4x4 GetWorldMatrix() const;

    // Attaches `child` (which must not have a parent yet) at the end of the
    // child list; see the attachment rules above. Null or already attached
    // children are refused (false).
    bool AddChild(const std::shared_ptr<IDatasmithActorElement> &child, EDatasmithActorAttachmentRule rule);
    int GetChildrenCount() const { return int(m_children.size()); }
    std::shared_ptr<IDatasmithActorElement> GetChild(int index) const;
    const IDatasmithActorElement *GetParentActor() const { return m_parent; }

    bool IsMeshActor() const { return m_isMeshActor; }

protected:
    IDatasmithActorElement(const FString &name, bool isMeshActor) : IDatasmithElement(name), m_isMeshActor(isMeshActor) {}

private:
    QVector3D m_translation;
    QQuaternion m_rotation;
    QVector3D m_scale{1.f, 1.f, 1.f};
    std::vector<std::shared_ptr<IDatasmithActorElement>> m_children;
    const IDatasmithActorElement *m_parent = nullptr;
    bool m_isMeshActor = false;
};

// An actor that shows one mesh element, named by SetStaticMeshPathName.
class IDatasmithMeshActorElement : public IDatasmithActorElement
{
public:
    explicit IDatasmithMeshActorElement(const FString &name) : IDatasmithActorElement(name, true) {}
    void SetStaticMeshPathName(const FString &meshName) { m_meshName = meshName; }
    const FString &GetStaticMeshPathName() const { return m_meshName; }

private:
    FString m_meshName;
};

class IDatasmithScene : public IDatasmithElement
{
public:
    explicit IDatasmithScene(const FString &name) : IDatasmithElement(name) {}

    void SetExporterVersion(const FString &version) { m_exporterVersion = version; }
    void SetExporterSDKVersion(const FString &version) { m_sdkVersion = version; }
    void SetProductName(const FString &name) { m_productName = name; }
    void SetProductVersion(const FString &version) { m_productVersion = version; }
    const FString &GetExporterVersion() const { return m_exporterVersion; }
    const FString &GetExporterSDKVersion() const { return m_sdkVersion; }
    const FString &GetProductName() const { return m_productName; }
    const FString &GetProductVersion() const { return m_productVersion; }

    void AddMesh(const std::shared_ptr<IDatasmithMeshElement> &mesh);
    int GetMeshesCount() const { return int(m_meshes.size()); }
    std::shared_ptr<IDatasmithMeshElement> GetMesh(int index) const;

    // Top-level actors; their transforms are world transforms.
    void AddActor(const std::shared_ptr<IDatasmithActorElement> &actor);
    int GetActorsCount() const { return int(m_actors.size()); }
    std::shared_ptr<IDatasmithActorElement> GetActor(int index) const;

private:
    FString m_exporterVersion;
    FString m_sdkVersion;
    FString m_productName;
    FString m_productVersion;
    std::vector<std::shared_ptr<IDatasmithMeshElement>> m_meshes;
    std::vector<std::shared_ptr<IDatasmithActorElement>> m_actors;
};

struct FDatasmithSceneFactory
{
    static std::shared_ptr<IDatasmithScene> CreateScene(const FString &name);
    static std::shared_ptr<IDatasmithMeshElement> CreateMesh(const FString &name);
    static std::shared_ptr<IDatasmithActorElement> CreateActor(const FString &name);
    static std::shared_ptr<IDatasmithMeshActorElement> CreateMeshActor(const FString &name);
};
