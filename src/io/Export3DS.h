#pragma once
// Export3DS: writes a scene as a 3D Studio (.3ds) file through assimp.

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

class Export3DS
{
public:
    // Writes `scene` to `target`; false when nothing valid could be written.
    bool exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene);
};
