#pragma once

#include "dsp/block.h"

#include <vector>

namespace corvane::ndsp
{
    // Starting and stopping the inner blocks of a chain block, given in signal order (every
    // block after the ones that feed it).

    // Throws the framework's "not properly stopped" error, starting nothing, while any of
    // them still runs.
    void checkInnerBlocksStopped(const std::vector<Block *> &blocks);

    // Starts them from the last to the first. Should one refuse, every block not started
    // ends its outputs in its place, so the started ones (all downstream of it) run out and
    // are joined; then the error leaves. Nothing is left running.
    void startInnerBlocks(const std::vector<Block *> &blocks);

    // Stops them in signal order, each once the end of the stream has reached it.
    void stopInnerBlocks(const std::vector<Block *> &blocks, bool stop_proper);
} // namespace corvane::ndsp
