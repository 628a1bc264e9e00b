#pragma once
// InvertFaces: reverses the winding of every face of one mesh. The vertex normals
// are smoothed from the incoming ones (face normal = normalised sum of its vertex
// normals, vertex normal = normalised sum of its faces' normals) and then turned
// to the side of the new winding, so they always agree with it; vertices without
// usable incoming normals get geometric ones. Per-vertex uvs, tangents and
// bitangents are kept (the vertices do not change). A damaged record or a failing
// step is logged ("InvertFaces::process() - error"), the mesh is left unchanged
// and finished() is still emitted.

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
