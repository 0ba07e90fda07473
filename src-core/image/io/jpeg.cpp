// JPEG files and in-memory JPEG on the system libjpeg (8-bit interface), and the stream
// decoders on our own baseline decoder, which also reads 12-bit streams.

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"
#include "libs/jpeg12/jpeg12.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace corvane
{
    namespace image
    {
        std::vector<uint8_t> j_buffer;
        std::mutex jpeg_mem_mtex;

        namespace
        {
            struct ErrorManager
            {
                jpeg_error_mgr pub;
                jmp_buf jump;
                char text[JMSG_LENGTH_MAX];
            };

            // libjpeg forbids error_exit to return: every fatal error jumps back to the caller.
            void libjpeg_error_func_l(j_common_ptr cinfo)
            {
                auto *err = (ErrorManager *)cinfo->err;
                (*cinfo->err->format_message)(cinfo, err->text);
                longjmp(err->jump, 1);
            }

            // Corrupt-data warnings are not worth a line on standard error each.
            void libjpeg_quiet_output(j_common_ptr) {}

            // Data that ends before the picture does is an error, not a warning: libjpeg would
            // otherwise fill the rest, so a few header bytes could claim a huge grey image.
            void libjpeg_emit_message(j_common_ptr cinfo, int level)
            {
                if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
                    libjpeg_error_func_l(cinfo);
                if (level < 0)
                    cinfo->err->num_warnings++;
            }

            std::string decode(jpeg_decompress_struct &cinfo, ErrorManager &jerr, Image &image, FILE *fp, const uint8_t *buffer, size_t size)
            {
                // Everything with a destructor exists before the jump point.
                std::vector<uint8_t> row;
                Image out;
                cinfo.err = jpeg_std_error(&jerr.pub);
                jerr.pub.error_exit = libjpeg_error_func_l;
                jerr.pub.output_message = libjpeg_quiet_output;
                jerr.pub.emit_message = libjpeg_emit_message;
                jerr.text[0] = 0;
                if (setjmp(jerr.jump))
                    return jerr.text[0] ? jerr.text : "corrupt JPEG data";

                jpeg_create_decompress(&cinfo);
                if (fp != nullptr)
                    jpeg_stdio_src(&cinfo, fp);
                else
                    jpeg_mem_src(&cinfo, buffer, (unsigned long)size);
                jpeg_read_header(&cinfo, TRUE);
                if (!io_detail::fits_limit(cinfo.image_width, cinfo.image_height, cinfo.num_components, 8))
                    return "image too large";
                jpeg_start_decompress(&cinfo);

                const size_t width = cinfo.output_width, height = cinfo.output_height;
                const int channels = cinfo.output_components;
                if (!io_detail::fits_limit(width, height, channels, 8))
                    return "image too large";
                out.init(8, width, height, channels);
                row.resize(width * channels);
                uint8_t *dst = (uint8_t *)out.sample_buffer();
                const size_t plane = width * height;
                while (cinfo.output_scanline < cinfo.output_height)
                {
                    size_t y = cinfo.output_scanline;
                    JSAMPROW rp = row.data();
                    if (jpeg_read_scanlines(&cinfo, &rp, 1) != 1)
                        return "truncated JPEG data";
                    for (int c = 0; c < channels; c++)
                        for (size_t x = 0; x < width; x++)
                            dst[c * plane + y * width + x] = row[x * channels + c];
                }
                jpeg_finish_decompress(&cinfo);
                out.copy_meta(image);
                image = std::move(out);
                return "";
            }

            void load_with(Image &image, FILE *fp, const uint8_t *buffer, size_t size, const std::string &what)
            {
                jpeg_decompress_struct cinfo;
                ErrorManager jerr;
                std::string failure = decode(cinfo, jerr, image, fp, buffer, size);
                jpeg_destroy_decompress(&cinfo);
                if (!failure.empty())
                    io_detail::fail_decode(image, "JPEG", failure, what);
            }

            // The interleaved 8-bit samples the encoder takes: high bytes of 16-bit samples,
            // alpha folded in (composited over black) when asked.
            std::vector<uint8_t> interleave(const Image &image, int components, bool fold_alpha)
            {
                const size_t plane = image.width() * image.height();
                const int shift = image.depth() > 8 ? image.depth() - 8 : 0;
                std::vector<uint8_t> buf(plane * components);
                for (size_t p = 0; p < plane; p++)
                    for (int c = 0; c < components; c++)
                    {
                        int v = image.get(c, p);
                        if (fold_alpha && image.channels() == 4)
                            v = (int)((float)image.get(3, p) / (float)image.maxval() * (float)v);
                        buf[p * components + c] = (uint8_t)(v >> shift);
                    }
                return buf;
            }

            bool encode(jpeg_compress_struct &cinfo, ErrorManager &jerr, const Image &image, FILE *fp, jpeg_destination_mgr *dest, bool fold_alpha)
            {
                std::vector<uint8_t> buf;
                cinfo.err = jpeg_std_error(&jerr.pub);
                jerr.pub.error_exit = libjpeg_error_func_l;
                jerr.text[0] = 0;
                if (setjmp(jerr.jump))
                    return false;

                jpeg_create_compress(&cinfo);
                if (fp != nullptr)
                    jpeg_stdio_dest(&cinfo, fp);
                else
                    cinfo.dest = dest;
                const int channels = image.channels();
                const int components = channels == 3 || channels == 4 ? 3 : 1;
                cinfo.image_width = (JDIMENSION)image.width();
                cinfo.image_height = (JDIMENSION)image.height();
                cinfo.input_components = components;
                cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
                jpeg_set_defaults(&cinfo);
                jpeg_set_quality(&cinfo, 90, TRUE);
                jpeg_start_compress(&cinfo, TRUE);
                buf = interleave(image, components, fold_alpha);
                const size_t stride = image.width() * components;
                while (cinfo.next_scanline < cinfo.image_height)
                {
                    JSAMPROW rp = buf.data() + cinfo.next_scanline * stride;
                    jpeg_write_scanlines(&cinfo, &rp, 1);
                }
                jpeg_finish_compress(&cinfo);
                return true;
            }

            // JPEG carries 1 or 3 components of 8 bits; RGBA goes out without its alpha.
            bool encodable(const Image &image)
            {
                const int ch = image.channels();
                return (ch == 1 || ch == 3 || ch == 4) && image.depth() >= 8 && image.depth() <= 16 &&
                       image.width() <= JPEG_MAX_DIMENSION && image.height() <= JPEG_MAX_DIMENSION;
            }

            void jpeg_init_destination(j_compress_ptr cinfo)
            {
                j_buffer.resize(16384);
                cinfo->dest->next_output_byte = j_buffer.data();
                cinfo->dest->free_in_buffer = j_buffer.size();
            }

            boolean jpeg_empty_output_buffer(j_compress_ptr cinfo)
            {
                size_t n = j_buffer.size();
                j_buffer.resize(n + 16384);
                cinfo->dest->next_output_byte = j_buffer.data() + n;
                cinfo->dest->free_in_buffer = 16384;
                return TRUE;
            }

            void jpeg_term_destination(j_compress_ptr cinfo) { j_buffer.resize(j_buffer.size() - cinfo->dest->free_in_buffer); }
        } // namespace

        void load_jpeg(Image &image, std::string path)
        {
            if (!io_detail::file_exists(path))
                return;
            FILE *fp = std::fopen(path.c_str(), "rb");
            if (fp == nullptr)
                return;
            load_with(image, fp, nullptr, 0, path);
            std::fclose(fp);
        }

        void load_jpeg(Image &image, uint8_t *buffer, int size)
        {
            if (buffer == nullptr || size <= 0)
                return;
            load_with(image, nullptr, buffer, (size_t)size, "memory");
        }

        void save_jpeg(Image &image, std::string path)
        {
            if (image.size() == 0 || image.height() == 0)
            {
                logger->trace("Tried to save empty JPEG!");
                return;
            }
            if (!encodable(image))
            {
                logger->error("JPEG: %d channels of %d bits cannot be written to %s", image.channels(), image.depth(), path.c_str());
                return;
            }
            io_detail::PartialOutput output(path);
            FILE *fp = std::fopen(output.partial().c_str(), "wb");
            if (fp == nullptr)
                return;
            jpeg_compress_struct cinfo;
            ErrorManager jerr;
            bool ok = encode(cinfo, jerr, image, fp, nullptr, true);
            jpeg_destroy_compress(&cinfo);
            ok = (std::fclose(fp) == 0) && ok;
            if (!ok)
                output.fail("JPEG", jerr.text[0] ? jerr.text : "could not write the file");
            else
                output.commit("JPEG");
        }

        std::vector<uint8_t> save_jpeg_mem(Image &image)
        {
            std::lock_guard<std::mutex> lock(jpeg_mem_mtex);
            if (image.size() == 0 || image.height() == 0)
            {
                logger->trace("Tried to save empty JPEG!");
                return {};
            }
            if (!encodable(image))
                return {};
            jpeg_destination_mgr dest{};
            dest.init_destination = jpeg_init_destination;
            dest.empty_output_buffer = jpeg_empty_output_buffer;
            dest.term_destination = jpeg_term_destination;
            jpeg_compress_struct cinfo;
            ErrorManager jerr;
            bool ok = encode(cinfo, jerr, image, nullptr, &dest, false);
            jpeg_destroy_compress(&cinfo);
            if (!ok)
                return {};
            return j_buffer;
        }

        namespace
        {
            Image stream_to_image(const uint8_t *data, int length, bool ignore_errors, int precision)
            {
                Image result;
                if (data == nullptr || length <= 0)
                    return result;
                jpeg12::DecodeOptions options;
                options.ignore_errors = ignore_errors;
                options.max_bytes = max_decoded_bytes();
                if (precision == 8)
                {
                    // Straight into the image: no intermediate plane for a grey stream.
                    auto place = [&](int width, int height) {
                        result.init(8, (size_t)width, (size_t)height, 1);
                        return (uint8_t *)result.sample_buffer();
                    };
                    if (!jpeg12::decode_first_plane8(data, (size_t)length, options, place))
                        result = Image();
                    return result;
                }
                jpeg12::Decoded decoded;
                if (!jpeg12::decode(data, (size_t)length, options, decoded) || decoded.precision != precision)
                    return result;

                // The first width x height interleaved samples, as the downlink decoders expect.
                const size_t plane = (size_t)decoded.width * decoded.height;
                result.init(16, decoded.width, decoded.height, 1);
                uint16_t *out = (uint16_t *)result.sample_buffer();
                for (size_t i = 0; i < plane; i++)
                    out[i] = (uint16_t)(decoded.samples[i] << 4);
                return result;
            }
        } // namespace

        Image decompress_jpeg(uint8_t *data, int length, bool ignore_errors) { return stream_to_image(data, length, ignore_errors, 8); }
        Image decompress_jpeg12(uint8_t *data, int length, bool ignore_errors) { return stream_to_image(data, length, ignore_errors, 12); }
    } // namespace image
} // namespace corvane
