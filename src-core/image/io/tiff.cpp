// TIFF on libtiff: 8- and 16-bit unsigned samples, interleaved (contiguous) planes, in
// strips or tiles; any compression libtiff reads. Files with separate planes or other
// sample widths are refused with a message.

#include "image/io/image_io.h"
#include "projection/geotiff.h"
#include "projection/proj/proj.h"
#include "image/io/io_common.h"
#include "image/meta.h"

#include "core/logger.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // libtiff's messages for one file, kept for our own log line instead of stderr.
            struct TiffMessages
            {
                std::string last_error;
            };

            int tiff_error(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
            {
                char text[512];
                std::vsnprintf(text, sizeof(text), fmt, ap);
                auto *m = (TiffMessages *)user;
                m->last_error = std::string(module ? module : "") + ": " + text;
                return 1;
            }

            int tiff_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

            // Through our options: libtiff's messages kept, its allocations within the decode
            // limit. `open` opens the file with them.
            template <typename Open>
            TIFF *open_tiff_with(TiffMessages &messages, Open open)
            {
                TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
                if (opts == nullptr)
                    return nullptr;
                TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &messages);
                TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &messages);
                TIFFOpenOptionsSetMaxSingleMemAlloc(opts, (tmsize_t)std::min<size_t>(max_decoded_bytes(), (size_t)INT32_MAX));
                TIFF *tif = open(opts);
                TIFFOpenOptionsFree(opts);
                return tif;
            }

            TIFF *open_tiff(const std::string &path, const char *mode, TiffMessages &messages)
            {
                return open_tiff_with(messages, [&](TIFFOpenOptions *opts) { return TIFFOpenExt(path.c_str(), mode, opts); });
            }

            // Writing goes through our partial file, which knows the system's reason for a
            // failed write; libtiff closes nothing of it.
            PartialFile &file_of(thandle_t h) { return *(PartialFile *)h; }
            tmsize_t tiff_read(thandle_t h, void *buf, tmsize_t size) { return (tmsize_t)::read(file_of(h).fd(), buf, (size_t)size); }
            tmsize_t tiff_write(thandle_t h, void *buf, tmsize_t size) { return file_of(h).write(buf, (size_t)size) ? size : -1; }
            toff_t tiff_seek(thandle_t h, toff_t off, int whence) { return (toff_t)::lseek(file_of(h).fd(), (off_t)off, whence); }
            int tiff_close(thandle_t) { return 0; }
            toff_t tiff_size(thandle_t h)
            {
                struct stat st;
                return ::fstat(file_of(h).fd(), &st) == 0 ? (toff_t)st.st_size : 0;
            }
            int tiff_map(thandle_t, void **, toff_t *) { return 0; }
            void tiff_unmap(thandle_t, void *, toff_t) {}

            TIFF *create_tiff(const std::string &name, PartialFile &file, TiffMessages &messages)
            {
                return open_tiff_with(messages, [&](TIFFOpenOptions *opts) {
                    return TIFFClientOpenExt(name.c_str(), "w", &file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map, tiff_unmap, opts);
                });
            }

            // Reading from bytes in memory, which libtiff never writes into ("r" mode). It may
            // seek past the end, as in a file; reads there give nothing.
            struct MemoryFile
            {
                const uint8_t *data;
                size_t size;
                size_t pos;
            };
            MemoryFile &memory_of(thandle_t h) { return *(MemoryFile *)h; }
            tmsize_t memory_read(thandle_t h, void *buf, tmsize_t size)
            {
                MemoryFile &m = memory_of(h);
                if (size < 0)
                    return -1;
                const size_t n = m.pos >= m.size ? 0 : std::min((size_t)size, m.size - m.pos);
                if (n > 0)
                    std::memcpy(buf, m.data + m.pos, n);
                m.pos += n;
                return (tmsize_t)n;
            }
            tmsize_t memory_write(thandle_t, void *, tmsize_t) { return -1; }
            toff_t memory_seek(thandle_t h, toff_t off, int whence)
            {
                MemoryFile &m = memory_of(h);
                const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : m.size;
                const int64_t move = (int64_t)off; // libtiff passes negative moves as their two's complement
                if ((move < 0 && (uint64_t)-move > base) || (move > 0 && (uint64_t)move > (uint64_t)INT64_MAX - base))
                    return (toff_t)-1;
                m.pos = (size_t)(base + move);
                return (toff_t)m.pos;
            }
            toff_t memory_size(thandle_t h) { return (toff_t)memory_of(h).size; }
            // The bytes are handed over as a file mapped for reading, as libtiff maps a file it
            // reads: strips are read in place, within the same allocation limit.
            int memory_map(thandle_t h, void **base, toff_t *size)
            {
                MemoryFile &m = memory_of(h);
                *base = (void *)m.data;
                *size = (toff_t)m.size;
                return 1;
            }

            TIFF *open_memory_tiff(MemoryFile &memory, TiffMessages &messages)
            {
                return open_tiff_with(messages, [&](TIFFOpenOptions *opts) {
                    return TIFFClientOpenExt("memory", "r", &memory, memory_read, memory_write, memory_seek, tiff_close, memory_size, memory_map, tiff_unmap, opts);
                });
            }

            struct TiffCloser
            {
                void operator()(TIFF *t) const { TIFFClose(t); }
            };

            template <typename T>
            void scatter(Image &image, const uint8_t *src, size_t count, int spp, size_t x0, size_t y)
            {
                const T *s = (const T *)src;
                const size_t plane = image.width() * image.height();
                T *out = (T *)image.sample_buffer();
                for (size_t x = 0; x < count; x++)
                    for (int c = 0; c < spp; c++)
                        out[c * plane + y * image.width() + x0 + x] = s[x * spp + c];
            }

            // What libjpeg holds beside the picture while libtiff has it decode one segment (a
            // tile or a strip) of a JPEG-compressed file: a progressive or multi-scan stream
            // keeps every coefficient of the segment, 2 bytes a sample, counted as a JPEG
            // file's are (within max_working_bytes(), apart from the samples). Told by the stream's
            // first bytes; a stream whose header is not within them is taken at the most its
            // segment holds (libtiff refuses a stream larger than its segment). The other
            // compressions decode a segment straight into its buffer and hold nothing beside.
            size_t jpeg_segment_working_bytes(TIFF *tif, bool tiled, uint32_t segment, size_t segment_width, size_t segment_height, size_t spp)
            {
                // Whole MCUs of up to 4 x 4 blocks, 64 coefficients of 2 bytes each.
                const size_t most = io_detail::sample_bytes(segment_width + 32, segment_height + 32, spp, 16);
                std::vector<uint8_t> head(16 << 10);
                const tmsize_t got = tiled ? TIFFReadRawTile(tif, segment, head.data(), (tmsize_t)head.size())
                                           : TIFFReadRawStrip(tif, segment, head.data(), (tmsize_t)head.size());
                return got <= 0 ? most : io_detail::jpeg_coefficient_bytes(head.data(), (size_t)got, most);
            }

            // `refused_depth` receives a bits per sample the reader does not hold (else 0).
            std::string read_pixels(TIFF *tif, Image &out, int &refused_depth)
            {
                uint32_t width = 0, height = 0;
                uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
                if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
                    return "no image size";
                TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
                TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
                TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
                TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
                if (bps != 8 && bps != 16)
                {
                    refused_depth = bps;
                    return "Unsupported TIFF bit depth " + std::to_string(bps);
                }
                if (format != SAMPLEFORMAT_UINT)
                    return "only unsigned integer samples are supported";
                if (planar != PLANARCONFIG_CONTIG && spp > 1)
                    return "separate planes are not supported";
                if (spp < 1)
                    return "image without samples";

                const size_t bytes = bps / 8, pixel = (size_t)spp * bytes;
                uint16_t compression = COMPRESSION_NONE;
                TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
                const bool jpeg_segments = compression == COMPRESSION_JPEG;
                std::string refused;
                uint32_t tw = 0, th = 0;
                if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &th))
                {
                    const tmsize_t tile_row = TIFFTileRowSize(tif);
                    if (tw == 0 || th == 0 || tile_row <= 0 || (size_t)tile_row != (size_t)tw * pixel)
                        return "bad tile size";
                    // A tile is decoded no further than the image's last row: a tile the file
                    // states larger than its image costs no more than the image. Tiles one
                    // column wide of one sample a pixel lay their rows as the image does and
                    // are decoded straight into it; others pass through a buffer of one tile.
                    const size_t rows = std::min<size_t>(th, height);
                    const bool in_place = spp == 1 && tw == width;
                    const size_t buffer = in_place ? 0 : (rows > SIZE_MAX / (size_t)tile_row ? SIZE_MAX : rows * (size_t)tile_row);
                    // Its columns cannot be cut so: a tile wider than its image is refused once
                    // its rows take more than the image does. Small images keep the tiles of
                    // the usual sizes (256 to 4096 columns) that writers give any image.
                    constexpr size_t any_tiles_rows = size_t(16) << 20;
                    const size_t image_bytes = io_detail::sample_bytes(width, height, spp, bps);
                    if (tw > width && buffer > std::max(image_bytes, any_tiles_rows))
                        return "tile too large: a tile of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels takes " + std::to_string(buffer) +
                               " bytes to decode, more than its image of " + std::to_string(width) + " x " + std::to_string(height) + " (" +
                               std::to_string(image_bytes) + " bytes) and than the " + std::to_string(any_tiles_rows) + " bytes any tile may take";
                    refused = io_detail::too_large(width, height, spp, bps, buffer);
                    if (!refused.empty())
                        return refused;
                    out.init(bps, width, height, spp);
                    std::vector<uint8_t> tile(buffer);
                    for (uint64_t y0 = 0; y0 < height; y0 += th)
                        for (uint64_t x0 = 0; x0 < width; x0 += tw)
                        {
                            const size_t rows_here = std::min<size_t>(th, height - y0);
                            uint8_t *into = in_place ? (uint8_t *)out.sample_buffer() + y0 * width * bytes : tile.data();
                            const ttile_t index = TIFFComputeTile(tif, (uint32_t)x0, (uint32_t)y0, 0, 0);
                            const size_t libjpeg_holds = jpeg_segments ? jpeg_segment_working_bytes(tif, true, index, tw, th, spp) : 0;
                            if (libjpeg_holds > 0 && !(refused = io_detail::too_large(width, height, spp, bps, buffer, libjpeg_holds)).empty())
                                return refused;
                            if (TIFFReadEncodedTile(tif, index, into, (tmsize_t)(rows_here * (size_t)tile_row)) < 0)
                                return "could not read a tile";
                            if (in_place)
                                continue;
                            const size_t cols = std::min<size_t>(tw, width - x0);
                            for (size_t ty = 0; ty < rows_here; ty++)
                            {
                                const uint8_t *row = tile.data() + ty * (size_t)tile_row;
                                if (bytes == 1)
                                    scatter<uint8_t>(out, row, cols, spp, x0, y0 + ty);
                                else
                                    scatter<uint16_t>(out, row, cols, spp, x0, y0 + ty);
                            }
                        }
                }
                else
                {
                    const tmsize_t line = TIFFScanlineSize(tif);
                    if (line <= 0 || (size_t)line < (size_t)width * pixel)
                        return "bad scanline size";
                    // Rows of one sample a pixel lay out as the image's do and are decoded
                    // straight into it; others pass through a buffer of one row, which can be
                    // as large as the image.
                    const bool in_place = spp == 1 && (size_t)line == (size_t)width * bytes;
                    refused = io_detail::too_large(width, height, spp, bps, in_place ? 0 : io_detail::counted_row((size_t)line));
                    if (!refused.empty())
                        return refused;
                    out.init(bps, width, height, spp);
                    std::vector<uint8_t> row(in_place ? 0 : (size_t)line);
                    uint32_t rows_per_strip = 0;
                    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
                    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
                    for (uint32_t y = 0; y < height; y++)
                    {
                        if (jpeg_segments && y % rows_per_strip == 0)
                        {
                            const size_t libjpeg_holds = jpeg_segment_working_bytes(tif, false, TIFFComputeStrip(tif, y, 0), width, rows_per_strip, spp);
                            if (libjpeg_holds > 0 &&
                                !(refused = io_detail::too_large(width, height, spp, bps, in_place ? 0 : io_detail::counted_row((size_t)line), libjpeg_holds)).empty())
                                return refused;
                        }
                        uint8_t *into = in_place ? (uint8_t *)out.sample_buffer() + (size_t)y * width * bytes : row.data();
                        if (TIFFReadScanline(tif, into, y, 0) < 0)
                            return "could not read a row";
                        if (in_place)
                            continue;
                        if (bytes == 1)
                            scatter<uint8_t>(out, row.data(), width, spp, 0, y);
                        else
                            scatter<uint16_t>(out, row.data(), width, spp, 0, y);
                    }
                }
                return "";
            }
        } // namespace

        namespace
        {
            // The pixels and, when the tags hold one, the projection of an opened TIFF; why
            // it cannot be read, empty once it is. The image is replaced only by a whole one.
            std::string read_tiff(TIFF *tif, const TiffMessages &messages, Image &image, int &refused_depth)
            {
                Image out;
                std::string failure = read_pixels(tif, out, refused_depth);
                if (!failure.empty())
                {
                    if (!messages.last_error.empty())
                        failure += " (" + messages.last_error + ")";
                    return failure;
                }
                // The projection is restored only with the pixels, never onto a refused file.
                proj::projection_t projection;
                const bool georeferenced = geotiff::try_read_geotiff(&projection, tif);
                out.copy_meta(image);
                image = std::move(out);
                if (georeferenced)
                {
                    nlohmann::json proj_cfg = nlohmann::json::object();
                    proj::to_json(proj_cfg, projection);
                    proj_cfg["width"] = image.width();
                    proj_cfg["height"] = image.height();
                    set_metadata(image, nlohmann::json{{"proj_cfg", proj_cfg}});
                }
                return "";
            }

            std::string not_opened(const TiffMessages &messages) { return messages.last_error.empty() ? "not a TIFF file" : messages.last_error; }
        } // namespace

        void load_tiff(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "TIFF", path))
                return;
            TiffMessages messages;
            std::unique_ptr<TIFF, TiffCloser> tif(open_tiff(path, "r", messages));
            int refused_depth = 0;
            std::string failure = tif ? read_tiff(tif.get(), messages, image, refused_depth) : not_opened(messages);
            // A sample width we do not hold has a line of its own, the one users and scripts
            // look for; the line after it names the file.
            if (refused_depth != 0)
                logger->error("Unsupported TIFF bit depth %d", refused_depth);
            if (!failure.empty())
                io_detail::fail_decode(image, "TIFF", failure, path);
        }

        std::string io_detail::decode_tiff(Image &image, const uint8_t *data, size_t size)
        {
            if (data == nullptr || size == 0)
                return io_detail::failed(image, "no data");
            MemoryFile memory{data, size, 0};
            TiffMessages messages;
            std::unique_ptr<TIFF, TiffCloser> tif(open_memory_tiff(memory, messages));
            int refused_depth = 0; // named in the reason, which the caller logs
            std::string failure = tif ? read_tiff(tif.get(), messages, image, refused_depth) : not_opened(messages);
            return failure.empty() ? failure : io_detail::failed(image, failure);
        }

        bool io_detail::write_tiff(Image &image, PartialOutput &out, bool)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty TIFF!");
            if (image.depth() != 8 && image.depth() != 16)
                return out.fail("Error writing TIFF", std::to_string(image.depth()) + "-bit samples cannot be written as TIFF");
            if (!out.open("Could not open TIFF for writing"))
                return false;
            TiffMessages messages;
            TIFF *tif = create_tiff(out.path(), out.file(), messages);
            if (tif == nullptr)
                return out.fail("Could not open TIFF for writing", messages.last_error.empty() ? "could not start the file" : messages.last_error);

            const int channels = image.channels();
            const size_t width = image.width(), height = image.height();
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)channels);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, (uint16_t)image.depth());
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // Grey and alpha is described as such, so viewers show it as grey.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            if (channels == 2 || channels == 4)
            {
                uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            }
            else if (channels > 4)
            {
                std::vector<uint16_t> extra((size_t)channels - 3, EXTRASAMPLE_UNSPECIFIED);
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, (uint16_t)extra.size(), extra.data());
            }
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, (uint32_t)(width * channels)));
            if (has_metadata(image))
            {
                // A description the tags cannot carry leaves a plain TIFF.
                try
                {
                    nlohmann::json meta = get_metadata(image);
                    if (meta.is_object() && meta.contains("proj_cfg"))
                    {
                        proj::projection_t projection;
                        proj::from_json(meta["proj_cfg"], projection);
                        geotiff::try_write_geotiff(tif, &projection);
                    }
                }
                catch (const std::exception &)
                {
                }
            }

            const size_t bytes = image.depth() == 8 ? 1 : 2;
            std::vector<uint8_t> row(std::max<size_t>(width * channels * bytes, (size_t)std::max<tmsize_t>(TIFFScanlineSize(tif), 0)));
            const size_t plane = width * height;
            bool ok = true;
            for (size_t y = 0; y < height && ok; y++)
            {
                for (int c = 0; c < channels; c++)
                    for (size_t x = 0; x < width; x++)
                    {
                        const int v = image.get(c * plane + y * width + x);
                        if (bytes == 1)
                            row[x * channels + c] = (uint8_t)v;
                        else
                            ((uint16_t *)row.data())[x * channels + c] = (uint16_t)v;
                    }
                ok = TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) >= 0;
            }
            ok = TIFFFlush(tif) == 1 && ok;
            TIFFClose(tif);
            return ok || out.fail("Error writing TIFF", messages.last_error.empty() ? "could not write the file" : messages.last_error);
        }

        SaveResult save_tiff(Image &image, std::string path) { return io_detail::save_with(io_detail::write_tiff, image, path, false); }
    } // namespace image
} // namespace corvane
