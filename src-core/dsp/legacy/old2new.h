#pragma once

#include "common/dsp/stream.h"
#include "dsp/block.h"

#include <memory>

namespace corvane::ndsp
{
    // Emits the buffers of a legacy dsp::stream, whose only reader it is, on a flowgraph
    // output: one legacy buffer, one output buffer, in order. Ends (with one terminator) when
    // stop_requested is set, by its owner or by a proper stop of the flowgraph; a read
    // waiting for legacy data returns once the legacy stream is stopped.
    template <typename T>
    class Old2NewBlock : public Block
    {
    public:
        using Block::stop_requested;
        std::shared_ptr<dsp::stream<T>> legacy_stream; // set before start()

        Old2NewBlock();
        ~Old2NewBlock() override;

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        bool work() override;
    };

    extern template class Old2NewBlock<complex_t>;
    extern template class Old2NewBlock<float>;
} // namespace corvane::ndsp
