/*
 * Turns a scene into a Datasmith scene file plus one mesh file per scene mesh. exportScene makes a
 * helper that owns the mesh and scene exporters and remembers whether it initialised the layer.
 * exportFile then runs initExport, exportMesh for each scene mesh in order, exportActor once on
 * the root (which recurses through the node tree), and the scene exporter's Export. It then checks
 * the file on disk and shuts the layer down. initExport must come first, because exportMesh and
 * exportFile dereference both exporters. Mesh elements and mesh actors are linked only through the
 * shared name MESH_<id>.
 */
#include "io/ExportDatasmith.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "io/datasmith/DatasmithCore.h"
#include "io/datasmith/DatasmithElements.h"
#include "io/datasmith/DatasmithMesh.h"
#include "io/datasmith/DatasmithSceneExporter.h"
#include "scene/Scene.h"

#include <QDebug>

namespace {

void showProgress(const QString &title, float progress, const QString &desc = QString())
{
    // Without the global progress bar the export still runs, just without feedback.
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

// Names go through the layer's narrow conversion (non-ASCII bytes become '?').
FString toName(const QString &text)
{
    // Names take the UTF-8 bytes through FString's narrow constructor, while paths use FromQString
    // so that no character is lost.
    const QByteArray utf8 = text.toUtf8();
    return FString(utf8.constData());
}

bool fail(const QString &why)
{
    // Returns false so that callers can write `return fail(...)` and log the reason in the same
    // step.
    qDebug().noquote() << QStringLiteral("ExportDatasmith::exportFile() - ") + why;
    return false;
}

} // namespace

ExportDatasmithHelper::ExportDatasmithHelper() = default;

ExportDatasmithHelper::~ExportDatasmithHelper()
{
    qDebug().noquote() << "~ExportDatasmithHelper()";
    // exportFile clears the flag after its own Shutdown, so the layer is shut down once: here only
    // when an export stopped before reaching that step.
    if (sdkInitialized)
        FDatasmithExporterManager::Shutdown();
}

ExportDatasmith::ExportDatasmith(QObject *parent) : QObject(parent) {}

ExportDatasmith::~ExportDatasmith()
{
    qDebug().noquote() << "ExportDatasmith::~ExportDatasmith();";
}

bool ExportDatasmith::exportScene(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    // The unique_ptr destroys the helper when exportScene returns, on success or failure, so a
    // half-finished export still gets its Shutdown.
    std::unique_ptr<ExportDatasmithHelper> helper(new ExportDatasmithHelper());
    return exportFile(helper.get(), target, scene);
}

QString ExportDatasmithHelper::meshName(unsigned meshId)
{
    return QStringLiteral("MESH_") + QString::number(meshId);
}

QString ExportDatasmithHelper::meshFilePath(unsigned meshId, bool withFile) const
{
    QString path;
    if (sceneExporter)
        path = sceneExporter->GetAssetsOutputPath().ToQString();
    // The slash is appended even when the path is empty. For example, assets path
    // "/out/house_Assets" and id 7 with withFile give "/out/house_Assets/MESH_7.udsmesh".
    path.append(QLatin1Char('/'));
    if (withFile)
        path.append(meshName(meshId) + QStringLiteral(".udsmesh"));
    return path;
}

QString ExportDatasmith::meshName(unsigned meshId)
{
    return ExportDatasmithHelper::meshName(meshId);
}

QString ExportDatasmith::meshFilePath(ExportDatasmithHelper *helper, unsigned meshId, bool withFile) const
{
    // A null helper yields "/", the same result as a helper whose scene exporter does not exist
    // yet.
    return helper ? helper->meshFilePath(meshId, withFile) : QStringLiteral("/");
}

bool ExportDatasmith::initExport(ExportDatasmithHelper *helper, const QFileInfo &target)
{
    // Paths keep every character: a lossy conversion would send the files to
    // another folder than the one chosen.
    const FString folder = FString::FromQString(target.absolutePath());
    const FString name = FString::FromQString(target.completeBaseName());

    // Initialize runs once per helper. A second initExport on the same helper reuses the layer but
    // still replaces both exporters.
    if (!helper->sdkInitialized) {
        if (!FDatasmithExporterManager::Initialize())
            return false;
        helper->sdkInitialized = true;
    }
    // reset destroys any exporters left over from an earlier call before the new ones are set up.
    helper->meshExporter.reset(new FDatasmithMeshExporter());
    helper->sceneExporter.reset(new FDatasmithSceneExporter());
    helper->sceneExporter->SetName(name);
    helper->sceneExporter->SetOutputPath(folder);
    helper->sceneExporter->SetLogger(std::make_shared<FDatasmithLogger>());
    // On false, exportFile reads GetLastError from this scene exporter, which exists by now.
    return helper->sceneExporter->PreExport();
}

std::shared_ptr<IDatasmithMeshElement> ExportDatasmith::exportMesh(ExportDatasmithHelper *helper,
                                                                   const TVK_SCENE::Mesh &mesh)
{
    const QString name = meshName(mesh.id);
    FDatasmithMesh dsMesh;
    dsMesh.SetName(toName(name));

    const int vertexCount = mesh.vertices.size();
    const TVK_SCENE::FaceList &faces = mesh.faces;
    const int faceCount = mesh.faces.size();
    // Valid faces are counted first because SetFacesCount needs the final count before any
    // SetFace. For example, 10 faces with 2 pointing past the vertex list give a count of 8 and a
    // warning about 2 faces.
    int validFaces = 0;
    for (int i = 0; i < faceCount; ++i)
        validFaces += faces[i].isTriangleOf(vertexCount) ? 1 : 0;
    if (validFaces != faceCount) {
        qWarning().noquote().nospace() << "ExportDatasmith::exportMesh() - mesh " << mesh.id << ": "
                                       << faceCount - validFaces << " invalid face(s) left out";
    }
    dsMesh.SetFacesCount(validFaces);
    // `out` packs the kept faces into slots 0..validFaces-1 while keeping their original order.
    for (int i = 0, out = 0; i < faceCount; ++i) {
        const auto face = faces[i];
        if (face.isTriangleOf(vertexCount))
            dsMesh.SetFace(out++, face[0], face[1], face[2], 0);
    }
    // Every vertex is written, including ones used only by faces that were left out, so the face
    // indices need no remapping.
    dsMesh.SetVerticesCount(vertexCount);
    const QVector3D *vertices = mesh.vertices.constData();
    for (int i = 0; i < vertexCount; ++i)
        dsMesh.SetVertex(i, vertices[i].x(), vertices[i].y(), vertices[i].z());

    qDebug().noquote().nospace() << "Exporting MESH File: " << mesh.id;
    // The folder plus name + ".udsmesh" is the same file that meshFilePath(helper, id, true) gives
    // the element below, so the element points at the file actually written.
    const FString assets = FString::FromQString(helper->sceneExporter->GetAssetsOutputPath().ToQString() + QStringLiteral("/"));
    const std::shared_ptr<IDatasmithMeshElement> written = helper->meshExporter->ExportToUObject(
        assets, FString::FromQString(name + QStringLiteral(".udsmesh")), dsMesh, &dsMesh, EDSExportLightmapUV::Always);
    // A null result means nothing was written for this mesh; the caller aborts the whole export.
    if (!written) {
        qDebug().noquote() << QStringLiteral("ExportDatasmith::exportMesh() - ")
                                  + helper->meshExporter->GetLastError().ToQString();
        return nullptr;
    }
    qDebug().noquote().nospace() << "Exported MESH File: " << mesh.id;

    // This name must match the static mesh path name that exportActor gives each mesh actor; that
    // match is the only link between the two.
    auto element = FDatasmithSceneFactory::CreateMesh(toName(name));
    element->SetLabel(toName(name));
    element->SetFile(FString::FromQString(meshFilePath(helper, mesh.id, true)));
    return element;
}

std::shared_ptr<IDatasmithActorElement> ExportDatasmith::exportActor(ExportDatasmithHelper *helper,
                                                                     const TVK_SCENE::Node &node)
{
    auto actor = FDatasmithSceneFactory::CreateActor(toName(node.name));

    QVector3D translation, scale;
    QQuaternion rotation;
    // The node's local matrix is split into translation, rotation and scale. The rotation is
    // passed on in x, y, z, w order, with w being the quaternion's scalar.
    DatasmithDecompose(node.transformation, translation, rotation, scale);
    actor->SetRotation(rotation.x(), rotation.y(), rotation.z(), rotation.scalar());
    actor->SetScale(scale.x(), scale.y(), scale.z());
    actor->SetTranslation(translation.x(), translation.y(), translation.z());

    // The transforms are local matrices, so children keep them relative to this
    // actor; attaching them as world transforms would move every nested actor.
    for (const TVK_SCENE::Node &child : node.children)
        actor->AddChild(exportActor(helper, child), EDatasmithActorAttachmentRule::KeepRelativeTransform);

    // Mesh actors get no transform of their own, so they sit at this actor's placement; null mesh
    // pointers are skipped.
    for (const TVK_SCENE::Mesh *mesh : node.meshes) {
        if (!mesh)
            continue;
        const FString name = toName(meshName(mesh->id));
        auto meshActor = FDatasmithSceneFactory::CreateMeshActor(name);
        meshActor->SetStaticMeshPathName(name);
        actor->AddChild(meshActor, EDatasmithActorAttachmentRule::KeepRelativeTransform);
    }
    return actor;
}

bool ExportDatasmith::exportFile(ExportDatasmithHelper *helper, const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    showProgress(QStringLiteral("Creating output file ..."), 0.1f, target.filePath());
    // helper and scene are checked only after the first progress step has been shown.
    if (!helper || !scene)
        return fail(QStringLiteral("no scene to export"));

    showProgress(QStringLiteral("Initializing Datasmith header ..."), 0.2f);
    if (!initExport(helper, target)) {
        // A missing scene exporter means Initialize failed before any exporter was created, so
        // there is no layer error to report.
        const QString why = helper->sceneExporter ? helper->sceneExporter->GetLastError().ToQString()
                                                  : QStringLiteral("the export layer could not be initialised");
        return fail(why);
    }

    showProgress(QStringLiteral("Creating Datasmith scene ..."), 0.25f);
    std::shared_ptr<IDatasmithScene> dsScene = FDatasmithSceneFactory::CreateScene("A scene with no name.");
    dsScene->SetExporterVersion("4.22");
    dsScene->SetExporterSDKVersion("4.22");
    dsScene->SetProductName("Orvantile");
    dsScene->SetProductVersion("v1.0");

    showProgress(QStringLiteral("Converting meshes ..."), 0.32f);
    // The loop stops at the first mesh that cannot be written. Mesh files already written stay on
    // disk, and the helper's destructor shuts the layer down.
    const int meshCount = scene->meshes.size();
    for (int i = 0; i < meshCount; ++i) {
        const TVK_SCENE::Mesh &mesh = scene->meshes.at(i);
        std::shared_ptr<IDatasmithMeshElement> element = exportMesh(helper, mesh);
        if (!element)
            return fail(QStringLiteral("mesh ") + QString::number(mesh.id) + QStringLiteral(" could not be written"));
        dsScene->AddMesh(element);
        // Progress covers 0.32 to 0.67 across the meshes; for example, 4 meshes after the second
        // one (i = 1) give 0.32 + 0.35 * 2 / 4 = 0.495. With no meshes the loop never runs, so
        // nothing is divided by zero.
        showProgress(QStringLiteral("Converting meshes ..."), 0.32f + 0.35f * float(i + 1) / float(meshCount),
                     QStringLiteral("mesh id: ") + QString::number(mesh.id));
    }

    showProgress(QStringLiteral("Converting hierarchy ..."), 0.67f);
    // Only the root actor is added to the scene; the whole tree hangs below it through AddChild.
    dsScene->AddActor(exportActor(helper, scene->root));

    showProgress(QStringLiteral("Writing Datasmith file ..."), 0.87f);
    if (!helper->sceneExporter->Export(dsScene, true))
        return fail(helper->sceneExporter->GetLastError().ToQString());
    const QFileInfo written(helper->sceneExporter->GetSceneFilePath().ToQString());
    // A reported success is still checked on disk: a missing or empty scene file counts as a
    // failure.
    if (!written.exists() || written.size() <= 0)
        return fail(QStringLiteral("the scene file ") + written.filePath() + QStringLiteral(" was not written"));

    showProgress(QStringLiteral("Shuting down Datasmith SDK ..."), 0.98f);
    FDatasmithExporterManager::Shutdown();
    // Clearing the flag keeps the helper's destructor from calling Shutdown a second time.
    helper->sdkInitialized = false;
    return true;
}
