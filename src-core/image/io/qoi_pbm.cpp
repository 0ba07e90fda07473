// QOI through the single-header library, and binary PGM/PPM (P5/P6) of our own.
//
// QOI layout:  offset 0 "qoif", 4 width (u32 BE), 8 height (u32 BE), 12 channels (3/4),
//              13 colour space, 14.. chunks, then the end marker 00 00 00 00 00 00 00 01.
//              The chunks must make every pixel: a file cut short is refused, never padded.
//              A grey image is stored as RGB followed by one extra byte 0xAA, which only
//              our reader looks for.
// P5/P6 layout: magic, whitespace, width, whitespace, height, whitespace, maxval, one
//              whitespace byte, then interleaved samples row by row: 1 byte each when
//              maxval < 256, else 2 bytes most significant first. "#" starts a comment
//              that runs to the end of the line (between header fields only).

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace image
    {
        namespace
        {
            constexpr uint8_t grey_qoi_marker = 0xAA;
        } // namespace

        bool io_detail::write_qoi(Image &image, PartialOutput &out, bool)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty QOI!");
            const int channels = image.channels();
            if (channels > 4 || image.depth() < 8 || image.depth() > 16)
                return out.fail("Error writing QOI",
                                "QOI holds 1 to 4 channels of 8 to 16 bits, not " + std::to_string(channels) + " of " + std::to_string(image.depth()));

            const size_t plane = image.width() * image.height();
            const int shift = image.depth() - 8;
            // Grey and alpha goes out as RGBA, grey alone as RGB with the marker byte.
            const int out_channels = channels == 1 ? 3 : (channels == 2 ? 4 : channels);
            std::vector<uint8_t> pixels(plane * out_channels);
            for (size_t i = 0; i < plane; i++)
            {
                uint8_t *p = &pixels[i * out_channels];
                if (channels <= 2)
                {
                    p[0] = p[1] = p[2] = (uint8_t)(image.get(0, i) >> shift);
                    if (channels == 2)
                        p[3] = (uint8_t)(image.get(1, i) >> shift);
                }
                else
                    for (int c = 0; c < channels; c++)
                        p[c] = (uint8_t)(image.get(c, i) >> shift);
            }

            qoi_desc desc{(unsigned int)image.width(), (unsigned int)image.height(), (unsigned char)out_channels, QOI_LINEAR};
            int length = 0;
            void *encoded = qoi_encode(pixels.data(), &desc, &length);
            if (encoded == nullptr)
                return out.fail("Error writing QOI", "could not encode the image");
            std::unique_ptr<void, decltype(&std::free)> owned(encoded, &std::free);
            if (!out.open("Could not open QOI for writing"))
                return false;
            const uint8_t marker = grey_qoi_marker;
            if (!out.file().write(encoded, (size_t)length) || (channels == 1 && !out.file().write(&marker, 1)))
                return out.fail("Error writing QOI", "could not write the file");
            return true;
        }

        SaveResult save_qoi(Image &image, std::string path) { return io_detail::save_with(io_detail::write_qoi, image, path, false); }

        namespace
        {
            const uint8_t qoi_end_marker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

            // Where the chunks end: at the end marker, the file's last 8 bytes or, in a grey
            // image of ours, the 8 before the grey marker. 0 when the file has no end marker
            // there, which a file cut anywhere lacks.
            size_t qoi_chunks_end(const uint8_t *bytes, size_t size)
            {
                const size_t header = 14, marker = sizeof(qoi_end_marker);
                if (size >= header + marker && std::memcmp(bytes + size - marker, qoi_end_marker, marker) == 0)
                    return size - marker;
                if (size >= header + marker + 1 && bytes[size - 1] == grey_qoi_marker &&
                    std::memcmp(bytes + size - 1 - marker, qoi_end_marker, marker) == 0)
                    return size - 1 - marker;
                return 0;
            }

            // Why the chunks (those between the header and the end marker) make fewer than
            // width x height pixels, or "" when they make them all. The library decoder fills
            // the pixels the chunks leave out with the last one decoded, so a file cut short
            // and given an end marker would otherwise load whole, with made-up pixels. The walk
            // takes at least one byte a step: it ends within the chunks' length.
            std::string qoi_chunks_short(const uint8_t *chunks, size_t length, uint32_t width, uint32_t height)
            {
                const uint64_t pixels = (uint64_t)width * height;
                uint64_t decoded = 0;
                size_t at = 0;
                while (decoded < pixels && at < length)
                {
                    const uint8_t op = chunks[at];
                    size_t op_length = 1;
                    uint64_t op_pixels = 1;
                    if (op == 0xFE) // RGB
                        op_length = 4;
                    else if (op == 0xFF) // RGBA
                        op_length = 5;
                    else if ((op & 0xC0) == 0x80) // LUMA
                        op_length = 2;
                    else if ((op & 0xC0) == 0xC0) // RUN, of 1 to 62
                        op_pixels = (uint64_t)(op & 0x3F) + 1;
                    if (length - at < op_length)
                        return "a chunk is cut off by the end marker after " + std::to_string(decoded) + " of its " + std::to_string(pixels) +
                               " pixels";
                    at += op_length;
                    decoded += op_pixels;
                }
                if (decoded < pixels)
                    return "its chunks end after " + std::to_string(decoded) + " of its " + std::to_string(pixels) + " pixels (" +
                           std::to_string(width) + "x" + std::to_string(height) + ")";
                return "";
            }

        } // namespace

        std::string io_detail::decode_qoi(Image &image, const uint8_t *bytes, size_t size)
        {
            if (bytes == nullptr || size < 14 || size > (size_t)INT32_MAX)
                return failed(image, "file too short or too large");

            const uint32_t width = (uint32_t)bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
            const uint32_t height = (uint32_t)bytes[8] << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11];
            if (!fits_limit(width, height, 4, 8))
                return failed(image, "image too large");
            // One byte codes at most a run of 62 pixels, and the decoder repeats the last
            // pixel once the data runs out: a few bytes must not stand for gigabytes.
            if ((uint64_t)width * height > (uint64_t)(size - 14) * 62)
                return failed(image, "file too short for its size");
            const size_t chunks_end = qoi_chunks_end(bytes, size);
            if (chunks_end == 0)
                return failed(image, "no end marker: the file is cut short or has bytes after its end");
            const std::string short_of_pixels = qoi_chunks_short(bytes + 14, chunks_end - 14, width, height);
            if (!short_of_pixels.empty())
                return failed(image, short_of_pixels);
            const bool grey = chunks_end + sizeof(qoi_end_marker) < size;

            qoi_desc desc{};
            std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
                (uint8_t *)qoi_decode(bytes, (int)(chunks_end + sizeof(qoi_end_marker)), &desc, 4), &std::free);
            if (!pixels)
                return failed(image, "not a decodable QOI file");

            const size_t plane = (size_t)desc.width * desc.height;
            const int channels = grey ? 1 : (desc.channels == 3 ? 3 : 4);
            image.init(8, desc.width, desc.height, channels);
            uint8_t *out = (uint8_t *)image.sample_buffer();
            for (int c = 0; c < channels; c++)
                for (size_t i = 0; i < plane; i++)
                    out[c * plane + i] = pixels.get()[i * 4 + c];
            return "";
        }

        void load_qoi(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "QOI", path))
                return;
            // Read whole for the decoder, so never further than the largest image we decode.
            std::string bytes;
            std::string failure = read_image_file(path, bytes);
            if (failure.empty())
                failure = io_detail::decode_qoi(image, (const uint8_t *)bytes.data(), bytes.size());
            if (!failure.empty())
                io_detail::fail_decode(image, "QOI", failure, path);
        }

        bool io_detail::write_pbm(Image &image, PartialOutput &out, bool)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty PBM!");
            if (image.depth() != 8 && image.depth() != 16)
                return out.fail("Error writing PBM", std::to_string(image.depth()) + "-bit samples cannot be written as PGM or PPM");
            const int channels = image.channels();
            const bool colour = channels == 3 || channels == 4;
            const int written = colour ? 3 : 1;
            const size_t plane = image.width() * image.height();
            const bool wide = image.depth() == 16;

            std::string header = std::string(colour ? "P6 " : "P5 ") + std::to_string(image.width()) + " " + std::to_string(image.height()) + " " + (wide ? "65535\n" : "255\n");
            std::vector<uint8_t> body(plane * written * (wide ? 2 : 1));
            size_t k = 0;
            for (size_t i = 0; i < plane; i++)
            {
                for (int c = 0; c < written; c++)
                {
                    int v = image.get(c, i);
                    // RGBA goes out composited over black.
                    if (channels == 4)
                    {
                        float alpha = (float)image.get(3, i);
                        v = wide ? (int)(alpha * (float)v / 65535.0f) : (int)(alpha / 255.0f * (float)v);
                    }
                    if (wide)
                        body[k++] = (uint8_t)(v >> 8);
                    body[k++] = (uint8_t)v;
                }
            }

            if (!out.open("Could not open PBM for writing"))
                return false;
            if (!out.file().write(header.data(), header.size()) || !out.file().write(body.data(), body.size()))
                return out.fail("Error writing PBM", "could not write the file");
            return true;
        }

        SaveResult save_pbm(Image &image, std::string path) { return io_detail::save_with(io_detail::write_pbm, image, path, false); }

        namespace
        {
            // Reads one header number after whitespace and comments; false when there is none.
            bool read_header_token(const uint8_t *b, size_t size, size_t &pos, std::string &token)
            {
                token.clear();
                while (pos < size)
                {
                    if (b[pos] == '#')
                        while (pos < size && b[pos] != '\n')
                            pos++;
                    else if (std::isspace(b[pos]))
                        pos++;
                    else
                        break;
                }
                while (pos < size && !std::isspace(b[pos]) && b[pos] != '#' && token.size() < 16)
                    token.push_back((char)b[pos++]);
                return !token.empty();
            }

            bool parse_number(const std::string &token, unsigned long &value)
            {
                if (token.empty() || token.size() > 10)
                    return false;
                value = 0;
                for (char ch : token)
                {
                    if (ch < '0' || ch > '9')
                        return false;
                    value = value * 10 + (unsigned long)(ch - '0');
                }
                return true;
            }

            // The magic of a binary PGM or PPM at the start, or "".
            std::string pbm_magic(const uint8_t *b, size_t size, size_t &pos)
            {
                std::string magic;
                read_header_token(b, size, pos, magic);
                return magic == "P5" || magic == "P6" ? magic : "";
            }

            std::string bad_magic(const uint8_t *b, size_t size)
            {
                size_t pos = 0;
                std::string magic;
                read_header_token(b, size, pos, magic);
                return "Invalid Magic Number " + magic;
            }
        } // namespace

        std::string io_detail::decode_pbm(Image &image, const uint8_t *b, size_t size)
        {
            if (b == nullptr)
                size = 0;
            size_t pos = 0;
            const std::string magic = pbm_magic(b, size, pos);
            if (magic.empty())
                return failed(image, bad_magic(b, size));
            std::string tw, th, tm;
            unsigned long width = 0, height = 0, maxval = 0;
            if (!read_header_token(b, size, pos, tw) || !read_header_token(b, size, pos, th) || !read_header_token(b, size, pos, tm) ||
                !parse_number(tw, width) || !parse_number(th, height) || !parse_number(tm, maxval) || maxval == 0 || maxval > 65535)
                return failed(image, "unreadable header");
            if (pos >= size || !std::isspace(b[pos]))
                return failed(image, "no whitespace after the header");
            pos++;

            const int channels = magic == "P5" ? 1 : 3;
            const int bytes_per_sample = maxval < 256 ? 1 : 2;
            if (!fits_limit(width, height, channels, 8 * bytes_per_sample))
                return failed(image, "image too large");
            const size_t plane = (size_t)width * height;
            const size_t need = plane * channels * bytes_per_sample;
            if (size - pos < need)
                return failed(image, "file shorter than its header announces");

            // Samples keep their values: a maxval of 4095 gives samples up to 4095.
            image.init(maxval == 255 || bytes_per_sample == 1 ? 8 : 16, width, height, channels);
            const uint8_t *src = b + pos;
            for (size_t i = 0; i < plane; i++)
                for (int c = 0; c < channels; c++)
                {
                    const uint8_t *p = src + (i * channels + c) * bytes_per_sample;
                    image.set(c, i, bytes_per_sample == 1 ? p[0] : (p[0] << 8 | p[1]));
                }
            return "";
        }

        void load_pbm(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "PBM", path))
                return;
            // Read whole for the decoder, so never further than the largest image we decode.
            std::string bytes;
            std::string failure = read_image_file(path, bytes);
            const uint8_t *b = (const uint8_t *)bytes.data();
            size_t pos = 0;
            // A file that is no binary PGM or PPM at all is refused before it is decoded,
            // with the image as it was.
            if (failure.empty() && pbm_magic(b, bytes.size(), pos).empty())
            {
                logger->error("Could not open PBM file : %s", bad_magic(b, bytes.size()).c_str());
                return;
            }
            if (failure.empty())
                failure = io_detail::decode_pbm(image, b, bytes.size());
            if (!failure.empty())
                io_detail::fail_decode(image, "PBM", failure, path);
        }
    } // namespace image
} // namespace corvane
