#pragma once
// The cells of a uniform grid over axis-aligned boxes, shared by the box grid and
// the grouping of boxes whose hulls meet: where the grid starts, how large a cell
// is, which cells a box covers and the hash key of a cell.

#include "geometry/BoxGrid.h"

#include <cstdint>
#include <vector>

namespace geom {
namespace grid_cells {

// Origin at the lowest corner of the active boxes; a cell as large as a typical
// box, so that most boxes cover one to eight cells.
void frame(const std::vector<Box3> &boxes, const std::vector<bool> &active, double origin[3], double &cell);

// The cells box `b` covers, when they are finite and no more than `most`.
bool range(const Box3 &b, const double origin[3], double cell, double most, int64_t first[3], int64_t last[3]);

// Two cells sharing a key only share a list: every answer is checked against
// the boxes themselves. `level` tells grids of different cell sizes apart.
inline uint64_t key(int64_t x, int64_t y, int64_t z, uint64_t level = 0)
{
    return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full
           ^ uint64_t(z) * 0x165667B19E3779F9ull ^ level * 0xD6E8FEB86659FD93ull;
}

} // namespace grid_cells
} // namespace geom
