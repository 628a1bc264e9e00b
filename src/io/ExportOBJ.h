#pragma once
// ExportOBJ: writes a scene as a Wavefront OBJ file without material file through assimp.

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

class ExportOBJ
{
public:
    // Writes `scene` to `target`; false when nothing valid could be written.
    bool exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene);
};
