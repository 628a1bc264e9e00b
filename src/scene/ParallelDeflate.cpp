#include "scene/ParallelDeflate.h"

#include "geometry/Parallel.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <zlib.h>

namespace ParallelDeflate {

namespace {

constexpr size_t kWindow = 32768;

// The probes that choose a block's chain length: how many, their size and window,
// the long walk they try against the cap, and how much smaller it must make them for
// the block to get the level's full walk. Measured on mesh and many-record
// databases, blocks where the full walk wins by a tenth or more probe below 0.98,
// blocks where it loses probe above 0.99.
constexpr size_t kProbes = 4;
constexpr size_t kProbeSize = 2048;
constexpr size_t kProbeWindow = 8192;
constexpr int kProbeChain = 1024;
constexpr double kProbeGain = 0.985;

// An empty stored block (not final, byte-aligned, length 0), put in front of every
// block that starts a new run. Right after the sync flush that ends the block
// before, it makes the byte pattern kRestartMark, which marks where the run starts.
constexpr unsigned char kRestartBlock[5] = {0x00, 0x00, 0x00, 0xff, 0xff};
constexpr unsigned char kRestartMark[9] = {0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff};
constexpr size_t kRestartMarkOffset = 4; // where the run starts within the mark

// zlib's own good/lazy/nice lengths and chain of the lazy-matching levels 4 to 9.
constexpr int kLevelTuning[10][4] = {{0, 0, 0, 0},      {0, 0, 0, 0},      {0, 0, 0, 0},
                                     {0, 0, 0, 0},      {4, 4, 16, 16},    {8, 16, 32, 32},
                                     {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024},
                                     {32, 258, 258, 4096}};

// Deflates [begin, end) with the stream's current settings as raw deflate data,
// primed with the window before it and ended with a sync flush (or the final block).
bool deflatePass(z_stream &zs, const unsigned char *data, size_t begin, size_t end, bool last,
                 std::vector<unsigned char> &out, size_t window = kWindow)
{
    bool ok = true;
    if (begin > 0 && window > 0) {
        const size_t dict = std::min(window, begin);
        ok = deflateSetDictionary(&zs, data + begin - dict, uInt(dict)) == Z_OK;
    }
    const size_t length = end - begin;
    // Room for the worst case plus the flush marker; grown below if ever short.
    out.resize(size_t(deflateBound(&zs, uLong(length))) + 16);
    zs.next_in = const_cast<Bytef *>(data + begin);
    zs.avail_in = uInt(length);
    size_t produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(out.size() - produced);
        const int ret = deflate(&zs, flush);
        produced = out.size() - zs.avail_out;
        if (ret == Z_STREAM_END)
            break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            ok = false;
            break;
        }
        // A sync flush is complete once deflate leaves output room unused.
        if (!last && zs.avail_in == 0 && zs.avail_out > 0)
            break;
    }
    out.resize(produced);
    return ok;
}

// Deflates one block as raw deflate data (no header, no checksum) into `out`.
bool deflateBlock(const unsigned char *data, size_t begin, size_t end, bool last, bool restart, int level,
                  int maxChain, std::vector<unsigned char> &out)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const int *tuning = level >= 4 && level <= 9 ? kLevelTuning[level] : nullptr;
    bool capped = tuning && maxChain > 0 && maxChain < tuning[3];
    const auto cap = [&](int chain) { return deflateTune(&zs, tuning[0], tuning[1], tuning[2], chain) == Z_OK; };
    bool ok = true;
    if (capped) {
        // The capped walk loses only where the data is made of long repeats (rows of
        // like records, copies of one mesh): there the full walk finds markedly
        // longer matches, and ends early on them. A few short probes spread over the
        // block tell which kind it is (one at its start would mostly see a page
        // header), each deflated with the cap and with a long walk. deflateReset
        // brings back the level's own settings.
        const int chains[2] = {maxChain, std::min(kProbeChain, tuning[3])};
        std::vector<unsigned char> probe;
        size_t sizes[2] = {0, 0};
        for (int walk = 0; walk < 2 && ok; ++walk) {
            for (size_t k = 0; k < kProbes && ok; ++k) {
                const size_t from = begin + k * ((end - begin) / kProbes);
                ok = deflateReset(&zs) == Z_OK && cap(chains[walk])
                    && deflatePass(zs, data, from, std::min(end, from + kProbeSize), false, probe, kProbeWindow);
                sizes[walk] += probe.size();
            }
        }
        if (double(sizes[1]) < double(sizes[0]) * kProbeGain)
            capped = false;
        ok = ok && deflateReset(&zs) == Z_OK && (!capped || cap(maxChain));
    }
    ok = ok && deflatePass(zs, data, begin, end, last, out, restart ? 0 : kWindow);
    if (restart)
        out.insert(out.begin(), kRestartBlock, kRestartBlock + sizeof kRestartBlock);
    deflateEnd(&zs);
    // Blocks wait for their turn to be joined: keep only what they hold, not the
    // worst-case room, or the pieces together would weigh as much as the input.
    out.shrink_to_fit();
    return ok;
}

// Worker threads for `items` pieces of work: one per core (or as many as
// geom::Parallel::threadLimit() says when that is set), never more than items.
// Pieces never make more work than one pass, so every core helps, busy or not.
int workerCount(int threads, size_t items)
{
    const int count = threads > 0 ? threads
                                  : (geom::Parallel::threadLimit() > 0 ? geom::Parallel::threadLimit()
                                                                       : int(std::thread::hardware_concurrency()));
    return int(std::max<size_t>(1, std::min(size_t(std::max(count, 1)), items)));
}

// Runs make(i) for every i below `count` on `threads` worker threads and meanwhile
// hands each piece to deliver(i), in order, on the calling thread as soon as it and
// those before it are made. Piece i begins only once piece i - `ahead` has been
// handed on, so pieces made faster than they are taken do not pile up.
// Stops at the first failure of either; false then.
template <typename Make, typename Deliver>
bool makeInOrder(size_t count, int threads, size_t ahead, Make &&make, Deliver &&deliver)
{
    std::vector<char> ready(count, 0);
    size_t delivered = 0;
    std::mutex lock;
    std::condition_variable readyChanged, deliveredChanged;
    std::atomic<bool> failed{false};
    const auto makeOne = [&](size_t i) {
        if (failed)
            return;
        {
            std::unique_lock<std::mutex> guard(lock);
            deliveredChanged.wait(guard, [&] { return i < delivered + ahead || failed; });
        }
        bool ok = false;
        try {
            ok = !failed && make(i);
        } catch (...) { // out of memory: a failure like any other, not the end of the process
        }
        std::lock_guard<std::mutex> guard(lock);
        if (!ok)
            failed = true;
        ready[i] = 1;
        readyChanged.notify_one();
    };
    bool ok = true;
    geom::Parallel::forPiecesBeside(count, threads, makeOne, [&](int started, const auto &) {
        if (started == 0) {
            // Not one: the pieces are made and handed on here, one after another.
            for (size_t i = 0; i < count && ok; ++i)
                ok = make(i) && deliver(i);
            return;
        }
        for (size_t i = 0; i < count && ok; ++i) {
            {
                std::unique_lock<std::mutex> guard(lock);
                readyChanged.wait(guard, [&] { return ready[i] || failed; });
            }
            try {
                ok = !failed && deliver(i);
            } catch (...) { // the threads must still be joined
                ok = false;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                delivered = i + 1;
                if (!ok)
                    failed = true;
            }
            deliveredChanged.notify_all();
        }
    });
    return ok;
}

} // namespace

bool compressTo(const unsigned char *data, size_t size, int level, const Sink &sink, size_t blockSize,
                int threads, int maxChain)
{
    if (level < 0 || level > 9)
        level = Z_DEFAULT_COMPRESSION;
    if (blockSize < kWindow)
        blockSize = kWindow;

    if (size <= blockSize) {
        uLongf length = compressBound(uLong(size));
        std::vector<unsigned char> result(length);
        if (compress2(result.data(), &length, size ? data : reinterpret_cast<const Bytef *>(""), uLong(size),
                      level) != Z_OK)
            return false;
        return sink(result.data(), size_t(length));
    }

    const size_t blocks = (size + blockSize - 1) / blockSize;
    std::vector<std::vector<unsigned char>> pieces(blocks);
    std::vector<uLong> sums(blocks);
    const auto make = [&](size_t i) {
        const size_t begin = i * blockSize;
        const size_t end = std::min(size, begin + blockSize);
        sums[i] = adler32(adler32(0L, Z_NULL, 0), data + begin, uInt(end - begin));
        const bool restart = i > 0 && begin % kRestartInterval == 0;
        return deflateBlock(data, begin, end, i + 1 == blocks, restart, level, maxChain, pieces[i]);
    };
    uLong sum = 0;
    const auto deliver = [&](size_t i) {
        const size_t length = std::min(size, (i + 1) * blockSize) - i * blockSize;
        sum = i == 0 ? sums[0] : adler32_combine(sum, sums[i], z_off_t(length));
        const bool ok = sink(pieces[i].data(), pieces[i].size());
        std::vector<unsigned char>().swap(pieces[i]);
        return ok;
    };

    // The header deflate writes itself: 32 KiB window, the level class, check bits.
    const unsigned levelFlags = level == Z_DEFAULT_COMPRESSION ? 2u : (level < 2 ? 0u : level < 6 ? 1u : level == 6 ? 2u : 3u);
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    const unsigned char head[2] = {static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header & 0xff)};
    // Compressed blocks are small and taken as fast as they come: no limit ahead.
    if (!sink(head, 2) || !makeInOrder(blocks, workerCount(threads, blocks), blocks, make, deliver))
        return false;
    const unsigned char tail[4] = {static_cast<unsigned char>(sum >> 24), static_cast<unsigned char>(sum >> 16),
                                   static_cast<unsigned char>(sum >> 8), static_cast<unsigned char>(sum)};
    return sink(tail, 4);
}

std::vector<unsigned char> compress(const unsigned char *data, size_t size, int level, size_t blockSize,
                                    int threads, int maxChain)
{
    std::vector<unsigned char> result;
    const auto append = [&result](const unsigned char *bytes, size_t length) {
        result.insert(result.end(), bytes, bytes + length);
        return true;
    };
    if (!compressTo(data, size, level, append, blockSize, threads, maxChain))
        return {};
    return result;
}

namespace {

// Inflates one run [begin, end) of raw deflate data with an empty window into
// `out`. `last` runs must end the stream (*trailer then takes the Adler-32 behind
// it), the others must stop between blocks, byte-aligned, exactly at `end`.
// `budget` is what all runs together may still take; it shrinks by what this one
// takes.
bool inflateRun(const Reader &read, size_t begin, size_t end, bool last, std::atomic<int64_t> &budget,
                std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t *producedOut, uLong *trailer)
{
    const size_t length = end - begin;
    if (length > in.size()) {
        if ((budget -= int64_t(length - in.size())) < 0)
            return false;
        in.resize(length);
    }
    if (!read(begin, length, in.data()))
        return false;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    bool ok = true;
    zs.next_in = in.data();
    zs.avail_in = uInt(length);
    size_t produced = 0;
    bool ended = false;
    while (ok) {
        if (produced == out.size()) {
            ok = (budget -= int64_t(out.size())) >= 0;
            if (!ok)
                break;
            out.resize(out.size() * 2);
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(std::min<size_t>(out.size() - produced, size_t(1) << 30));
        const uInt before = zs.avail_out;
        // Stops at every block boundary, where data_type tells the decoder's state.
        const int ret = inflate(&zs, Z_BLOCK);
        produced += before - zs.avail_out;
        if (ret == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0)
            break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            ok = false; // corrupt, or a match reaching back out of the run
            break;
        }
        if (zs.avail_in == 0 && (zs.data_type & 128))
            break; // between blocks, nothing pending
    }
    const int state = zs.data_type;
    const size_t unused = zs.avail_in;
    inflateEnd(&zs);
    if (!ok)
        return false;
    if (last) {
        // The Adler-32 follows the final block and ends what was given: bytes behind
        // it are left to the single pass, which does not count them as stream.
        if (!ended || unused != 4)
            return false;
        const unsigned char *t = in.data() + (length - unused);
        *trailer = (uLong(t[0]) << 24) | (uLong(t[1]) << 16) | (uLong(t[2]) << 8) | uLong(t[3]);
    } else if (ended || unused != 0 || !(state & 128) || (state & 64) || (state & 7) != 0) {
        return false;
    }
    *producedOut = produced;
    return true;
}

} // namespace

bool inflateParallel(const Reader &read, size_t size, size_t maxOutput, const Sink &sink, int threads)
{
    // The zlib header: deflate with a window of at most 32 KiB, no preset dictionary.
    unsigned char head[2];
    if (size < 2 + 4 || !read(0, 2, head))
        return false;
    const unsigned cmf = head[0], flg = head[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20))
        return false;

    // The restart marks, looked for through a window that overlaps the one before by
    // all but one byte of a mark, so each is seen once.
    std::vector<size_t> starts{2};
    {
        constexpr size_t kScanWindow = size_t(1) << 20;
        const std::boyer_moore_horspool_searcher<const unsigned char *> searcher(std::begin(kRestartMark),
                                                                                 std::end(kRestartMark));
        std::vector<unsigned char> window(std::min(kScanWindow, size));
        for (size_t at = 0;;) {
            const size_t length = std::min(window.size(), size - at);
            if (!read(at, length, window.data()))
                return false;
            const unsigned char *const begin = window.data(), *const stop = begin + length;
            for (const unsigned char *from = begin;;) {
                const unsigned char *mark = std::search(from, stop, searcher);
                if (mark == stop)
                    break;
                const size_t start = at + size_t(mark - begin) + kRestartMarkOffset;
                if (start > starts.back())
                    starts.push_back(start);
                from = mark + 1;
            }
            if (at + length == size)
                break;
            at += length - (sizeof kRestartMark - 1);
        }
    }
    const size_t runs = starts.size();
    if (runs < 2)
        return false;

    // Inflating is fast enough that four threads take most of the gain; each more
    // would only hold more runs in memory while they wait to be written.
    const int workers = workerCount(threads > 0 ? threads : std::min(4, workerCount(0, runs)), runs);
    // The runs that can be under way at once take turns on buffers made here, once:
    // a run of ours inflates to kRestartInterval bytes, others grow their buffer.
    const size_t slots = std::min(runs, size_t(workers) + 1);
    std::vector<std::vector<unsigned char>> in(slots), out(slots, std::vector<unsigned char>(kRestartInterval + 65536));
    std::vector<size_t> produced(runs);
    std::vector<uLong> sums(runs);
    // What the buffers may grow by in all: twice what may come out, and some.
    std::atomic<int64_t> budget{int64_t(std::min<size_t>(maxOutput, size_t(1) << 40)) * 2 + (int64_t(64) << 20)};
    uLong trailer = 0;
    const auto make = [&](size_t i) {
        const bool last = i + 1 == runs;
        std::vector<unsigned char> &buffer = out[i % slots];
        if (!inflateRun(read, starts[i], last ? size : starts[i + 1], last, budget, in[i % slots], buffer,
                        &produced[i], &trailer))
            return false;
        sums[i] = adler32(adler32(0L, Z_NULL, 0), buffer.data(), uInt(produced[i]));
        return true;
    };
    size_t total = 0;
    uLong sum = adler32(0L, Z_NULL, 0);
    const auto deliver = [&](size_t i) {
        total += produced[i];
        sum = adler32_combine(sum, sums[i], z_off_t(produced[i]));
        return total <= maxOutput && sink(out[i % slots].data(), produced[i]);
    };
    return makeInOrder(runs, workers, slots, make, deliver) && sum == trailer;
}

bool inflateParallel(const unsigned char *stream, size_t size, size_t maxOutput, const Sink &sink, int threads)
{
    const auto read = [stream](size_t offset, size_t length, unsigned char *into) {
        std::memcpy(into, stream + offset, length);
        return true;
    };
    return inflateParallel(read, size, maxOutput, sink, threads);
}

} // namespace ParallelDeflate
