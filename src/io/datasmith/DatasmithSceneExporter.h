#pragma once
// Writes a Datasmith layer scene as a ".udatasmith" scene file.
//
// Usage: SetName, SetOutputPath, optionally SetLogger, PreExport (which creates
// the assets folder for the mesh files), mesh files written into
// GetAssetsOutputPath(), then Export.
//
// Scene file format (XML, UTF-8), this program's own:
//
//   <DatasmithScene format="1" name="..." exporterVersion="..." sdkVersion="..."
//                   productName="..." productVersion="...">
//     <Mesh name="MESH_3" label="MESH_3" file="/abs/out/city_Assets/MESH_3.udsmesh"/>
//     ...one <Mesh> per mesh element, in the order added
//     <Actor name="...">
//       <Transform tx="" ty="" tz="" qx="" qy="" qz="" qw="" sx="" sy="" sz=""/>
//       ...children in the order attached: nested <Actor> and <MeshActor> elements
//       <MeshActor name="MESH_3" mesh="MESH_3">
//         <Transform .../>
//       </MeshActor>
//     </Actor>
//     ...one top-level <Actor> per actor added to the scene
//   </DatasmithScene>
//
// Every <Transform> is relative to the enclosing actor (world space for top-level
// actors): translation t, rotation quaternion q (x, y, z, w), scale s; the
// actor's matrix is T * R * S. Numbers are written with 9 significant digits.
// Mesh files (".udsmesh") are described in DatasmithMesh.h. Unreal's own
// Datasmith importer does not read these files.

#include "io/datasmith/DatasmithCore.h"

#include <memory>

class IDatasmithScene;

class FDatasmithSceneExporter
{
public:
    // Base name of the scene file (without ".udatasmith").
    void SetName(const FString &name) { m_name = name; }
    const FString &GetName() const { return m_name; }
    // Folder that receives the scene file and the assets folder.
    void SetOutputPath(const FString &path) { m_outputPath = path; }
    const FString &GetOutputPath() const { return m_outputPath; }
    void SetLogger(const std::shared_ptr<FDatasmithLogger> &logger) { m_logger = logger; }

    // Checks the output folder and creates "<name>_Assets" in it. False (with
    // GetLastError) when the name is empty, the output folder does not exist or
    // the assets folder cannot be created.
    bool PreExport();
    // "<output path>/<name>_Assets"; empty before a successful PreExport.
    FString GetAssetsOutputPath() const { return m_assetsPath; }
    // "<output path>/<name>.udatasmith".
    FString GetSceneFilePath() const;

    // Writes the scene file (replacing an older one only when the new one is
    // complete). With `cleanUpUnusedAssets`, mesh files in the assets folder
    // that no mesh element of the scene refers to are deleted. False (with
    // GetLastError) when PreExport has not succeeded, the scene is null or the
    // file cannot be written.
    bool Export(const std::shared_ptr<IDatasmithScene> &scene, bool cleanUpUnusedAssets);

    const FString &GetLastError() const { return m_lastError; }

private:
    bool fail(const QString &message);
    void log(const QString &message) const;

    FString m_name;
    FString m_outputPath;
    FString m_assetsPath;
    FString m_lastError;
    std::shared_ptr<FDatasmithLogger> m_logger;
};
