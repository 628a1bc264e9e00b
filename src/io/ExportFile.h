#pragma once
// ExportFile: the export front. Chooses the writer by the target's suffix
// (compared in lower case, last suffix only): "fbx", "3ds", "obj" (without
// material file), "dae" and "stl" go through the assimp writers, "udatasmith"
// through ExportDatasmith.

#include <QObject>
#include <QString>

namespace TVK_SCENE {
class Scene;
}

class ExportFile : public QObject
{
    Q_OBJECT
public:
    explicit ExportFile(QObject *parent = nullptr);

    // Writes `scene` to `path` (a plain path or a "file:///" URL). On success
    // returns true and leaves `error` alone. On failure returns false and replaces
    // `error` with the format's message ("error in exporting fbx file!", ...);
    // a suffix that names no supported format fails with
    // "error in exporting file: unsupported format \"<suffix>\"!" and writes
    // nothing; an exception raised by a writer appends
    // "fatal error in exporting with ASSIMP". Never throws.
    bool exportToFile(TVK_SCENE::Scene *scene, QString path, QString &error);
};
