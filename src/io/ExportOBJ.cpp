/*
 * Writes a scene as OBJ without a material file, through assimp's "objnomtl" exporter.
 */
#include "io/ExportOBJ.h"

#include "io/AssimpWriter.h"

bool ExportOBJ::exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    return writeWithAssimp(target, scene, {"OBJ PATH: ", "Writing OBJ file ...", "objnomtl"});
}
