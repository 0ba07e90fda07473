#include "core/net/download_buffer.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace corvane
{
    namespace
    {
        // The first mapping: most replies (a tile, a settings list) fit in it.
        constexpr size_t FIRST_CAPACITY = 64 * 1024;
        // Handed over this much at a time: what is held twice while the bytes move.
        constexpr size_t HAND_OVER_PIECE = 1024 * 1024;

        size_t pageSize()
        {
            static const size_t page = [] {
                const long p = sysconf(_SC_PAGESIZE);
                return p > 0 ? (size_t)p : (size_t)4096;
            }();
            return page;
        }

        // `bytes` rounded up to whole pages; 0 when that does not fit in a size_t.
        size_t wholePages(uint64_t bytes)
        {
            const size_t page = pageSize();
            if (bytes > SIZE_MAX - page)
                return 0;
            return (size_t)((bytes + page - 1) / page * page);
        }

        void appendTo(std::string &out, const uint8_t *bytes, size_t count) { out.append((const char *)bytes, count); }
        void appendTo(std::vector<uint8_t> &out, const uint8_t *bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); }
    } // namespace

    DownloadBuffer::DownloadBuffer(uint64_t bound) : limit(bound) {}

    DownloadBuffer::~DownloadBuffer() { clear(); }

    bool DownloadBuffer::grow(size_t needed)
    {
        if (needed <= capacity)
            return true;
        // Doubled, for few system calls on a body of unknown length, but never mapped
        // further than the bound reaches.
        size_t wanted = std::max({needed, FIRST_CAPACITY, capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2});
        const size_t most = wholePages(limit);
        if (most != 0)
            wanted = std::min(wanted, most);
        wanted = wholePages(std::max(wanted, needed));
        if (wanted == 0)
            return false;
        void *moved = base == nullptr ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                      : mremap(base, capacity, wanted, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            return false;
        base = (uint8_t *)moved;
        capacity = wanted;
        return true;
    }

    bool DownloadBuffer::reserve(uint64_t total)
    {
        if (total > limit || total > SIZE_MAX)
            return false;
        return grow((size_t)total);
    }

    bool DownloadBuffer::append(const void *bytes, size_t count)
    {
        if (count == 0)
            return true;
        if (!fits(count) || !grow(used + count))
            return false;
        std::memcpy(base + used, bytes, count);
        used += count;
        return true;
    }

    void DownloadBuffer::clear()
    {
        if (base != nullptr)
            munmap(base, capacity);
        base = nullptr;
        capacity = used = 0;
    }

    void DownloadBuffer::reset(uint64_t bound)
    {
        clear();
        limit = bound;
    }

    template <typename Out>
    void DownloadBuffer::handOver(Out &out)
    {
        out.clear();
        out.reserve(used); // untouched, it costs no memory until written
        const size_t page = pageSize();
        size_t copied = 0, released = 0;
        while (copied < used)
        {
            const size_t n = std::min(HAND_OVER_PIECE, used - copied);
            appendTo(out, base + copied, n);
            copied += n;
            // Only pages copied whole: the one the next piece starts in is still read.
            const size_t done = copied == used ? capacity : copied / page * page;
            if (done > released)
            {
                madvise(base + released, done - released, MADV_DONTNEED);
                released = done;
            }
        }
        clear();
    }

    void DownloadBuffer::moveTo(std::string &out) { handOver(out); }
    void DownloadBuffer::moveTo(std::vector<uint8_t> &out) { handOver(out); }
} // namespace corvane
