#pragma once

#include "dsp/block.h"
#include "dsp/io/sample_type.h"

#include <fstream>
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
        std::ofstream output;
        bool write_error_logged = false;

    public:
        FileSinkBlock();
        ~FileSinkBlock() override;

        // Opens (truncates) the file; failure leaves block_error set.
        void init() override;
        bool work() override;
    };

    extern template class FileSinkBlock<complex_t>;
    extern template class FileSinkBlock<float>;
    extern template class FileSinkBlock<short>;
    extern template class FileSinkBlock<signed char>;
    extern template class FileSinkBlock<unsigned char>;
} // namespace corvane::ndsp
