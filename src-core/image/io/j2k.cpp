// JPEG 2000 raw codestreams (".j2k", no JP2 boxes) on OpenJPEG, lossless: the reversible
// wavelet with five resolutions, one layer, one tile.

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <openjpeg.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace corvane
{
    namespace image
    {
        namespace
        {
            struct MemoryStream
            {
                const uint8_t *data;
                size_t pos;
                size_t length;
            };

            OPJ_SIZE_T mem_read(void *buffer, OPJ_SIZE_T bytes, void *user)
            {
                auto *m = (MemoryStream *)user;
                if (m->pos >= m->length)
                    return (OPJ_SIZE_T)-1;
                size_t n = std::min((size_t)bytes, m->length - m->pos);
                std::memcpy(buffer, m->data + m->pos, n);
                m->pos += n;
                return n;
            }

            OPJ_OFF_T mem_skip(OPJ_OFF_T bytes, void *user)
            {
                auto *m = (MemoryStream *)user;
                if (bytes < 0)
                    return -1;
                size_t n = std::min((size_t)bytes, m->length - m->pos);
                m->pos += n;
                return (OPJ_OFF_T)n;
            }

            OPJ_BOOL mem_seek(OPJ_OFF_T to, void *user)
            {
                auto *m = (MemoryStream *)user;
                if (to < 0 || (size_t)to > m->length)
                    return OPJ_FALSE;
                m->pos = (size_t)to;
                return OPJ_TRUE;
            }

            // A stream over bytes in memory, which `mem` must outlive.
            opj_stream_t *memory_stream(MemoryStream &mem)
            {
                opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
                if (stream == nullptr)
                    return nullptr;
                opj_stream_set_read_function(stream, mem_read);
                opj_stream_set_skip_function(stream, mem_skip);
                opj_stream_set_seek_function(stream, mem_seek);
                opj_stream_set_user_data(stream, &mem, nullptr);
                opj_stream_set_user_data_length(stream, (OPJ_UINT64)mem.length);
                return stream;
            }

            // Writing goes through our partial file, so a write the system refuses (a full disk)
            // fails the encoder instead of vanishing in a buffered stream nobody checks.
            OPJ_SIZE_T file_write(void *buffer, OPJ_SIZE_T bytes, void *user)
            {
                return ((PartialFile *)user)->write(buffer, bytes) ? bytes : (OPJ_SIZE_T)-1;
            }

            OPJ_OFF_T file_skip(OPJ_OFF_T bytes, void *user)
            {
                return lseek(((PartialFile *)user)->fd(), bytes, SEEK_CUR) < 0 ? -1 : bytes;
            }

            OPJ_BOOL file_seek(OPJ_OFF_T to, void *user) { return lseek(((PartialFile *)user)->fd(), to, SEEK_SET) == to ? OPJ_TRUE : OPJ_FALSE; }

            // The encoder's last error, without its line end, as the reason of our own line.
            void keep_error(const char *message, void *user)
            {
                std::string &text = *(std::string *)user;
                text = message != nullptr ? message : "";
                while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                    text.pop_back();
            }

            std::string or_else(const std::string &text, const char *otherwise) { return text.empty() ? otherwise : text; }

            // The library's objects of one encoding or decoding, freed together.
            struct Session
            {
                opj_stream_t *stream = nullptr;
                opj_codec_t *codec = nullptr;
                opj_image_t *image = nullptr;
                Session() = default;
                Session(const Session &) = delete;
                Session &operator=(const Session &) = delete;
                ~Session() { reset(); }
                void reset()
                {
                    if (codec)
                        opj_destroy_codec(codec);
                    if (stream)
                        opj_stream_destroy(stream);
                    if (image)
                        opj_image_destroy(image);
                    codec = nullptr;
                    stream = nullptr;
                    image = nullptr;
                }
            };

            // The picture a codestream's size marker (SIZ, the first after its start) states.
            // OpenJPEG sets up the coding parameters of every tile, for every component, as
            // it reads that marker: these are looked at before it does.
            struct SizeMarker
            {
                size_t width = 0, height = 0, components = 0, tiles = 0, tile_width = 0, tile_height = 0;
                int precision = 0; // of the first component
                // Where the picture and each tile after the first begin, in samples of the
                // reference grid; how many tiles a row and a column of them hold.
                uint64_t x0 = 0, y0 = 0, tile_x0 = 0, tile_y0 = 0, tile_step_x = 1, tile_step_y = 1;
                size_t tiles_across = 1, tiles_down = 1;
            };

            // The most bytes of a codestream's start that hold its size marker: the start, the
            // marker and 3 bytes for each of up to 16384 components.
            constexpr size_t SIZE_MARKER_BYTES = 2 + 40 + 3 * 16384;

            uint32_t big_endian(const uint8_t *p, int bytes)
            {
                uint32_t v = 0;
                for (int k = 0; k < bytes; k++)
                    v = v << 8 | p[k];
                return v;
            }

            // "" once the bytes begin with a size marker OpenJPEG would take, read into `siz`,
            // else why not.
            std::string read_size_marker(const uint8_t *b, size_t size, SizeMarker &siz)
            {
                if (size < 2 + 40 || big_endian(b, 2) != 0xFF4F || big_endian(b + 2, 2) != 0xFF51)
                    return "bad codestream header";
                const uint32_t length = big_endian(b + 4, 2), x1 = big_endian(b + 8, 4), y1 = big_endian(b + 12, 4), x0 = big_endian(b + 16, 4),
                               y0 = big_endian(b + 20, 4), tdx = big_endian(b + 24, 4), tdy = big_endian(b + 28, 4), tx0 = big_endian(b + 32, 4),
                               ty0 = big_endian(b + 36, 4), components = big_endian(b + 40, 2);
                if (components > 16384)
                    return "image too large: " + std::to_string(components) + " components";
                if (components == 0 || length != 38 + 3 * components || size < 4 + (size_t)length || x0 >= x1 || y0 >= y1 || tdx == 0 ||
                    tdy == 0 || tx0 > x0 || ty0 > y0 || tx0 >= x1 || ty0 >= y1)
                    return "bad codestream header";
                siz.width = x1 - x0;
                siz.height = y1 - y0;
                siz.components = components;
                siz.tile_width = std::min<size_t>(tdx, siz.width);
                siz.tile_height = std::min<size_t>(tdy, siz.height);
                siz.tiles_across = ((size_t)x1 - tx0 + tdx - 1) / tdx;
                siz.tiles_down = ((size_t)y1 - ty0 + tdy - 1) / tdy;
                siz.tiles = siz.tiles_across * siz.tiles_down;
                siz.precision = (b[42] & 0x7F) + 1;
                siz.x0 = x0, siz.y0 = y0, siz.tile_x0 = tx0, siz.tile_y0 = ty0, siz.tile_step_x = tdx, siz.tile_step_y = tdy;
                return "";
            }

            size_t sum(std::initializer_list<size_t> parts)
            {
                size_t total = 0;
                for (size_t p : parts)
                    total = p > SIZE_MAX - total ? SIZE_MAX : total + p;
                return total;
            }

            size_t times(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

            // Reads up to `most` bytes of the codestream at `offset` into `into`: how many came.
            using ReadAt = std::function<size_t(uint64_t offset, uint8_t *into, size_t most)>;

            // The records OpenJPEG sets up for the code-blocks and precincts of a codestream before
            // it decodes a sample: one for each code-block (some 400 bytes) and one for each
            // precinct of each band (some 150 bytes).
            struct Records
            {
                size_t code_blocks = 0, precinct_bands = 0;
            };

            // How many of the parts of 2^exponent samples a grid cuts a line into `length` samples
            // of it meet, at most: one more when the samples need not begin where a part does.
            size_t parts(size_t length, int exponent, bool aligned)
            {
                if (length == 0)
                    return 0;
                const size_t whole = exponent >= 63 ? 1 : ((length - 1) >> exponent) + 1;
                return aligned ? whole : whole + 1;
            }

            // Length `length` at `shift` levels below the full resolution: at most.
            size_t at_resolution(size_t length, int shift) { return shift >= 63 ? 1 : ((length - 1) >> shift) + 1; }

            // Whether every tile of a row (or column) of them begins on a multiple of 2^shift
            // samples of the reference grid: its parts at `shift` levels down (a resolution's
            // precincts, a band's code-blocks) then begin where the grid's do.
            bool tiles_begin_on(uint64_t x0, uint64_t tile_x0, uint64_t tile_step, size_t tiles, int shift)
            {
                if (shift >= 63)
                    return x0 == 0 && tiles == 1;
                const uint64_t mask = (uint64_t(1) << shift) - 1;
                return (x0 & mask) == 0 && (tiles == 1 || ((tile_x0 & mask) == 0 && (tile_step & mask) == 0));
            }

            // One coding style (COD or COC): its wavelet levels, code-block size and, per
            // resolution, its precincts (exponents, 15 when the style states none).
            struct CodingStyle
            {
                int levels = 0, xcb = 6, ycb = 6;
                uint8_t precinct_x[33], precinct_y[33];
            };

            // The code-blocks and precincts of one component of one tile in this style, counted
            // resolution by resolution from what each covers: resolution r has 2^(levels - r)
            // times fewer samples each way than the tile, its precincts are of its own size
            // (2^PP), and in each of its bands (one at the lowest, three above it, of half its
            // size each way) a precinct's share is half that above the lowest; a code-block is
            // no larger than that share.
            Records records_of(const CodingStyle &style, const SizeMarker &siz)
            {
                Records records;
                auto across = [&](int shift) { return tiles_begin_on(siz.x0, siz.tile_x0, siz.tile_step_x, siz.tiles_across, shift); };
                auto down = [&](int shift) { return tiles_begin_on(siz.y0, siz.tile_y0, siz.tile_step_y, siz.tiles_down, shift); };
                for (int r = 0; r <= style.levels; r++)
                {
                    const int shift = style.levels - r, band_shift = r == 0 ? shift : shift + 1;
                    const size_t rw = at_resolution(siz.tile_width, shift), rh = at_resolution(siz.tile_height, shift);
                    const size_t bw = at_resolution(siz.tile_width, band_shift), bh = at_resolution(siz.tile_height, band_shift);
                    const int ppx = style.precinct_x[r], ppy = style.precinct_y[r];
                    const int share_x = r == 0 ? ppx : std::max(0, ppx - 1), share_y = r == 0 ? ppy : std::max(0, ppy - 1);
                    const int cbx = std::min(style.xcb, share_x), cby = std::min(style.ycb, share_y);
                    const size_t bands = r == 0 ? 1 : 3;
                    const size_t precincts = times(parts(rw, ppx, across(shift + ppx)), parts(rh, ppy, down(shift + ppy)));
                    const size_t blocks = times(parts(bw, cbx, across(band_shift + cbx)), parts(bh, cby, down(band_shift + cby)));
                    records.precinct_bands = sum({records.precinct_bands, times(precincts, bands)});
                    records.code_blocks = sum({records.code_blocks, times(blocks, bands)});
                }
                return records;
            }

            // The most records any coding style (COD, COC) in a codestream's main header or in
            // a tile-part header would make OpenJPEG set up, were it every component's in
            // every tile: so precincts of 2 x 2, which make code-blocks of one sample, let 1.4
            // MB of codestream stand for 2.3 GB, while the usual precincts (256 samples at the
            // full resolution, halved at each below it) cost a few megabytes. When the headers
            // cannot be read through, a record for each sample and each band of it, the worst
            // they could state; OpenJPEG then refuses them anyway. The walk takes at least 4
            // bytes a step.
            Records code_block_records(const ReadAt &read_at, uint64_t size, const SizeMarker &siz)
            {
                const size_t every_sample = times(siz.width, siz.height);
                const Records worst{times(every_sample, siz.components), times(every_sample, 3 * siz.components)};
                auto of_style = [&](const CodingStyle &style) {
                    const Records one = records_of(style, siz);
                    const size_t tile_components = times(siz.tiles, siz.components);
                    return Records{times(one.code_blocks, tile_components), times(one.precinct_bands, tile_components)};
                };
                // Should no style be read: 64 x 64 code-blocks, precincts of a whole band.
                CodingStyle fallback;
                std::fill(std::begin(fallback.precinct_x), std::end(fallback.precinct_x), 15);
                std::fill(std::begin(fallback.precinct_y), std::end(fallback.precinct_y), 15);
                Records most;
                bool styled = false;
                auto take_style = [&](const uint8_t *b, size_t n, bool component_style) {
                    const size_t skip = component_style ? (siz.components >= 257 ? 2 : 1) : 0;
                    const size_t at = component_style ? skip + 1 : 5; // the decomposition levels
                    if (n < at + 5)
                        return false;
                    CodingStyle style;
                    const bool precincts = (b[component_style ? skip : 0] & 1) != 0;
                    style.levels = b[at];
                    style.xcb = b[at + 1] + 2;
                    style.ycb = b[at + 2] + 2;
                    // OpenJPEG takes no more than 33 resolutions.
                    if (style.levels > 32 || (precincts && n < at + 5 + (size_t)style.levels + 1))
                        return false;
                    for (int r = 0; r <= style.levels; r++)
                    {
                        style.precinct_x[r] = precincts ? b[at + 5 + r] & 0x0F : 15;
                        style.precinct_y[r] = precincts ? b[at + 5 + r] >> 4 : 15;
                    }
                    const Records records = of_style(style);
                    most.code_blocks = std::max(most.code_blocks, records.code_blocks);
                    most.precinct_bands = std::max(most.precinct_bands, records.precinct_bands);
                    styled = true;
                    return true;
                };
                std::vector<uint8_t> segment(65535 + 4);
                // The marker segments from `pos` on, up to `last` (SOT ends the main header, SOD
                // a tile-part's): false when they cannot be read through.
                auto scan_header = [&](uint64_t pos, uint16_t last) {
                    while (pos + 4 <= size)
                    {
                        if (read_at(pos, segment.data(), 4) != 4)
                            return false;
                        const uint16_t marker = (uint16_t)big_endian(segment.data(), 2);
                        if (marker == last)
                            return true;
                        const size_t length = big_endian(segment.data() + 2, 2);
                        if (marker < 0xFF00 || length < 2 || pos + 2 + length > size)
                            return false;
                        if (marker == 0xFF52 || marker == 0xFF53)
                        {
                            if (read_at(pos + 4, segment.data(), length - 2) != length - 2 || !take_style(segment.data(), length - 2, marker == 0xFF53))
                                return false;
                        }
                        pos += 2 + length;
                    }
                    return false;
                };
                uint8_t sot[12];
                uint64_t pos = 2;
                // The main header's end: the first tile-part.
                while (pos + 4 <= size)
                {
                    if (read_at(pos, sot, 4) != 4)
                        return worst;
                    const uint16_t marker = (uint16_t)big_endian(sot, 2);
                    if (marker == 0xFF90)
                        break;
                    const size_t length = big_endian(sot + 2, 2);
                    if (marker < 0xFF00 || length < 2)
                        return worst;
                    pos += 2 + length;
                }
                if (!scan_header(2, 0xFF90))
                    return worst;
                // Each tile-part: its header, then a jump past its data to the next one. A
                // codestream numbers at most 65535 tiles of 255 parts.
                constexpr size_t most_tile_parts = size_t(65535) * 255;
                for (size_t parts = 0; pos + sizeof(sot) <= size && read_at(pos, sot, sizeof(sot)) == sizeof(sot) && big_endian(sot, 2) == 0xFF90; parts++)
                {
                    if (parts == most_tile_parts)
                        return worst;
                    if (!scan_header(pos + sizeof(sot), 0xFF93))
                        return worst;
                    const uint64_t length = big_endian(sot + 6, 4);
                    if (length == 0) // the last tile-part, to the end of the codestream
                        break;
                    if (length < sizeof(sot) + 2)
                        return worst;
                    pos += length;
                }
                return styled ? most : of_style(fallback);
            }

            // What OpenJPEG holds while it decodes, beside the samples it hands over and the
            // codestream's bytes (a tile's are read whole before it is decoded, and kept while
            // windows of it are): the coding parameters and index of every tile (some 10 KB
            // a tile and 1 KB more for each of its components: a codestream of a hundred
            // bytes can state 65535 tiles of 16384 components), the records of its
            // code-blocks and precincts (see code_block_records()), and the samples it
            // decodes as 32-bit values: the picture's planes and, when the picture is cut
            // into tiles, those of the tile being decoded beside them, or one window of them
            // and what decoding it takes (see Plan).
            struct Held
            {
                size_t bookkeeping = 0, code_blocks = 0;
            };

            Held held_beside(const SizeMarker &siz, const Records &records)
            {
                // Measured with OpenJPEG 2.5: 24 bytes a sample in code-blocks of 4 x 4, 540 in
                // code-blocks and precincts of one sample; a fifth more here.
                constexpr size_t per_tile = 12 << 10, per_tile_component = 3 << 9, per_code_block = 480, per_precinct_band = 170;
                Held held;
                held.bookkeeping = siz.tiles * (per_tile + siz.components * per_tile_component); // within 65536 x 16384 x 1.5 KiB
                held.code_blocks = sum({times(records.code_blocks, per_code_block), times(records.precinct_bands, per_precinct_band)});
                return held;
            }

            // How a codestream is decoded. A picture whose 32-bit planes take no more than half
            // of what a decoder may hold beside the samples (max_working_bytes()) is decoded
            // whole, as OpenJPEG decodes it fastest, its planes let go of as they are copied.
            // A larger one is decoded a window at a time (OpenJPEG's decode area): rectangles
            // of 32-bit samples (all components) taking a 32nd of that bound, across the
            // picture's width where 64 rows allow, each copied into the image before the next.
            // While it decodes a window OpenJPEG holds up to WINDOW_FACTOR times its 32-bit
            // samples (measured: 5 to 8 times, for windows of 21696 x 128 to 1024 rows and of
            // 2048 x 2048, in codestreams of zeros and of noise), beside the records of every
            // code-block of the tile and the codestream's bytes, which are counted apart.
            //
            // Sized on a 21696 x 21696 16-bit codestream of one tile (OpenJPEG 2.5): decoded
            // whole it takes 1.9 GB of planes, more than the bound; in windows of 8 Mi samples
            // (21696 x 386) it holds 220 to 300 MB beside its compressed bytes, in about the
            // processor time of a whole decode (59 s against 56 s for 209 MB of noisy
            // codestream; windows of 2048 x 2048 took 88 s, and of 512 rows 75 s while holding
            // twice as much). Pictures up to 512 MiB of planes (a 10848 x 10848 or 3000 x 40000
            // channel) decode whole, as before.
            constexpr size_t WINDOW_FACTOR = 12;

            struct Plan
            {
                size_t window_width = 0, window_height = 0; // 0: the picture whole
                size_t beside = 0;                          // what OpenJPEG holds beside the image meanwhile
            };

            Plan whole_plan(const SizeMarker &siz, size_t planes, size_t samples, size_t fixed)
            {
                Plan plan;
                // The image grows as the planes are let go of: beside it, the planes' excess.
                const size_t tile = siz.tiles > 1 ? times(io_detail::sample_bytes(siz.tile_width, siz.tile_height, siz.components, 8), sizeof(OPJ_INT32)) : 0;
                plan.beside = sum({planes > samples ? planes - samples : 0, tile, fixed});
                return plan;
            }

            Plan window_plan(const SizeMarker &siz, size_t fixed)
            {
                Plan plan;
                const size_t window_samples = std::max<size_t>(1, io_detail::max_working_bytes() / 32 / sizeof(OPJ_INT32));
                // Rows across the whole width unless 64 of them would pass the window.
                constexpr size_t min_rows = 64;
                const size_t row = times(siz.width, siz.components);
                plan.window_width = row <= window_samples / min_rows ? siz.width : std::max<size_t>(1, window_samples / min_rows / siz.components);
                plan.window_height = std::min(siz.height, std::max<size_t>(1, window_samples / (plan.window_width * siz.components)));
                const size_t window = times(times(plan.window_width * plan.window_height, siz.components), sizeof(OPJ_INT32));
                plan.beside = sum({times(window, WINDOW_FACTOR), fixed});
                return plan;
            }

            // Why the codestream cannot be decoded within the decode limit and what a decoder
            // may hold beside it, "" when it can, with how to decode it. Looked at before
            // OpenJPEG reads the header, as it allocates for every tile there. `depth` is what
            // each sample takes once decoded: 8 or 16 bits, as the first component gives, when
            // 0.
            std::string too_large_to_decode(const uint8_t *head, size_t head_size, const ReadAt &read_at, uint64_t size, int depth, Plan &plan)
            {
                SizeMarker siz;
                const std::string unreadable = read_size_marker(head, head_size, siz);
                if (!unreadable.empty())
                    return unreadable;
                depth = depth != 0 ? depth : std::min(siz.precision, 16); // wider ones are refused once the header is read
                // The picture itself first: no walk through the headers of one that cannot be held.
                std::string refused = io_detail::too_large(siz.width, siz.height, siz.components, depth);
                if (!refused.empty())
                    return refused;
                const Held held = held_beside(siz, code_block_records(read_at, size, siz));
                const size_t fixed = sum({held.bookkeeping, held.code_blocks});
                // The codestream is held as it is, its size once; not working state.
                const size_t codestream = (size_t)std::min<uint64_t>(size, SIZE_MAX);
                const size_t samples = io_detail::sample_bytes(siz.width, siz.height, siz.components, depth);
                const size_t planes = times(io_detail::sample_bytes(siz.width, siz.height, siz.components, 8), sizeof(OPJ_INT32));
                if (planes <= io_detail::max_working_bytes() / 2)
                {
                    // Unless what the thread's budgets have left would take the windows only.
                    plan = whole_plan(siz, planes, samples, fixed);
                    const DecodeBudget *budget = DecodeBudget::current();
                    if (plan.beside <= io_detail::max_working_bytes() && sum({samples, plan.beside}) <= io_detail::max_held_bytes() &&
                        (budget == nullptr || sum({samples, plan.beside, codestream}) <= budget->left()))
                        return "";
                }
                plan = window_plan(siz, fixed);
                return io_detail::too_large(siz.width, siz.height, siz.components, depth, 0, plan.beside, codestream);
            }

            // Hands each sample of one of the decoder's planes to `store(k, value)`, letting go
            // of the plane's pages as they are copied: the memory in use shrinks by 4 bytes a
            // sample as the image grows by 1 or 2, so it never passes what the decoder held.
            template <typename Store>
            void move_plane(OPJ_INT32 *plane, size_t count, Store store)
            {
                const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
                constexpr size_t samples_between_releases = size_t(1) << 20;
                uintptr_t released = ((uintptr_t)plane + page - 1) & ~(page - 1);
                for (size_t from = 0; from < count; from += samples_between_releases)
                {
                    const size_t to = std::min(count, from + samples_between_releases);
                    for (size_t k = from; k < to; k++)
                        store(k, plane[k]);
                    // Only pages wholly copied: the plane is freed whole afterwards.
                    const uintptr_t copied = (uintptr_t)(plane + to) & ~(page - 1);
                    if (copied > released && madvise((void *)released, copied - released, MADV_DONTNEED) == 0)
                        released = copied;
                }
            }

            // Where a codestream's bytes come from: a file, or bytes in memory, which must
            // outlive it. Each session reads them from their start.
            struct Source
            {
                const char *path = nullptr;
                MemoryStream memory{nullptr, 0, 0};

                // A session over the bytes with the header read: "" or why not.
                std::string open(Session &j)
                {
                    if (path != nullptr)
                        j.stream = opj_stream_create_default_file_stream(path, OPJ_TRUE);
                    else
                    {
                        memory.pos = 0;
                        j.stream = memory_stream(memory);
                    }
                    if (j.stream == nullptr)
                        return "out of memory";
                    opj_dparameters_t params;
                    std::memset(&params, 0, sizeof(params));
                    opj_set_default_decoder_parameters(&params);
                    j.codec = opj_create_decompress(OPJ_CODEC_J2K);
                    if (j.codec == nullptr || !opj_setup_decoder(j.codec, &params))
                        return "decoder not available";
                    if (!opj_read_header(j.stream, j.codec, &j.image) || j.image == nullptr)
                        return "bad codestream header";
                    const opj_image_t *im = j.image;
                    if (im->numcomps < 1 || im->x1 <= im->x0 || im->y1 <= im->y0)
                        return "empty image";
                    for (OPJ_UINT32 c = 0; c < im->numcomps; c++)
                        if (im->comps[c].dx != 1 || im->comps[c].dy != 1 || im->comps[c].prec < 1 || im->comps[c].prec > 16 || im->comps[c].sgnd)
                            return "subsampled, signed or wider than 16-bit components are not supported";
                    return "";
                }
            };

            // Decodes the codestream as `plan` says, handing each window's samples of each
            // component to `store(component, x, y, values, count)` (a run of one row, in
            // picture coordinates from 0), and checks that its components can be held: same
            // size as the picture, unsigned and at most 16 bits. Whether they fit was seen from
            // the codestream's first bytes (too_large_to_decode()). `prepare(width, height,
            // components, precision)` is called once the header is read, before any sample.
            template <typename Prepare, typename Store>
            std::string decode(Source &source, const Plan &plan, Prepare prepare, Store store)
            {
                Session j;
                std::string failure = source.open(j);
                if (!failure.empty())
                    return failure;
                const OPJ_UINT32 x0 = j.image->x0, y0 = j.image->y0, x1 = j.image->x1, y1 = j.image->y1;
                const size_t width = x1 - x0, height = y1 - y0, components = j.image->numcomps;
                opj_codestream_info_v2_t *info = opj_get_cstr_info(j.codec);
                const bool one_tile = info != nullptr && info->tw == 1 && info->th == 1;
                opj_destroy_cstr_info(&info);
                for (size_t c = 0; c < components; c++)
                    if (j.image->comps[c].w != width || j.image->comps[c].h != height)
                        return "components differ in size";
                prepare(width, height, (int)components, (int)j.image->comps[0].prec);

                const size_t ww = plan.window_width != 0 ? plan.window_width : width, wh = plan.window_height != 0 ? plan.window_height : height;
                for (size_t wy = 0; wy < height; wy += wh)
                    for (size_t wx = 0; wx < width; wx += ww)
                    {
                        const size_t w = std::min(ww, width - wx), h = std::min(wh, height - wy);
                        // OpenJPEG decodes one area after another only from a codestream of one
                        // tile; for tiles, each window reads the codestream anew.
                        if (!one_tile && (wx != 0 || wy != 0))
                        {
                            j.reset();
                            failure = source.open(j);
                            if (!failure.empty())
                                return failure;
                        }
                        const bool whole = w == width && h == height;
                        if (!whole && !opj_set_decode_area(j.codec, j.image, (OPJ_INT32)(x0 + wx), (OPJ_INT32)(y0 + wy), (OPJ_INT32)(x0 + wx + w),
                                                           (OPJ_INT32)(y0 + wy + h)))
                            return "bad decode area";
                        if (!opj_decode(j.codec, j.stream, j.image))
                            return "corrupt codestream";
                        if (j.image->numcomps != components)
                            return "components differ in size";
                        for (size_t c = 0; c < components; c++)
                        {
                            opj_image_comp_t &comp = j.image->comps[c];
                            if (comp.data == nullptr || comp.w != w || comp.h != h || comp.prec != j.image->comps[0].prec)
                                return "components differ in size";
                            store(c, wx, wy, w, h, comp.data);
                            opj_image_data_free(comp.data);
                            comp.data = nullptr;
                        }
                    }
                if (!opj_end_decompress(j.codec, j.stream))
                    return "corrupt codestream";
                return "";
            }

            // Decodes the codestream into the image, samples of up to 8 bits as 8-bit ones and
            // wider ones as 16-bit; why it failed, empty once read.
            std::string read_image(Source &source, const Plan &plan, Image &image)
            {
                Image out;
                int shift = 0, maxv = 0;
                auto prepare = [&](size_t width, size_t height, int components, int prec) {
                    const int depth = prec <= 8 ? 8 : 16;
                    shift = depth - prec;
                    out.init(depth, width, height, components);
                    maxv = out.maxval();
                };
                auto store = [&](size_t c, size_t wx, size_t wy, size_t w, size_t h, OPJ_INT32 *data) {
                    const size_t width = out.width(), plane = width * out.height();
                    if (w == width && wy == 0 && h == out.height())
                        move_plane(data, plane, [&](size_t k, OPJ_INT32 v) { out.set((int)c, k, std::clamp(v << shift, 0, maxv)); });
                    else
                        for (size_t y = 0; y < h; y++)
                            for (size_t x = 0; x < w; x++)
                                out.set((int)c, (wy + y) * width + wx + x, std::clamp(data[y * w + x] << shift, 0, maxv));
                };
                const std::string failure = decode(source, plan, prepare, store);
                if (!failure.empty())
                    return failure;
                out.copy_meta(image);
                image = std::move(out);
                return "";
            }

            ReadAt memory_reader(const uint8_t *data, size_t size)
            {
                return [data, size](uint64_t offset, uint8_t *into, size_t most) -> size_t {
                    if (offset >= size)
                        return 0;
                    const size_t n = std::min<uint64_t>(most, size - offset);
                    std::memcpy(into, data + offset, n);
                    return n;
                };
            }

            // From bytes in memory: "" once read into the image, else why not (the image then
            // empty).
            std::string decode_bytes(Image &image, const uint8_t *data, size_t size, int depth, bool first_component_raw)
            {
                Plan plan;
                std::string failure = too_large_to_decode(data, size, memory_reader(data, size), size, depth, plan);
                if (!failure.empty())
                    return io_detail::failed(image, failure);
                Source source;
                source.memory = MemoryStream{data, 0, size};
                if (!first_component_raw)
                    failure = read_image(source, plan, image);
                else
                {
                    // One grey 16-bit image of the first component's values, not shifted.
                    Image out;
                    auto prepare = [&](size_t width, size_t height, int, int) { out.init(16, width, height, 1); };
                    auto store = [&](size_t c, size_t wx, size_t wy, size_t w, size_t h, OPJ_INT32 *values) {
                        if (c != 0)
                            return;
                        uint16_t *px = (uint16_t *)out.sample_buffer();
                        for (size_t y = 0; y < h; y++)
                            for (size_t x = 0; x < w; x++)
                                px[(wy + y) * out.width() + wx + x] = (uint16_t)std::clamp(values[y * w + x], 0, 65535);
                    };
                    failure = decode(source, plan, prepare, store);
                    if (failure.empty())
                        image = std::move(out);
                }
                return failure.empty() ? failure : io_detail::failed(image, failure);
            }
        } // namespace

        bool io_detail::write_j2k(Image &image, PartialOutput &out, bool)
        {
            if (image.size() == 0 || image.height() == 0)
                return out.nothing_to_write("Tried to save empty J2K!");
            const int channels = image.channels();
            if (channels > 4)
                return out.fail("Error writing J2K", "a codestream is written from 1 to 4 channels, not " + std::to_string(channels));

            opj_cparameters_t params;
            opj_set_default_encoder_parameters(&params);
            params.numresolution = 5;
            // Five resolutions need at least 16 samples each way; smaller images get fewer.
            while (params.numresolution > 1 && (image.width() >> (params.numresolution - 1)) == 0)
                params.numresolution--;
            while (params.numresolution > 1 && (image.height() >> (params.numresolution - 1)) == 0)
                params.numresolution--;

            opj_image_cmptparm_t comps[4];
            std::memset(comps, 0, sizeof(comps));
            for (int c = 0; c < channels; c++)
            {
                comps[c].dx = (OPJ_UINT32)params.subsampling_dx;
                comps[c].dy = (OPJ_UINT32)params.subsampling_dy;
                comps[c].w = (OPJ_UINT32)image.width();
                comps[c].h = (OPJ_UINT32)image.height();
                comps[c].prec = (OPJ_UINT32)image.depth();
                comps[c].sgnd = 0;
            }
            std::string why; // outlives the codec that reports into it
            Session j;
            j.image = opj_image_create((OPJ_UINT32)channels, comps, channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
            if (j.image == nullptr)
            {
                logger->error("JP2 image is null? C");
                return out.fail("JP2 image is null? F", "the encoder could not hold the image");
            }
            j.image->x0 = 0;
            j.image->y0 = 0;
            j.image->x1 = (OPJ_UINT32)((image.width() - 1) * params.subsampling_dx + 1);
            j.image->y1 = (OPJ_UINT32)((image.height() - 1) * params.subsampling_dy + 1);
            const size_t plane = image.width() * image.height();
            for (int c = 0; c < channels; c++)
                for (size_t k = 0; k < plane; k++)
                    j.image->comps[c].data[k] = image.get(c, k);
            // The colour transform needs three components.
            params.tcp_mct = channels >= 3 ? 1 : 0;

            j.codec = opj_create_compress(OPJ_CODEC_J2K);
            if (j.codec != nullptr)
                opj_set_error_handler(j.codec, keep_error, &why);
            if (j.codec == nullptr || !opj_setup_encoder(j.codec, &params, j.image))
                return out.fail("Error writing J2K", or_else(why, "the encoder refused its parameters"));
            if (!out.open("NULL STREAM"))
                return false;
            j.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
            if (j.stream == nullptr)
                return out.fail("NULL STREAM", "out of memory");
            opj_stream_set_write_function(j.stream, file_write);
            opj_stream_set_skip_function(j.stream, file_skip);
            opj_stream_set_seek_function(j.stream, file_seek);
            opj_stream_set_user_data(j.stream, &out.file(), nullptr);
            if (!opj_start_compress(j.codec, j.image, j.stream))
                return out.fail("START COMPRESS ERROR", or_else(why, "the encoder could not start"));
            // The end of the compression writes out what the stream still buffers.
            if (!opj_encode(j.codec, j.stream) || !opj_end_compress(j.codec, j.stream))
                return out.fail("ENCODE ERROR", or_else(why, "could not encode the image"));
            return true;
        }

        SaveResult save_j2k(Image &image, std::string path) { return io_detail::save_with(io_detail::write_j2k, image, path, false); }

        void load_j2k(Image &image, std::string path)
        {
            if (!io_detail::file_to_decode(image, "J2K", path))
                return;
            std::vector<uint8_t> head(SIZE_MARKER_BYTES);
            io_detail::ImageFile file(path);
            size_t got = 0;
            for (size_t n = 1; got < head.size() && n > 0; got += n)
                n = file.read(head.data() + got, head.size() - got);
            Plan plan;
            // The walk through the tile-parts reads a few bytes at a time: from a block of the
            // file read at once.
            std::vector<uint8_t> block;
            uint64_t block_at = 0;
            const ReadAt read_at = [&](uint64_t offset, uint8_t *into, size_t most) -> size_t {
                constexpr size_t block_bytes = size_t(64) << 10;
                if (most > 64 || offset < block_at || offset + most > block_at + block.size())
                {
                    if (most > 64)
                        return file.read_at(offset, into, most);
                    block.resize(block_bytes);
                    block.resize(file.read_at(offset, block.data(), block_bytes));
                    block_at = offset;
                }
                if (offset - block_at >= block.size())
                    return 0;
                const size_t n = std::min<size_t>(most, block.size() - (size_t)(offset - block_at));
                std::memcpy(into, block.data() + (offset - block_at), n);
                return n;
            };
            std::string failure = file.error().empty() ? too_large_to_decode(head.data(), got, read_at, file.stated_size(), 0, plan) : file.error();
            if (failure.empty() && !file.error().empty())
                failure = file.error();
            if (failure.empty())
            {
                Source source;
                source.path = path.c_str();
                failure = read_image(source, plan, image);
            }
            if (!failure.empty())
                io_detail::fail_decode(image, "J2K", failure, path);
        }

        std::string io_detail::decode_j2k(Image &image, const uint8_t *data, size_t size)
        {
            if (data == nullptr || size == 0)
                return io_detail::failed(image, "no data");
            return decode_bytes(image, data, size, 0, false);
        }

        Image decompress_j2k_openjp2(uint8_t *data, int length)
        {
            Image result;
            if (data == nullptr || length <= 0)
                return result;
            decode_bytes(result, data, (size_t)length, 16, true);
            return result;
        }
    } // namespace image
} // namespace corvane
