#pragma once

#include "common/dsp/baseband_type.h"
#include "common/dsp/io/baseband_reader.h"
#include "dsp/block.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane::ndsp
{
    // Plays a baseband file of any legacy format (ZIQ and WAV included) as complex samples,
    // buffer_size samples per output buffer, until its end or a proper stop; then one
    // terminator. Settings take effect at the next start().
    class IQSourceBlock : public Block
    {
    public:
        // For progress displays, read while playing: the file's size and the byte offset
        // reached by the last read.
        std::atomic<uint64_t> total_size{0};
        std::atomic<uint64_t> current_position{0};

    private:
        std::string file = "/tmp/afile";
        dsp::BasebandType type;
        int buffer_size = 8192;
        bool iq_swap = false;

        int buffer_size_in_use = 8192;
        bool iq_swap_in_use = false;
        // A regular file is read a few buffers ahead; a pipe's buffers leave as they come.
        bool read_ahead = false;
        std::atomic<bool> ended{false};
        dsp::BasebandReader reader;

        static constexpr int MAX_READ_AHEAD = 4;
        void fill(DSPBuffer &out, uint32_t n);

    public:
        IQSourceBlock();
        ~IQSourceBlock() override;

        // Opens the file; a missing or unreadable one leaves block_error set.
        void init() override;
        bool work() override;
    };
} // namespace corvane::ndsp
