#include "optimizer/workers/ContinuouslyCombine.h"

#include "geometry/BoxGrid.h"
#include "scene/MeshCombination.h"

#include <QDebug>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using TVK_SCENE::Mesh;

// How the run stays near-linear and still makes exactly the merges of the plain
// scheme (walk the whole list for every mesh, remember every failed pair both
// ways, forget the grown mesh's pairs after a merge):
//
// - A pair whose boxes lie apart never merges (the pairwise combination rejects
//   it before anything else), so a walk only calls the combination for the
//   meshes whose boxes meet the walker's: a grid over the boxes finds them.
// - The failed-pair record is not kept pair by pair. It follows from the walks
//   themselves. A walk that ends without a merge has failed against everyone, so
//   the walker skips everyone until it grows: its later passes do nothing. A walk
//   that ends in a merge failed against every entry before the merged one. X is
//   in Y's record exactly when, since Y last grew, some walk of X passed Y
//   without skipping it; and X skipped Y when Y was in X's record then, which is
//   the same question asked one walk earlier (see skipped()). Only walks that do
//   something are kept, at most one per mesh between two of its merges, and a
//   walk that merged keeps the list of entries it passed that had not walked yet
//   (only those can ever ask).
// - The working list is sorted exactly as before, so meshes of equal vertex count
//   keep the order the sort gives them, and the progress counts are the same.
//   Runs of passes that do nothing report once, with the count their last one had.

namespace {

// Small, so that the sort after every merge moves little: the mesh is found
// through its index into the input list, and the entry also says whether the
// mesh has walked in full since it last grew (the sort looks at the key only).
struct Entry
{
    uint32_t key;
    uint32_t packed;

    int index() const { return int(packed & 0x7fffffffu); }
    bool walkedInFull() const { return packed >> 31; }
    void setWalkedInFull(bool full) { packed = (packed & 0x7fffffffu) | (full ? 0x80000000u : 0u); }
};

// The entries a walk passed before the one it merged with, among the meshes of
// the walker's group (no other mesh can ever meet it): a sorted list while that
// is short, else one bit for every mesh of the group. Members are given by
// their place in the group.
class PassedSet
{
public:
    PassedSet(std::vector<int> places, size_t groupSize)
    {
        if (places.size() * 32 > groupSize) {
            m_bits.assign((groupSize + 63) / 64, 0);
            for (int i : places)
                m_bits[size_t(i) >> 6] |= uint64_t(1) << (i & 63);
        } else {
            std::sort(places.begin(), places.end());
            m_list = std::move(places);
            m_list.shrink_to_fit();
        }
    }
    bool contains(int place) const
    {
        if (!m_bits.empty())
            return (m_bits[size_t(place) >> 6] >> (place & 63)) & 1;
        return std::binary_search(m_list.begin(), m_list.end(), place);
    }
    size_t entries() const { return m_bits.empty() ? m_list.size() : m_bits.size() * 64; }

private:
    std::vector<int> m_list;
    std::vector<uint64_t> m_bits;
};

struct Walk
{
    uint64_t time;
    int passed; // -1: the walk passed everyone (no merge); else into the passed sets
};

class WalkRecord
{
public:
    // `place` gives each mesh's place within its group.
    WalkRecord(size_t n, std::vector<int> place) : m_walks(n), m_place(std::move(place)) {}

    uint64_t begin() { return ++m_clock; }
    void full(int walker, uint64_t time) { m_walks[size_t(walker)].push_back({time, -1}); }
    void merged(int walker, uint64_t time, std::vector<int> passedPlaces, size_t groupSize)
    {
        m_sets.emplace_back(std::move(passedPlaces), groupSize);
        m_walks[size_t(walker)].push_back({time, int(m_sets.size() - 1)});
    }

    // Whether x was in y's failed-pair record when y walked at `time`. Asked
    // only for walks that do something, so y had not walked in full since it
    // last grew: only x's walks since then can have put x there.
    bool skipped(int y, int x, uint64_t time) const
    {
        const uint64_t grew = lastGrowth(y, time);
        const std::vector<Walk> &walks = m_walks[size_t(x)];
        auto it = std::upper_bound(walks.begin(), walks.end(), grew,
                                   [](uint64_t t, const Walk &w) { return t < w.time; });
        for (; it != walks.end() && it->time < time; ++it)
            if ((it->passed < 0 || m_sets[size_t(it->passed)].contains(m_place[size_t(y)])) && !skipped(x, y, it->time))
                return true;
        return false;
    }

    size_t entries() const
    {
        size_t n = 0;
        for (const PassedSet &s : m_sets)
            n += s.entries();
        return n;
    }

private:
    // The time of the walk in which i last grew before `time` (0: never).
    uint64_t lastGrowth(int i, uint64_t time) const
    {
        const std::vector<Walk> &walks = m_walks[size_t(i)];
        auto it = std::lower_bound(walks.begin(), walks.end(), time,
                                   [](const Walk &w, uint64_t t) { return w.time < t; });
        while (it != walks.begin()) {
            --it;
            if (it->passed >= 0)
                return it->time;
        }
        return 0;
    }

    uint64_t m_clock = 0;
    std::vector<std::vector<Walk>> m_walks;
    std::vector<int> m_place;
    std::vector<PassedSet> m_sets;
};

// The box the pairwise combination's cheap rejection computes, and whether the
// combination can take the mesh at all: without faces, with a face index
// outside the vertex list or with a coordinate that is not finite it always
// answers no.
bool meshBox(const Mesh &mesh, geom::Box3 &box)
{
    if (mesh.faces.isEmpty() || mesh.vertices.isEmpty())
        return false;
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::numeric_limits<double>::infinity();
        box.hi[k] = -std::numeric_limits<double>::infinity();
    }
    for (const QVector3D &v : mesh.vertices) {
        const double c[3] = {double(v.x()), double(v.y()), double(v.z())};
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(c[k]))
                return false;
            box.lo[k] = std::min(box.lo[k], c[k]);
            box.hi[k] = std::max(box.hi[k], c[k]);
        }
    }
    const QVector<int> corners = mesh.faces.cornersWithShortFacesZeroed();
    const int vertexCount = mesh.vertices.size();
    for (int c : corners)
        if (c < 0 || c >= vertexCount)
            return false;
    return true;
}

} // namespace

ContinuouslyCombine::ContinuouslyCombine(QVector<Mesh *> meshes, QObject *parent)
    : QObject(parent), meshes(std::move(meshes))
{
}

void ContinuouslyCombine::abort()
{
    aborted.store(true);
}

bool ContinuouslyCombine::process()
{
    if (meshes.isEmpty()) {
        emit finished();
        return true;
    }

    const size_t n = size_t(meshes.size());
    std::vector<Entry> work;
    work.reserve(n);
    for (int i = 0; i < meshes.size(); ++i)
        work.push_back({meshes[i]->vertexCount, uint32_t(i)});
    auto byKey = [](const Entry &a, const Entry &b) { return a.key < b.key; };
    std::sort(work.begin(), work.end(), byKey);
    // A list that names one mesh twice has every entry of a grown mesh take its
    // new key; otherwise the grown mesh's own entry is all there is.
    bool distinct = true;
    {
        QSet<const Mesh *> seen;
        seen.reserve(meshes.size());
        for (const Mesh *m : qAsConst(meshes)) {
            if (seen.contains(m))
                distinct = false;
            seen.insert(m);
        }
    }

    std::vector<geom::Box3> boxes(n);
    std::vector<bool> takesPart(n);
    for (size_t i = 0; i < n; ++i)
        takesPart[i] = meshBox(*meshes[int(i)], boxes[i]);
    // A mesh only ever meets meshes of its own group, so what a walk passed is
    // kept for the walker's group alone.
    const std::vector<int> group = geom::meetingGroups(boxes, takesPart);
    std::vector<int> place(n), groupSize;
    for (size_t i = 0; i < n; ++i) {
        if (size_t(group[i]) >= groupSize.size())
            groupSize.resize(size_t(group[i]) + 1, 0);
        place[i] = groupSize[size_t(group[i])]++;
    }
    geom::BoxGrid grid(std::move(boxes), takesPart);
    WalkRecord record(n, place);

    std::vector<size_t> position(n);
    auto locate = [&] {
        for (size_t p = 0; p < work.size(); ++p)
            position[size_t(work[p].index())] = p;
    };
    locate();

    TVK_SCENE::MeshManager::VertexCache vertexCache;
    TVK_SCENE::MeshManager::FaceCache faceCache;
    std::vector<int> candidates;

    int progressIndex = 0;
    bool unreported = false; // passes that did nothing and have not reported yet
    auto report = [&] {
        if (unreported)
            emit finishedOne(progressIndex, int(work.size()) + 1);
        unreported = false;
    };

    size_t cursor = 0;
    while (cursor < work.size()) {
        if (aborted.load()) {
            report();
            qDebug() << "ABORTED!";
            break;
        }
        if (work[cursor].walkedInFull()) {
            // Everyone is in its record until it grows: the walk would skip them all.
            ++cursor;
            ++progressIndex;
            unreported = true;
            continue;
        }
        report();
        const int ai = work[cursor].index();
        Mesh *a = meshes[ai];

        const uint64_t now = record.begin();
        grid.meeting(ai, candidates);
        std::sort(candidates.begin(), candidates.end(),
                  [&position](int x, int y) { return position[size_t(x)] < position[size_t(y)]; });
        int mergedWith = -1;
        bool stop = false;
        for (int bi : candidates) {
            if (aborted.load()) {
                qDebug() << "ABORTED!";
                stop = true;
                break;
            }
            Mesh *b = meshes[bi];
            if (b->id == a->id || record.skipped(ai, bi, now))
                continue;
            ++m_pairsTried;
            if (TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(
                    *a, *b, vertexCache, faceCache, m_type)) {
                mergedWith = bi;
                break;
            }
        }

        if (stop) {
            // Move past A so the outer check ends the run.
            cursor = position[size_t(ai)] + 1;
        } else if (mergedWith < 0) {
            record.full(ai, now);
            work[cursor].setWalkedInFull(true);
            // Until it grows A is only ever a candidate: its matrices are made
            // again if another walk needs them, rather than kept for all meshes.
            vertexCache.erase(a->id);
            faceCache.erase(a->id);
            ++cursor;
        } else {
            Mesh *b = meshes[mergedWith];
            // What the walk passed before B, in A's group; only entries that have
            // not walked in full since they last grew can ever ask about it.
            std::vector<int> passed;
            const int home = group[size_t(ai)];
            const size_t end = position[size_t(mergedWith)];
            for (size_t p = 0; p < end; ++p) {
                const Entry &e = work[p];
                if (!e.walkedInFull() && group[size_t(e.index())] == home && e.index() != ai)
                    passed.push_back(place[size_t(e.index())]);
            }
            record.merged(ai, now, std::move(passed), size_t(groupSize[size_t(home)]));

            removedIds.append(int(b->id));
            vertexCache.erase(b->id);
            faceCache.erase(b->id);
            if (distinct) {
                // A holds B's geometry now, and nothing reads B's again: a mesh that
                // grew and was then taken in would otherwise keep every step alive.
                b->vertices = QVector<QVector3D>();
                b->faces = TVK_SCENE::FaceList();
            }
            emit onItemMerged(progressIndex + 1, int(work.size()) + 1);
            if (distinct) {
                work[position[size_t(ai)]].key = a->vertexCount;
            } else {
                for (Entry &e : work)
                    if (meshes[e.index()] == a)
                        e.key = a->vertexCount;
            }
            std::sort(work.begin(), work.end(), byKey);
            work.erase(std::find_if(work.begin(), work.end(),
                                    [mergedWith](const Entry &e) { return e.index() == mergedWith; }));
            locate();

            grid.remove(mergedWith);
            geom::Box3 grown;
            if (meshBox(*a, grown))
                grid.update(ai, grown);
            else
                grid.remove(ai);
            cursor = 0;
            progressIndex = 0;
        }
        ++progressIndex;
        emit finishedOne(progressIndex, int(work.size()) + 1);
    }
    report();
    m_recordEntries = record.entries();

    for (const Entry &e : work)
        survivors.append(meshes[e.index()]);
    emit finished();
    return true;
}
