#pragma once
// BoxGrid: which of many axis-aligned boxes meet a given one, without testing
// every pair. Boxes are kept in the cells of a uniform grid; a box that would
// cover too many cells is kept in a short list that every query looks at.
// Boxes may change (grow or shrink) and may be taken out; a query always answers
// from the boxes as they are now.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace geom {

struct Box3
{
    double lo[3];
    double hi[3];

    // Closed boxes: touching faces meet. The same test as a mesh pair's cheap
    // rejection, so "apart" here means that rejection would say so too.
    bool meets(const Box3 &o) const
    {
        for (int k = 0; k < 3; ++k)
            if (lo[k] > o.hi[k] || o.lo[k] > hi[k])
                return false;
        return true;
    }
};

class BoxGrid
{
public:
    // Every box takes part unless its entry in `active` is false (such an index
    // is never answered and its box is never read). The cell size follows the
    // boxes' own sizes.
    BoxGrid(std::vector<Box3> boxes, const std::vector<bool> &active);

    // Box i is now `box`.
    void update(int i, const Box3 &box);
    // Box i takes no further part.
    void remove(int i);
    // The boxes that meet box i, i itself left out, in no particular order.
    void meeting(int i, std::vector<int> &out);

    const Box3 &box(int i) const { return m_boxes[size_t(i)]; }

private:
    static constexpr int64_t kMostCells = 64;

    bool cellRange(const Box3 &b, int64_t first[3], int64_t last[3]) const;
    void insert(int i);

    std::vector<Box3> m_boxes;
    std::vector<bool> m_active;
    std::vector<bool> m_inLarge;
    std::vector<int> m_large; // boxes too large for the cells
    std::unordered_map<uint64_t, std::vector<int>> m_cells;
    std::vector<uint32_t> m_seen;
    uint32_t m_query = 0;
    double m_origin[3] = {0, 0, 0};
    double m_cell = 1.0;
};

// Splits boxes into groups that can never meet one another, however the boxes of
// one group grow, as long as a box only ever grows by taking in a box it meets
// and stays within the hull of the two: boxes that meet share a group, and so do
// groups whose hulls meet. Inactive boxes get a group of their own each.
// Returns the group of every box, numbered from 0 in order of first appearance.
// Near-linear however the hulls cascade: each group's hull is looked at once in
// full, and after every growth only where it grew. `work`, when given, counts
// what the search looked at (for tests). `contacts`, when given, is a grid over
// the same boxes with the same active ones, used instead of building one.
struct GroupingWork
{
    size_t searches = 0;  // regions searched for hulls they meet
    size_t looked = 0;    // cells, tree branches and listed hulls looked at
};
std::vector<int> meetingGroups(const std::vector<Box3> &boxes, const std::vector<bool> &active,
                               GroupingWork *work = nullptr, BoxGrid *contacts = nullptr);

} // namespace geom
