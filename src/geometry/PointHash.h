#pragma once
// Hashing of exact positions for the hash tables that group equal vertices.

#include "geometry/VcgMesh.h"

#include <cstdint>
#include <cstring>

namespace geom {

// The bits of a coordinate, with -0 folded onto +0: the two compare equal, so
// they must hash alike.
inline uint32_t floatKey(float f)
{
    if (f == 0.f)
        f = 0.f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline uint64_t mixBits(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

inline uint64_t hashPoint(const Point3f &p)
{
    return mixBits((uint64_t(floatKey(p.x)) * 0x9E3779B97F4A7C15ULL) ^ (uint64_t(floatKey(p.y)) << 21) ^
                   (uint64_t(floatKey(p.z)) * 0xC2B2AE3D27D4EB4FULL));
}

} // namespace geom
