/*
 * Writes a scene as FBX by handing the assimp writer its format values.
 */
#include "io/ExportFBX.h"

#include "io/AssimpWriter.h"

bool ExportFBX::exportFile(const QFileInfo &target, TVK_SCENE::Scene *scene)
{
    return writeWithAssimp(target, scene, {"FBX PATH: ", "Writing FBX file ...", "fbx"});
}
