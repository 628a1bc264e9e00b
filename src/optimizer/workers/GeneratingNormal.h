#pragma once
// GeneratingNormal: replaces one mesh's normals by geometric per-vertex normals
// (each the normalised sum of the unnormalised cross products of the faces using
// the vertex, so larger faces weigh more). A damaged record or a failing step is
// logged ("GeneratingNormal::process() - error"), the mesh is left unchanged
// and finished() is still emitted; failure() tells why.

#include "optimizer/workers/WorkerFailure.h"

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class GeneratingNormal : public QObject
{
    Q_OBJECT
public:
    explicit GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

    // Why the last process() left the mesh unchanged; None when it did its work.
    WorkerFailure failure() const { return lastFailure; }

signals:
    void finished();

public slots:
    void process();

private:
    TVK_SCENE::Mesh *mesh;
    WorkerFailure lastFailure = WorkerFailure::None;
};
