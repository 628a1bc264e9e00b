/*
 * Writes a scene as 3DS through the shared assimp writer, baking world transforms into the
 * vertices.
 */
#include "io/Export3DS.h"

#include "io/AssimpWriter.h"

bool Export3DS::exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    return writeWithAssimp(target, scene, {"3DS PATH: ", "Writing 3DS file ...", "3ds", true});
}
