// JPEG files, in-memory JPEG and 8-bit JPEG streams on the system libjpeg (8-bit interface);
// 12-bit streams, which the system libjpeg cannot read, on our own decoder.

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"
#include "libs/jpeg12/jpeg12.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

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
            void jump_out(j_common_ptr cinfo)
            {
                auto *err = (ErrorManager *)cinfo->err;
                (*cinfo->err->format_message)(cinfo, err->text);
                longjmp(err->jump, 1);
            }

            // Files and in-memory JPEG.
            void libjpeg_error_func_l(j_common_ptr cinfo) { jump_out(cinfo); }

            // Stream decoding, normal mode.
            void libjpeg_error_func(j_common_ptr cinfo) { jump_out(cinfo); }

            // Stream decoding, ignore mode. libjpeg goes on after a returning error_exit with
            // the state that failed (no tables, no memory, a broken marker), so returning
            // would read or write through it. Ignore mode gets its tolerance from the
            // warnings instead, which libjpeg does recover from (it resynchronises at the next
            // restart marker, fills what is missing); a fatal error ends the decode and the
            // caller keeps the rows read before it.
            void libjpeg_error_func_ignore(j_common_ptr cinfo) { jump_out(cinfo); }

            // Corrupt-data warnings are not worth a line on standard error each.
            void libjpeg_quiet_output(j_common_ptr) {}

            // Warnings after which some samples of the picture were not in the stream but
            // invented by libjpeg (zeros, the previous DC value, a resynchronisation).
            bool samples_lost(int msg_code)
            {
                switch (msg_code)
                {
                case JWRN_HIT_MARKER:
                case JWRN_HUFF_BAD_CODE:
                case JWRN_ARITH_BAD_CODE:
                case JWRN_JPEG_EOF:
                case JWRN_MUST_RESYNC:
                case JWRN_NOT_SEQUENTIAL:
                case JWRN_EXTRANEOUS_DATA:
                case JWRN_BOGUS_PROGRESSION:
                    return true;
                default:
                    return false;
                }
            }

            // Data that ends before the picture does is an error, not a warning: libjpeg would
            // otherwise fill the rest, so a few header bytes could claim a huge grey image.
            void libjpeg_emit_message(j_common_ptr cinfo, int level)
            {
                if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
                    libjpeg_error_func_l(cinfo);
                if (level < 0)
                    cinfo->err->num_warnings++;
            }

            // A stream in normal mode is decoded whole or not at all: a damaged picture is
            // refused rather than handed on with invented samples.
            void libjpeg_emit_message_strict(j_common_ptr cinfo, int level)
            {
                if (level < 0 && samples_lost(cinfo->err->msg_code))
                    cinfo->err->error_exit(cinfo);
                if (level < 0)
                    cinfo->err->num_warnings++;
            }

            // In ignore mode libjpeg carries on past damage, up to the end of the stream.
            void libjpeg_emit_message_lenient(j_common_ptr cinfo, int level)
            {
                if (level < 0)
                    cinfo->err->num_warnings++;
            }

            // What libjpeg holds beside the picture while it decodes it: a progressive or
            // multi-scan stream keeps every coefficient (64 of 2 bytes a block, the blocks of
            // each component padded to whole MCUs) until its last scan has been read. A
            // single-scan stream is decoded a few rows at a time.
            size_t coefficient_bytes(j_decompress_ptr cinfo)
            {
                if (!jpeg_has_multiple_scans(cinfo))
                    return 0;
                size_t bytes = 0;
                for (int c = 0; c < cinfo->num_components; c++)
                {
                    const jpeg_component_info &comp = cinfo->comp_info[c];
                    const size_t blocks_w = ((size_t)comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
                    const size_t blocks_h = ((size_t)comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
                    bytes += blocks_w * blocks_h * DCTSIZE2 * sizeof(JCOEF);
                }
                return bytes;
            }

            // Row buffers, which every stream needs (a few rows of each component, megabytes at
            // the widest: a stream is at most 65500 samples wide), are not counted against the
            // decode limit, as no decoder's rows are.
            constexpr size_t row_buffers_allowance = io_detail::UNCOUNTED_ROW_BYTES;

            // Why the picture whose header was read cannot be decoded (`width` x `height` x
            // `channels` samples kept within the decode limit, with the coefficients libjpeg
            // keeps beside them), "" when it can. libjpeg is then held to the coefficients
            // counted and its rows: a stream that would make it take more stops with an error
            // instead of allocating.
            std::string refuse_or_bound(j_decompress_ptr cinfo, size_t width, size_t height, int channels)
            {
                const size_t coefficients = coefficient_bytes(cinfo);
                std::string why = io_detail::too_large(width, height, (size_t)channels, 8, 0, coefficients);
                cinfo->mem->max_memory_to_use = (long)std::min<size_t>(coefficients + row_buffers_allowance, LONG_MAX);
                return why;
            }

            // A progressive picture from a file or memory is not decoded with its samples and
            // its coefficients held together (twice the picture and more: a 21600 x 10800 colour
            // picture whose chroma is not halved takes 700 MB of samples and 1.4 GB of
            // coefficients). Its coefficients are read, coded again as a single-scan stream (a
            // few bytes a block, near what the file holds), and let go of; that stream is then
            // decoded a few rows at a time into the samples. The samples are those of the
            // progressive decode, as the coefficients, their tables and the decoder's steps
            // are the same (a picture whose every scan came holds no coefficient whose bits
            // are missing, which alone libjpeg smooths over).
            //
            // The single-scan stream, in parts that none is copied as it grows: of 64 KiB at
            // first, each twice the one before up to 4 MiB, so that a small picture's takes
            // little and a large one's few parts.
            struct Recoded
            {
                struct Part
                {
                    std::unique_ptr<uint8_t[]> bytes;
                    size_t size = 0; // its bytes: those filled, once the stream is whole
                };
                std::vector<Part> parts;
                size_t bytes = 0;                            // in the parts, the one being filled included
                std::function<std::string(size_t)> refused; // why `bytes` may not be held, "" while they may
                std::string why;                            // why the coding stopped, "" while it goes on
            };

            struct RecodedDestination
            {
                jpeg_destination_mgr pub; // first: libjpeg hands this back
                Recoded *into;
            };

            void recoded_next_part(j_compress_ptr cinfo)
            {
                auto *d = (RecodedDestination *)cinfo->dest;
                Recoded &r = *d->into;
                const size_t size = r.parts.empty() ? size_t(64) << 10 : std::min(r.parts.back().size * 2, size_t(4) << 20);
                r.why = r.refused(r.bytes + size);
                if (!r.why.empty())
                    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
                r.parts.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
                r.bytes += size;
                d->pub.next_output_byte = r.parts.back().bytes.get();
                d->pub.free_in_buffer = size;
            }

            void recoded_init(j_compress_ptr cinfo) { recoded_next_part(cinfo); }

            boolean recoded_full(j_compress_ptr cinfo)
            {
                recoded_next_part(cinfo);
                return TRUE;
            }

            void recoded_end(j_compress_ptr cinfo)
            {
                auto *d = (RecodedDestination *)cinfo->dest;
                Recoded::Part &last = d->into->parts.back();
                d->into->bytes -= d->pub.free_in_buffer;
                last.size -= d->pub.free_in_buffer;
            }

            struct RecodedSource
            {
                jpeg_source_mgr pub; // first: libjpeg hands this back
                const Recoded *from;
                size_t next;
            };

            void recoded_source_init(j_decompress_ptr) {}

            boolean recoded_fill(j_decompress_ptr cinfo)
            {
                auto *s = (RecodedSource *)cinfo->src;
                static const JOCTET end_of_image[2] = {0xFF, JPEG_EOI};
                if (s->next < s->from->parts.size())
                {
                    const Recoded::Part &part = s->from->parts[s->next++];
                    s->pub.next_input_byte = part.bytes.get();
                    s->pub.bytes_in_buffer = part.size;
                }
                else
                {
                    // As libjpeg's own sources do at the end of the data; an error here.
                    WARNMS(cinfo, JWRN_JPEG_EOF);
                    s->pub.next_input_byte = end_of_image;
                    s->pub.bytes_in_buffer = 2;
                }
                return TRUE;
            }

            void recoded_skip(j_decompress_ptr cinfo, long count)
            {
                auto *s = (RecodedSource *)cinfo->src;
                while (count > 0)
                {
                    if (s->pub.bytes_in_buffer == 0)
                        recoded_fill(cinfo);
                    const size_t n = std::min<size_t>((size_t)count, s->pub.bytes_in_buffer);
                    s->pub.next_input_byte += n;
                    s->pub.bytes_in_buffer -= n;
                    count -= (long)n;
                }
            }

            void recoded_source_end(j_decompress_ptr) {}

            // Whether every bit of every coefficient came in the scans read: otherwise libjpeg
            // smooths over those that did not as it makes the samples.
            bool every_bit_came(j_decompress_ptr cinfo)
            {
                if (cinfo->coef_bits == nullptr)
                    return true;
                for (int c = 0; c < cinfo->num_components; c++)
                    for (int k = 0; k < DCTSIZE2; k++)
                        if (cinfo->coef_bits[c][k] != 0)
                            return false;
                return true;
            }

            // A coefficient a single-scan stream cannot carry (a damaged stream's: those of 8-bit
            // samples are within it) is taken to the nearest it can: an AC coefficient within 10
            // bits, a DC one within -1024 to 1023, so that differences stay within 11.
            void keep_codable(j_decompress_ptr cinfo, jvirt_barray_ptr *coefficients)
            {
                for (int c = 0; c < cinfo->num_components; c++)
                {
                    const jpeg_component_info &comp = cinfo->comp_info[c];
                    const JDIMENSION rows = (JDIMENSION)(((size_t)comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor);
                    const size_t blocks = ((size_t)comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
                    for (JDIMENSION y = 0; y < rows; y += (JDIMENSION)comp.v_samp_factor)
                    {
                        JBLOCKARRAY band = (*cinfo->mem->access_virt_barray)((j_common_ptr)cinfo, coefficients[c], y, (JDIMENSION)comp.v_samp_factor, TRUE);
                        for (int r = 0; r < comp.v_samp_factor; r++)
                            for (size_t b = 0; b < blocks; b++)
                            {
                                JCOEF *k = band[r][b];
                                k[0] = std::clamp<JCOEF>(k[0], -1024, 1023);
                                for (int i = 1; i < DCTSIZE2; i++)
                                    k[i] = std::clamp<JCOEF>(k[i], -1023, 1023);
                            }
                    }
                }
            }

            std::string decode(jpeg_decompress_struct &cinfo, jpeg_compress_struct &recoder, bool &recoder_made, ErrorManager &jerr, Image &image,
                               FILE *fp, const uint8_t *buffer, size_t size, size_t encoded_bytes)
            {
                // Everything with a destructor exists before the jump point.
                std::vector<uint8_t> row;
                std::string refused;
                Image out;
                Recoded recoded;
                RecodedDestination destination{};
                RecodedSource source{};
                cinfo.err = jpeg_std_error(&jerr.pub);
                jerr.pub.error_exit = libjpeg_error_func_l;
                jerr.pub.output_message = libjpeg_quiet_output;
                jerr.pub.emit_message = libjpeg_emit_message;
                jerr.text[0] = 0;
                if (setjmp(jerr.jump))
                    return !recoded.why.empty() ? recoded.why : jerr.text[0] ? jerr.text : "corrupt JPEG data";

                jpeg_create_decompress(&cinfo);
                if (fp != nullptr)
                    jpeg_stdio_src(&cinfo, fp);
                else
                    jpeg_mem_src(&cinfo, buffer, (unsigned long)size);
                jpeg_read_header(&cinfo, TRUE);
                jpeg_calc_output_dimensions(&cinfo);
                // More than four components cannot go in one scan.
                bool recode = jpeg_has_multiple_scans(&cinfo) && cinfo.num_components <= MAX_COMPS_IN_SCAN;
                if (recode)
                {
                    // At most it holds the coefficients, or then the samples, beside the
                    // single-scan stream, taken at first for the bytes the picture comes in.
                    const size_t width = cinfo.output_width, height = cinfo.output_height, channels = (size_t)cinfo.output_components;
                    const size_t coefficients = coefficient_bytes(&cinfo), samples = io_detail::sample_bytes(width, height, channels, 8);
                    const size_t beyond_samples = coefficients > samples ? coefficients - samples : 0;
                    recoded.refused = [=](size_t bytes) { return io_detail::too_large(width, height, channels, 8, 0, beyond_samples + bytes); };
                    refused = recoded.refused(encoded_bytes);
                    if (!refused.empty())
                        return refused;
                    cinfo.mem->max_memory_to_use = (long)std::min<size_t>(coefficients + row_buffers_allowance, LONG_MAX);
                    jvirt_barray_ptr *read = jpeg_read_coefficients(&cinfo);
                    if (!every_bit_came(&cinfo))
                    {
                        // libjpeg smooths over the bits that never came as it makes the
                        // samples: from the start again, holding both.
                        jpeg_abort_decompress(&cinfo);
                        if (fp != nullptr)
                        {
                            std::rewind(fp);
                            jpeg_stdio_src(&cinfo, fp);
                        }
                        else
                            jpeg_mem_src(&cinfo, buffer, (unsigned long)size);
                        jpeg_read_header(&cinfo, TRUE);
                        jpeg_calc_output_dimensions(&cinfo);
                        recode = false;
                    }
                    else
                    {
                        keep_codable(&cinfo, read);
                        recoder.err = &jerr.pub;
                        jpeg_create_compress(&recoder);
                        recoder_made = true;
                        destination.pub.init_destination = recoded_init;
                        destination.pub.empty_output_buffer = recoded_full;
                        destination.pub.term_destination = recoded_end;
                        destination.into = &recoded;
                        recoder.dest = &destination.pub;
                        jpeg_copy_critical_parameters(&cinfo, &recoder);
                        jpeg_write_coefficients(&recoder, read);
                        jpeg_finish_compress(&recoder);
                        jpeg_destroy_compress(&recoder);
                        recoder_made = false;
                        // The coefficients go; the single-scan stream is read as the picture.
                        jpeg_finish_decompress(&cinfo);
                        source.pub.init_source = recoded_source_init;
                        source.pub.fill_input_buffer = recoded_fill;
                        source.pub.skip_input_data = recoded_skip;
                        source.pub.resync_to_restart = jpeg_resync_to_restart;
                        source.pub.term_source = recoded_source_end;
                        source.from = &recoded;
                        source.next = 0;
                        cinfo.src = &source.pub;
                        jpeg_read_header(&cinfo, TRUE);
                        jpeg_calc_output_dimensions(&cinfo);
                        if (jpeg_has_multiple_scans(&cinfo) || cinfo.output_width != width || cinfo.output_height != height ||
                            (size_t)cinfo.output_components != channels)
                            return "the picture could not be coded again";
                        cinfo.mem->max_memory_to_use = (long)row_buffers_allowance;
                    }
                }
                if (!recode)
                {
                    refused = refuse_or_bound(&cinfo, cinfo.output_width, cinfo.output_height, cinfo.output_components);
                    if (!refused.empty())
                        return refused;
                }
                jpeg_start_decompress(&cinfo);

                const size_t width = cinfo.output_width, height = cinfo.output_height;
                const int channels = cinfo.output_components;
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

            // From the file when there is one, else from the bytes; why it failed, empty once
            // read. `encoded_bytes`: how long the file or the bytes are.
            std::string read_with(Image &image, FILE *fp, const uint8_t *buffer, size_t size, size_t encoded_bytes)
            {
                jpeg_decompress_struct cinfo;
                jpeg_compress_struct recoder;
                bool recoder_made = false;
                ErrorManager jerr;
                std::string failure = decode(cinfo, recoder, recoder_made, jerr, image, fp, buffer, size, encoded_bytes);
                if (recoder_made)
                    jpeg_destroy_compress(&recoder);
                jpeg_destroy_decompress(&cinfo);
                return failure;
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

            bool encode(jpeg_compress_struct &cinfo, ErrorManager &jerr, const Image &image, jpeg_destination_mgr *dest, bool fold_alpha)
            {
                std::vector<uint8_t> buf;
                cinfo.err = jpeg_std_error(&jerr.pub);
                jerr.pub.error_exit = libjpeg_error_func_l;
                jerr.text[0] = 0;
                if (setjmp(jerr.jump))
                    return false;

                jpeg_create_compress(&cinfo);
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

            // A file destination writing through our partial file, so that the system's reason
            // for a failed write is known.
            struct FileDestination
            {
                jpeg_destination_mgr pub; // first: libjpeg hands this back
                PartialFile *file;
                JOCTET buffer[65536];
            };

            void file_init_destination(j_compress_ptr cinfo)
            {
                auto *d = (FileDestination *)cinfo->dest;
                d->pub.next_output_byte = d->buffer;
                d->pub.free_in_buffer = sizeof(d->buffer);
            }

            boolean file_empty_output_buffer(j_compress_ptr cinfo)
            {
                auto *d = (FileDestination *)cinfo->dest;
                if (!d->file->write(d->buffer, sizeof(d->buffer)))
                    ERREXIT(cinfo, JERR_FILE_WRITE);
                file_init_destination(cinfo);
                return TRUE;
            }

            void file_term_destination(j_compress_ptr cinfo)
            {
                auto *d = (FileDestination *)cinfo->dest;
                if (!d->file->write(d->buffer, sizeof(d->buffer) - d->pub.free_in_buffer))
                    ERREXIT(cinfo, JERR_FILE_WRITE);
            }
        } // namespace

        size_t io_detail::jpeg_coefficient_bytes(const uint8_t *head, size_t size, size_t unknown)
        {
            if (head == nullptr || size == 0)
                return unknown;
            jpeg_decompress_struct cinfo;
            ErrorManager jerr;
            cinfo.err = jpeg_std_error(&jerr.pub);
            jerr.pub.error_exit = libjpeg_error_func_l;
            jerr.pub.output_message = libjpeg_quiet_output;
            // The bytes end where they were cut: that is an error here, as in a file.
            jerr.pub.emit_message = libjpeg_emit_message;
            size_t bytes = unknown;
            if (setjmp(jerr.jump) == 0)
            {
                jpeg_create_decompress(&cinfo);
                jpeg_mem_src(&cinfo, head, (unsigned long)size);
                if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK)
                    bytes = coefficient_bytes(&cinfo);
            }
            jpeg_destroy_decompress(&cinfo);
            return bytes;
        }

        std::string io_detail::decode_jpeg(Image &image, const uint8_t *data, size_t size)
        {
            if (data == nullptr || size == 0)
                return io_detail::failed(image, "no data");
            static_assert(sizeof(unsigned long) >= sizeof(size_t), "libjpeg takes the whole buffer");
            std::string failure = read_with(image, nullptr, data, size, size);
            return failure.empty() ? failure : io_detail::failed(image, failure);
        }

        void load_jpeg(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "JPEG", path))
                return;
            FILE *fp = std::fopen(path.c_str(), "rb");
            if (fp == nullptr)
                return;
            struct stat st;
            const size_t encoded_bytes = ::fstat(fileno(fp), &st) == 0 ? (size_t)st.st_size : 0;
            std::string failure = read_with(image, fp, nullptr, 0, encoded_bytes);
            std::fclose(fp);
            if (!failure.empty())
                io_detail::fail_decode(image, "JPEG", failure, path);
        }

        void load_jpeg(Image &image, uint8_t *buffer, int size)
        {
            if (buffer == nullptr || size <= 0)
                return;
            std::string failure = io_detail::decode_jpeg(image, buffer, (size_t)size);
            if (!failure.empty())
                io_detail::fail_decode(image, "JPEG", failure, "memory");
        }

        bool io_detail::write_jpeg(Image &image, PartialOutput &out, bool)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty JPEG!");
            if (!encodable(image))
                return out.fail("Error writing JPEG", std::to_string(image.channels()) + " channels of " + std::to_string(image.depth()) + " bits cannot be written as JPEG");
            if (!out.open("Could not open JPEG for writing"))
                return false;
            auto dest = std::make_unique<FileDestination>();
            dest->pub.init_destination = file_init_destination;
            dest->pub.empty_output_buffer = file_empty_output_buffer;
            dest->pub.term_destination = file_term_destination;
            dest->file = &out.file();
            jpeg_compress_struct cinfo;
            ErrorManager jerr;
            bool ok = encode(cinfo, jerr, image, &dest->pub, true);
            jpeg_destroy_compress(&cinfo);
            return ok || out.fail("Error writing JPEG", jerr.text[0] ? jerr.text : "could not encode the image");
        }

        SaveResult save_jpeg(Image &image, std::string path) { return io_detail::save_with(io_detail::write_jpeg, image, path, false); }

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
            bool ok = encode(cinfo, jerr, image, &dest, false);
            jpeg_destroy_compress(&cinfo);
            if (!ok)
                return {};
            return j_buffer;
        }

        namespace
        {
            // Starts the stream decoder's error handling; the hooks and the warning policy
            // differ between normal and ignore mode.
            void setup_stream_errors(jpeg_decompress_struct &cinfo, ErrorManager &jerr, bool ignore_errors)
            {
                cinfo.err = jpeg_std_error(&jerr.pub);
                jerr.pub.error_exit = ignore_errors ? libjpeg_error_func_ignore : libjpeg_error_func;
                jerr.pub.output_message = libjpeg_quiet_output;
                jerr.pub.emit_message = ignore_errors ? libjpeg_emit_message_lenient : libjpeg_emit_message_strict;
                jerr.text[0] = 0;
            }

            // The first width x height interleaved samples of the stream (the whole picture of a
            // grey stream) go into `result`. Returns false on a fatal error; `result` then holds
            // the rows read before it.
            bool decode_stream8(jpeg_decompress_struct &cinfo, ErrorManager &jerr, const uint8_t *data, int length, bool ignore_errors,
                                Image &result)
            {
                // Everything with a destructor exists before the jump point.
                std::vector<uint8_t> row;
                setup_stream_errors(cinfo, jerr, ignore_errors);
                if (setjmp(jerr.jump))
                    return false;

                jpeg_create_decompress(&cinfo);
                jpeg_mem_src(&cinfo, data, (unsigned long)length);
                // A stream of tables alone holds no picture.
                if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK)
                    return false;
                jpeg_calc_output_dimensions(&cinfo);
                if (!refuse_or_bound(&cinfo, cinfo.output_width, cinfo.output_height, 1).empty())
                    return false;
                jpeg_start_decompress(&cinfo);

                const size_t width = cinfo.output_width, height = cinfo.output_height;
                const size_t stride = width * (size_t)cinfo.output_components;
                result.init(8, width, height, 1);
                uint8_t *dst = (uint8_t *)result.sample_buffer();
                const size_t wanted = width * height;
                row.resize(stride);
                while (cinfo.output_scanline < cinfo.output_height)
                {
                    // Rows that lie wholly inside the wanted samples are decoded in place.
                    const size_t at = (size_t)cinfo.output_scanline * stride;
                    JSAMPROW rp = at + stride <= wanted ? dst + at : row.data();
                    jpeg_read_scanlines(&cinfo, &rp, 1);
                    if (rp == row.data() && at < wanted)
                        std::memcpy(dst + at, row.data(), wanted - at);
                }
                return true;
            }

            Image stream_to_image8(const uint8_t *data, int length, bool ignore_errors)
            {
                Image result;
                if (data == nullptr || length <= 0)
                    return result;
                jpeg_decompress_struct cinfo;
                ErrorManager jerr;
                bool complete = decode_stream8(cinfo, jerr, data, length, ignore_errors, result);
                const bool rows_read = cinfo.output_scanline > 0;
                // No finishing call: what follows the last row is not examined.
                jpeg_destroy_decompress(&cinfo);
                // In ignore mode the rows read before a fatal error are kept, the rest stay 0; a
                // stream that gave no row gives no image.
                if (!complete && (!ignore_errors || !rows_read))
                    result = Image();
                return result;
            }

            Image stream_to_image12(const uint8_t *data, int length, bool ignore_errors)
            {
                Image result;
                if (data == nullptr || length <= 0)
                    return result;
                jpeg12::DecodeOptions options;
                options.ignore_errors = ignore_errors;
                options.max_bytes = io_detail::decode_allowance();
                jpeg12::Decoded decoded;
                if (!jpeg12::decode(data, (size_t)length, options, decoded))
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

        Image decompress_jpeg(uint8_t *data, int length, bool ignore_errors) { return stream_to_image8(data, length, ignore_errors); }
        Image decompress_jpeg12(uint8_t *data, int length, bool ignore_errors) { return stream_to_image12(data, length, ignore_errors); }
    } // namespace image
} // namespace corvane
