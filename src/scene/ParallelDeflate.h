#pragma once
// One zlib stream (RFC 1950: header, deflate data, Adler-32) of a large buffer,
// compressed on all cores.
//
// The input is cut into blocks that are deflated at the same time. Each block is
// primed with the 32 KiB before it as preset dictionary, so matches reach back
// across the cut just as in a single pass, and every block but the last ends with
// a sync flush, which byte-aligns it so the raw pieces can simply be joined. The
// block checksums are combined into the checksum of the whole. The result is an
// ordinary stream that any inflater (qUncompress included) reads, a few bytes per
// block larger than a single-threaded pass at the same level.
//
// Every kRestartInterval bytes of input a block starts without dictionary, behind
// an empty stored block that marks the spot: no match reaches back across it, so
// inflateParallel can inflate the runs between those spots at the same time. It
// costs well under 0.5 % of the size, and the stream stays an ordinary one.
//
// An input no larger than one block is compressed in one call, byte for byte what
// zlib's compress2 (and so qCompress) produces.
//
// Larger inputs cap the hash-chain walk of the match finder (kMaxChain). At level 9
// zlib follows up to 4096 earlier positions with the same 3-byte prefix for every
// match it looks for. Most of a project database is mesh BLOBs: 32-bit floats whose
// low bytes are noise and face indices whose high bytes barely change, where those
// walks take nearly all the time and pick far matches no longer than near ones, so
// the capped walk is several times faster and its file even a little smaller.
// Blocks of long repeats (many like records, copies of one mesh) are the exception:
// there the full walk finds markedly longer matches, and a short probe at the start
// of each block keeps the full walk for them. Everything else keeps the level's own
// settings, and the stream is still marked as that level.

#include <cstddef>
#include <functional>
#include <vector>

namespace ParallelDeflate {

constexpr size_t kDefaultBlockSize = size_t(128) * 1024;

// Blocks for inputs of at least 32 of them (16 MiB): fewer cuts cost fewer probes
// and dictionary primings (a quarter less work on mesh data) and still leave every
// core several blocks to take turns on.
constexpr size_t kLargeBlockSize = size_t(512) * 1024;

// The block size for an input of `size` bytes; it depends on the size only, so the
// stream does not depend on the machine.
constexpr size_t blockSizeFor(size_t size)
{
    return size >= 32 * kLargeBlockSize ? kLargeBlockSize : kDefaultBlockSize;
}

// Input bytes between the starts of independent runs (a multiple of both block sizes).
constexpr size_t kRestartInterval = size_t(1) * 1024 * 1024;

// Longest hash chain followed per match search on inputs above one block. Chosen by
// measuring the projects of a noisy 1M-triangle sphere and grid (with normals) and of
// 10,000 small meshes against an uncapped single pass (qCompress): with 8 the two
// mesh files come out 1.7 % and 0.7 % smaller and the many-mesh one 0.7 % larger,
// at a sixth of the time; 32 and 16 leave the grid 0.4 % larger, shorter caps save
// little more time and their sizes swing.
constexpr int kMaxChain = 8;

// The zlib stream of `data` at `level` (0-9). `threads` 0 means one per core, or
// as many as geom::Parallel::threadLimit() says when that is set.
// `maxChain` caps the chain walk of inputs above one block; 0 keeps the level's
// own setting. Returns an empty vector when zlib fails (out of memory).
std::vector<unsigned char> compress(const unsigned char *data, size_t size, int level,
                                    size_t blockSize = kDefaultBlockSize, int threads = 0,
                                    int maxChain = kMaxChain);

// Receives the stream in order, piece by piece; false stops the compression.
using Sink = std::function<bool(const unsigned char *bytes, size_t length)>;

// The same stream handed to `sink` while it is being made: each block as soon as
// it and those before it are done, so writing overlaps compressing and finished
// blocks are not kept. False when zlib or the sink fails.
bool compressTo(const unsigned char *data, size_t size, int level, const Sink &sink,
                size_t blockSize = kDefaultBlockSize, int threads = 0, int maxChain = kMaxChain);

// Reads `length` bytes of a stream from `offset` into `into`; called from several
// threads at once. False when they cannot be read.
using Reader = std::function<bool(size_t offset, size_t length, unsigned char *into)>;

// Inflates a zlib stream of `size` bytes that holds marked restart spots (as
// compress writes them) on several threads, handing the bytes to `sink` in order as
// they come. Each thread reads only the run it inflates, so what is held at a time
// is a few runs, not the stream. Everything is checked as a single pass would: each
// run must end exactly where the next begins, between blocks and byte-aligned, no
// match may reach back out of its run, the last run must end the stream, its
// Adler-32 must be the last 4 of the `size` bytes (nothing may follow it), the
// output may not exceed `maxOutput` and the Adler-32 must match (checked last: on false,
// what the sink got is to be thrown away). False when the stream has no restart
// spots or anything does not check out; the caller then inflates it in one pass,
// which also says what is wrong.
bool inflateParallel(const Reader &read, size_t size, size_t maxOutput, const Sink &sink, int threads = 0);
// The same for a stream in memory.
bool inflateParallel(const unsigned char *stream, size_t size, size_t maxOutput, const Sink &sink,
                     int threads = 0);

} // namespace ParallelDeflate
