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
            // width x height pixels, or "" when they make them all. The format's decoders fill
            // the pixels the chunks leave out with the last one decoded, so a file cut short
            // and given an end marker would otherwise load whole, with made-up pixels; ours
            // decodes only chunks this walk has found whole. The walk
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

        namespace
        {
            // Why the header does not describe a picture the format allows, "" when it does:
            // 3 or 4 channels, colour space 0 or 1, and a height under the format's bound of
            // pixels divided by the width (as its decoders count, so a picture of one row takes
            // half the bound at most).
            std::string qoi_header_fault(const uint8_t *bytes, uint32_t width, uint32_t height)
            {
                if ((bytes[12] != 3 && bytes[12] != 4) || bytes[13] > 1)
                    return "not a decodable QOI file: " + std::to_string(bytes[12]) + " channels, colour space " + std::to_string(bytes[13]);
                if (width == 0 || height == 0 || height >= QOI_PIXELS_MAX / width)
                    return "not a decodable QOI file: " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels, not a height of 1 to under " + std::to_string(QOI_PIXELS_MAX) + " / width pixels";
                return "";
            }

            // Decodes the chunks (whole, see qoi_chunks_short) into the planes of the image a
            // stretch of a row at a time (a row can be the whole picture), the image holding the
            // first channels of each RGBA pixel, as the format's own decoder makes them: the
            // pixel starts opaque black, and each chunk's pixel enters the index of 64 by its
            // hash.
            void qoi_chunks_to_image(const uint8_t *chunks, size_t length, Image &image)
            {
                struct Pixel
                {
                    uint8_t r, g, b, a;
                };
                Pixel px{0, 0, 0, 255};
                Pixel index[64] = {};
                const size_t width = image.width(), height = image.height(), plane = width * height;
                const int channels = image.channels();
                uint8_t *out = (uint8_t *)image.sample_buffer();
                constexpr size_t stretch_pixels = 4096;
                std::vector<Pixel> stretch(std::min(width, stretch_pixels));
                size_t at = 0, run = 0;
                for (size_t y = 0; y < height; y++)
                    for (size_t x0 = 0; x0 < width; x0 += stretch.size())
                    {
                        const size_t count = std::min(stretch.size(), width - x0);
                        for (size_t x = 0; x < count; x++)
                        {
                            if (run > 0)
                                run--;
                            else if (at < length)
                            {
                                const uint8_t op = chunks[at++];
                                if (op == 0xFE) // RGB
                                    px.r = chunks[at], px.g = chunks[at + 1], px.b = chunks[at + 2], at += 3;
                                else if (op == 0xFF) // RGBA
                                    px = {chunks[at], chunks[at + 1], chunks[at + 2], chunks[at + 3]}, at += 4;
                                else if ((op & 0xC0) == 0x00) // INDEX
                                    px = index[op];
                                else if ((op & 0xC0) == 0x40) // DIFF
                                {
                                    px.r += ((op >> 4) & 3) - 2;
                                    px.g += ((op >> 2) & 3) - 2;
                                    px.b += (op & 3) - 2;
                                }
                                else if ((op & 0xC0) == 0x80) // LUMA
                                {
                                    const uint8_t next = chunks[at++];
                                    const int dg = (op & 0x3F) - 32;
                                    px.r += dg - 8 + ((next >> 4) & 0x0F);
                                    px.g += dg;
                                    px.b += dg - 8 + (next & 0x0F);
                                }
                                else // RUN
                                    run = op & 0x3F;
                                index[(px.r * 3 + px.g * 5 + px.b * 7 + px.a * 11) % 64] = px;
                            }
                            stretch[x] = px;
                        }
                        for (int c = 0; c < channels; c++)
                        {
                            uint8_t *dst = out + c * plane + y * width + x0;
                            for (size_t x = 0; x < count; x++)
                                dst[x] = ((const uint8_t *)&stretch[x])[c];
                        }
                    }
            }

            // `held`: how many of the bytes the reader holds for the decode (all of a file read
            // whole; none of bytes in the caller's memory).
            std::string decode_qoi_held(Image &image, const uint8_t *bytes, size_t size, size_t held)
            {
                using io_detail::failed;
                using io_detail::too_large;
                if (bytes == nullptr || size < 14 || size > (size_t)INT32_MAX)
                    return failed(image, "file too short or too large");

                const uint32_t width = (uint32_t)bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
                const uint32_t height = (uint32_t)bytes[8] << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11];
                const size_t chunks_end = qoi_chunks_end(bytes, size);
                const bool grey = chunks_end != 0 && chunks_end + sizeof(qoi_end_marker) < size;
                const int channels = grey ? 1 : (bytes[12] == 3 ? 3 : 4);
                // Decoded into the image a row at a time: nothing but a row is held beside it, and
                // the file, when it was read whole for the decode.
                const std::string refused = too_large(width, height, (size_t)channels, 8, 0, 0, held);
                if (!refused.empty())
                    return failed(image, refused);
                // One byte codes at most a run of 62 pixels: a few bytes must not stand for
                // gigabytes.
                if ((uint64_t)width * height > (uint64_t)(size - 14) * 62)
                    return failed(image, "file too short for its size");
                if (chunks_end == 0)
                    return failed(image, "no end marker: the file is cut short or has bytes after its end");
                const std::string header_fault = qoi_header_fault(bytes, width, height);
                if (!header_fault.empty())
                    return failed(image, header_fault);
                const std::string short_of_pixels = qoi_chunks_short(bytes + 14, chunks_end - 14, width, height);
                if (!short_of_pixels.empty())
                    return failed(image, short_of_pixels);

                image.init(8, width, height, channels);
                qoi_chunks_to_image(bytes + 14, chunks_end - 14, image);
                return "";
            }
        } // namespace

        std::string io_detail::decode_qoi(Image &image, const uint8_t *bytes, size_t size) { return decode_qoi_held(image, bytes, size, 0); }

        void load_qoi(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "QOI", path))
                return;
            // Read whole for the decoder, so never further than the largest image we decode.
            std::string bytes;
            std::string failure = read_image_file(path, bytes);
            if (failure.empty())
                failure = decode_qoi_held(image, (const uint8_t *)bytes.data(), bytes.size(), bytes.size());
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

        namespace
        {
            struct PbmHeader
            {
                unsigned long width = 0, height = 0, maxval = 0;
                int channels = 1, bytes_per_sample = 1;
                size_t samples_at = 0; // the offset of the first sample
                size_t sample_bytes() const { return (size_t)width * height * channels * bytes_per_sample; }
            };

            // Reads the header at the start of the bytes; "" once it is read whole, else why
            // not. A header the bytes end within fails too: a prefix of a file gives the
            // header of the file, or none, as a number is read only up to the whitespace
            // after it.
            std::string read_pbm_header(const uint8_t *b, size_t size, PbmHeader &h)
            {
                size_t pos = 0;
                const std::string magic = pbm_magic(b, size, pos);
                if (magic.empty())
                    return bad_magic(b, size);
                std::string tw, th, tm;
                if (!read_header_token(b, size, pos, tw) || !read_header_token(b, size, pos, th) || !read_header_token(b, size, pos, tm) ||
                    !parse_number(tw, h.width) || !parse_number(th, h.height) || !parse_number(tm, h.maxval) || h.maxval == 0 ||
                    h.maxval > 65535)
                    return "unreadable header";
                if (pos >= size || !std::isspace(b[pos]))
                    return "no whitespace after the header";
                h.samples_at = pos + 1;
                h.channels = magic == "P5" ? 1 : 3;
                h.bytes_per_sample = h.maxval < 256 ? 1 : 2;
                return "";
            }

            std::string too_large_pbm(const PbmHeader &h, size_t working)
            {
                return io_detail::too_large(h.width, h.height, (size_t)h.channels, 8 * h.bytes_per_sample, working);
            }

            // Samples keep their values: a maxval of 4095 gives samples up to 4095.
            void init_pbm_image(Image &image, const PbmHeader &h)
            {
                image.init(h.maxval == 255 || h.bytes_per_sample == 1 ? 8 : 16, h.width, h.height, h.channels);
            }

            // Whole samples of the file's interleaved order, from sample `first` on, into the
            // planes of the image.
            void pbm_samples_to_image(const uint8_t *src, size_t first, size_t count, const PbmHeader &h, Image &image)
            {
                const size_t plane = image.width() * image.height();
                for (size_t k = 0; k < count; k++)
                {
                    const size_t s = first + k, i = s / h.channels;
                    const int c = (int)(s % h.channels);
                    const uint8_t *p = src + k * h.bytes_per_sample;
                    image.set(c * plane + i, h.bytes_per_sample == 1 ? p[0] : (p[0] << 8 | p[1]));
                }
            }
        } // namespace

        std::string io_detail::decode_pbm(Image &image, const uint8_t *b, size_t size)
        {
            if (b == nullptr)
                size = 0;
            PbmHeader h;
            std::string failure = read_pbm_header(b, size, h);
            if (!failure.empty())
                return failed(image, failure);
            failure = too_large_pbm(h, 0);
            if (!failure.empty())
                return failed(image, failure);
            if (size - h.samples_at < h.sample_bytes())
                return failed(image, "file shorter than its header announces");
            init_pbm_image(image, h);
            pbm_samples_to_image(b + h.samples_at, 0, h.sample_bytes() / h.bytes_per_sample, h, image);
            return "";
        }

        namespace
        {
            // Decodes the file a part at a time, straight into the image: nothing but a part of
            // the file is held beside the samples. "" once decoded, else why not; `not_pbm` is
            // set when the file holds no binary PGM or PPM at all.
            std::string read_pbm_file(const std::string &path, Image &image, bool &not_pbm)
            {
                io_detail::ImageFile file(path);
                if (!file.error().empty())
                    return file.error();
                // The header is in the file's first part, unless a long comment runs past it:
                // then the file is read to the end it states, once.
                constexpr size_t part = size_t(1) << 20;
                std::vector<uint8_t> bytes;
                auto read_to = [&](size_t size) {
                    const size_t had = bytes.size();
                    bytes.resize(size);
                    size_t got = had, n = 0;
                    while (got < size && (n = file.read(bytes.data() + got, size - got)) > 0)
                        got += n;
                    bytes.resize(got);
                };
                PbmHeader h;
                read_to(part);
                std::string failure = read_pbm_header(bytes.data(), bytes.size(), h);
                if (!failure.empty() && bytes.size() == part && file.stated_size() > part)
                {
                    bytes.reserve((size_t)file.stated_size());
                    read_to((size_t)file.stated_size());
                    failure = read_pbm_header(bytes.data(), bytes.size(), h);
                }
                if (!file.error().empty())
                    return file.error();
                if (!failure.empty())
                {
                    size_t pos = 0;
                    not_pbm = pbm_magic(bytes.data(), bytes.size(), pos).empty();
                    return failure;
                }
                // What is held beside the samples is a part of the file, of a size of its own,
                // unless the header ran past it: the file read for it is then held too.
                failure = too_large_pbm(h, bytes.size() > part ? bytes.capacity() : 0);
                if (!failure.empty())
                    return failure;
                if (file.stated_size() < (uint64_t)h.samples_at + h.sample_bytes())
                    return "file shorter than its header announces";
                init_pbm_image(image, h);

                // The samples, the header's part's first and then a part at a time; bytes after
                // them are not read.
                const size_t total = h.sample_bytes(), bps = (size_t)h.bytes_per_sample;
                size_t done = 0, held = bytes.size() - std::min(bytes.size(), h.samples_at);
                std::memmove(bytes.data(), bytes.data() + h.samples_at, held);
                bytes.resize(held + part);
                bytes.shrink_to_fit();
                auto take_whole_samples = [&] {
                    const size_t usable = std::min(held, total - done) / bps * bps;
                    pbm_samples_to_image(bytes.data(), done / bps, usable / bps, h, image);
                    done += usable;
                    std::memmove(bytes.data(), bytes.data() + usable, held - usable);
                    held -= usable;
                };
                // Each pass reads at least a byte of the samples, or ends the decode.
                for (take_whole_samples(); done < total; take_whole_samples())
                {
                    bytes.resize(std::max(bytes.size(), held + part));
                    // What is held now is less than a sample: at least one more byte is wanted.
                    const size_t got = file.read(bytes.data() + held, std::min(part, total - done - held));
                    if (got == 0)
                        return file.error().empty() ? "file shorter than its header announces" : file.error();
                    held += got;
                }
                return "";
            }
        } // namespace

        void load_pbm(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "PBM", path))
                return;
            bool not_pbm = false;
            std::string failure = read_pbm_file(path, image, not_pbm);
            // A file that is no binary PGM or PPM at all is refused before it is decoded,
            // with the image as it was.
            if (not_pbm)
            {
                logger->error("Could not open PBM file : %s", failure.c_str());
                return;
            }
            if (!failure.empty())
                io_detail::fail_decode(image, "PBM", failure, path);
        }
    } // namespace image
} // namespace corvane
