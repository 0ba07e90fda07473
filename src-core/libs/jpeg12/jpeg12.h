#pragma once

// A JPEG stream decoder for 12-bit samples.
//
// Downlinks carry 12-bit JPEG streams, which the system libjpeg (8-bit interface only)
// cannot read, and streams that arrive damaged. This decoder covers sequential DCT with
// Huffman coding (SOF1, and SOF0 as some encoders label them), 8- and 16-bit quantisation
// tables, restart intervals, any sampling factors and several scans. 8-bit streams,
// progressive, arithmetic and lossless coding are refused.
//
// Normal mode fails on the first fault. With ignore_errors, a damaged restart interval is
// skipped up to the next restart marker, the blocks it held are filled (black luma,
// neutral chroma), and decoding goes on; without restart markers the rows decoded before
// the damage are returned.

#include <cstddef>
#include <cstdint>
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
        // width x height x components interleaved samples, colour-converted to RGB for
        // three-component YCbCr streams; 0 to 4095.
        std::vector<uint16_t> samples;
        // Restart intervals (or whole scans) lost to damage in ignore mode.
        int damaged_intervals = 0;
    };

    // Returns false, with the reason in *error when given, when nothing usable was decoded.
    bool decode(const uint8_t *data, size_t length, const DecodeOptions &options, Decoded &out, std::string *error = nullptr);
} // namespace jpeg12
