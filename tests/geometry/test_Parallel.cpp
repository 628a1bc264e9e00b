// Splitting work over threads: chunks and pieces tile the range, every one runs
// even when one throws, and the exception reaches the caller.
#include "geometry/Parallel.h"

#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace geom;

// Each test runs one of the splitters in Parallel with a counter per index, so an index that is
// skipped or run twice shows up as a count other than 1.
class TestParallel : public QObject
{
    Q_OBJECT

private slots:
    void chunksTileTheRange()
    {
        // The counts are an empty range, one below the chunk count, and a large odd one, each with
        // 1, 3 and 8 chunks, so uneven splits are exercised.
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
                    // Ranges from forOwnedRanges must never be empty, even when the count is below
                    // the chunk count.
                    QVERIFY(begin < end);
                    for (size_t i = begin; i < end; ++i)
                        ++owned[i];
                });
                QVERIFY(std::all_of(owned.begin(), owned.end(), [](int n) { return n == 1; }));
                // Atomic counters, since a piece handed out twice could be counted from two
                // threads at once.
                std::vector<std::atomic<int>> taken(count);
                Parallel::forPiecesInTurn(count, size_t(chunks), [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i)
                        ++taken[i];
                });
                QVERIFY(std::all_of(taken.begin(), taken.end(), [](const std::atomic<int> &n) { return n == 1; }));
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
        // All four chunks ran even though chunk 2 threw, and the caller received chunk 2's
        // exception.
        QCOMPARE(ran.load(), 4);

        // Pieces taken in turn: the others still run, the first failure is rethrown.
        std::atomic<size_t> done{0};
        caught = false;
        try {
            // done adds up each piece's length, so a total of 2^16 shows that every piece ran even
            // though the piece starting at 0 threw.
            Parallel::forPiecesInTurn(size_t(1) << 16, 4, [&](size_t begin, size_t end) {
                done += end - begin;
                if (begin == 0)
                    throw std::runtime_error("first piece");
            });
        } catch (const std::runtime_error &e) {
            caught = QByteArray(e.what()) == "first piece";
        }
        QVERIFY(caught);
        QCOMPARE(done.load(), size_t(1) << 16);
    }

    // The calling thread runs its own part beside the helpers, and is told when
    // none could be started so that it does their work itself.
    void callerRunsBesideTheHelpers()
    {
        struct Case {
            int helpers;
            bool callerTakes;
        };
        // Zero or three helpers, with the caller taking its share or declining it; when no helper
        // started the callback takes the work anyway, so every index still runs exactly once.
        for (const Case c : {Case{0, true}, Case{0, false}, Case{3, true}, Case{3, false}}) {
            std::vector<std::atomic<int>> made(100);
            int told = -1;
            Parallel::forPiecesBeside(made.size(), c.helpers, [&](size_t k) { ++made[k]; },
                                      [&](int started, const auto &take) {
                                          told = started;
                                          if (c.callerTakes || started == 0)
                                              take();
                                      });
            // The callback is told how many helpers started, which here equals the number
            // requested.
            QCOMPARE(told, c.helpers);
            QVERIFY(std::all_of(made.begin(), made.end(), [](const std::atomic<int> &n) { return n == 1; }));
        }
    }

    void threadLimitSetsTheChunks()
    {
        // threadLimit gives an assignable reference, and the value set here stays in force for
        // later chunkCount calls, including the 0 left at the end.
        Parallel::threadLimit() = 1;
        QCOMPARE(Parallel::chunkCount(size_t(1) << 24), 1);
        Parallel::threadLimit() = 6;
        QCOMPARE(Parallel::chunkCount(size_t(1) << 24), 6);
        QCOMPARE(Parallel::chunkCount(10), 1); // small ranges stay on the caller
        Parallel::threadLimit() = 0;
        // A limit of 0 must still yield at least one chunk.
        QVERIFY(Parallel::chunkCount(size_t(1) << 24) >= 1);
    }
};

QTEST_GUILESS_MAIN(TestParallel)
#include "test_Parallel.moc"
