#pragma once
// In-memory triangle mesh of the Datasmith layer and the writer of its mesh files.
//
// Mesh file format (".udsmesh"), version 1, written by
// FDatasmithMeshExporter::ExportToUObject and read back by ReadMeshFile. All
// integers are little-endian; floats are IEEE-754 binary32, little-endian.
//
//   offset  size      content
//   0       8         magic "ORVUDSM\0"
//   8       4  uint32 format version (1)
//   12      4  uint32 lightmap UV option (EDSExportLightmapUV), recorded only
//   16      4  uint32 collision mode: 0 none, 1 the render mesh is its own
//                     collision mesh, 2 a separate collision mesh block follows
//   20      4  uint32 N, byte length of the mesh name
//   24      N         mesh name, UTF-8
//   then the render mesh block, then (collision mode 2) the collision block:
//           4  uint32 V, vertex count
//           4  uint32 F, face count
//           12*V      V positions, float32 x, y, z
//           16*F      F triangles, int32 v0, v1, v2, material index
//
// The files hold positions and triangles only: no normals, texture
// coordinates or lightmap UVs. They are this program's own format; Unreal's
// Datasmith importer cannot read them.

#include "io/datasmith/DatasmithCore.h"

#include <cstdint>
#include <memory>
#include <vector>

class IDatasmithMeshElement;

// How lightmap texture coordinates should be produced by a consumer of the file.
enum class EDSExportLightmapUV : uint32_t { Never = 0, IfNotPresent = 1, Always = 2 };

class FDatasmithMesh
{
public:
    void SetName(const FString &name) { m_name = name; }
    const FString &GetName() const { return m_name; }

    // Resizes the face list; new faces are (0, 0, 0) with material 0.
    void SetFacesCount(int32_t count);
    int32_t GetFacesCount() const { return int32_t(m_faces.size() / 4); }
    // False (and nothing stored) for an index outside the face list.
    bool SetFace(int32_t index, int32_t v0, int32_t v1, int32_t v2, int32_t materialId = 0);

    // Resizes the vertex list; new vertices are at the origin.
    void SetVerticesCount(int32_t count);
    int32_t GetVerticesCount() const { return int32_t(m_positions.size() / 3); }
    // False (and nothing stored) for an index outside the vertex list.
    bool SetVertex(int32_t index, float x, float y, float z);

    // Flat storage: x, y, z per vertex; v0, v1, v2, material per face.
    const std::vector<float> &Positions() const { return m_positions; }
    const std::vector<int32_t> &Faces() const { return m_faces; }

    // True when every face refers to existing vertices.
    bool IsValid() const;

private:
    friend class FDatasmithMeshExporter;
    FString m_name;
    std::vector<float> m_positions;
    std::vector<int32_t> m_faces;
};

class FDatasmithMeshExporter
{
public:
    // Writes `mesh` to `folder` + `fileName` (a "/" is put between them when
    // `folder` does not end with one) and returns a mesh element named after the
    // mesh that points to the file. `collisionMesh` may be null, the mesh
    // itself, or another mesh. Returns null when the mesh is invalid or the file
    // cannot be written; GetLastError then tells why.
    std::shared_ptr<IDatasmithMeshElement> ExportToUObject(const FString &folder, const FString &fileName,
                                                           const FDatasmithMesh &mesh,
                                                           const FDatasmithMesh *collisionMesh,
                                                           EDSExportLightmapUV lightmapUV);
    const FString &GetLastError() const { return m_lastError; }

    // Reads a mesh file written by ExportToUObject. `collision` receives the
    // collision mesh (a copy of the render mesh for mode 1) and may be null.
    // False with a reason in `error` for a missing, truncated or foreign file.
    static bool ReadMeshFile(const QString &path, FDatasmithMesh &mesh, FDatasmithMesh *collision,
                             EDSExportLightmapUV *lightmapUV, QString *error);

private:
    FString m_lastError;
};
