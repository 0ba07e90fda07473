// PNG on libpng 1.6. libpng works on interleaved rows with 16-bit values most significant
// byte first; the image stores host-order planes, so every row is converted here.

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // libpng reports errors through here; the text is kept for our own log line.
            struct PngErrorText
            {
                // An empty text means libpng reported nothing, in which case decode() and
                // write_png() fall back on a general message. A longer message is cut to 255
                // characters.
                char text[256] = {0};
            };

            // libpng requires that its error handler never return. This one jumps to the setjmp
            // point of decode() or encode(), whichever is running, and that function then returns
            // a failure to its caller.
            void png_error_hook(png_structp png, png_const_charp msg)
            {
                // The error pointer is the PngErrorText given when the read or write struct was
                // created, so it has to outlive that struct.
                auto *err = (PngErrorText *)png_get_error_ptr(png);
                if (err != nullptr)
                    std::snprintf(err->text, sizeof(err->text), "%s", msg);
                png_longjmp(png, 1);
            }

            // Warnings are dropped: libpng carries on after one, so it does not make a load or a
            // save fail.
            void png_warning_hook(png_structp, png_const_charp) {}

            // The read callback of decode_png(). libpng takes a return to mean that all `length`
            // bytes were delivered, so there is no way to hand back fewer.
            void png_read_memory(png_structp png, png_bytep out, size_t length)
            {
                auto *src = (png_src *)png_get_io_ptr(png);
                // `pos` only advances by lengths already checked against this remainder, so the
                // difference never goes negative.
                size_t left = (size_t)(src->size - src->pos);
                // A short read must stop libpng at once; otherwise it parses stale bytes.
                if (length > left)
                    png_error(png, "unexpected end of PNG data");
                std::memcpy(out, src->data + src->pos, length);
                src->pos += (int32_t)length;
            }

            // The pixels first, first + step, ... of one interleaved row of libpng's, 8-bit or
            // 16-bit most significant byte first, to row y of the planar image.
            void row_to_image(const uint8_t *row, Image &image, size_t y, size_t first, size_t step)
            {
                // The planes follow one another, `plane` samples apart. In a 4x2 RGB image a plane
                // is 8 samples, so green (c = 1) of pixel x = 1, y = 1 is sample 8 + 4 + 1 = 13 of
                // the image and byte 1 * 3 + 1 = 4 of its 8-bit row.
                const size_t width = image.width(), plane = width * image.height();
                const int channels = image.channels();
                if (image.depth() == 8)
                {
                    uint8_t *out = (uint8_t *)image.sample_buffer() + y * width;
                    for (int c = 0; c < channels; c++)
                        for (size_t x = first; x < width; x += step)
                            out[c * plane + x] = row[x * channels + c];
                }
                else
                {
                    // The cast comes before the addition, so y * width counts 16-bit samples and
                    // not bytes.
                    uint16_t *out = (uint16_t *)image.sample_buffer() + y * width;
                    for (int c = 0; c < channels; c++)
                        for (size_t x = first; x < width; x += step)
                        {
                            // With 3 channels, x = 2 and c = 1 start at byte (2 * 3 + 1) * 2 = 14.
                            // Bytes 0x12, 0x34 there become 0x1234 whatever the byte order of the
                            // host.
                            const uint8_t *p = &row[(x * channels + c) * 2];
                            out[c * plane + x] = (uint16_t)(p[0] << 8 | p[1]);
                        }
                }
            }

            // Reads the whole image once the I/O is attached, a row at a time straight into the
            // planar image, so nothing but a row is held beside it. Returns an empty string on
            // success, else why it failed. No C++ object with a destructor lives between
            // the jump point and libpng.
            std::string decode(png_structp png, png_infop info, Image &image, bool palette_indices, PngErrorText &err)
            {
                // Both objects are declared ahead of setjmp, so a jump back from libpng skips no
                // destructor, and the return that follows releases them.
                std::vector<uint8_t> row;
                std::string refused;
                // setjmp returns 0 when first called; an error in a libpng call below makes it
                // return again, non-zero. The image may be partly filled by then. The structs are
                // left to read_with(), which frees them on success and failure alike.
                if (setjmp(png_jmpbuf(png)))
                    return err.text[0] ? err.text : "corrupt PNG data";

                // At most 1,048,576 pixels a side. The limits have to be set before
                // png_read_info(), which checks the header against them and raises an error when
                // it exceeds them.
                png_set_user_limits(png, 1u << 20, 1u << 20);
                png_read_info(png, info);
                png_uint_32 width = png_get_image_width(png, info);
                png_uint_32 height = png_get_image_height(png, info);
                int color_type = png_get_color_type(png, info);
                int bit_depth = png_get_bit_depth(png, info);

                // This counts the channels of a row after the conversions requested below, not
                // those stored in the file. A tRNS chunk adds alpha to palette images only; grey
                // and RGB keep 1 and 3 channels.
                int channels = 1;
                switch (color_type)
                {
                case PNG_COLOR_TYPE_GRAY:
                    channels = 1;
                    break;
                case PNG_COLOR_TYPE_RGB:
                    channels = 3;
                    break;
                case PNG_COLOR_TYPE_PALETTE:
                    // With palette_indices the samples are the indices themselves, in one channel,
                    // and the palette is not applied.
                    if (palette_indices)
                        channels = 1;
                    else
                    {
                        channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
                        png_set_palette_to_rgb(png);
                        if (channels == 4)
                            png_set_tRNS_to_alpha(png);
                    }
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    channels = 2;
                    break;
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    channels = 4;
                    break;
                default:
                    return "unsupported PNG colour type";
                }

                // Packing only spreads the indices out, so a 4-bit index 7 stays 7. Grey is scaled
                // to the full range: a 2-bit 1 becomes 85 and a 1-bit 1 becomes 255.
                if (bit_depth < 8)
                {
                    if (color_type == PNG_COLOR_TYPE_PALETTE)
                        png_set_packing(png); // one index per byte
                    else
                        png_set_expand_gray_1_2_4_to_8(png);
                }
                // An interlaced file's passes each fill some pixels of some rows, which libpng
                // places in the row as in the whole image: those pixels are taken after each.
                const int passes = png_set_interlace_handling(png);
                // Brings `info` up to date with the conversions requested above. It must follow
                // all of them and precede png_get_rowbytes(), which would otherwise give the row
                // size of the file's own format.
                png_read_update_info(png, info);

                const int depth = bit_depth > 8 ? 16 : 8;
                const size_t row_bytes = png_get_rowbytes(png, info);
                // Asked before image.init(), so a header announcing a huge picture is refused
                // before its planes are allocated.
                refused = io_detail::too_large(width, height, channels, depth);
                if (!refused.empty())
                    return refused;
                // The buffer is sized from row_bytes but row_to_image() indexes it by width and
                // channels, so the two must agree. A 16-bit RGB row 5 pixels wide takes 5 * 3 * 2
                // = 30 bytes.
                const size_t expected = (size_t)width * channels * (depth / 8);
                if (row_bytes != expected)
                    return "unexpected PNG row layout";

                // decode() leaves the image untouched up to here. row_to_image() reads the depth,
                // size and channels back from it, so this has to come before the first row.
                image.init(depth, width, height, channels);
                row.resize(row_bytes);
                for (int pass = 0; pass < passes; pass++)
                {
                    // In a row 10 pixels wide, pass 0 starts at 0 with step 8 and fills x = 0 and
                    // 8; pass 1 starts at 4 with step 8 and fills only x = 4. A file without
                    // interlacing has one pass that takes every pixel.
                    const size_t first = passes == 1 ? 0 : PNG_PASS_START_COL(pass), step = passes == 1 ? 1 : PNG_PASS_COL_OFFSET(pass);
                    for (png_uint_32 y = 0; y < height; y++)
                    {
                        // Called for every row of every pass, even where the pass has no pixels in
                        // that row, because libpng counts the calls to know where it is. Only the
                        // copy is skipped.
                        png_read_row(png, row.data(), nullptr);
                        if (passes == 1 || PNG_ROW_IN_INTERLACE_PASS(y, pass))
                            row_to_image(row.data(), image, y, first, step);
                    }
                }
                // Reads on to the end of the file's chunks, so damage after the last row still
                // fails the decode though all the pixels are in place.
                png_read_end(png, nullptr);
                return "";
            }

            // Why the image could not be read, empty once it is. `attach` hands libpng its
            // source of bytes.
            std::string read_with(Image &image, bool palette_indices, void (*attach)(png_structp, void *), void *ctx)
            {
                // libpng keeps the address of this object, so it stays in scope until the struct
                // is destroyed.
                PngErrorText err;
                png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, png_error_hook, png_warning_hook);
                if (png == nullptr)
                    return "out of memory";
                png_infop info = png_create_info_struct(png);
                if (info == nullptr)
                {
                    png_destroy_read_struct(&png, nullptr, nullptr);
                    return "out of memory";
                }
                attach(png, ctx);
                // Errors raised in decode() jump no further than decode() itself, so control comes
                // back here and the structs are freed in every case.
                std::string failure = decode(png, info, image, palette_indices, err);
                png_destroy_read_struct(&png, &info, nullptr);
                return failure;
            }
        } // namespace

        std::string io_detail::decode_png(Image &image, const uint8_t *data, size_t size, bool palette_indices)
        {
            if (data == nullptr || size == 0)
                return io_detail::failed(image, "no data");
            // png_src counts its size and position in int32_t, so a larger buffer could not be
            // described.
            if (size > (size_t)INT32_MAX)
                return io_detail::failed(image, "image too large");
            png_src src{data, (int32_t)size, 0};
            // The lambda captures nothing, as it must to convert to a plain function pointer;
            // `src` travels through the context argument instead. The bytes are read from the
            // caller's buffer, which has to stay valid during the call.
            std::string failure = read_with(image, palette_indices, [](png_structp png, void *s) { png_set_read_fn(png, s, png_read_memory); }, &src);
            return failure.empty() ? failure : io_detail::failed(image, failure);
        }

        void load_png(Image &image, std::string path, bool palette_indices)
        {
            if (!io_detail::file_to_decode(image, "PNG", path))
                return;
            FILE *fp = std::fopen(path.c_str(), "rb");
            if (fp == nullptr)
                return;
            // The file stays open for the whole decode, as libpng reads from it row by row.
            // read_with() returns normally even after a libpng error, so the fclose below is
            // always reached.
            std::string failure = read_with(image, palette_indices, [](png_structp png, void *f) { png_init_io(png, (FILE *)f); }, fp);
            std::fclose(fp);
            if (!failure.empty())
                io_detail::fail_decode(image, "PNG", failure, path);
        }

        void load_png(Image &image, uint8_t *buffer, int size, bool palette_indices)
        {
            // Tested while the size is still signed: a negative one would turn into a huge size_t
            // in the call below.
            if (buffer == nullptr || size <= 0)
                return;
            std::string failure = io_detail::decode_png(image, buffer, (size_t)size, palette_indices);
            if (!failure.empty())
                io_detail::fail_decode(image, "PNG", failure, "memory");
        }

        namespace
        {
            // The write callback has no return value, so a failed write is reported by raising an
            // error, which lands at the setjmp in encode().
            void png_write_file(png_structp png, png_bytep data, size_t length)
            {
                if (!((PartialFile *)png_get_io_ptr(png))->write(data, length))
                    png_error(png, "Write Error");
            }

            // Needed though it does nothing: given a null flush function, libpng would use its
            // default one, which treats the I/O pointer as a FILE.
            void png_flush_file(png_structp) {}

            // Gathers the planes into interleaved rows, the reverse of row_to_image(). False means
            // libpng raised an error, whose text is in the PngErrorText of write_png().
            bool encode(png_structp png, png_infop info, PartialFile &file, Image &image, bool fast)
            {
                std::vector<uint8_t> row;
                if (setjmp(png_jmpbuf(png)))
                    return false;

                png_set_write_fn(png, &file, png_write_file, png_flush_file);
                // Indexed by channel count, 2 giving grey with alpha for instance. Entry 0 is a
                // filler, as write_png() lets only 1 to 4 through.
                static const int color_types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
                const int channels = image.channels();
                const size_t width = image.width(), height = image.height();
                png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, image.depth(), color_types[channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                // Leaving rows unfiltered saves the work of choosing and applying a filter,
                // usually for a larger file. The pixels read back are the same.
                if (fast)
                    png_set_filter(png, 0, PNG_FILTER_NONE);
                png_write_info(png, info);

                const size_t plane = width * height;
                if (image.depth() == 8)
                {
                    row.assign(width * channels, 0);
                    const uint8_t *in = (const uint8_t *)image.sample_buffer();
                    for (size_t y = 0; y < height; y++)
                    {
                        for (int c = 0; c < channels; c++)
                        {
                            const uint8_t *src = in + c * plane + y * width;
                            for (size_t x = 0; x < width; x++)
                                row[x * channels + c] = src[x];
                        }
                        png_write_row(png, row.data());
                    }
                }
                else
                {
                    row.assign(width * channels * 2, 0);
                    const uint16_t *in = (const uint16_t *)image.sample_buffer();
                    for (size_t y = 0; y < height; y++)
                    {
                        for (int c = 0; c < channels; c++)
                        {
                            const uint16_t *src = in + c * plane + y * width;
                            for (size_t x = 0; x < width; x++)
                            {
                                // Splitting by shifts gives the most significant byte first on any
                                // host: 0x1234 is stored as 0x12, then 0x34.
                                row[(x * channels + c) * 2] = (uint8_t)(src[x] >> 8);
                                row[(x * channels + c) * 2 + 1] = (uint8_t)src[x];
                            }
                        }
                        png_write_row(png, row.data());
                    }
                }
                // Writes the closing chunk, without which readers take the file for a truncated
                // one. It can still fail, so success is reported only after it.
                png_write_end(png, nullptr);
                return true;
            }
        } // namespace

        bool io_detail::write_png(Image &image, PartialOutput &out, bool fast)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty PNG!");
            // PNG has no colour type for other shapes; refuse before creating a file.
            if ((image.depth() != 8 && image.depth() != 16) || image.channels() < 1 || image.channels() > 4)
                return out.fail("Error writing PNG", "a PNG holds 1 to 4 channels of 8 or 16 bits, not " + std::to_string(image.channels()) + " of " +
                                                         std::to_string(image.depth()));
            // PNG allows sides up to 2^31 - 1. The check also keeps the casts to png_uint_32 in
            // encode() from cutting off high bits.
            if (image.width() > PNG_UINT_31_MAX || image.height() > PNG_UINT_31_MAX)
                return out.fail("Error writing PNG", "too large for a PNG");
            if (!out.open("Could not open PNG for writing"))
                return false;
            PngErrorText err;
            png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_error_hook, png_warning_hook);
            if (png == nullptr)
                return out.fail("Could not create PNG write struct!", "out of memory");
            png_infop info = png_create_info_struct(png);
            if (info == nullptr)
            {
                png_destroy_write_struct(&png, nullptr);
                return out.fail("Could not create PNG info struct!", "out of memory");
            }
            bool ok = encode(png, info, out.file(), image, fast);
            // `err` belongs to this function and not to libpng, so its text can still be read
            // below once the structs are gone.
            png_destroy_write_struct(&png, &info);
            return ok || out.fail("Error writing PNG", err.text[0] ? err.text : "could not encode the image");
        }

        SaveResult save_png(Image &image, std::string path, bool fast) { return io_detail::save_with(io_detail::write_png, image, path, fast); }
    } // namespace image
} // namespace corvane
