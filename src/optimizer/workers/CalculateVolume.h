#pragma once
// CalculateVolume: computes and caches one mesh's volume (no forced
// recomputation), then reports the mesh's name. A failing computation is logged
// and still reported, so the caller's wait always ends.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class CalculateVolume : public QObject
{
    Q_OBJECT
public:
    explicit CalculateVolume(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished(QString name);

public slots:
    void process();

private:
    TVK_SCENE::Mesh *mesh;
};
