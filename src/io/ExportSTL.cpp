/*
 * Writes a scene as STL through the shared assimp writer's "stl" exporter.
 */
#include "io/ExportSTL.h"

#include "io/AssimpWriter.h"

bool ExportSTL::exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    return writeWithAssimp(target, scene, {"STL PATH: ", "Writing STL file ...", "stl"});
}
