#pragma once
// The steps every assimp-based writer takes: progress, conversion of the scene
// into an assimp scene, the assimp export under one format id, and the check that
// a file was really written. The writer classes (ExportFBX, Export3DS, ExportOBJ,
// ExportDAE, ExportSTL) differ only in the values of AssimpWriterFormat.

#include <QFileInfo>

namespace TVK_SCENE {
class Scene;
}

struct AssimpWriterFormat
{
    const char *pathLogPrefix; // e.g. "FBX PATH: "
    const char *writingTitle;  // progress title of the writing step
    const char *formatId;      // assimp exporter id
    // Hand the exporter one mesh per node instance with the world transform
    // baked into its vertices and identity node transforms. Needed by writers
    // that store world-space vertices but do not transform them themselves.
    bool bakeWorldTransforms = false;
};

// Writes `scene` to `target` with the assimp exporter `format.formatId`.
// Returns false (after logging "Error str: " and the reason) when the scene is
// null, when assimp reports a failure, or when the target file is missing or
// empty after a reported success. Hides the progress dialog before returning.
bool writeWithAssimp(const QFileInfo &target, TVK_SCENE::Scene *scene, const AssimpWriterFormat &format);
