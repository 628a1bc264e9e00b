#pragma once
// The GPU-ready bytes of one scene mesh: positions, normals and texture
// coordinates per vertex, and 32-bit triangle indices.
//
// Positions and texture coordinates are plain copies of the mesh's vectors.
// Normals are copied when there is one per vertex; normals given one per face
// are spread to the vertices (each vertex gets the normalised sum of its faces'
// normals); any other count is dropped rather than bound with the wrong length.
// Faces shorter than three indices, or naming a vertex that does not exist, are
// left out, so no index can read past the vertex buffers.

#include "scene/SceneRecords.h"

#include <QByteArray>

struct MeshBuffers
{
    QByteArray positions; // 3 floats per vertex
    QByteArray normals;   // 3 floats per vertex, or empty
    QByteArray uvs;       // first channel, 3 floats per vertex (u, v used), or empty
    QByteArray indices;   // 3 uint32 per drawn triangle
    int vertexCount = 0;
    int indexCount = 0;

    static MeshBuffers build(const TVK_SCENE::Mesh &mesh);
};
