#pragma once
// InvertFaces: reverses the winding of every face of one mesh. Vertex normals
// are smoothed from the incoming ones (face normal = normalised sum of its vertex
// normals, vertex normal = normalised sum of its faces' normals) with every face
// normal turned along with its face, so they come out on the new front; a vertex
// whose result still points away from its faces (or that had no usable normal)
// gets it turned or replaced by the geometric one. Normals are written per
// vertex. Uvs, tangents and bitangents are kept (the vertices do not change). A
// damaged record or a failing step is logged ("InvertFaces::process() - error"),
// the mesh is left unchanged and finished() is still emitted.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class InvertFaces : public QObject
{
    Q_OBJECT
public:
    explicit InvertFaces(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished();

public slots:
    void process();

private:
    TVK_SCENE::Mesh *mesh;
};
