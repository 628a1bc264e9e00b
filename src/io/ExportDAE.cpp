/*
 * Writes a scene as COLLADA through the shared assimp writer's "collada" exporter.
 */
#include "io/ExportDAE.h"

#include "io/AssimpWriter.h"

bool ExportDAE::exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    return writeWithAssimp(target, scene, {"DAE PATH: ", "Writing DAE file ...", "collada"});
}
