#pragma once

#include "common/dsp/io/recording_file.h"
#include "dsp/block.h"
#include "dsp/io/sample_type.h"

#include <string>

namespace corvane::ndsp
{
    // Dumps a stream of T, unchanged and headerless (host byte order), to "file". Every
    // buffer is handed to the system before the next is taken, so a crash loses nothing
    // already received.
    template <typename T>
    class FileSinkBlock : public Block
    {
    private:
        std::string file = "/tmp/afile";
        dsp::RecordingFile output;
        bool write_error_logged = false;

    public:
        FileSinkBlock();
        ~FileSinkBlock() override;

        // Creates the file, or, when something has that name, the first free numbered name
        // beside it ("afile_2"), keeping what is there; a named pipe there is written into.
        // Failure leaves block_error set, with the reason.
        void init() override;
        bool work() override;
    };

    extern template class FileSinkBlock<complex_t>;
    extern template class FileSinkBlock<float>;
    extern template class FileSinkBlock<short>;
    extern template class FileSinkBlock<signed char>;
    extern template class FileSinkBlock<unsigned char>;
} // namespace corvane::ndsp
