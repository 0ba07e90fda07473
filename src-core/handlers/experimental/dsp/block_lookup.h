#pragma once

#include "dsp/block.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // Fired on the event bus to obtain a block that only a plugin can make (audio input and
    // output, for instance "portaudio_source_f" and "portaudio_sink_f", float samples at the
    // rate set through "samplerate"). Every handler that can make the block named `id`
    // appends one new instance to `blocks`, which the caller owns and passes empty. Nothing
    // in the core answers it.
    struct RequestBlockEvent
    {
        std::string id;
        std::vector<std::shared_ptr<Block>> &blocks;
    };
} // namespace corvane::ndsp

namespace corvane::handlers
{
    // The block a plugin makes for `id`: the first one appended, the others released. Throws
    // corvane_exception_t "Couldn't get block <id>" when no handler made one.
    std::shared_ptr<ndsp::Block> getBlock(std::string id);
} // namespace corvane::handlers
