#pragma once
// HoleFilling: closes the largest hole of one mesh. It finds the longest boundary
// loop (openings that touch in a corner count as one), covers it with fans around
// centroids that share the loop's own vertices, refines mesh and patch together,
// smooths the patch with a biharmonic solve (the rest of the mesh held fixed),
// repairs non-manifold edges, decimates back to the face budget (face count
// before filling plus decimateLevel percent) without moving any vertex, and
// regenerates normals. A loop that runs around a whole piece of the mesh (each
// face of a mesh whose faces share no corner) is no hole.
//
// The optimiser creates one per mesh and runs it on a worker thread of its pool,
// one mesh at a time; the nested workers (JoinIdenticalVertex, NumNonManifold,
// RemoveFacesFromNonManofoldedEdges, GeneratingNormal) run synchronously inside
// process().
//
// Outcome: finished(filled) is emitted exactly once per run, last; filled is true
// only when the result has exactly one open boundary loop fewer than the mesh had
// and no edge of more than two faces. Every other outcome restores the mesh
// exactly as it came (before joining duplicate vertices too) and emits
// finished(false); a failure after the hole was found (invalid mesh, refinement
// too large, not enough memory for the level, smoothing solve failed, face budget
// out of reach, unusable result, hole still open, exception) and a failed
// allocation in any step emit finishWithError with the reason first.
// The same results are readable from holeFilled() and errorMessages() once
// process() has returned, whatever thread the receivers of the signals live in.
//
// Memory: before refining, the filler estimates what the chosen level needs and
// refuses, naming a level that fits, when that is more than half of what the
// machine can still give. An allocation that fails anyway ends the run as
// "not enough memory for ..." with the mesh restored.
// Progress: a run that takes a while reports its share done through progress(),
// at most a few times a second; a quick one reports nothing.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace TVK_SCENE {
struct Mesh;
}

class HoleFilling : public QObject
{
    Q_OBJECT
public:
    explicit HoleFilling(TVK_SCENE::Mesh *mesh, QObject *parent = nullptr);

    void setParameters(bool rmDuplicates, unsigned int upSampleLevel, bool decimate, unsigned int decimateLevel);

    // Results of the last process(): complete when it returns.
    bool holeFilled() const { return filled; }
    QStringList errorMessages() const { return errors; }

signals:
    void finished(bool hasHole);
    void finishWithError(QString msg);
    // Share of this mesh's work done, 0 to 1.
    void progress(float share);

public slots:
    bool process();

private:
    bool fill();
    void fail(const QString &msg);
    void reportProgress(float share);
    // Refuses (false, reason reported) when the refinement would need more memory
    // than the machine can give.
    bool refinementFits(qint64 meshFaces, const std::vector<std::vector<int>> &rings);

    TVK_SCENE::Mesh *mesh;
    bool hasHole = false;
    bool rmDuplicates = false;
    unsigned int upSampleLevel = 2;
    bool decimate = true;
    unsigned int decimateLevel = 20;

    bool filled = false;
    QStringList errors;
    // What runs now, for the report of an allocation that fails, and whether the
    // up-sampling level changes what it needs (from the refinement on).
    QString step;
    bool levelMatters = false;
    QElapsedTimer clock;
    qint64 lastReport = 0;
};
