#pragma once
// ReorientFacesCoherentely: makes the winding of one mesh coherent across its
// manifold edges, keeping the winding of the first face of each connected part (a
// second pass runs when the first reports the mesh orientable but not yet
// oriented). Normals as InvertFaces: smoothed from the incoming ones, the normals
// of turned faces turned with them, then checked against the resulting winding.
// A damaged record or a failing step is logged
// ("ReorientFacesCoherentely::process() - error"), the mesh is left unchanged and
// finished() is still emitted.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class ReorientFacesCoherentely : public QObject
{
    Q_OBJECT
public:
    explicit ReorientFacesCoherentely(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished();

public slots:
    void process();

private:
    TVK_SCENE::Mesh *mesh;
};
