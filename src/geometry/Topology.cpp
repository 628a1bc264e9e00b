/*
 * Builds the face-face rings of a VcgMesh in passes over the live faces. It counts the sides per
 * smaller vertex, then scatters (larger vertex, side) entries into those buckets. Finally it
 * orders each bucket by larger vertex and links each run of equal edges into a cycle.
 */
#include "geometry/Topology.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace geom {
namespace UpdateTopology {

void FaceFace(VcgMesh &m)
{
    m.enableFFAdjacency();
    const size_t nf = m.face.size();
    const size_t nv = m.vert.size();

    // Every side first points at itself, and the linking below rewrites only sides that share
    // their edge, so deleted faces and lone sides stay borders.
    for (size_t f = 0; f < nf; ++f) {
        for (int e = 0; e < 3; ++e) {
            m.ffAdj[f][size_t(e)] = int(f);
            m.ffEdge[f][size_t(e)] = static_cast<signed char>(e);
        }
    }

    // Counting sort of the sides by their smaller vertex; faces are visited in
    // index order, so each bucket holds its sides in ascending side order.
    std::vector<size_t> offset(nv + 1, 0);
    for (size_t f = 0; f < nf; ++f) {
        const VcgFace &fc = m.face[f];
        if (fc.deleted)
            continue;
        for (int v : fc.V) {
            // A bad index throws before any entry is written, and adjacency is disabled rather
            // than left half built.
            if (v < 0 || size_t(v) >= nv) {
                m.disableFFAdjacency();
                throw std::out_of_range("FaceFace: face vertex index out of range");
            }
        }
        // offset[v + 1] counts the sides whose smaller end is v; e.g. face (2, 5, 1) adds one to
        // offset[3] for edge 2-5 and two to offset[2] for edges 5-1 and 1-2.
        for (int e = 0; e < 3; ++e)
            ++offset[size_t(std::min(fc.V[size_t(e)], fc.V[size_t((e + 1) % 3)])) + 1];
    }
    // Prefix sum: bucket v now spans [offset[v], offset[v + 1]) and offset[nv] is the total side
    // count.
    for (size_t v = 0; v < nv; ++v)
        offset[v + 1] += offset[v];

    // (larger vertex, side) per entry; side = 3 * face + edge.
    std::vector<std::pair<int, size_t>> entries(offset[nv]);
    {
        // One write cursor per bucket, starting at each bucket's first slot.
        std::vector<size_t> fill(offset.begin(), offset.end() - 1);
        for (size_t f = 0; f < nf; ++f) {
            const VcgFace &fc = m.face[f];
            if (fc.deleted)
                continue;
            for (int e = 0; e < 3; ++e) {
                const int a = fc.V[size_t(e)], b = fc.V[size_t((e + 1) % 3)];
                // Side id 3 * f + e packs face and edge; e.g. edge 2 of face 4 is 14, decoded
                // below as 14 / 3 = 4 and 14 % 3 = 2.
                entries[fill[size_t(std::min(a, b))]++] = {std::max(a, b), 3 * f + size_t(e)};
            }
        }
    }

    const auto byLarger = [](const std::pair<int, size_t> &x, const std::pair<int, size_t> &y) {
        return x.first < y.first;
    };
    for (size_t v = 0; v < nv; ++v) {
        auto first = entries.begin() + std::ptrdiff_t(offset[v]);
        auto last = entries.begin() + std::ptrdiff_t(offset[v + 1]);
        if (last - first < 2)
            continue;
        // Stable, so equal edges keep ascending side order; buckets are tiny on
        // ordinary meshes, so insertion sort wins there.
        if (last - first <= 16) {
            for (auto it = first + 1; it != last; ++it) {
                auto value = *it;
                auto hole = it;
                // The strict comparison stops at an equal key, which is what keeps this insertion
                // sort stable.
                while (hole != first && byLarger(value, *(hole - 1))) {
                    *hole = *(hole - 1);
                    --hole;
                }
                *hole = value;
            }
        } else {
            std::stable_sort(first, last, byLarger);
        }
        // Each run of equal larger vertices holds the sides of one undirected edge.
        for (auto gs = first; gs != last;) {
            auto ge = gs + 1;
            while (ge != last && ge->first == gs->first)
                ++ge;
            if (ge - gs > 1) {
                for (auto it = gs; it != ge; ++it) {
                    // The last side wraps to the first; e.g. the run 1, 7, 14 links 1 to 7, 7 to
                    // 14 and 14 to 1.
                    const auto nx = (it + 1 == ge) ? gs : it + 1;
                    const size_t side = it->second, next = nx->second;
                    m.ffAdj[side / 3][side % 3] = int(next / 3);
                    m.ffEdge[side / 3][side % 3] = static_cast<signed char>(next % 3);
                }
            }
            gs = ge;
        }
    }
}

} // namespace UpdateTopology
} // namespace geom
