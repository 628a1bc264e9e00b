#pragma once
// NumNonManifold: counts the non-manifold edges of one mesh (edges shared by
// more than two faces, each once), logs "NON MANIFOLD: " and the count, and sets
// the record's marked flag to count > 0; the geometry is not written back. A
// damaged record or a failing step is logged ("NumNonManifold::process() -
// error") and both signals are still emitted (count 0, flag untouched);
// failure() tells why.

#include "optimizer/workers/WorkerFailure.h"

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class NumNonManifold : public QObject
{
    Q_OBJECT
public:
    explicit NumNonManifold(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

    // Why the last process() counted nothing; None when it counted.
    WorkerFailure failure() const { return lastFailure; }

signals:
    void finished();
    void updateCounter(int num);

public slots:
    void process();

private:
    int count = 0;
    TVK_SCENE::Mesh *mesh;
    WorkerFailure lastFailure = WorkerFailure::None;
};
