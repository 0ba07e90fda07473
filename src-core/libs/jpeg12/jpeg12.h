#pragma once

// A baseline JPEG stream decoder for 8- and 12-bit samples.
//
// Downlinks carry JPEG streams that the system library cannot read (12-bit samples) or
// that arrive damaged. This decoder covers sequential DCT with Huffman coding (SOF0 and
// SOF1), 8- and 16-bit quantisation tables, restart intervals, any sampling factors and
// several scans. Progressive, arithmetic and lossless coding are refused.
//
// Normal mode fails on the first fault. With ignore_errors, a damaged restart interval is
// skipped up to the next restart marker, the blocks it held are filled (black luma,
// neutral chroma), and decoding goes on; without restart markers the rows decoded before
// the damage are returned.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jpeg12
{
    struct DecodeOptions
    {
        bool ignore_errors = false;
        // Refuse streams whose decoded samples would need more bytes than this.
        size_t max_bytes = size_t(1) << 30;
    };

    struct Decoded
    {
        int width = 0;
        int height = 0;
        int components = 0;
        int precision = 0; // 8 or 12
        // width x height x components interleaved samples, colour-converted to RGB for
        // three-component YCbCr streams; 0 to 255 or 0 to 4095.
        std::vector<uint16_t> samples;
        // Restart intervals (or whole scans) lost to damage in ignore mode.
        int damaged_intervals = 0;
    };

    // Returns false, with the reason in *error when given, when nothing usable was decoded.
    bool decode(const uint8_t *data, size_t length, const DecodeOptions &options, Decoded &out, std::string *error = nullptr);

    // Called once the size of the picture is known; returns where its width x height 8-bit
    // samples go (nullptr fails the decode).
    using PlaneTarget = std::function<uint8_t *(int width, int height)>;

    // The first width x height interleaved samples of an 8-bit stream, the same as those of
    // decode() (the whole picture of a grey stream), written straight into memory from
    // `place`: a grey stream is decoded into it without any intermediate plane. 12-bit
    // streams are refused. After a failure the memory may hold part of a picture.
    bool decode_first_plane8(const uint8_t *data, size_t length, const DecodeOptions &options, const PlaneTarget &place,
                             std::string *error = nullptr);
} // namespace jpeg12
