#include "geometry/BoxGrid.h"

#include <algorithm>
#include <cmath>

namespace geom {

BoxGrid::BoxGrid(std::vector<Box3> boxes, const std::vector<bool> &active)
    : m_boxes(std::move(boxes)), m_active(active), m_inLarge(m_boxes.size(), false), m_seen(m_boxes.size(), 0)
{
    m_active.resize(m_boxes.size(), false);
    // A cell as large as a typical box: most boxes then cover one to eight cells.
    double extent = 0;
    size_t counted = 0;
    bool first = true;
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        if (!m_active[i])
            continue;
        const Box3 &b = m_boxes[i];
        double largest = 0;
        for (int k = 0; k < 3; ++k) {
            largest = std::max(largest, b.hi[k] - b.lo[k]);
            m_origin[k] = first ? b.lo[k] : std::min(m_origin[k], b.lo[k]);
        }
        first = false;
        if (std::isfinite(largest)) {
            extent += largest;
            ++counted;
        }
    }
    if (counted > 0 && extent > 0 && std::isfinite(extent))
        m_cell = extent / double(counted);
    for (size_t i = 0; i < m_boxes.size(); ++i)
        if (m_active[i])
            insert(int(i));
}

uint64_t BoxGrid::key(int64_t x, int64_t y, int64_t z)
{
    // Two cells sharing a key only share a list: every answer is checked against
    // the boxes themselves.
    return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full
           ^ uint64_t(z) * 0x165667B19E3779F9ull;
}

bool BoxGrid::cellRange(const Box3 &b, int64_t first[3], int64_t last[3]) const
{
    double cells = 1;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::floor((b.lo[k] - m_origin[k]) / m_cell);
        const double hi = std::floor((b.hi[k] - m_origin[k]) / m_cell);
        if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e15 || std::fabs(hi) > 1e15)
            return false;
        cells *= hi - lo + 1;
        if (cells > double(kMostCells))
            return false;
        first[k] = int64_t(lo);
        last[k] = int64_t(hi);
    }
    return true;
}

void BoxGrid::insert(int i)
{
    if (m_inLarge[size_t(i)])
        return;
    int64_t a[3], b[3];
    if (!cellRange(m_boxes[size_t(i)], a, b)) {
        m_inLarge[size_t(i)] = true;
        m_large.push_back(i);
        return;
    }
    for (int64_t x = a[0]; x <= b[0]; ++x)
        for (int64_t y = a[1]; y <= b[1]; ++y)
            for (int64_t z = a[2]; z <= b[2]; ++z) {
                std::vector<int> &cell = m_cells[key(x, y, z)];
                if (cell.empty() || cell.back() != i)
                    cell.push_back(i);
            }
}

void BoxGrid::update(int i, const Box3 &box)
{
    m_boxes[size_t(i)] = box;
    // The cells it stood in before may keep it: queries check the box as it is now.
    if (m_active[size_t(i)])
        insert(i);
}

void BoxGrid::remove(int i)
{
    m_active[size_t(i)] = false;
}

void BoxGrid::meeting(int i, std::vector<int> &out)
{
    out.clear();
    if (!m_active[size_t(i)])
        return;
    if (++m_query == 0) {
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_query = 1;
    }
    m_seen[size_t(i)] = m_query;
    const Box3 &q = m_boxes[size_t(i)];
    auto consider = [&](int j) {
        if (m_seen[size_t(j)] == m_query)
            return;
        m_seen[size_t(j)] = m_query;
        if (m_active[size_t(j)] && q.meets(m_boxes[size_t(j)]))
            out.push_back(j);
    };
    int64_t a[3], b[3];
    if (!cellRange(q, a, b)) {
        // Too large for the cells: every box is a candidate.
        for (size_t j = 0; j < m_boxes.size(); ++j)
            consider(int(j));
        return;
    }
    for (int64_t x = a[0]; x <= b[0]; ++x)
        for (int64_t y = a[1]; y <= b[1]; ++y)
            for (int64_t z = a[2]; z <= b[2]; ++z) {
                const auto it = m_cells.find(key(x, y, z));
                if (it != m_cells.end())
                    for (int j : it->second)
                        consider(j);
            }
    for (int j : m_large)
        consider(j);
}

namespace {

int findRoot(std::vector<int> &parent, int i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

std::vector<int> meetingGroups(const std::vector<Box3> &boxes, const std::vector<bool> &active)
{
    const size_t n = boxes.size();
    std::vector<int> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = int(i);
    // Each round unites the groups whose hulls meet, until a round unites none.
    std::vector<Box3> hulls = boxes;
    std::vector<bool> isGroup(active);
    isGroup.resize(n, false);
    std::vector<int> meeting;
    for (bool united = true; united;) {
        united = false;
        BoxGrid grid(hulls, isGroup);
        for (size_t i = 0; i < n; ++i) {
            if (!isGroup[i])
                continue;
            grid.meeting(int(i), meeting);
            for (int j : meeting) {
                const int a = findRoot(parent, int(i)), b = findRoot(parent, j);
                if (a != b) {
                    parent[size_t(std::max(a, b))] = std::min(a, b);
                    united = true;
                }
            }
        }
        if (!united)
            break;
        // One hull per group, kept at its root.
        std::vector<bool> seen(n, false);
        for (size_t i = 0; i < n; ++i) {
            if (!active[i])
                continue;
            const size_t r = size_t(findRoot(parent, int(i)));
            if (!seen[r]) {
                seen[r] = true;
                hulls[r] = boxes[i];
            } else {
                for (int k = 0; k < 3; ++k) {
                    hulls[r].lo[k] = std::min(hulls[r].lo[k], boxes[i].lo[k]);
                    hulls[r].hi[k] = std::max(hulls[r].hi[k], boxes[i].hi[k]);
                }
            }
        }
        for (size_t i = 0; i < n; ++i)
            isGroup[i] = active[i] && findRoot(parent, int(i)) == int(i);
    }
    std::vector<int> group(n, -1);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = size_t(findRoot(parent, int(i)));
        if (group[r] < 0)
            group[r] = next++;
        group[i] = group[r];
    }
    return group;
}

} // namespace geom
