#pragma once

#include "common/dsp/io/input_file.h"
#include "dsp/block.h"
#include "dsp/io/sample_type.h"

#include <atomic>
#include <string>

namespace corvane::ndsp
{
    // Plays a headerless file of T (as FileSinkBlock writes it) in buffers of buffer_size
    // samples, as fast as downstream takes them, then one terminator. A trailing partial
    // sample is dropped. Settings take effect at the next start().
    template <typename T>
    class FileSourceBlock : public Block
    {
    private:
        std::string file = "/tmp/afile";
        int buffer_size = 8192;
        int active_buffer_size = 8192;
        std::atomic<bool> finished{false};
        dsp::InputFile input;

    public:
        FileSourceBlock();
        ~FileSourceBlock() override;

        // Opens the file from its start; failure leaves block_error set.
        void init() override;
        bool work() override;
    };

    extern template class FileSourceBlock<complex_t>;
    extern template class FileSourceBlock<float>;
    extern template class FileSourceBlock<short>;
    extern template class FileSourceBlock<signed char>;
    extern template class FileSourceBlock<unsigned char>;
} // namespace corvane::ndsp
