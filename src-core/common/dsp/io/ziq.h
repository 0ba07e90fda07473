#pragma once

// ZIQ: our container for recorded complex baseband.
//
// | Offset | Size | Field                                                             |
// |--------|------|-------------------------------------------------------------------|
// | 0      | 4    | signature "ZIQ_"                                                  |
// | 4      | 1    | compressed flag: 0 raw samples, anything else one zstd stream     |
// | 5      | 1    | bits per component: 8 (int8 x127), 16 (int16 x32767), 32 (float) |
// | 6      | 8    | sample rate, samples per second, unsigned                         |
// | 14     | 8    | annotation length L, unsigned                                     |
// | 22     | L    | annotation text, not terminated                                   |
// | 22 + L | ...  | samples, I then Q, to the end of the file                         |
//
// All fields little-endian. In a compressed file the bytes a raw file would hold after the
// header form one zstd stream (content checksum on). A recording cut short (its recorder
// killed) ends inside that frame: readers deliver what decodes and report the damage.

#include "common/dsp/complex.h"

#include <cstdint>
#include <fstream>
#include <string>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct ZSTD_outBuffer_s;

namespace ziq
{
    constexpr int HEADER_FIXED_SIZE = 22;

    struct ziq_cfg
    {
        bool is_compressed = false;
        uint8_t bits_per_sample = 0;
        uint64_t samplerate = 0;
        std::string annotation;
    };

    class ziq_writer
    {
    public:
        // Writes the header to `stream` (binary, owned by the caller) at once.
        ziq_writer(ziq_cfg cfg, std::ostream &stream);
        // Ends the compressed stream if close() was not called; the caller closes the file
        // after this.
        ~ziq_writer();
        ziq_writer(const ziq_writer &) = delete;
        ziq_writer &operator=(const ziq_writer &) = delete;

        // Appends `count` samples. Returns the bytes that reached the file by this call
        // (compressed bytes for a compressed file; the compressor may hold some back until
        // close), 0 for a sample depth other than 8, 16 or 32.
        int write(complex_t *samples, int count);

        // Ends the zstd frame, so the held-back tail and the checksum reach the file.
        // Returns the bytes written by this call; later writes are refused.
        int close();

        // Whether the compressor reported an error; the file is then incomplete.
        bool failed() const { return compression_failed; }

    private:
        int compress_and_write(const uint8_t *data, size_t length, bool end);

        ziq_cfg cfg;
        std::ostream &stream;
        int8_t *buffer_i8 = nullptr;
        int16_t *buffer_i16 = nullptr;
        int compression_level = 1;
        int compression_threads = 8;
        ZSTD_CCtx_s *zstd_ctx = nullptr;
        uint64_t buffer_size;
        uint8_t *output_buffer = nullptr;
        size_t output_capacity = 0;
        bool closed = false;
        bool compression_failed = false;
    };

    class ziq_reader
    {
    public:
        // Reads and checks the header of `stream` (binary, owned by the caller, at byte 0).
        // A file that is not a usable ZIQ file gives an invalid reader; why is logged and kept
        // in error().
        explicit ziq_reader(std::ifstream &stream);
        ~ziq_reader();
        ziq_reader(const ziq_reader &) = delete;
        ziq_reader &operator=(const ziq_reader &) = delete;

        // Fills `out` with up to `count` samples and returns how many it delivered: fewer
        // only at the end of the data (or after a decompression error), -1 for an invalid
        // reader.
        int read(complex_t *out, int count);

        // Moves to `position` stored bytes after the header (compressed bytes for a
        // compressed file, whose seek decompresses everything before that point). Lands on
        // the first whole sample at or after it. False when decompression failed on the way.
        bool seekg(uint64_t position);

        // No further sample can be delivered: end of the data, a decompression error, or an
        // invalid reader.
        bool ended() const;

        bool is_valid() const { return valid; }
        const ziq_cfg &config() const { return cfg; }
        // Offset of the first sample byte in the file.
        uint64_t data_start() const { return HEADER_FIXED_SIZE + annotation_length; }
        const std::string &error() const { return error_text; }
        // What is wrong with the compressed stream, once reading met it: cut short inside a
        // frame, a failed checksum, or data zstd cannot decode. Says where, in file bytes, and
        // which samples it touches. Empty while the stream is sound.
        const std::string &read_failure() const { return failure_text; }

    private:
        // Decompresses until at least `bytes` wait in the buffer or the input is spent;
        // true when they do.
        bool decompress_at_least(size_t bytes);
        // Refills the compressed-input buffer; false when the file has nothing more.
        bool refill_input(uint64_t stop_at);
        void drop_decompressed(size_t bytes);
        // One call of zstd on compressed_input from input_pos, up to `input_end` at most:
        // moves input_pos and keeps track of where frames end. False, with the damage
        // recorded, when zstd reports an error.
        bool decompress_step(size_t input_end, ZSTD_outBuffer_s &out);
        // `fed_until`: the file offset up to which zstd was given input.
        void fail(size_t zstd_error, uint64_t fed_until);
        // The input ran out with zstd inside a frame.
        void cut_short();

        bool valid = false;
        std::string failure_text;
        ziq_cfg cfg;
        std::ifstream &stream;
        int bytes_per_sample = 0;
        int8_t *buffer_i8 = nullptr;
        int16_t *buffer_i16 = nullptr;
        uint64_t annotation_length = 0;
        ZSTD_DCtx_s *zstd_ctx = nullptr;
        uint64_t buffer_size = 0;

        // Compressed input not yet handed to zstd is compressed_input[input_pos, input_size);
        // compressed_input[0] is file byte input_file_offset.
        uint8_t *compressed_input = nullptr;
        size_t input_size = 0, input_pos = 0;
        uint64_t input_file_offset = 0;
        bool input_spent = false;
        bool decompression_failed = false;
        // zstd is inside a frame (or none began yet: an empty stream lacks the one it needs).
        bool frame_open = true;
        // File offset of the end of the last frame whose checksum held; data_start() while none did.
        uint64_t checked_until = 0;
        // Compressed bytes zstd asked for next (its hint); 0 after a frame's end.
        size_t input_wanted = 1;

        // Decompressed bytes waiting: decompressed[0, fill_level).
        uint8_t *decompressed = nullptr;
        size_t decompressed_capacity = 0;
        size_t fill_level = 0;
        // Sample-data bytes zstd produced since the first one; tells where samples begin
        // after a seek.
        uint64_t produced_total = 0;

        std::string error_text;
    };

    // The header of the file at `path`. Fields that cannot be read stay zero; an annotation
    // whose length runs past the end of the file is left empty.
    ziq_cfg getCfgFromFile(std::string path);
    // Whether the file at `path` starts with "ZIQ_".
    bool isValidZIQ(std::string path);
} // namespace ziq
