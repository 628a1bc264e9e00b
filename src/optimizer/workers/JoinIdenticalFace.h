#pragma once
// JoinIdenticalFace: of each set of faces of one mesh that use the same three
// vertices (in any order) keeps the first and deletes the others; reports the
// number deleted through updateCounter, then finished(). Normals stay as they came
// in (per-face normals lose the deleted faces' entries). A damaged record or a
// failing step is logged ("JoinIdenticalFace::process() - error") and both
// signals are still emitted, with the count reached so far.

#include <QObject>

namespace TVK_SCENE {
struct Mesh;
}

class JoinIdenticalFace : public QObject
{
    Q_OBJECT
public:
    explicit JoinIdenticalFace(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

signals:
    void finished();
    void updateCounter(int noOfJoined);

public slots:
    void process();

private:
    int count = 0; // the noOfJoined of updateCounter
    TVK_SCENE::Mesh *mesh;
};
