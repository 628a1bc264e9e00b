#pragma once
// GeneratingNormal: replaces one mesh's normals by geometric per-vertex normals
// (each the normalised sum of the unnormalised cross products of the faces using
// the vertex, so larger faces weigh more). A damaged record or a failing step is
// logged ("GeneratingNormal::process() - error"), the mesh is left unchanged
// and finished() is still emitted.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class GeneratingNormal : public QObject
{
    Q_OBJECT
public:
    explicit GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished();

public slots:
    void process();

private:
    TVK_SCENE::Mesh *mesh;
};
