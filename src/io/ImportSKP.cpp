/*
 * Loads a SketchUp model file into a scene. Load first maps each material name to a scene material
 * id. It then turns each component definition that has faces of its own into one staged mesh,
 * reachable by the definition's guid. Next, readEntities walks the top entities, making a child
 * node for each group and component instance. Instances share their definition's mesh, and the
 * loose faces at any level become a mesh on that node. Staged meshes live in m_meshes until
 * commitMeshes moves the converted ones into the scene and relinks the nodes. Each face is
 * tessellated separately, and the pieces are merged through VcgMesh.
 */
#include "io/ImportSKP.h"

#include "io/sketchup/SketchUpModel.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "scene/VcgBridge.h"

#include <QDebug>

#include <vector>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;

namespace {

// Local matrix from a column-major SketchUp transformation; identity when it
// cannot be read.
QMatrix4x4 toMatrix(const SUTransformation &t)
{
    // All 16 entries are overwritten. Entry (r, c) comes from values[4 * c + r], so the
    // translation x at row 0, column 3 is read from values[12].
    QMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = float(t.values[4 * c + r]);
    return m;
}

// Appends the live elements of `src` to `dst` (positions and vertex normals),
// keeping the order; face normals are not carried, as the merged mesh has none.
void appendMesh(VcgMesh &dst, const VcgMesh &src)
{
    // remap sends each source vertex index to its index in dst, or -1 when the vertex is deleted.
    std::vector<int> remap(src.vert.size(), -1);
    for (size_t i = 0; i < src.vert.size(); ++i) {
        if (src.vert[i].IsD())
            continue;
        // New vertices go after whatever dst already holds. For example, if dst has 4 vertices and
        // src has live vertices 0 and 2 of 3, remap becomes [4, -1, 5].
        const int v = dst.addVertices(1);
        dst.vert[size_t(v)].P = src.vert[i].P;
        dst.vert[size_t(v)].N = src.vert[i].N;
        remap[i] = v;
    }
    for (const VcgFace &f : src.face) {
        if (f.IsD())
            continue;
        // Face corners are rewritten through remap, so they point at the copies in dst.
        dst.addFace(remap[size_t(f.V[0])], remap[size_t(f.V[1])], remap[size_t(f.V[2])]);
    }
}

} // namespace

ImportSKP::ImportSKP(QObject *parent)
    : QObject(parent)
{
}

ImportSKP::~ImportSKP() = default;

QString ImportSKP::fromSUString(SUStringRef string)
{
    size_t length = 0;
    // The string is read in two steps, length first and then the bytes. Either failing returns an
    // empty string.
    if (SUStringGetUTF8Length(string, &length) != SU_RESULT_OK)
        return QString();
    // One extra byte leaves room for the terminating zero; only `count` bytes are turned into the
    // QString.
    QByteArray buffer(int(length + 1), '\0');
    size_t count = 0;
    if (SUStringGetUTF8(string, length + 1, buffer.data(), &count) != SU_RESULT_OK)
        return QString();
    return QString::fromUtf8(buffer.constData(), int(count));
}

Mesh *ImportSKP::stageMesh(int &meshCounter)
{
    m_meshes.emplace_back();
    // The counter counts staged records, including ones whose conversion later fails.
    ++meshCounter;
    Mesh *mesh = &m_meshes.back();
    // The scene is set so that ConvertEntitiesToMesh's scene check passes and can draw the mesh id
    // from it.
    mesh->scene = scene;
    return mesh;
}

void ImportSKP::commitMeshes()
{
    // The scene's mesh list is replaced as a whole by the staged records.
    scene->meshes.clear();
    scene->meshes.reserve(int(m_meshes.size()));
    for (Mesh &mesh : m_meshes) {
        // A record whose conversion failed never got an id: leave it out.
        if (mesh.id != 0)
            scene->meshes.append(std::move(mesh));
    }
    // Once staging is cleared, the indices in m_meshIndexById would point nowhere, so that map is
    // cleared too.
    m_meshes.clear();
    m_meshIndexById.clear();
    scene->meshes.squeeze();
    // The nodes still point at the staging records: rebuild from the meshes' side.
    for (Node *node : scene->flattenNodes(&scene->root))
        node->meshes.clear();
    scene->updateNodeMeshesRefrence(false);
}

bool ImportSKP::Load(QFileInfo file, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
                     bool loadTangents, bool verbose)
{
    // These options are accepted but have no effect on this importer.
    Q_UNUSED(loadMaterials)
    Q_UNUSED(loadTexCoords)
    Q_UNUSED(loadTangents)
    Q_UNUSED(verbose)

    if (!file.exists()) {
        error.append(QStringLiteral("SketchUp file does not exist!"));
        return false;
    }
    if (!scene) {
        error.append(QStringLiteral("Failed creating model from a file: no scene to load into."));
        return false;
    }
    this->scene = scene;
    m_meshes.clear();
    m_meshIndexById.clear();
    int meshCounter = 0;
    QHash<QString, unsigned> definitionMap;
    QMap<QString, int> materialMap;

    // The root is reset before the model is opened, so even a failed open leaves a root named
    // "RootNode" with an identity transform.
    scene->nodeCount = 1;
    Node &root = scene->root;
    root.id = scene->nextNodeId();
    root.name = QStringLiteral("RootNode");
    root.scene = scene;
    root.level = 0;
    root.transformation.setToIdentity();

    SUInitialize();
    SUModelRef model;
    if (SUModelCreateFromFile(&model, file.absoluteFilePath().toUtf8().constData()) != SU_RESULT_OK) {
        qDebug() << "Failed creating model from a file";
        const QString why = QString::fromStdString(sketchup::lastErrorText());
        error.append(QStringLiteral("Failed creating model from a file") + (why.isEmpty() ? QString() : ": " + why));
        SUTerminate();
        return false;
    }

    // Every failure below leaves what was converted so far in the scene and
    // gives the model back.
    auto failWith = [&](const QString &message) {
        error.append(message);
        commitMeshes();
        SUModelRelease(&model);
        SUTerminate();
        return false;
    };

    // Materials.
    size_t materialCount = 0;
    // Each count is queried first and then used to fetch that many refs; the fetch updates the
    // count to the number actually returned.
    SUModelGetNumMaterials(model, &materialCount);
    std::vector<SUMaterialRef> materials(materialCount);
    if (materialCount > 0)
        SUModelGetMaterials(model, materialCount, materials.data(), &materialCount);
    for (size_t i = 0; i < materialCount; ++i) {
        SUStringRef name;
        SUStringCreate(&name);
        SUMaterialGetName(materials[i], &name);
        const QString materialName = fromSUString(name);
        SUStringRelease(&name);
        SUColor color;
        // A material without a readable colour gets no map entry, so faces using it resolve to id
        // 0 in ConvertEntitiesToMesh.
        if (SUMaterialGetColor(materials[i], &color) != SU_RESULT_OK)
            continue;
        qDebug() << "MATERIAL COLOR: " << color.red << color.green << color.blue;
        const int id = scene->findOrCreateMaterial(
            materialName, QVector3D(color.red / 255.f, color.green / 255.f, color.blue / 255.f));
        // When two materials share a name, the later one's id replaces the earlier entry.
        materialMap[materialName] = id;
    }

    // Component definitions: one shared mesh per definition that holds faces.
    size_t definitionCount = 0;
    SUModelGetNumComponentDefinitions(model, &definitionCount);
    qDebug() << "NO OF DEFS: " << definitionCount;
    std::vector<SUComponentDefinitionRef> definitions(definitionCount);
    if (definitionCount > 0)
        SUModelGetComponentDefinitions(model, definitionCount, definitions.data(), &definitionCount);
    for (size_t i = 0; i < definitionCount; ++i) {
        SUStringRef nameRef;
        SUStringCreate(&nameRef);
        SUComponentDefinitionGetName(definitions[i], &nameRef);
        const QString name = fromSUString(nameRef);
        SUStringRelease(&nameRef);
        SUStringRef guidRef;
        SUStringCreate(&guidRef);
        SUComponentDefinitionGetGuid(definitions[i], &guidRef);
        const QString guid = fromSUString(guidRef);
        SUStringRelease(&guidRef);

        SUEntitiesRef entities;
        if (SUComponentDefinitionGetEntities(definitions[i], &entities) != SU_RESULT_OK)
            return failWith(QStringLiteral("error in getting component definition's entities."));
        size_t faceCount = 0;
        SUEntitiesGetNumFaces(entities, &faceCount);
        // Only the definition's own faces are converted; groups or instances nested inside a
        // definition are not walked here. A definition without faces gets no entry in
        // definitionMap, so its instances end up as nodes without a mesh.
        if (faceCount == 0)
            continue;
        Mesh *mesh = stageMesh(meshCounter);
        if (!ConvertEntitiesToMesh(entities, mesh, materialMap, error))
            return failWith(QString());
        // This replaces the "Mesh <id>" name that ConvertEntitiesToMesh gave the record with the
        // definition's name.
        mesh->name = name;
        // The mesh was staged last, so its position in m_meshes is size - 1.
        m_meshIndexById.insert(mesh->id, int(m_meshes.size()) - 1);
        definitionMap.insert(guid, mesh->id);
    }
    // This is only a log line; the counts differ as soon as any definition has no faces.
    if (size_t(meshCounter) < definitionCount)
        qDebug() << "Number of component definitions does not match with created meshes!!!";

    SUEntitiesRef top;
    SUModelGetEntities(model, &top);
    // The top-level entities become the children of the root; a failure here still keeps the
    // meshes converted so far.
    if (!readEntities(top, &root, meshCounter, definitionMap, materialMap, error))
        return failWith(QString());

    commitMeshes();

    SUStringRef modelNameRef;
    SUStringCreate(&modelNameRef);
    SUModelGetName(model, &modelNameRef);
    const QString modelName = fromSUString(modelNameRef);
    SUStringRelease(&modelNameRef);
    // The model's name replaces "RootNode" only when it is non-empty.
    if (!modelName.isEmpty())
        root.name = modelName;

    // The meshes are already committed at this point, so a release failure returns false with the
    // imported scene kept.
    if (SUModelRelease(&model) != SU_RESULT_OK) {
        error.append(QStringLiteral("error in releasing sketch model."));
        return false;
    }
    SUTerminate();
    return true;
}

bool ImportSKP::readEntities(SUEntitiesRef entities, Node *node, int &meshCounter,
                             QHash<QString, unsigned> &definitionMap, QMap<QString, int> &materialMap,
                             QString &error)
{
    size_t groupCount = 0, instanceCount = 0, faceCount = 0;
    SUEntitiesGetNumGroups(entities, &groupCount);
    SUEntitiesGetNumInstances(entities, &instanceCount);
    SUEntitiesGetNumFaces(entities, &faceCount);
    qDebug() << "Number of Sketch Groups: " << groupCount;
    qDebug() << "Number of Sketch Instance: " << instanceCount;
    qDebug() << "Number of Sketch Faces: " << faceCount;

    std::vector<SUGroupRef> groups(groupCount);
    if (groupCount > 0)
        SUEntitiesGetGroups(entities, groupCount, groups.data(), &groupCount);
    std::vector<SUComponentInstanceRef> instances(instanceCount);
    if (instanceCount > 0)
        SUEntitiesGetInstances(entities, instanceCount, instances.data(), &instanceCount);

    // Sized once: the children's addresses stay fixed while meshes link to them.
    node->children.resize(int(groupCount + instanceCount));

    // Each child draws a fresh id from the scene and sits one level below its parent.
    auto prepareChild = [&](Node *child, const QMatrix4x4 &matrix) {
        child->id = scene->nextNodeId();
        child->transformation = matrix;
        child->scene = node->scene;
        child->parent = node;
        child->parentId = node->id;
        child->level = node->level + 1;
    };

    for (size_t g = 0; g < groupCount; ++g) {
        SUStringRef nameRef;
        SUStringCreate(&nameRef);
        SUGroupGetName(groups[g], &nameRef);
        const QString name = fromSUString(nameRef);
        SUStringRelease(&nameRef);
        SUTransformation t;
        // If the transform cannot be read, a default-constructed (identity) matrix is used.
        const QMatrix4x4 matrix = SUGroupGetTransform(groups[g], &t) == SU_RESULT_OK ? toMatrix(t) : QMatrix4x4();
        SUEntitiesRef groupEntities;
        if (SUGroupGetEntities(groups[g], &groupEntities) != SU_RESULT_OK) {
            error.append(QStringLiteral("Error in getting group's entities."));
            return false;
        }
        // Groups fill the first groupCount child slots and instances the rest. For example, 2
        // groups and 3 instances use children[0..1] and children[2..4].
        Node *child = &node->children[int(g)];
        prepareChild(child, matrix);
        // An unnamed group is called "Group <id>", for example "Group 12".
        child->name = name.isEmpty() ? QStringLiteral("Group ") + QString::number(child->id) : name;
        // A failure deep in the tree is passed straight up; Load's failWith then commits what was
        // staged.
        if (!readEntities(groupEntities, child, meshCounter, definitionMap, materialMap, error))
            return false;
    }

    for (size_t k = 0; k < instanceCount; ++k) {
        SUComponentDefinitionRef definition;
        SUComponentInstanceGetDefinition(instances[k], &definition);
        SUStringRef nameRef;
        SUStringCreate(&nameRef);
        SUComponentDefinitionGetName(definition, &nameRef);
        const QString name = fromSUString(nameRef);
        SUStringRelease(&nameRef);
        SUStringRef guidRef;
        SUStringCreate(&guidRef);
        SUComponentDefinitionGetGuid(definition, &guidRef);
        const QString guid = fromSUString(guidRef);
        SUStringRelease(&guidRef);
        SUTransformation t;
        const QMatrix4x4 matrix =
            SUComponentInstanceGetTransform(instances[k], &t) == SU_RESULT_OK ? toMatrix(t) : QMatrix4x4();
        qDebug() << "INS NAME: " << name;
        qDebug() << "TRANS: " << matrix;

        // The child node is set up before the lookup, so an instance whose definition cannot be
        // resolved stays in the tree as a node without a mesh.
        Node *child = &node->children[int(groupCount + k)];
        prepareChild(child, matrix);
        child->name = QStringLiteral("COM: ") + name;

        // Lookup goes by guid rather than by name, so two definitions with the same name remain
        // distinct.
        const auto def = definitionMap.constFind(guid);
        if (def == definitionMap.constEnd()) {
            qDebug().noquote() << "connot find any component with name '" + name + "' to add to the node!!!";
            continue;
        }
        const auto at = m_meshIndexById.constFind(def.value());
        if (at == m_meshIndexById.constEnd()) {
            qDebug().noquote() << "connot find instance mesh with name '" + name + "' to add to the node!!!";
            continue;
        }
        // Every instance shares the definition's one mesh. The child is new, so
        // it cannot be in the mesh's node list yet: link it directly instead of
        // AddMesh's scan of that list, which is quadratic for a component placed
        // many times. The thumbnail rule of AddMesh still applies.
        Mesh *shared = &m_meshes[size_t(at.value())];
        // A false result fails the whole read, just as an AddMesh failure does for loose faces
        // below.
        if (TVK_SCENE::NodeManager::deleteThumbnail(child)) {
            child->meshes.append(shared);
            shared->nodes.append(child);
        } else {
            error.append(QStringLiteral("error in adding mesh to the node."));
            return false;
        }
    }

    // The loose faces are converted after the groups were walked recursively, so the children's
    // meshes draw their ids before this node's own mesh does.
    if (faceCount > 0) {
        Mesh *mesh = stageMesh(meshCounter);
        if (!ConvertEntitiesToMesh(entities, mesh, materialMap, error))
            return false;
        m_meshIndexById.insert(mesh->id, int(m_meshes.size()) - 1);
        if (!TVK_SCENE::NodeManager::AddMesh(node, mesh, false)) {
            error.append(QStringLiteral("error in adding mesh to the node."));
            return false;
        }
    }
    return true;
}

bool ImportSKP::ConvertEntitiesToMesh(SUEntitiesRef entities, Mesh *mesh, QMap<QString, int> &materialMap,
                                      QString &error)
{
    if (!mesh || !mesh->scene) {
        error.append(QStringLiteral("scene is not set for the new mesh."));
        return false;
    }
    size_t faceCount = 0;
    SUEntitiesGetNumFaces(entities, &faceCount);
    if (faceCount == 0) {
        error.append(QStringLiteral(
            "entities does not have any faces, please validate number of faces before using ConvertEntitiesToMesh()"));
        return false;
    }
    // The face count is updated by the fetch to the number of refs actually returned.
    std::vector<SUFaceRef> faces(faceCount);
    SUEntitiesGetFaces(entities, faceCount, faces.data(), &faceCount);

    // One piece per face, in face order; the last face with a known material
    // decides the mesh's material.
    uint32_t materialId = 0;
    VcgMesh merged;
    for (size_t i = 0; i < faceCount; ++i) {
        SUMeshHelperRef helper;
        // Each face gets its own mesh helper, which gives its triangles.
        if (SUMeshHelperCreate(&helper, faces[i]) != SU_RESULT_OK) {
            error.append(QStringLiteral("Error in tessellation! face: ") + QString::number(i));
            return false;
        }
        Mesh piece;
        piece.scene = mesh->scene;
        if (!fillMeshFromHelper(helper, &piece, error)) {
            error.append(QStringLiteral("\nError in creating mesh!"));
            // The helper is released before returning on this failure as well.
            SUMeshHelperRelease(&helper);
            return false;
        }
        SUMaterialRef front;
        if (SUFaceGetFrontMaterial(faces[i], &front) == SU_RESULT_OK) {
            SUStringRef nameRef;
            SUStringCreate(&nameRef);
            SUMaterialGetName(front, &nameRef);
            const QString name = fromSUString(nameRef);
            SUStringRelease(&nameRef);
            // A name missing from the map gives 0. For example, "Brick" with the map {"Brick": 3}
            // gives 3, and an unknown name gives 0.
            const int id = materialMap.value(name, 0);
            qDebug().noquote() << "FACE MATERIAL: " + name + "\t" + " MATERIAL ID: " + QString::number(id);
            piece.materialId = uint32_t(id);
        }
        SUMeshHelperRelease(&helper);

        // The last non-zero id wins: faces with ids 2, 0 and 5 leave 5.
        if (piece.materialId != 0)
            materialId = piece.materialId;
        VcgMesh part;
        TVK_SCENE::toVcgMesh(piece, part);
        // Pieces are only appended, never welded, so faces that meet at an edge keep separate
        // copies of their shared vertices.
        appendMesh(merged, part);
    }

    // The id is set only here, after every face has been converted; commitMeshes' test of the id
    // relies on this.
    mesh->id = mesh->scene->nextMeshId();
    mesh->name = QStringLiteral("Mesh ") + QString::number(mesh->id);
    mesh->materialId = materialId;
    TVK_SCENE::fromVcgMesh(merged, *mesh);
    // The fallback is the value of the smallest key in name order. For example, {"Alpha": 7,
    // "Blue": 4} gives 7.
    if (mesh->materialId == 0 && !materialMap.isEmpty())
        mesh->materialId = uint32_t(materialMap.first());
    return true;
}

bool ImportSKP::fillMeshFromHelper(SUMeshHelperRef helper, Mesh *mesh, QString &error)
{
    size_t vertexCount = 0, triangleCount = 0;
    SUMeshHelperGetNumVertices(helper, &vertexCount);
    SUMeshHelperGetNumTriangles(helper, &triangleCount);

    // The index buffer is sized at three entries per triangle.
    std::vector<size_t> indices(3 * triangleCount);
    size_t got = 0;
    if (SUMeshHelperGetVertexIndices(helper, indices.size(), indices.data(), &got) != SU_RESULT_OK) {
        error.append(QStringLiteral("ERROR IN RETRIVE INDICES FOR THE MESH"));
        return false;
    }
    std::vector<SUPoint3D> points(vertexCount);
    size_t gotPoints = 0;
    if (SUMeshHelperGetVertices(helper, vertexCount, points.data(), &gotPoints) != SU_RESULT_OK) {
        error.append(QStringLiteral("ERROR IN RETRIVE VERTICES FOR THE MESH"));
        return false;
    }
    std::vector<SUVector3D> normals(vertexCount);
    size_t gotNormals = 0;
    if (SUMeshHelperGetNormals(helper, vertexCount, normals.data(), &gotNormals) != SU_RESULT_OK) {
        error.append(QStringLiteral("ERROR IN RETRIVE NORMALS FOR THE MESH"));
        return false;
    }

    // Sizes come from the counts the helper actually returned, not from the counts queried
    // beforehand.
    mesh->vertices.resize(int(gotPoints));
    for (size_t i = 0; i < gotPoints; ++i)
        mesh->vertices[int(i)] = QVector3D(float(points[i].x), float(points[i].y), float(points[i].z));
    mesh->vertexCount = uint32_t(gotPoints);
    mesh->normals.resize(int(gotNormals));
    for (size_t i = 0; i < gotNormals; ++i)
        mesh->normals[int(i)] = QVector3D(float(normals[i].x), float(normals[i].y), float(normals[i].z));
    mesh->normalCount = uint32_t(gotNormals);

    // Triangles whose indices fall outside the vertex list would make every
    // later operation read out of bounds: they are left out.
    mesh->faces.reserve(int(got / 3));
    // Trailing indices that do not complete a triangle are ignored. For example, got = 7 reads
    // only t = 0 and t = 3.
    for (size_t t = 0; t + 2 < got; t += 3) {
        // For example, with 4 points the triangle (1, 2, 4) is skipped.
        if (indices[t] >= gotPoints || indices[t + 1] >= gotPoints || indices[t + 2] >= gotPoints)
            continue;
        mesh->faces.appendTriangle(int(indices[t]), int(indices[t + 1]), int(indices[t + 2]));
    }
    // faceCount counts only the triangles that were kept.
    mesh->faceCount = uint32_t(mesh->faces.size());
    return true;
}
