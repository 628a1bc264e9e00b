#pragma once
// JoinIdenticalVertex: merges the vertices with exactly equal positions of every
// mesh in a range of the caller's mesh list, so one thread can serve several
// meshes. Per mesh: duplicates merge into the first of their group, faces that
// collapse are deleted (not counted), the vertex normals become geometric ones,
// and the uvs, tangents and bitangents follow the same vertex map (lists that do
// not have one entry per vertex are cleared). finishedOne reports each mesh,
// finished the range's total.
//
// A mesh that is damaged or whose steps fail is logged ("JoinIdenticalVertex::
// process() error."), left unchanged and skipped without finishedOne; the range
// goes on and finished is always emitted; failure() tells why the first skipped
// mesh was skipped.

#include "optimizer/workers/WorkerFailure.h"

#include <QObject>
#include <QVector>

namespace TVK_SCENE {
struct Mesh;
}

class JoinIdenticalVertex : public QObject
{
    Q_OBJECT
public:
    // Works on meshes[start .. end - 1]; end -1 means up to the last mesh. The
    // list is only read and must outlive the worker; nobody may change it while
    // the worker runs.
    JoinIdenticalVertex(const QVector<TVK_SCENE::Mesh *> *meshes, int start, int end, QObject *parent = nullptr);
    ~JoinIdenticalVertex() override;

    // The first failure of the last process(); None when every mesh was joined.
    WorkerFailure failure() const { return firstFailure; }

signals:
    void finished(int noOfJoined);
    void finishedOne(int noOfJoined, uint meshId);

public slots:
    void process();

private:
    void noteFailure(WorkerFailure failure);

    int count = 0; // noOfJoined
    WorkerFailure firstFailure = WorkerFailure::None;
    int start;
    int end;
    const QVector<TVK_SCENE::Mesh *> *meshes;
};
