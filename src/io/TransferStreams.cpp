/*
 * Writer sends the record either into a shared memory map of a regular file, which grows by
 * remapping, or through a byte buffer and a write loop for any other descriptor. The constructor
 * picks the mode; bytes and span place data at m_used; finish flushes, unmaps and reports the
 * length written after base. Once m_ok is false it stays false, and later writes do nothing.
 */
#include "io/TransferInternals.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SceneTransfer {
namespace detail {

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
// Fallback for system headers that lack the macro; populate ignores madvise's errors either way.
constexpr int kPopulateWrite = 23;
#endif

} // namespace

Writer::Writer(int fd, uint64_t base) : m_fd(fd), m_used(size_t(base)), m_base(size_t(base))
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && map(std::max({size_t(info.st_size), kWindow, m_base + kWindow}))) {
        m_mapped = true;
    } else {
        // The seek positions writes at base; a non-seekable descriptor is accepted only when base
        // is 0.
        m_ok = ::lseek(fd, off_t(base), SEEK_SET) == off_t(base) || (base == 0 && errno == ESPIPE);
        m_buffer.reserve(kChunk);
    }
}

void Writer::bytes(const void *data, size_t size)
{
    if (size == 0) // an empty list may have no storage at all
        return;
    if (m_mapped) {
        if (char *out = span(size)) {
            const char *in = static_cast<const char *>(data);
            // The copy goes in ranges of 2^24 bytes, each prefaulted just before its memcpy.
            forRanges(size, size_t(1) << 24, [&](size_t begin, size_t end) {
                populate(out + begin, end - begin);
                std::memcpy(out + begin, in + begin, end - begin);
            });
        }
        return;
    }
    // The buffer is flushed first so that the bytes still reach the file in order.
    if (size >= kChunk) { // large arrays go straight to the file
        flush();
        put(data, size);
        m_used += size;
        return;
    }
    if (m_buffer.size() + size > kChunk)
        flush();
    const char *p = static_cast<const char *>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
    m_used += size;
}

char *Writer::span(size_t size)
{
    if (!m_mapped || !m_ok)
        return nullptr;
    // Growth doubles the capacity or meets the need, whichever is larger: capacity 64 and need 100
    // give 128. Remapping moves the map, so a pointer from an earlier span is invalid afterwards.
    if (m_used + size > m_capacity && !map(std::max(m_capacity * 2, m_used + size))) {
        m_ok = false;
        return nullptr;
    }
    char *out = m_map + m_used;
    m_used += size;
    return out;
}

void Writer::populate(char *from, size_t size)
{
    if (size < (size_t(1) << 16))
        return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the range are advised: the start rounds up and the end rounds down,
    // so a page of 4096 with from 100 and size 10000 gives 4096 to 8192.
    const uintptr_t begin = (uintptr_t(from) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(from) + size) & ~(page - 1);
    if (begin < end)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, kPopulateWrite); // a hint: errors are harmless
}

bool Writer::finish(uint64_t &length)
{
    if (!m_mapped)
        flush();
    unmap();
    // The length excludes the base offset that the writer started at.
    length = m_used - m_base;
    return m_ok;
}

bool Writer::map(size_t capacity)
{
    unmap();
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return false;
    // The file is only ever extended here, never shortened.
    if (size_t(info.st_size) < capacity && ::ftruncate(m_fd, off_t(capacity)) != 0)
        return false;
    void *p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_map = static_cast<char *>(p);
    m_capacity = capacity;
    return true;
}

void Writer::unmap()
{
    if (m_map)
        ::munmap(m_map, m_capacity);
    m_map = nullptr;
}

void Writer::flush()
{
    put(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void Writer::put(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (m_ok && size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        // Interrupted writes are retried; short writes continue from where they stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_ok = false;
            return;
        }
        p += n;
        size -= size_t(n);
    }
}

} // namespace detail
} // namespace SceneTransfer
