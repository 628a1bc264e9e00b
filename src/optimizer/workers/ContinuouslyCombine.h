#pragma once
// ContinuouslyCombine: merges a list of meshes pair by pair for as long as any
// pair can still be merged, always growing the smallest mesh first and starting
// over from the smallest after every merge. Pairs that failed are not retried
// until the mesh being grown has changed. Only meshes whose boxes meet are ever
// handed to the pairwise combination.

#include "scene/SceneRecords.h"

#include <QObject>
#include <QVector>
#include <atomic>

class ContinuouslyCombine : public QObject
{
    Q_OBJECT
public:
    explicit ContinuouslyCombine(QVector<TVK_SCENE::Mesh *> meshes, QObject *parent = nullptr);

    void setType(int type) { m_type = type; }
    int type() const { return m_type; }

    QVector<int> removedIds;                  // merged-away mesh ids, in merge order; a mesh
                                              // merged away gives up its vertices and faces
    QVector<TVK_SCENE::Mesh *> survivors;     // meshes left at the end (appended to)
    int segment = 0;                          // the driver's index of this worker
    QVector<TVK_SCENE::Mesh *> meshes;        // the input meshes

    bool isAborted() const { return aborted.load(); }
    // After process(): how many pairs went to the pairwise combination, how
    // many entries the record of failed pairs held at the end, and how many
    // comparisons of entries keeping the working list in order took.
    int pairsTried() const { return m_pairsTried; }
    size_t recordEntries() const { return m_recordEntries; }
    uint64_t listSteps() const { return m_listSteps; }

signals:
    void finished();
    void finishedOne(int item, int total);
    void onItemMerged(int item, int total);

public slots:
    bool process();
    // Called from another thread while process() runs; process() polls it.
    void abort();

private:
    int m_type = 0;
    int m_pairsTried = 0;
    size_t m_recordEntries = 0;
    uint64_t m_listSteps = 0;
    std::atomic<bool> aborted{false};
};
