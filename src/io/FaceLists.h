#pragma once
// Filling a mesh record's face list (one small index list per face) fast: the
// lists are made on all cores for large meshes, since making a million of them
// one after the other costs more than the reader that produced the indices.

#include <QVector>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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
    if (count < parallelFrom || threads < 2) {
        work(size_t(0), count);
        return;
    }
    const size_t piece = std::max<size_t>(1, count / (threads * 8));
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t begin = next.fetch_add(piece); begin < count; begin = next.fetch_add(piece))
            work(begin, std::min(count, begin + piece));
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error &) { // no thread to be had (a reader near its memory limit)
            break;
        }
    }
    run();
    for (std::thread &t : pool)
        t.join();
}

// Makes `faces` hold `count` faces of three indices, face i being (a, b, c) as
// written by `corners(i, a, b, c)`. `corners` may be called from several threads.
template <typename Corners>
void fillTriangleFaces(QVector<QVector<int>> &faces, int count, const Corners &corners,
                       size_t threads = rangeThreads())
{
    faces.resize(count);
    QVector<int> *out = faces.data();
    forRanges(size_t(count), size_t(1) << 16, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            QVector<int> face(3);
            int *v = face.data();
            corners(int(i), v[0], v[1], v[2]);
            out[i] = std::move(face);
        }
    }, threads);
}
