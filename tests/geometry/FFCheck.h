#pragma once
// Test helper: checks that the face-face adjacency of a mesh describes its live
// faces exactly - every ring joins sides on one vertex pair, and holds every live
// side on that pair and nothing else.

#include "geometry/VcgMesh.h"

#include <algorithm>
#include <map>
#include <utility>

inline bool faceFaceConsistent(const VcgMesh &m)
{
    if (!m.hasFFAdjacency())
        return false;
    std::map<std::pair<int, int>, int> sidesPerEdge;
    const auto key = [&m](int f, int e) {
        const int a = m.face[size_t(f)].V[size_t(e)], b = m.face[size_t(f)].V[size_t((e + 1) % 3)];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (size_t f = 0; f < m.face.size(); ++f)
        if (!m.face[f].deleted)
            for (int e = 0; e < 3; ++e)
                ++sidesPerEdge[key(int(f), e)];
    for (size_t f = 0; f < m.face.size(); ++f) {
        if (m.face[f].deleted)
            continue;
        for (int e = 0; e < 3; ++e) {
            int cf = int(f), ce = e, steps = 0;
            do {
                const int nf = m.ffAdj[size_t(cf)][size_t(ce)];
                const int ne = m.ffEdge[size_t(cf)][size_t(ce)];
                cf = nf;
                ce = ne;
                if (cf < 0 || size_t(cf) >= m.face.size() || m.face[size_t(cf)].deleted)
                    return false;
                if (key(cf, ce) != key(int(f), e))
                    return false;
                if (++steps > int(3 * m.face.size()))
                    return false;
            } while (!(cf == int(f) && ce == e));
            if (steps != sidesPerEdge[key(int(f), e)])
                return false;
        }
    }
    return true;
}
