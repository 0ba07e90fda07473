#pragma once

#include "dsp/block.h"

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

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        // Opens (truncates) the file; failure leaves block_error set.
        void init() override;
        bool work() override;
    };

    extern template class FileSinkBlock<complex_t>;
    extern template class FileSinkBlock<float>;
    extern template class FileSinkBlock<short>;
    extern template class FileSinkBlock<signed char>;
    extern template class FileSinkBlock<unsigned char>;

    // Port type and id letter of each sample type.
    template <typename T>
    struct SampleTypeTraits;
    template <>
    struct SampleTypeTraits<complex_t>
    {
        static constexpr BlockIOType io = COMPLEX;
        static constexpr const char *letter = "c";
    };
    template <>
    struct SampleTypeTraits<float>
    {
        static constexpr BlockIOType io = FLOAT;
        static constexpr const char *letter = "f";
    };
    template <>
    struct SampleTypeTraits<short>
    {
        static constexpr BlockIOType io = INT16;
        static constexpr const char *letter = "s";
    };
    template <>
    struct SampleTypeTraits<signed char>
    {
        static constexpr BlockIOType io = INT8;
        static constexpr const char *letter = "h";
    };
    template <>
    struct SampleTypeTraits<unsigned char>
    {
        static constexpr BlockIOType io = UINT8;
        static constexpr const char *letter = "b";
    };
} // namespace corvane::ndsp
