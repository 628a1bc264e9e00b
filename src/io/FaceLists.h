#pragma once
// Filling a mesh record's face list fast: the corners of a large mesh are
// written on all cores, straight into the flat array the record keeps.

#include "geometry/Parallel.h"
#include "scene/FaceList.h"

#include <QVector>

#include <algorithm>
#include <thread>

// The threads forRanges uses at most: all cores, up to eight.
inline size_t rangeThreads()
{
    static const size_t threads = std::min<size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    return threads;
}

// Runs `work(begin, end)` over [0, count) in contiguous ranges, on `threads`
// threads (all cores by default) when `count` reaches `parallelFrom`, else on
// the caller alone. The ranges are small pieces taken in turn, so a thread that
// a busy machine holds back delays only the piece it has.
template <typename Work>
void forRanges(size_t count, size_t parallelFrom, const Work &work, size_t threads = rangeThreads())
{
    geom::Parallel::forPiecesInTurn(count, count < parallelFrom ? 1 : threads, work);
}

// Makes `faces` hold `count` faces of three indices, face i being (a, b, c) as
// written by `corners(i, a, b, c)`. `corners` may be called from several threads.
// `room`, when it holds at least 3 * count ints, is used as the storage (made in
// advance elsewhere, so its pages are already mapped).
template <typename Corners>
void fillTriangleFaces(TVK_SCENE::FaceList &faces, int count, const Corners &corners,
                       QVector<int> *room = nullptr, size_t threads = rangeThreads())
{
    QVector<int> flat;
    if (room && room->size() >= 3 * count)
        flat = std::move(*room);
    flat.resize(3 * count);
    int *out = flat.data();
    forRanges(size_t(count), size_t(1) << 16, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            int *v = out + 3 * i;
            corners(int(i), v[0], v[1], v[2]);
        }
    }, threads);
    faces.setTriangles(std::move(flat));
}
