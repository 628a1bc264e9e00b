/*
 * frame picks a grid origin and a cell size from the active boxes. range turns one box into
 * inclusive integer cell bounds on that grid, and it refuses non-finite bounds or too many cells.
 * Callers run frame first and pass its origin and cell to range.
 */
#include "geometry/GridCells.h"

#include <algorithm>
#include <cmath>

namespace geom {

namespace grid_cells {

void frame(const std::vector<Box3> &boxes, const std::vector<bool> &active, double origin[3], double &cell)
{
    double extent = 0;
    size_t counted = 0;
    bool first = true;
    // With no active box, or none of finite positive size, the grid stays at origin 0 with cell 1.
    cell = 1.0;
    for (int k = 0; k < 3; ++k)
        origin[k] = 0;
    // An active vector shorter than boxes leaves the extra boxes inactive.
    for (size_t i = 0; i < boxes.size() && i < active.size(); ++i) {
        if (!active[i])
            continue;
        const Box3 &b = boxes[i];
        double largest = 0;
        for (int k = 0; k < 3; ++k) {
            largest = std::max(largest, b.hi[k] - b.lo[k]);
            origin[k] = first ? b.lo[k] : std::min(origin[k], b.lo[k]);
        }
        first = false;
        if (std::isfinite(largest)) {
            extent += largest;
            ++counted;
        }
    }
    // The cell is the mean of each box's largest side, so largest sides 2 and 4 give a cell of 3.
    if (counted > 0 && extent > 0 && std::isfinite(extent))
        cell = extent / double(counted);
}

bool range(const Box3 &b, const double origin[3], double cell, double most, int64_t first[3], int64_t last[3])
{
    double cells = 1;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::floor((b.lo[k] - origin[k]) / cell);
        const double hi = std::floor((b.hi[k] - origin[k]) / cell);
        // The 1e15 bound keeps the int64_t conversions below in range.
        if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e15 || std::fabs(hi) > 1e15)
            return false;
        cells *= hi - lo + 1;
        // The running product stops early; a box spanning cells 0..2 on every axis gives 27 cells.
        if (cells > most)
            return false;
        // On a false return, first and last may already hold values for earlier axes.
        first[k] = int64_t(lo);
        last[k] = int64_t(hi);
    }
    return true;
}

} // namespace grid_cells

} // namespace geom
