/*
 * Holds the default DSP buffer sizes, which the setter changes together, and writes the log line
 * for a block destroyed while running. A new size is accepted only within the limits and before
 * lockDefaultBufferSize(), which nothing here undoes.
 */
#include "common/dsp/block.h"
#include "core/logger.h"

namespace dsp
{
    int STREAM_BUFFER_SIZE = 1000000;
    int RING_BUF_SZ = 1000000;

    namespace
    {
        bool buffer_size_locked = false;
    }

    int setDefaultBufferSize(int size)
    {
        if (buffer_size_locked)
        {
            logger->error("DSP buffer size can only be set at startup! Keeping %d", STREAM_BUFFER_SIZE);
            return STREAM_BUFFER_SIZE;
        }
        if (size >= MIN_BUFFER_SIZE && size <= MAX_BUFFER_SIZE)
        {
            STREAM_BUFFER_SIZE = size;
            RING_BUF_SZ = size;
            return size;
        }
        logger->error("Requested DSP buffer size %d is out of range [%d, %d]! Keeping %d", size, MIN_BUFFER_SIZE, MAX_BUFFER_SIZE, STREAM_BUFFER_SIZE);
        // A refused request returns the size still in force, so callers should use the result, not
        // the size they asked for.
        return STREAM_BUFFER_SIZE;
    }

    void lockDefaultBufferSize() { buffer_size_locked = true; }

    void logBlockDestroyedRunning() { logger->critical("CRITICAL! BLOCK SHOULD BE STOPPED BEFORE CALLING DESTRUCTOR!"); }
} // namespace dsp
