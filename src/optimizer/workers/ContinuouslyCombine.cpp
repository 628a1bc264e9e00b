#include "optimizer/workers/ContinuouslyCombine.h"

#include "geometry/BoxGrid.h"
#include "scene/MeshCombination.h"

#include <QDebug>
#include <QHash>
#include <QPair>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

using TVK_SCENE::Mesh;

// How the run stays near-linear and still makes exactly the merges of the plain
// scheme (walk the whole list for every mesh, remember every failed pair both
// ways, forget the grown mesh's pairs after a merge, sort the list again with
// meshes of equal vertex count keeping the order they had):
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
// - The working list is sorted once; after that an entry moves only when its
//   mesh's vertex count changes, to where a stable sort would put it, so a merge
//   costs the steps of one move in an ordered tree rather than a sort of the list.
//   The next walker is the first entry that still has to walk, found directly
//   rather than by passing the ones that walked in full one by one.
//   Runs of passes that do nothing report once, with the count their last one had.

namespace {

// An entry of the first sort: the mesh's vertex count and its index into the
// input list.
struct Entry
{
    uint32_t key;
    uint32_t index;
};

// Counts over a fixed row of slots, each 0 or 1: how many are set before a
// slot, and where the k-th set one is.
class SlotCounts
{
public:
    explicit SlotCounts(size_t n) : m_tree(n + 1), m_total(n)
    {
        for (size_t i = 1; i <= n; ++i)
            m_tree[i] = uint32_t(i & (~i + 1)); // every slot set
        m_top = 1;
        while (m_top * 2 <= n)
            m_top *= 2;
    }
    void clear(size_t slot)
    {
        --m_total;
        for (size_t i = slot + 1; i < m_tree.size(); i += i & (~i + 1))
            --m_tree[i];
    }
    // How many slots before `slot` are set.
    size_t before(size_t slot) const
    {
        size_t sum = 0;
        for (size_t i = slot; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }
    size_t total() const { return m_total; }
    // The slot of the k-th set one, counted from 0 (k < total()).
    size_t kth(size_t k) const
    {
        size_t pos = 0;
        for (size_t step = m_top; step > 0; step /= 2)
            if (pos + step < m_tree.size() && m_tree[pos + step] <= k) {
                pos += step;
                k -= m_tree[pos];
            }
        return pos;
    }

private:
    std::vector<uint32_t> m_tree;
    size_t m_total;
    size_t m_top = 0;
};

// The working list: the remaining entries by vertex count, smallest first, and
// among equal counts in the order the first sort gave them. An entry whose count
// changes goes where a stable sort would put it: first among its new equals
// when it grew, last when it shrank. Each entry carries a label that keeps that
// order, so a merge moves one entry and nothing else. The list also knows which
// entries still have to walk (those that have not walked in full since they
// last grew).
//
// Entries that never moved keep their slot in the first sort, counted in plain
// arrays; only entries that moved sit in ordered trees. Every question costs
// steps of the trees' height or of the arrays' logarithm.
class WorkingList
{
public:
    explicit WorkingList(const std::vector<Entry> &sorted)
        : m_at(sorted.size()), m_state(sorted.size(), Waiting), m_slot(sorted.size()), m_entryAt(sorted.size()),
          m_slotKey(sorted.size()), m_staticListed(sorted.size()), m_staticWaiting(sorted.size()),
          m_movedListed(Less{&m_steps}), m_movedWaiting(Less{&m_steps}), m_high(int64_t(sorted.size()))
    {
        for (size_t p = 0; p < sorted.size(); ++p) {
            const int e = int(sorted[p].index);
            m_at[size_t(e)] = {sorted[p].key, int64_t(p)};
            m_slot[size_t(e)] = int64_t(p);
            m_entryAt[p] = e;
            m_slotKey[p] = sorted[p].key;
        }
    }

    size_t size() const { return m_staticListed.total() + m_movedListed.size(); }
    bool listed(int e) const { return m_state[size_t(e)] != Gone; }
    bool waiting(int e) const { return m_state[size_t(e)] == Waiting; }
    bool before(int x, int y) const { return Less{&m_steps}(m_at[size_t(x)], m_at[size_t(y)]); }
    // The first entry that still has to walk, or -1.
    int firstWaiting() const
    {
        const int fromSlots =
            m_staticWaiting.total() > 0 ? m_entryAt[m_staticWaiting.kth(0)] : -1;
        const int moved = m_movedWaiting.empty() ? -1 : m_movedWaiting.begin()->second;
        if (fromSlots < 0 || moved < 0)
            return fromSlots < 0 ? moved : fromSlots;
        return before(moved, fromSlots) ? moved : fromSlots;
    }
    // How many entries come before e.
    size_t rank(int e) const
    {
        return m_staticListed.before(slotsBefore(e)) + m_movedListed.order_of_key(m_at[size_t(e)]);
    }
    size_t waitingBefore(int e) const
    {
        return m_staticWaiting.before(slotsBefore(e)) + m_movedWaiting.order_of_key(m_at[size_t(e)]);
    }
    template <class F> void forWaitingBefore(int e, F f) const
    {
        const size_t count = m_staticWaiting.before(slotsBefore(e));
        for (size_t k = 0; k < count; ++k)
            f(m_entryAt[m_staticWaiting.kth(k)]);
        const Place &end = m_at[size_t(e)];
        for (auto it = m_movedWaiting.begin(); it != m_movedWaiting.end() && Less{&m_steps}(it->first, end); ++it)
            f(it->second);
    }
    // Every entry, in order.
    template <class F> void forEach(F f) const
    {
        auto moved = m_movedListed.begin();
        for (size_t p = 0; p < m_entryAt.size(); ++p) {
            const int e = m_entryAt[p];
            if (m_slot[size_t(e)] != int64_t(p) || !listed(e))
                continue;
            for (; moved != m_movedListed.end() && Less{&m_steps}(moved->first, m_at[size_t(e)]); ++moved)
                f(moved->second);
            f(e);
        }
        for (; moved != m_movedListed.end(); ++moved)
            f(moved->second);
    }

    void walkedInFull(int e)
    {
        unwait(e);
        m_state[size_t(e)] = Walked;
    }
    void remove(int e)
    {
        unwait(e);
        unlist(e);
        m_state[size_t(e)] = Gone;
    }
    // The entries of one mesh take its new vertex count; they keep their order
    // among themselves, and whether they still have to walk.
    void rekey(std::vector<int> &entries, uint32_t key)
    {
        if (entries.empty() || m_at[size_t(entries.front())].key == key)
            return;
        std::sort(entries.begin(), entries.end(), [this](int x, int y) { return before(x, y); });
        const bool grew = key > m_at[size_t(entries.front())].key;
        const int64_t k = int64_t(entries.size());
        int64_t label = grew ? m_low - k + 1 : m_high;
        for (int e : entries) {
            const bool wait = waiting(e);
            unwait(e);
            unlist(e);
            Place &at = m_at[size_t(e)];
            at = {key, label++};
            m_movedListed.insert({at, e});
            if (wait)
                m_movedWaiting.insert({at, e});
        }
        if (grew)
            m_low -= k;
        else
            m_high += k;
    }

    uint64_t steps() const { return m_steps; }

private:
    struct Place
    {
        uint32_t key;
        int64_t label;
    };
    struct Less
    {
        uint64_t *steps;
        bool operator()(const Place &a, const Place &b) const
        {
            ++*steps;
            return a.key != b.key ? a.key < b.key : a.label < b.label;
        }
    };
    using Tree = __gnu_pbds::tree<Place, int, Less, __gnu_pbds::rb_tree_tag,
                                  __gnu_pbds::tree_order_statistics_node_update>;
    enum State : uint8_t { Gone, Waiting, Walked };

    // How many slots of the first sort come before e's place.
    size_t slotsBefore(int e) const
    {
        if (m_slot[size_t(e)] >= 0)
            return size_t(m_slot[size_t(e)]);
        const Place &at = m_at[size_t(e)];
        size_t lo = 0, hi = m_slotKey.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (Less{&m_steps}(Place{m_slotKey[mid], int64_t(mid)}, at))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    void unwait(int e)
    {
        if (!waiting(e))
            return;
        if (m_slot[size_t(e)] >= 0)
            m_staticWaiting.clear(size_t(m_slot[size_t(e)]));
        else
            m_movedWaiting.erase(m_at[size_t(e)]);
    }
    void unlist(int e)
    {
        if (!listed(e))
            return;
        if (m_slot[size_t(e)] >= 0) {
            m_staticListed.clear(size_t(m_slot[size_t(e)]));
            m_slot[size_t(e)] = -1;
        } else {
            m_movedListed.erase(m_at[size_t(e)]);
        }
    }

    mutable uint64_t m_steps = 0;
    std::vector<Place> m_at;
    std::vector<State> m_state;
    std::vector<int64_t> m_slot;     // the entry's slot of the first sort, -1 once it moved
    std::vector<int> m_entryAt;      // the entry in each slot
    std::vector<uint32_t> m_slotKey; // each slot's key
    SlotCounts m_staticListed;       // slots whose entry is still listed there
    SlotCounts m_staticWaiting;      // slots whose entry still has to walk
    Tree m_movedListed;              // entries that moved
    Tree m_movedWaiting;             // entries that moved and still have to walk
    int64_t m_low = -1;              // the next label before every other
    int64_t m_high;                  // the next label after every other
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
    // The first sort gives meshes of equal vertex count the order they start in.
    std::vector<Entry> sorted;
    sorted.reserve(n);
    for (int i = 0; i < meshes.size(); ++i)
        sorted.push_back({meshes[i]->vertexCount, uint32_t(i)});
    std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    WorkingList work(sorted);
    sorted = std::vector<Entry>();

    // A list that names one mesh twice has every entry of a grown mesh take its
    // new key: each entry knows the first entry naming its mesh and the next.
    std::vector<int> firstOfMesh(n), nextOfMesh(n, -1);
    bool distinct = true;
    {
        QHash<const Mesh *, QPair<int, int>> seen; // first and last entry
        seen.reserve(meshes.size());
        for (int i = 0; i < meshes.size(); ++i) {
            auto it = seen.find(meshes[i]);
            if (it == seen.end()) {
                seen.insert(meshes[i], qMakePair(i, i));
                firstOfMesh[size_t(i)] = i;
            } else {
                distinct = false;
                nextOfMesh[size_t(it->second)] = i;
                it->second = i;
                firstOfMesh[size_t(i)] = it->first;
            }
        }
    }

    std::vector<geom::Box3> boxes(n);
    std::vector<bool> takesPart(n);
    for (size_t i = 0; i < n; ++i)
        takesPart[i] = meshBox(*meshes[int(i)], boxes[i]);
    // A mesh only ever meets meshes of its own group, so what a walk passed is
    // kept for the walker's group alone. The grouping asks the walks' grid.
    geom::BoxGrid grid(boxes, takesPart);
    const std::vector<int> group = geom::meetingGroups(boxes, takesPart, nullptr, &grid);
    boxes = std::vector<geom::Box3>();
    std::vector<int> place(n), groupSize;
    for (size_t i = 0; i < n; ++i) {
        if (size_t(group[i]) >= groupSize.size())
            groupSize.resize(size_t(group[i]) + 1, 0);
        place[i] = groupSize[size_t(group[i])]++;
    }
    // The members of each group, by place.
    std::vector<int> memberStart(groupSize.size() + 1, 0), members(n);
    for (size_t g = 0; g < groupSize.size(); ++g)
        memberStart[g + 1] = memberStart[g] + groupSize[g];
    for (size_t i = 0; i < n; ++i)
        members[size_t(memberStart[size_t(group[i])] + place[i])] = int(i);
    WalkRecord record(n, place);

    TVK_SCENE::MeshManager::VertexCache vertexCache;
    TVK_SCENE::MeshManager::FaceCache faceCache;
    std::vector<int> candidates, grown;

    // The list is walked from `cursor`; every entry before it has walked in full
    // since it last grew, so the next walker is the first entry still waiting.
    // The progress index is the cursor, plus one once a merge has happened (a
    // merge's pass counts as the first of the new run over the list).
    size_t cursor = 0;
    int offset = 0;
    while (cursor < work.size()) {
        if (aborted.load()) {
            qDebug() << "ABORTED!";
            break;
        }
        const int ai = work.firstWaiting();
        if (ai < 0) {
            // Everyone left has walked in full: their passes do nothing.
            emit finishedOne(int(work.size()) + offset, int(work.size()) + 1);
            break;
        }
        const size_t rank = work.rank(ai);
        if (rank > cursor)
            emit finishedOne(int(rank) + offset, int(work.size()) + 1);
        cursor = rank;
        Mesh *a = meshes[ai];

        const uint64_t now = record.begin();
        grid.meeting(ai, candidates);
        std::sort(candidates.begin(), candidates.end(), [&work](int x, int y) { return work.before(x, y); });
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
            ++cursor;
        } else if (mergedWith < 0) {
            record.full(ai, now);
            work.walkedInFull(ai);
            // Until it grows A is only ever a candidate: its matrices are made
            // again if another walk needs them, rather than kept for all meshes.
            vertexCache.erase(a->id);
            faceCache.erase(a->id);
            ++cursor;
        } else {
            Mesh *b = meshes[mergedWith];
            // What the walk passed before B, in A's group; only entries that have
            // not walked in full since they last grew can ever ask about it.
            // Whichever is shorter is looked through: the group, or the waiting
            // entries before B.
            std::vector<int> passed;
            const int home = group[size_t(ai)];
            if (work.waitingBefore(mergedWith) <= size_t(groupSize[size_t(home)])) {
                work.forWaitingBefore(mergedWith, [&](int e) {
                    if (group[size_t(e)] == home && e != ai)
                        passed.push_back(place[size_t(e)]);
                });
            } else {
                for (int k = memberStart[size_t(home)]; k < memberStart[size_t(home) + 1]; ++k) {
                    const int e = members[size_t(k)];
                    if (e != ai && work.waiting(e) && work.before(e, mergedWith))
                        passed.push_back(place[size_t(e)]);
                }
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
            emit onItemMerged(int(cursor) + offset + 1, int(work.size()) + 1);
            grown.clear();
            for (int e = firstOfMesh[size_t(ai)]; e >= 0; e = nextOfMesh[size_t(e)])
                if (work.listed(e))
                    grown.push_back(e);
            work.rekey(grown, a->vertexCount);
            work.remove(mergedWith);

            grid.remove(mergedWith);
            geom::Box3 grownBox;
            if (meshBox(*a, grownBox))
                grid.update(ai, grownBox);
            else
                grid.remove(ai);
            cursor = 0;
            offset = 1;
        }
        emit finishedOne(int(cursor) + offset, int(work.size()) + 1);
    }
    m_recordEntries = record.entries();
    m_listSteps = work.steps();

    work.forEach([this](int e) { survivors.append(meshes[e]); });
    emit finished();
    return true;
}
