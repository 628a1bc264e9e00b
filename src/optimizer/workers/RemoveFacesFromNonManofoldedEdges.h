#pragma once
// RemoveFacesFromNonManofoldedEdges: when one mesh has non-manifold edges,
// deletes faces on them (smallest first) until every edge is manifold, and
// reports the number deleted. The mesh is written back with one normal per face:
// from the incoming vertex normals when it had them, else its incoming face
// normals, else geometric ones. A damaged record or a failing step is logged
// ("RemoveFacesFromNonManofoldedEdges::process() - error"), the mesh is left
// unchanged and both signals are still emitted.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class RemoveFacesFromNonManofoldedEdges : public QObject
{
    Q_OBJECT
public:
    explicit RemoveFacesFromNonManofoldedEdges(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished();
    void updateCounter(int num);

public slots:
    void process();

private:
    int count = 0;
    TVK_SCENE::Mesh *mesh;
};
