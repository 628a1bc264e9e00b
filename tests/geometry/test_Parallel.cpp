// Splitting work over threads: chunks tile the range, every chunk runs even when
// one throws, and the exception reaches the caller.
#include "geometry/Parallel.h"

#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace geom;

class TestParallel : public QObject
{
    Q_OBJECT

private slots:
    void chunksTileTheRange()
    {
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(1000003)}) {
            for (int chunks : {1, 3, 8}) {
                std::vector<int> seen(count, 0);
                Parallel::forChunks(count, chunks, [&](int, size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i)
                        ++seen[i];
                });
                QVERIFY(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
                std::vector<int> owned(count, 0);
                Parallel::forOwnedRanges(count, chunks, [&](int, size_t begin, size_t end) {
                    QVERIFY(begin < end);
                    for (size_t i = begin; i < end; ++i)
                        ++owned[i];
                });
                QVERIFY(std::all_of(owned.begin(), owned.end(), [](int n) { return n == 1; }));
            }
        }
    }

    void exceptionReachesTheCaller()
    {
        std::atomic<int> ran{0};
        bool caught = false;
        try {
            Parallel::forChunks(100, 4, [&](int k, size_t, size_t) {
                ++ran;
                if (k == 2)
                    throw std::runtime_error("chunk 2");
            });
        } catch (const std::runtime_error &e) {
            caught = QByteArray(e.what()) == "chunk 2";
        }
        QVERIFY(caught);
        QCOMPARE(ran.load(), 4);
    }

    void threadLimitSetsTheChunks()
    {
        Parallel::threadLimit() = 1;
        QCOMPARE(Parallel::chunkCount(size_t(1) << 24), 1);
        Parallel::threadLimit() = 6;
        QCOMPARE(Parallel::chunkCount(size_t(1) << 24), 6);
        QCOMPARE(Parallel::chunkCount(10), 1); // small ranges stay on the caller
        Parallel::threadLimit() = 0;
        QVERIFY(Parallel::chunkCount(size_t(1) << 24) >= 1);
    }
};

QTEST_GUILESS_MAIN(TestParallel)
#include "test_Parallel.moc"
