#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane
{
    // The bytes of one download, never more than its bound. They are kept outside the
    // allocator, in an anonymous mapping that grows in place or is moved by the kernel
    // (mremap) without a copy: however a body arrives, in one piece or thousands, the
    // process holds about as many bytes as were kept, not the twice as many a growing
    // string or vector holds while it copies itself into a larger block. Handing the bytes
    // over (moveTo) copies them piece by piece and gives each piece's pages back to the
    // system once copied, so that the bytes are held about once then as well.
    class DownloadBuffer
    {
    public:
        explicit DownloadBuffer(uint64_t bound = 0);
        ~DownloadBuffer();
        DownloadBuffer(const DownloadBuffer &) = delete;
        DownloadBuffer &operator=(const DownloadBuffer &) = delete;

        uint64_t bound() const { return limit; }
        const uint8_t *data() const { return base; }
        size_t size() const { return used; }
        bool empty() const { return used == 0; }
        // Whether `more` bytes still fit within the bound.
        bool fits(uint64_t more) const { return more <= limit - used; }

        // Room for `total` bytes in all (the length a server announces), made at once so
        // that the body then never moves. False when that passes the bound or the system
        // has no memory for it; the buffer is then as it was.
        bool reserve(uint64_t total);
        // Keeps the bytes after those kept. False, keeping none of them, when they would
        // pass the bound or the system has no memory for them.
        bool append(const void *bytes, size_t count);
        // Empty, its memory given back.
        void clear();
        // Empty, its memory given back, and bounded by `bound` from now on.
        void reset(uint64_t bound);

        // The bytes, into `out` (whatever it held is replaced); the buffer is left empty.
        // std::bad_alloc, when `out` cannot hold them, passes through with the buffer as
        // it was.
        void moveTo(std::string &out);
        void moveTo(std::vector<uint8_t> &out);

    private:
        template <typename Out>
        void handOver(Out &out);
        bool grow(size_t needed);

        uint8_t *base = nullptr;
        size_t capacity = 0; // mapped, a whole number of pages
        size_t used = 0;
        uint64_t limit = 0;
    };
} // namespace corvane
