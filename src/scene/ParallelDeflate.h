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
// An input no larger than one block is compressed in one call, byte for byte what
// zlib's compress2 (and so qCompress) produces.

#include <cstddef>
#include <vector>

namespace ParallelDeflate {

constexpr size_t kDefaultBlockSize = size_t(128) * 1024;

// The zlib stream of `data` at `level` (0-9). `threads` 0 means one per core, or
// as many as geom::Parallel::threadLimit() says when that is set.
// Returns an empty vector when zlib fails (out of memory).
std::vector<unsigned char> compress(const unsigned char *data, size_t size, int level,
                                    size_t blockSize = kDefaultBlockSize, int threads = 0);

} // namespace ParallelDeflate
