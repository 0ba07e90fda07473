#pragma once

#include "common/dsp/buffer_size.h"
#include "common/dsp/complex.h"
#include "common/dsp/volk_buffer.h"
#include "common/dsp/zeroed_pages.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <volk/volk.h>

namespace dsp
{
    // The queue between one writer thread and one reader thread of sample buffers. The
    // stream owns four aligned buffers; what travels is a buffer pointer and its sample
    // count, never the samples themselves. The writer fills `writeBuffer` in place and
    // commits it; the reader takes the oldest committed buffer as `readBuffer`, works on it
    // in place and flushes it back. With all four in use the writer waits (back-pressure).
    //
    // Stopping the writer is also the end-of-stream mark: the reader still receives
    // everything committed before, then read() returns -1. A writer stopped while waiting
    // for a free buffer gets a fifth one of its own (see giveWriterASpareBuffer).
    template <typename T>
    class stream
    {
    public:
        static constexpr int BUFFER_COUNT = 4;

        T *writeBuffer = nullptr;
        T *readBuffer = nullptr;

        std::mutex mutex;
        std::condition_variable freeCondition;  // the writer waits here for a free buffer
        std::condition_variable readyCondition; // the reader waits here for a committed one

        std::deque<std::pair<T *, int32_t>> readyQueue;
        std::deque<T *> freeQueue;
        std::vector<T *> allBuffers;

        bool readerStopped = false;
        bool writerStopped = false;
        bool readerHolding = false;
        // False while the writer has no buffer of its own (see giveWriterASpareBuffer).
        bool writerHolding = false;
        // The writer is inside commit(), past queuing its buffer: it takes the next one itself.
        bool writerWaiting = false;

        int32_t bufferSize = 0;
        int32_t lastCount = 0;

    public:
        stream()
        {
            bufferSize = STREAM_BUFFER_SIZE;
            bufferBytes = (size_t)bufferSize * sizeof(T);
            if (bufferSize < 1)
                throw std::runtime_error("Invalid DSP buffer size requested!");
            try
            {
                for (int i = 0; i < BUFFER_COUNT; i++)
                {
                    T *buf = (T *)allocateZeroedBuffer(bufferBytes);
                    allBuffers.push_back(buf);
                    freeQueue.push_back(buf);
                }
            }
            catch (...)
            {
                releaseBuffers();
                throw;
            }
            writeBuffer = freeQueue.front();
            freeQueue.pop_front();
            readBuffer = writeBuffer; // meaningless before the first read
            writerHolding = true;
        }

        ~stream() { releaseBuffers(); }

        stream(const stream &) = delete;
        stream &operator=(const stream &) = delete;

        // Writer side: queues writeBuffer with `count` valid samples (0 allowed, at most
        // bufferSize) and takes the next free buffer, waiting while none is free. After
        // stopWriter() the samples are dropped and the writer keeps its buffer.
        void commit(int count)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (writerStopped || !writerHolding)
                    return;
                readyQueue.emplace_back(writeBuffer, count);
                writerHolding = false;
                writerWaiting = true;
                lastCount = count;
            }
            readyCondition.notify_all();

            std::unique_lock<std::mutex> lock(mutex);
            // stopReader() alone does not release a writer waiting here.
            freeCondition.wait(lock, [this] { return !freeQueue.empty() || writerStopped; });
            if (!freeQueue.empty())
            {
                // Taken even when stopped: the writer's pointer must never keep aiming at the
                // buffer just queued, which now belongs to the reader.
                takeFreeBuffer();
                return;
            }
            lock.unlock();
            giveWriterASpareBuffer();
        }

        // Reader side: waits for the oldest committed buffer, makes it readBuffer and returns
        // its count; -1 once nothing is queued and either side was stopped.
        int read()
        {
            std::unique_lock<std::mutex> lock(mutex);
            readyCondition.wait(lock, [this] { return !readyQueue.empty() || readerStopped || writerStopped; });
            if (readyQueue.empty())
                return -1;
            auto [buf, count] = readyQueue.front();
            readyQueue.pop_front();
            readBuffer = buf;
            lastCount = count;
            readerHolding = true;
            return count;
        }

        // Reader side: hands readBuffer back. Without a held buffer it only wakes the writer.
        void flush()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (readerHolding)
                {
                    freeQueue.push_back(readBuffer);
                    readerHolding = false;
                }
            }
            freeCondition.notify_all();
        }

        void stopReader()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                readerStopped = true;
            }
            freeCondition.notify_all();
            readyCondition.notify_all();
        }

        void stopWriter()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                writerStopped = true;
            }
            freeCondition.notify_all();
            readyCondition.notify_all();
        }

        void resumeReader()
        {
            std::lock_guard<std::mutex> lock(mutex);
            readerStopped = false;
        }

        // Clears the writer's stop. A writer left without a buffer of its own (stopped inside
        // commit() when not even a spare could be allocated) gets a free one, else the oldest
        // queued buffer, whose samples from before the stop are dropped. A writer still inside
        // commit() takes its next buffer itself: a block started on a stream whose writer
        // waits for its reader (all buffers queued, as a source that ran first leaves them)
        // must not take the first of them from the reader.
        void resumeWriter()
        {
            std::lock_guard<std::mutex> lock(mutex);
            writerStopped = false;
            if (writerHolding || writerWaiting)
                return;
            if (freeQueue.empty() && !readyQueue.empty())
            {
                freeQueue.push_back(readyQueue.front().first);
                readyQueue.pop_front();
            }
            if (!freeQueue.empty())
                takeFreeBuffer();
        }

        // True when the writer side ended and every committed buffer has been read.
        bool isDrained()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return writerStopped && readyQueue.empty();
        }

    private:
        // Stopped inside commit() with every buffer queued or held by the reader: a writer
        // that has not yet seen the stop goes on filling writeBuffer, so it gets a buffer of
        // its own (kept for the stream's life) rather than one the reader will still read.
        void giveWriterASpareBuffer()
        {
            T *spare = nullptr;
            try
            {
                spare = (T *)allocateZeroedBuffer(bufferBytes);
            }
            catch (std::exception &)
            {
                // No memory: resumeWriter() reclaims a queued buffer instead.
                std::lock_guard<std::mutex> lock(mutex);
                writerWaiting = false;
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            allBuffers.push_back(spare);
            writeBuffer = spare;
            writerHolding = true;
            writerWaiting = false;
        }

        void takeFreeBuffer()
        {
            writeBuffer = freeQueue.front();
            freeQueue.pop_front();
            writerHolding = true;
            writerWaiting = false;
        }

        // The size every buffer was allocated with: bufferSize is public and may be lowered
        // later, which must not change how the buffers are given back.
        size_t bufferBytes = 0;

        void releaseBuffers()
        {
            for (T *buf : allBuffers)
                releaseZeroedBuffer(buf, bufferBytes);
            allBuffers.clear();
        }
    };
} // namespace dsp
