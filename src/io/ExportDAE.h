#pragma once
// ExportDAE: writes a scene as a COLLADA (.dae) file through assimp
// (the assimp exporter id of COLLADA is "collada"; there is no "dae" id).

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

class ExportDAE
{
public:
    // Writes `scene` to `target`; false when nothing valid could be written.
    bool exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene);
};
