/*
 * Routes a scene export to the writer that matches the target's suffix and turns the outcome into
 * a bool plus an error text. Each writer object lives only for its one call. The assimp writers
 * are temporaries, the Datasmith writer is owned by a unique_ptr, and any exception they raise is
 * caught here.
 */
#include "io/ExportFile.h"

#include "io/Export3DS.h"
#include "io/ExportDAE.h"
#include "io/ExportDatasmith.h"
#include "io/ExportFBX.h"
#include "io/ExportOBJ.h"
#include "io/ExportSTL.h"
#include "io/LocalPath.h"

#include <QDebug>
#include <QFileInfo>

#include <memory>

ExportFile::ExportFile(QObject *parent) : QObject(parent) {}

bool ExportFile::exportToFile(TVK_SCENE::Scene *scene, QString path, QString &error)
{
    // The path is converted to a local path first, so a URL target gives the same QFileInfo and
    // suffix as a plain path.
    path = toLocalFilePath(path);
    const QFileInfo target(path);
    // suffix() is the text after the last dot; for example, "Model.FBX" gives "fbx" and
    // "scan.v2.obj" gives "obj".
    const QString suffix = target.suffix().toLower();

    bool ok = false;
    QString kind;
    try {
        if (suffix == QLatin1String("fbx")) {
            kind = QStringLiteral("fbx");
            ok = ExportFBX().exportFile(target, scene);
        } else if (suffix == QLatin1String("3ds")) {
            kind = QStringLiteral("3ds");
            ok = Export3DS().exportFile(target, scene);
        } else if (suffix == QLatin1String("obj")) {
            kind = QStringLiteral("obj");
            ok = ExportOBJ().exportFile(target, scene);
        } else if (suffix == QLatin1String("dae")) {
            kind = QStringLiteral("dae");
            ok = ExportDAE().exportFile(target, scene);
        } else if (suffix == QLatin1String("stl")) {
            kind = QStringLiteral("stl");
            ok = ExportSTL().exportFile(target, scene);
        } else if (suffix == QLatin1String("udatasmith")) {
            kind = QStringLiteral("datasmith");
            // Freed on every path, failed exports included.
            std::unique_ptr<ExportDatasmith> datasmith(new ExportDatasmith());
            ok = datasmith->exportScene(target, scene);
        } else {
            // Reporting success here would let the caller believe a file exists.
            qDebug().noquote().nospace() << "ExportFile::exportToFile() unsupported file format: " << suffix;
            error = QStringLiteral("error in exporting file: unsupported format \"%1\"!").arg(suffix);
            return false;
        }
    } catch (...) {
        qDebug().noquote() << "ExportFile::exportToFile() fatal error in exporting with ASSIMP";
        error.append(QStringLiteral("fatal error in exporting with ASSIMP"));
        return false;
    }

    // `kind` names the format in the message; a ".udatasmith" target, for instance, fails with
    // "error in exporting datasmith file!".
    if (!ok) {
        const QString message = QStringLiteral("error in exporting %1 file!").arg(kind);
        qDebug().noquote() << QStringLiteral("ExportFile::exportToFile() ") + message;
        error = message;
        return false;
    }
    return true;
}
