#pragma once
// MeshCopy: makes the meshes start .. end (inclusive) of a destination scene
// copies of the source scene's meshes at the same indices: geometry, counts and
// material through copyMesh, then the source's id and name and the destination
// as their scene. The destination's mesh list must already have the source's
// length. Run directly (not on a thread) by the scene copy.

#include <QObject>
#include <QString>

namespace TVK_SCENE {
class Scene;
}

class MeshCopy : public QObject
{
    Q_OBJECT
public:
    MeshCopy(const TVK_SCENE::Scene *source, TVK_SCENE::Scene *destination, int start, int end,
             QObject *parent = nullptr);
    ~MeshCopy() override;

signals:
    // error is true on success and false with a message on failure.
    void finished(QString msg, bool error);
    void finishedOne();

public slots:
    void process();

private:
    const TVK_SCENE::Scene *source;
    TVK_SCENE::Scene *destination;
    int start;
    int end;
};
