/*
 * Keeps boxes in hashed grid cells, with boxes too large for them in a separate list, and answers
 * which active boxes meet a given one. Update re-inserts a changed box without clearing its old
 * cells, and remove only clears the active flag, so cells may hold stale or inactive entries that
 * meeting filters by testing current boxes and flags. Per-box query stamps in m_seen make each
 * candidate tested once per query.
 */
#include "geometry/BoxGrid.h"

#include "geometry/GridCells.h"

#include <algorithm>

namespace geom {

BoxGrid::BoxGrid(std::vector<Box3> boxes, const std::vector<bool> &active)
    : m_boxes(std::move(boxes)), m_active(active), m_inLarge(m_boxes.size(), false), m_seen(m_boxes.size(), 0)
{
    // Pads with false, so an active list shorter than the box list leaves the extra boxes out.
    m_active.resize(m_boxes.size(), false);
    grid_cells::frame(m_boxes, m_active, m_origin, m_cell);
    for (size_t i = 0; i < m_boxes.size(); ++i)
        if (m_active[i])
            insert(int(i));
}

bool BoxGrid::cellRange(const Box3 &b, int64_t first[3], int64_t last[3]) const
{
    return grid_cells::range(b, m_origin, m_cell, double(kMostCells), first, last);
}

void BoxGrid::insert(int i)
{
    // A box in the large list is already seen by every query, so placing it in cells as well would
    // add nothing.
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
                std::vector<int> &cell = m_cells[grid_cells::key(x, y, z)];
                // Skips a repeat when an update inserts a box again into a cell that it already
                // ends.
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
    // On wraparound to 0 the stamps are cleared, since stamps left from old queries could
    // otherwise match the new one.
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
                const auto it = m_cells.find(grid_cells::key(x, y, z));
                if (it != m_cells.end())
                    for (int j : it->second)
                        consider(j);
            }
    for (int j : m_large)
        consider(j);
}

} // namespace geom
