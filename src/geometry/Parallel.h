#pragma once
// Splitting one large operation over the cores: every loop of the program that
// spreads a range over threads goes through forPiecesBeside below.
//
// Mesh operations cut their work into contiguous chunks of an index range
// (forChunks); chunk k always covers the same indices for a given range and chunk
// count, so results that are combined per chunk in chunk order do not depend on
// timing. Small ranges run inline on the caller's thread: the many small meshes of
// a scene are already spread over threads by their callers, and starting threads
// would cost more than the work. Copies whose pieces need no combining take small
// pieces in turn instead (forPiecesInTurn).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace geom {
namespace Parallel {

// Below this many elements per chunk a range is not worth a thread of its own.
constexpr size_t kMinChunk = size_t(1) << 15;

// The number of threads one operation uses for a large range, when positive;
// 0 means one per free core. It starts from the environment variable
// ORVANTILE_THREADS when that holds a positive number; tests set it to get the
// single-threaded run and a split run of the same code, whatever the machine does.
inline int &threadLimit()
{
    static int limit = [] {
        const char *text = std::getenv("ORVANTILE_THREADS");
        const int n = text ? std::atoi(text) : 0;
        return n > 0 ? n : 0;
    }();
    return limit;
}

// Cores not already kept busy by other work, from the one-minute load average
// (looked up at most every half second). On a busy machine a thread started for a
// chunk waits its turn, and every split step waits for its slowest chunk, so
// threads beyond these cores make an operation slower, not faster.
inline size_t freeCores()
{
    // hardware_concurrency reads system files on every call: ask once.
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    static std::atomic<long long> checkedAt{-1};
    static std::atomic<size_t> available{cores};
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const long long last = checkedAt.load(std::memory_order_relaxed);
    if (last < 0 || now - last > 500) {
        checkedAt.store(now, std::memory_order_relaxed);
        double load = 0.0;
        if (getloadavg(&load, 1) == 1) {
            // With more runnable threads than cores, each gets its share of them:
            // as many threads as that share makes whole cores still run at speed.
            const double c = double(cores);
            available.store(size_t(std::max(1.0, c * c / std::max(c, load))), std::memory_order_relaxed);
        }
    }
    return available.load(std::memory_order_relaxed);
}

// Number of chunks `count` elements are cut into: 1 for small ranges, at most
// one per free core (or threadLimit() when set).
inline int chunkCount(size_t count, size_t minChunk = kMinChunk)
{
    const size_t byWork = std::max<size_t>(1, count / std::max<size_t>(1, minChunk));
    if (byWork == 1)
        return 1; // the many small meshes of a scene never look at the load
    const size_t cores = threadLimit() > 0 ? size_t(threadLimit()) : freeCores();
    return int(std::min(cores, byWork));
}

// Number of owned ranges (forOwnedRanges) for a walk over `count` elements.
inline int ownedRangeCount(size_t count, size_t minChunk = kMinChunk)
{
    return chunkCount(count, minChunk);
}

// First index of chunk k of `chunks` over [0, count).
inline size_t chunkBegin(size_t count, int chunks, int k)
{
    return size_t((unsigned __int128)count * unsigned(k) / unsigned(chunks));
}

// The one loop that spreads work over threads. The pieces k of [0, pieces) are
// taken in turn, each by the first thread free for it, by up to `helpers` threads
// started for the call, while the calling thread runs own(started, take): `started`
// says how many helpers could be started (0 when no thread can be had, as in a
// process near its thread or memory limit; `own` then does all the work itself),
// and take() makes the calling thread take pieces too until none is left. Returns
// once every thread has ended. A piece that throws does not stop the others: the
// first exception is rethrown here once all have ended.
template <typename Piece, typename Own>
void forPiecesBeside(size_t pieces, int helpers, Piece &&piece, Own &&own)
{
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto take = [&] {
        for (size_t k = next++; k < pieces; k = next++) {
            try {
                piece(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    if (helpers > 0) {
        try {
            threads.reserve(size_t(helpers));
            while (threads.size() < size_t(helpers))
                threads.emplace_back(take);
        } catch (...) { // no more threads to be had: those started and the caller do the work
        }
    }
    const auto joinAll = [&threads] {
        for (std::thread &t : threads)
            t.join();
    };
    try {
        own(int(threads.size()), take);
    } catch (...) {
        joinAll();
        throw;
    }
    joinAll();
    if (failure)
        std::rethrow_exception(failure);
}

// Runs piece(k) for every k of [0, pieces) on `threads` threads, the calling one
// among them, the pieces taken in turn (see forPiecesBeside).
template <typename Piece>
void forPieces(size_t pieces, int threads, Piece &&piece)
{
    forPiecesBeside(pieces, threads - 1, piece, [](int, const auto &take) { take(); });
}

// Calls body(k, begin, end) for every chunk k of [0, count) on as many threads as
// chunks, the calling thread among them; returns when all are done. When no more
// threads can be started, the remaining chunks run on those that were; an
// exception thrown by a chunk is rethrown here once every chunk has ended.
template <typename Body>
void forChunks(size_t count, int chunks, Body &&body)
{
    if (chunks <= 1) {
        body(0, size_t(0), count);
        return;
    }
    forPieces(size_t(chunks), chunks, [&](size_t k) {
        body(int(k), chunkBegin(count, chunks, int(k)), chunkBegin(count, chunks, int(k) + 1));
    });
}

// Calls work(begin, end) over [0, count) in contiguous ranges on `threads` threads,
// the calling one among them (on it alone for fewer than 2). The ranges are small
// pieces, eight per thread, taken in turn, so a thread that a busy machine holds
// back delays only the piece it has.
template <typename Work>
void forPiecesInTurn(size_t count, size_t threads, Work &&work)
{
    if (threads < 2) {
        work(size_t(0), count);
        return;
    }
    const size_t piece = std::max<size_t>(1, count / (threads * 8));
    forPieces((count + piece - 1) / piece, int(threads), [&](size_t k) {
        const size_t begin = k * piece;
        work(begin, std::min(count, begin + piece));
    });
}

// Cuts [0, count) into `chunks` ranges of equal size (the last may be shorter) and
// calls body(k, begin, end) for every range that is not empty, each on a thread of
// its own. Made for the pattern in which every thread walks the same list in order
// and keeps only the entries of its own range, so per-element sums come out in list
// order without any shared write.
template <typename Body>
void forOwnedRanges(size_t count, int chunks, Body &&body)
{
    chunks = std::max(1, chunks);
    const size_t per = (count + size_t(chunks) - 1) / size_t(chunks);
    forChunks(size_t(chunks), chunks, [&](int k, size_t, size_t) {
        const size_t begin = size_t(k) * per;
        const size_t end = std::min(count, begin + per);
        if (begin < end)
            body(k, begin, end);
    });
}

// True when `index` lies in [begin, begin + span).
inline bool owns(int index, size_t begin, unsigned span)
{
    return unsigned(index) - unsigned(begin) < span;
}

} // namespace Parallel
} // namespace geom
