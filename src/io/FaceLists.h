#pragma once
// Filling a mesh record's face list (one small index list per face) fast: the
// lists are made on all cores for large meshes, since making a million of them
// one after the other costs more than the reader that produced the indices.

#include <QVector>

#include <algorithm>
#include <thread>
#include <vector>

// Makes `faces` hold `count` faces of three indices, face i being (a, b, c) as
// written by `corners(i, a, b, c)`. `corners` may be called from several threads.
template <typename Corners> void fillTriangleFaces(QVector<QVector<int>> &faces, int count, const Corners &corners)
{
    faces.resize(count);
    QVector<int> *out = faces.data();
    auto fill = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            QVector<int> face(3);
            int *v = face.data();
            corners(i, v[0], v[1], v[2]);
            out[i] = std::move(face);
        }
    };
    const int threads = std::min(8, int(std::thread::hardware_concurrency()));
    if (count < (1 << 16) || threads < 2) {
        fill(0, count);
        return;
    }
    std::vector<std::thread> pool;
    const int step = (count + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int begin = std::min(count, t * step);
        const int end = std::min(count, begin + step);
        pool.emplace_back(fill, begin, end);
    }
    fill(0, std::min(count, step));
    for (std::thread &t : pool)
        t.join();
}
