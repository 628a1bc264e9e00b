/*
 * Writes the scene XML through QXmlStreamWriter into a QSaveFile, so an older scene file is
 * replaced only on commit. PreExport must succeed first: it sets the assets path, and Export
 * refuses to run while that path is empty. Meshes are written first, then actors depth-first with
 * their child hierarchies. After a successful commit, .udsmesh files in the assets folder that no
 * mesh element names can be deleted. Every error goes through fail, which stores the message and
 * warns the logger if one is set.
 */
#include "io/datasmith/DatasmithSceneExporter.h"

#include "io/datasmith/DatasmithElements.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

namespace {

QString number(float value)
{
    // Nine significant digits are enough for any float to read back exactly. Example: 0.1f becomes
    // "0.100000001".
    return QString::number(double(value), 'g', 9);
}

// These are the stored relative values, not the world matrix; qw holds the quaternion's scalar
// part.
void writeTransform(QXmlStreamWriter &xml, const IDatasmithActorElement &actor)
{
    const QVector3D t = actor.GetTranslation();
    const QQuaternion q = actor.GetRotation();
    const QVector3D s = actor.GetScale();
    xml.writeStartElement(QStringLiteral("Transform"));
    xml.writeAttribute(QStringLiteral("tx"), number(t.x()));
    xml.writeAttribute(QStringLiteral("ty"), number(t.y()));
    xml.writeAttribute(QStringLiteral("tz"), number(t.z()));
    xml.writeAttribute(QStringLiteral("qx"), number(q.x()));
    xml.writeAttribute(QStringLiteral("qy"), number(q.y()));
    xml.writeAttribute(QStringLiteral("qz"), number(q.z()));
    xml.writeAttribute(QStringLiteral("qw"), number(q.scalar()));
    xml.writeAttribute(QStringLiteral("sx"), number(s.x()));
    xml.writeAttribute(QStringLiteral("sy"), number(s.y()));
    xml.writeAttribute(QStringLiteral("sz"), number(s.z()));
    xml.writeEndElement();
}

void writeActor(QXmlStreamWriter &xml, const IDatasmithActorElement &actor)
{
    if (actor.IsMeshActor()) {
        // The flag is true only when an IDatasmithMeshActorElement constructor ran, so the
        // downcast matches the real type.
        const auto &meshActor = static_cast<const IDatasmithMeshActorElement &>(actor);
        xml.writeStartElement(QStringLiteral("MeshActor"));
        xml.writeAttribute(QStringLiteral("name"), actor.GetName().ToQString());
        xml.writeAttribute(QStringLiteral("mesh"), meshActor.GetStaticMeshPathName().ToQString());
    } else {
        xml.writeStartElement(QStringLiteral("Actor"));
        xml.writeAttribute(QStringLiteral("name"), actor.GetName().ToQString());
    }
    // The label is omitted when empty, unlike <Mesh>, which always writes it.
    if (!actor.GetLabel().IsEmpty())
        xml.writeAttribute(QStringLiteral("label"), actor.GetLabel().ToQString());
    writeTransform(xml, actor);
    // Children are written in attach order, nested inside their parent's element. The recursion
    // goes as deep as the actor hierarchy.
    for (int i = 0, n = actor.GetChildrenCount(); i < n; ++i)
        writeActor(xml, *actor.GetChild(i));
    xml.writeEndElement();
}

} // namespace

bool FDatasmithSceneExporter::fail(const QString &message)
{
    // The function returns false so that callers can write "return fail(...)".
    m_lastError = FString::FromQString(message);
    if (m_logger)
        m_logger->Warn(m_lastError);
    return false;
}

void FDatasmithSceneExporter::log(const QString &message) const
{
    if (m_logger)
        m_logger->Log(FString::FromQString(message));
}

FString FDatasmithSceneExporter::GetSceneFilePath() const
{
    // Example: output "out" and name "city" give "out/city.udatasmith".
    return FString::FromQString(QDir(m_outputPath.ToQString()).filePath(m_name.ToQString() + QStringLiteral(".udatasmith")));
}

bool FDatasmithSceneExporter::PreExport()
{
    // Both values are reset, so a failed PreExport also blocks a later Export.
    m_assetsPath = FString();
    m_lastError = FString();
    const QString name = m_name.ToQString();
    // Slashes are refused so that the scene file and "<name>_Assets" stay directly inside the
    // output folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return fail(QStringLiteral("invalid scene name \"%1\"").arg(name));
    const QString output = m_outputPath.ToQString();
    const QFileInfo outputInfo(output);
    if (output.isEmpty() || !outputInfo.isDir())
        return fail(QStringLiteral("output folder \"%1\" does not exist").arg(output));
    const QString assets = QDir(output).filePath(name + QStringLiteral("_Assets"));
    // QDir::mkpath also returns true when the folder already exists, so repeated exports reuse it.
    if (!QDir().mkpath(assets))
        return fail(QStringLiteral("cannot create the assets folder \"%1\"").arg(assets));
    m_assetsPath = FString::FromQString(QDir::cleanPath(assets));
    log(QStringLiteral("assets folder ") + m_assetsPath.ToQString());
    return true;
}

bool FDatasmithSceneExporter::Export(const std::shared_ptr<IDatasmithScene> &scene, bool cleanUpUnusedAssets)
{
    if (m_assetsPath.IsEmpty())
        return fail(QStringLiteral("the export was not prepared"));
    if (!scene)
        return fail(QStringLiteral("no scene to export"));

    const QString path = GetSceneFilePath().ToQString();
    // QSaveFile writes to a temporary file. Without commit, it is discarded on destruction,
    // leaving any older scene file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));

    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    // Nested elements are indented by one space.
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("DatasmithScene"));
    xml.writeAttribute(QStringLiteral("format"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("name"), scene->GetName().ToQString());
    xml.writeAttribute(QStringLiteral("exporterVersion"), scene->GetExporterVersion().ToQString());
    xml.writeAttribute(QStringLiteral("sdkVersion"), scene->GetExporterSDKVersion().ToQString());
    xml.writeAttribute(QStringLiteral("productName"), scene->GetProductName().ToQString());
    xml.writeAttribute(QStringLiteral("productVersion"), scene->GetProductVersion().ToQString());

    QSet<QString> usedFiles;
    usedFiles.reserve(scene->GetMeshesCount());
    for (int i = 0, n = scene->GetMeshesCount(); i < n; ++i) {
        const auto mesh = scene->GetMesh(i);
        const QString meshFile = mesh->GetFile().ToQString();
        // Paths are compared in absolute form, so they match the folder listing below; a relative
        // mesh path resolves against the working directory.
        usedFiles.insert(QFileInfo(meshFile).absoluteFilePath());
        xml.writeStartElement(QStringLiteral("Mesh"));
        xml.writeAttribute(QStringLiteral("name"), mesh->GetName().ToQString());
        xml.writeAttribute(QStringLiteral("label"), mesh->GetLabel().ToQString());
        xml.writeAttribute(QStringLiteral("file"), meshFile);
        xml.writeEndElement();
    }
    for (int i = 0, n = scene->GetActorsCount(); i < n; ++i)
        writeActor(xml, *scene->GetActor(i));
    xml.writeEndElement();
    xml.writeEndDocument();

    // hasError also reports device write failures, and commit can fail on the final rename.
    if (xml.hasError() || !file.commit())
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    log(QStringLiteral("scene written to ") + path);

    // Cleanup runs only after the scene is committed, so mesh files are never removed for a scene
    // that failed to write.
    if (cleanUpUnusedAssets) {
        QDir assets(m_assetsPath.ToQString());
        // Only .udsmesh files directly in the assets folder are considered, not subfolders.
        const QFileInfoList files = assets.entryInfoList({QStringLiteral("*.udsmesh")}, QDir::Files);
        for (const QFileInfo &info : files) {
            // Files that cannot be removed are skipped silently, and Export still returns true.
            if (!usedFiles.contains(info.absoluteFilePath()) && QFile::remove(info.absoluteFilePath()))
                log(QStringLiteral("removed unused mesh file ") + info.fileName());
        }
    }
    return true;
}
