// Grouping boxes whose hulls meet. A group only ever grows, and any order of
// uniting groups whose hulls meet ends in the same groups, so each group is
// grown to its end in turn: its hull is looked at once in full, and after every
// growth only the part that is new (the parts it had were found apart from
// every other hull, and those hulls do not change while one group grows).
// Boxes that meet are united first, straight from a grid over the boxes; the
// groups' hulls are then kept in a tree built once and in grids updated in
// place, never built again.
#include "geometry/BoxGrid.h"

#include "geometry/GridCells.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace geom {

namespace {

Box3 hullOf(const Box3 &a, const Box3 &b)
{
    Box3 h = a;
    for (int k = 0; k < 3; ++k) {
        h.lo[k] = std::min(h.lo[k], b.lo[k]);
        h.hi[k] = std::max(h.hi[k], b.hi[k]);
    }
    return h;
}

// The groups' first hulls in a tree of boxes built once. Groups only leave it
// (taken in, or grown); a branch without live groups is passed over. A thin
// search region along a long row of boxes then meets few branches, where it
// would cross many empty cells of a grid.
class FirstHulls
{
public:
    FirstHulls(const std::vector<Box3> &hulls, const std::vector<bool> &take)
        : m_hulls(hulls), m_leafOf(hulls.size(), -1)
    {
        for (size_t i = 0; i < hulls.size() && i < take.size(); ++i)
            if (take[i])
                m_items.push_back(int(i));
        if (!m_items.empty())
            build(0, int(m_items.size()), -1);
    }

    void drop(int i)
    {
        for (int node = m_leafOf[size_t(i)]; node >= 0; node = m_nodes[size_t(node)].parent)
            --m_nodes[size_t(node)].live;
        m_leafOf[size_t(i)] = -1;
    }
    bool holds(int i) const { return m_leafOf[size_t(i)] >= 0; }

    // Calls `consider` for every group still here in a branch whose box meets `q`.
    template <typename Consider> void search(const Box3 &q, size_t &looked, Consider consider)
    {
        if (m_nodes.empty())
            return;
        m_stack.assign(1, 0);
        while (!m_stack.empty()) {
            const Node &node = m_nodes[size_t(m_stack.back())];
            m_stack.pop_back();
            ++looked;
            if (node.live == 0 || !q.meets(node.box))
                continue;
            if (node.left < 0) {
                for (int k = node.begin; k < node.end; ++k)
                    if (holds(m_items[size_t(k)]))
                        consider(m_items[size_t(k)]);
            } else {
                m_stack.push_back(node.left);
                m_stack.push_back(node.right);
            }
        }
    }

private:
    struct Node
    {
        Box3 box;
        int begin, end, live, parent;
        int left = -1, right = -1; // none: a leaf
    };

    int build(int begin, int end, int parent)
    {
        const int self = int(m_nodes.size());
        m_nodes.push_back(Node{m_hulls[size_t(m_items[size_t(begin)])], begin, end, end - begin, parent});
        for (int k = begin + 1; k < end; ++k)
            m_nodes[size_t(self)].box = hullOf(m_nodes[size_t(self)].box, m_hulls[size_t(m_items[size_t(k)])]);
        if (end - begin <= 4) {
            for (int k = begin; k < end; ++k)
                m_leafOf[size_t(m_items[size_t(k)])] = self;
            return self;
        }
        // Split at the median of the centres along the box's longest side.
        const Box3 &box = m_nodes[size_t(self)].box;
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis])
                axis = k;
        const int mid = begin + (end - begin) / 2;
        auto centre = [this, axis](int i) {
            const double c = m_hulls[size_t(i)].lo[axis] + m_hulls[size_t(i)].hi[axis];
            return std::isnan(c) ? 0.0 : c; // an order the split can rely on
        };
        std::nth_element(m_items.begin() + begin, m_items.begin() + mid, m_items.begin() + end,
                         [&centre](int a, int b) { return centre(a) < centre(b); });
        const int left = build(begin, mid, self);
        const int right = build(mid, end, self);
        m_nodes[size_t(self)].left = left;
        m_nodes[size_t(self)].right = right;
        return self;
    }

    const std::vector<Box3> &m_hulls;
    std::vector<int> m_items;
    std::vector<int> m_leafOf;
    std::vector<Node> m_nodes;
    std::vector<int> m_stack;
};

// The hulls of the live groups. A group's first hull is in the tree above; a
// hull that grew is in the cells of the finest of several grids (each cell 4x
// the one before) where it covers few cells. A search looks at a grid's cells,
// or at the list of its hulls when that is shorter.
class HullIndex
{
public:
    HullIndex(const std::vector<Box3> &boxes, const std::vector<bool> &active, GroupingWork &work)
        : m_hulls(boxes), m_first(m_hulls, active), m_level(boxes.size(), -1), m_seen(boxes.size(), 0), m_work(work)
    {
        grid_cells::frame(boxes, active, m_origin, m_cell[0]);
        for (int level = 1; level < kLevels; ++level)
            m_cell[level] = m_cell[level - 1] * 4.0;
    }

    const Box3 &hull(int i) const { return m_hulls[size_t(i)]; }
    bool live(int i) const { return m_level[size_t(i)] >= 0 || m_first.holds(i); }

    void place(int i, const Box3 &hull)
    {
        if (m_first.holds(i))
            m_first.drop(i);
        m_hulls[size_t(i)] = hull;
        int level = 0;
        int64_t a[3], b[3];
        while (level < kLevels && !grid_cells::range(hull, m_origin, m_cell[level], kMostCells, a, b))
            ++level;
        if (level != m_level[size_t(i)]) {
            if (m_level[size_t(i)] >= 0)
                --m_live[m_level[size_t(i)]];
            m_level[size_t(i)] = level;
            m_listed[level].push_back(i);
            ++m_live[level];
        }
        if (level == kLevels)
            return; // too large or not finite: on the list that every search reads
        // Cells it stood in before may keep it: a search checks the hull as it is now.
        for (int64_t x = a[0]; x <= b[0]; ++x)
            for (int64_t y = a[1]; y <= b[1]; ++y)
                for (int64_t z = a[2]; z <= b[2]; ++z) {
                    std::vector<int> &cell = m_cells[grid_cells::key(x, y, z, uint64_t(level))];
                    if (cell.empty() || cell.back() != i)
                        cell.push_back(i);
                }
    }

    void drop(int i)
    {
        if (m_first.holds(i)) {
            m_first.drop(i);
            return;
        }
        --m_live[m_level[size_t(i)]];
        m_level[size_t(i)] = -1;
    }

    // Appends the live hulls other than `self` that meet `q`, each once per search.
    void search(const Box3 &q, int self, std::vector<int> &out)
    {
        ++m_work.searches;
        if (++m_stamp == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_stamp = 1;
        }
        m_seen[size_t(self)] = m_stamp;
        auto consider = [&](int j) {
            ++m_work.looked;
            if (m_seen[size_t(j)] == m_stamp)
                return;
            m_seen[size_t(j)] = m_stamp;
            if (live(j) && q.meets(m_hulls[size_t(j)]))
                out.push_back(j);
        };
        m_first.search(q, m_work.looked, consider);
        for (int level = 0; level <= kLevels; ++level) {
            if (m_live[level] == 0)
                continue;
            std::vector<int> &listed = m_listed[level];
            if (listed.size() > 2 * size_t(m_live[level]) + 64)
                listed.erase(std::remove_if(listed.begin(), listed.end(),
                                            [this, level](int j) { return m_level[size_t(j)] != level; }),
                             listed.end());
            int64_t a[3], b[3];
            if (level < kLevels
                && grid_cells::range(q, m_origin, m_cell[level], std::max(64.0, 2.0 * double(listed.size())), a, b)) {
                for (int64_t x = a[0]; x <= b[0]; ++x)
                    for (int64_t y = a[1]; y <= b[1]; ++y)
                        for (int64_t z = a[2]; z <= b[2]; ++z) {
                            ++m_work.looked;
                            const auto it = m_cells.find(grid_cells::key(x, y, z, uint64_t(level)));
                            if (it != m_cells.end())
                                for (int j : it->second)
                                    consider(j);
                        }
            } else {
                for (int j : listed)
                    if (m_level[size_t(j)] == level)
                        consider(j);
            }
        }
    }

private:
    static constexpr int kLevels = 24;
    static constexpr double kMostCells = 27;

    std::vector<Box3> m_hulls;
    FirstHulls m_first;
    std::vector<int> m_level; // -1: not grown or not live; kLevels: on the list of hulls too large for the cells
    std::vector<int> m_listed[kLevels + 1];
    int m_live[kLevels + 1] = {};
    std::unordered_map<uint64_t, std::vector<int>> m_cells;
    std::vector<uint32_t> m_seen;
    uint32_t m_stamp = 0;
    double m_origin[3] = {0, 0, 0};
    double m_cell[kLevels] = {1.0};
    GroupingWork &m_work;
};

// Closed boxes that together cover `outer` where `inner` (inside it) does not.
void newParts(const Box3 &outer, const Box3 &inner, std::vector<Box3> &out)
{
    out.clear();
    Box3 rest = outer; // what is left to cover, shrunk axis by axis
    for (int k = 0; k < 3; ++k) {
        if (outer.lo[k] < inner.lo[k]) {
            Box3 part = rest;
            part.hi[k] = inner.lo[k];
            out.push_back(part);
        }
        if (inner.hi[k] < outer.hi[k]) {
            Box3 part = rest;
            part.lo[k] = inner.hi[k];
            out.push_back(part);
        }
        rest.lo[k] = inner.lo[k];
        rest.hi[k] = inner.hi[k];
    }
}

int findRoot(std::vector<int> &parent, int i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

std::vector<int> meetingGroups(const std::vector<Box3> &boxes, const std::vector<bool> &active, GroupingWork *work,
                               BoxGrid *contacts)
{
    const size_t n = boxes.size();
    std::vector<int> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = int(i);
    // Boxes that meet share a group from the start; chains of them (stairs, rows
    // of touching parts) then need no growing of hulls at all.
    std::vector<Box3> hulls = boxes;
    std::vector<bool> isGroup(active);
    isGroup.resize(n, false);
    {
        std::unique_ptr<BoxGrid> own;
        if (!contacts) {
            own = std::make_unique<BoxGrid>(boxes, isGroup);
            contacts = own.get();
        }
        std::vector<int> meeting;
        for (size_t i = 0; i < n; ++i) {
            if (!isGroup[i])
                continue;
            contacts->meeting(int(i), meeting);
            for (int j : meeting) {
                const int a = findRoot(parent, int(i)), b = findRoot(parent, j);
                if (a != b)
                    parent[size_t(std::max(a, b))] = std::min(a, b);
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t r = size_t(findRoot(parent, int(i)));
            if (isGroup[i] && r != i)
                hulls[r] = hullOf(hulls[r], boxes[i]);
            isGroup[i] = isGroup[i] && r == i;
        }
    }
    GroupingWork unused;
    HullIndex index(hulls, isGroup, work ? *work : unused);
    std::vector<Box3> regions;
    std::vector<int> found;
    for (size_t i = 0; i < n; ++i) {
        const int r = int(i);
        if (!index.live(r))
            continue;
        // A group not grown yet meets nothing outside it that it has looked at;
        // once grown, it meets no other group.
        Box3 hull = index.hull(r);
        regions.assign(1, hull);
        for (;;) {
            found.clear();
            for (const Box3 &region : regions)
                index.search(region, r, found);
            if (found.empty())
                break;
            const Box3 searched = hull;
            for (int s : found) {
                if (!index.live(s))
                    continue;
                hull = hullOf(hull, index.hull(s));
                index.drop(s);
                parent[size_t(s)] = r;
            }
            index.place(r, hull);
            newParts(hull, searched, regions);
        }
    }
    std::vector<int> group(n, -1);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t root = size_t(findRoot(parent, int(i)));
        if (group[root] < 0)
            group[root] = next++;
        group[i] = group[root];
    }
    return group;
}

} // namespace geom
