#pragma once
// ExportFBX: writes a scene as a binary FBX file through assimp.

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

class ExportFBX
{
public:
    // Writes `scene` to `target`; false when nothing valid could be written.
    bool exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene);
};
