#pragma once
// ExportSTL: writes a scene as an ASCII STL file through assimp.

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

class ExportSTL
{
public:
    // Writes `scene` to `target`; false when nothing valid could be written.
    bool exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene);
};
