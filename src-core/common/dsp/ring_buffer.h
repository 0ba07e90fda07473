#pragma once

#include "common/dsp/buffer_size.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace dsp
{
    // A bounded FIFO of elements between one writer thread and one reader thread; both ends
    // block (the writer while full, the reader while empty). Each end has a one-way stop:
    // stopWriter() abandons writing at once, stopReader() means no more data will come, so
    // the reader still gets everything queued and only then sees -1 (stopReaderAfterFailure()
    // says too that the writer's side failed). Whoever ends a link stops both ends.
    //
    // Pipeline modules that run at once share one RingBuffer<uint8_t> through a shared_ptr.
    template <typename T>
    class RingBuffer
    {
        static_assert(std::is_trivially_copyable_v<T>, "ring elements are moved with memcpy");

    public:
        // The fill limit every byte link between modules uses.
        static constexpr int DEFAULT_FILL_LIMIT = 1000000;

    private:
        T *buffer = nullptr;
        int capacity = 0;
        int read_pos = 0;  // reader only
        int write_pos = 0; // writer only
        // Atomics so that each side's wait condition may read the count the other side
        // guards; each is still only changed under its own mutex, so no wake-up is lost.
        std::atomic<int> readable{0};
        std::atomic<int> writable{0};
        int fill_limit = 0;
        std::atomic<bool> reader_stopped{false};
        std::atomic<bool> writer_stopped{false};
        std::atomic<bool> writer_failed{false};
        std::mutex readable_mutex;
        std::mutex writable_mutex;
        std::condition_variable can_read;
        std::condition_variable can_write;

        // Larger chunks are cut so both ends overlap: the reader starts copying out while the
        // writer still fills, and each piece is still in cache when it is read.
        static constexpr int MAX_CHUNK_BYTES = 128 * 1024;
        static constexpr int MAX_CHUNK = std::max<int>(1, MAX_CHUNK_BYTES / (int)sizeof(T));

    public:
        // A ring without storage; init() gives it some.
        RingBuffer() = default;

        // A ring of dsp::RING_BUF_SZ elements of which at most `fill_limit` are ever queued.
        explicit RingBuffer(int fill_limit) { init(fill_limit); }

        ~RingBuffer()
        {
            if (capacity != 0)
                delete[] buffer;
            capacity = 0;
        }

        RingBuffer(const RingBuffer &) = delete;
        RingBuffer &operator=(const RingBuffer &) = delete;

        // (Re)allocates dsp::RING_BUF_SZ zeroed elements, empties the ring and clears both
        // stops. Only while no thread is inside read() or write().
        void init(int max_latency)
        {
            if (capacity != 0)
                delete[] buffer;
            capacity = 0;
            buffer = new T[RING_BUF_SZ]();
            capacity = RING_BUF_SZ;
            read_pos = write_pos = 0;
            readable = 0;
            writable = capacity;
            fill_limit = max_latency;
            reader_stopped = false;
            writer_stopped = false;
            writer_failed = false;
        }

        // Queues all `len` elements, blocking while there is no room. Returns `len`, or -1 when
        // the writer was stopped (what was queued before stays queued). len <= 0 returns len.
        int write(const T *data, int len)
        {
            if (len <= 0)
                return len;
            int written = 0;
            while (written < len)
            {
                if (writer_stopped)
                    return -1;
                int room = roomForWriter();
                if (room <= 0)
                {
                    spinUntil([this] { return writer_stopped || roomForWriter() > 0; });
                    if (writer_stopped)
                        return -1;
                    room = roomForWriter();
                }
                if (room <= 0)
                {
                    std::unique_lock<std::mutex> lock(writable_mutex);
                    can_write.wait(lock, [this] { return writer_stopped || roomForWriter() > 0; });
                    if (writer_stopped)
                        return -1;
                    room = std::max(0, roomForWriter());
                }
                int n = std::min({room, len - written, MAX_CHUNK});

                int first = std::min(n, capacity - write_pos);
                std::memcpy(buffer + write_pos, data + written, (size_t)first * sizeof(T));
                if (n > first)
                    std::memcpy(buffer, data + written + first, (size_t)(n - first) * sizeof(T));

                {
                    std::lock_guard<std::mutex> lock(readable_mutex);
                    readable += n;
                }
                {
                    std::lock_guard<std::mutex> lock(writable_mutex);
                    writable -= n;
                }
                write_pos = (write_pos + n) % capacity;
                can_read.notify_one();
                written += n;
            }
            return len;
        }

        // Delivers `len` elements, blocking while the ring is empty. Returns `len`, or -1 when
        // the reader was stopped and the ring ran empty first; the elements delivered before
        // that are in `data` and their number goes to `delivered` when it is given.
        int read(T *data, int len, int *delivered = nullptr)
        {
            if (delivered)
                *delivered = 0;
            if (len <= 0)
                return len;
            int done = 0;
            while (done < len)
            {
                int available = readable;
                if (available <= 0 && !reader_stopped)
                {
                    spinUntil([this] { return reader_stopped || readable > 0; });
                    available = readable;
                }
                if (available <= 0)
                {
                    if (reader_stopped)
                        return -1;
                    std::unique_lock<std::mutex> lock(readable_mutex);
                    can_read.wait(lock, [this] { return readable > 0 || reader_stopped; });
                    available = readable;
                    if (available <= 0)
                        return -1;
                }
                int n = std::min({available, len - done, MAX_CHUNK});

                int first = std::min(n, capacity - read_pos);
                std::memcpy(data + done, buffer + read_pos, (size_t)first * sizeof(T));
                if (n > first)
                    std::memcpy(data + done + first, buffer, (size_t)(n - first) * sizeof(T));

                {
                    std::lock_guard<std::mutex> lock(readable_mutex);
                    readable -= n;
                }
                {
                    std::lock_guard<std::mutex> lock(writable_mutex);
                    writable += n;
                }
                read_pos = (read_pos + n) % capacity;
                can_write.notify_one();
                done += n;
                if (delivered)
                    *delivered = done;
            }
            return len;
        }

        // No more data will come: the reader drains what is queued, then gets -1.
        void stopReader()
        {
            {
                std::lock_guard<std::mutex> lock(readable_mutex);
                reader_stopped = true;
            }
            can_read.notify_all();
        }

        // No more data will come because the writer's side failed: what came through is no
        // whole input, and writerFailed() tells the reader so once its reads ended.
        void stopReaderAfterFailure()
        {
            writer_failed = true;
            stopReader();
        }

        // Abandons writing: a blocked or later write() returns -1.
        void stopWriter()
        {
            {
                std::lock_guard<std::mutex> lock(writable_mutex);
                writer_stopped = true;
            }
            can_write.notify_all();
        }

        void stop_reader() { stopReader(); }
        void stop_writer() { stopWriter(); }

        int readableCount()
        {
            std::lock_guard<std::mutex> lock(readable_mutex);
            return readable;
        }

        int getCapacity() const { return capacity; }
        bool readerStopped() const { return reader_stopped; }
        bool writerStopped() const { return writer_stopped; }
        bool writerFailed() const { return writer_failed; }

    private:
        // The other end usually frees room or queues data within microseconds: a short spin
        // saves the sleep and wake-up of a wait on the condition.
        template <typename Ready>
        static bool spinUntil(Ready ready)
        {
            for (int i = 0; i < SPIN_ROUNDS; i++)
            {
                if (ready())
                    return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            return ready();
        }
        static constexpr int SPIN_ROUNDS = 256;

        int roomForWriter() const { return std::min<int>(writable, fill_limit - readable); }
    };
} // namespace dsp
