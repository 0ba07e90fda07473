#pragma once

#include "dsp/block.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // A display that keeps the last "size" values of its input (1024 at first) in a ring, so
    // a value costs the same whatever the size and the display keeps up with any rate its
    // splitter sends. The derived display's work() writes the ring under history_mtx.
    class RingDisplayBlock : public Block
    {
    public:
        // The largest window "size" accepted.
        static constexpr int MAX_SIZE = 1 << 20;

        std::mutex history_mtx;

        // "size" above 1 resizes the window (growing appends zeros after the newest value,
        // shrinking keeps the oldest); 1 or less is ignored, above MAX_SIZE refused.

    protected:
        std::vector<float> history; // ring of values; `oldest` is where the next one goes
        size_t oldest = 0;

        RingDisplayBlock(std::string id, BlockIOType input_type);
        ~RingDisplayBlock() override;

        // The window, oldest first.
        std::vector<float> ordered();
    };
} // namespace corvane::ndsp
