// JPEG 2000 raw codestreams (".j2k", no JP2 boxes) on OpenJPEG, lossless: the reversible
// wavelet with five resolutions, one layer, one tile.

#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/logger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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
                ~Session()
                {
                    if (codec)
                        opj_destroy_codec(codec);
                    if (stream)
                        opj_stream_destroy(stream);
                    if (image)
                        opj_image_destroy(image);
                }
            };

            // The picture a codestream's size marker (SIZ, the first after its start) states.
            // OpenJPEG sets up the coding parameters of every tile, for every component, as
            // it reads that marker: these are looked at before it does.
            struct SizeMarker
            {
                size_t width = 0, height = 0, components = 0, tiles = 0, tile_width = 0, tile_height = 0;
                int precision = 0; // of the first component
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
                siz.tiles = (((size_t)x1 - tx0 + tdx - 1) / tdx) * (((size_t)y1 - ty0 + tdy - 1) / tdy);
                siz.precision = (b[42] & 0x7F) + 1;
                return "";
            }

            // What OpenJPEG holds while it decodes: the coding parameters and index of every
            // tile (some 10 KB a tile and 1 KB more for each of its components: a codestream of
            // a hundred bytes can state 65535 tiles of 16384 components), a plane of 32-bit
            // samples for each component of the picture and, when the picture is cut into
            // tiles, those of the tile being decoded beside them (one tile covering the picture
            // becomes its planes).
            size_t working_bytes(const SizeMarker &siz)
            {
                constexpr size_t sample = sizeof(OPJ_INT32), per_tile = 12 << 10, per_tile_component = 3 << 9;
                const size_t planes = io_detail::sample_bytes(siz.width, siz.height, siz.components, 8);
                const size_t tile = siz.tiles > 1 ? io_detail::sample_bytes(siz.tile_width, siz.tile_height, siz.components, 8) : 0;
                const size_t bookkeeping = siz.tiles * (per_tile + siz.components * per_tile_component); // within 65536 x 16384 x 1.5 KiB
                if (planes > (SIZE_MAX - bookkeeping) / (2 * sample))
                    return SIZE_MAX;
                return planes * sample + tile * sample + bookkeeping;
            }

            // Why the codestream whose first bytes are `head` cannot be decoded within the
            // decode limit, with what OpenJPEG sets up and holds for it, "" when it can. Looked
            // at before OpenJPEG reads the header, as it allocates for every tile there.
            // `depth` is what each sample takes once decoded: 8 or 16 bits, as the first
            // component gives, when 0. The image's samples are written as the decoder's
            // planes are let go of (move_plane()), so decoding takes at most what the decoder
            // holds: beside the samples, what it holds more than they take.
            std::string too_large_to_decode(const uint8_t *head, size_t size, int depth)
            {
                SizeMarker siz;
                const std::string unreadable = read_size_marker(head, size, siz);
                if (!unreadable.empty())
                    return unreadable;
                depth = depth != 0 ? depth : std::min(siz.precision, 16); // wider ones are refused once the header is read
                const size_t samples = io_detail::sample_bytes(siz.width, siz.height, siz.components, depth), held = working_bytes(siz);
                return io_detail::too_large(siz.width, siz.height, siz.components, depth, held > samples ? held - samples : 0);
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

            // Decodes the codestream and checks that its components can be held: same size
            // as the first, unsigned and at most 16 bits. Whether they fit the decode limit was
            // seen from the codestream's first bytes (too_large_to_decode()).
            std::string decode(Session &j)
            {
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
                if (!opj_decode(j.codec, j.stream, j.image) || !opj_end_decompress(j.codec, j.stream))
                    return "corrupt codestream";
                const size_t width = im->x1 - im->x0, height = im->y1 - im->y0;
                for (OPJ_UINT32 c = 0; c < im->numcomps; c++)
                    if (im->comps[c].data == nullptr || im->comps[c].w != width || im->comps[c].h != height)
                        return "components differ in size";
                return "";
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

            // Decodes the session's stream into the image, samples of up to 8 bits as 8-bit
            // ones and wider ones as 16-bit; why it failed, empty once read.
            std::string read_image(Session &j, Image &image)
            {
                if (j.stream == nullptr)
                    return "out of memory";
                const std::string failure = decode(j);
                if (!failure.empty())
                    return failure;
                const opj_image_t *im = j.image;
                const size_t width = im->comps[0].w, height = im->comps[0].h;
                const int prec = (int)im->comps[0].prec;
                const int depth = prec <= 8 ? 8 : 16;
                const int shift = depth - prec;
                image.init(depth, width, height, (int)im->numcomps);
                const size_t plane = width * height;
                const int maxv = image.maxval();
                for (OPJ_UINT32 c = 0; c < im->numcomps; c++)
                {
                    move_plane(im->comps[c].data, plane, [&](size_t k, OPJ_INT32 v) { image.set((int)c, k, std::clamp(v << shift, 0, maxv)); });
                    opj_image_data_free(j.image->comps[c].data);
                    j.image->comps[c].data = nullptr;
                }
                return "";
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
            std::string failure = file.error().empty() ? too_large_to_decode(head.data(), got, 0) : file.error();
            if (!failure.empty())
            {
                io_detail::fail_decode(image, "J2K", failure, path);
                return;
            }
            Session j;
            j.stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
            if (j.stream == nullptr)
                return;
            failure = read_image(j, image);
            if (!failure.empty())
                io_detail::fail_decode(image, "J2K", failure, path);
        }

        std::string io_detail::decode_j2k(Image &image, const uint8_t *data, size_t size)
        {
            if (data == nullptr || size == 0)
                return io_detail::failed(image, "no data");
            std::string failure = too_large_to_decode(data, size, 0);
            if (!failure.empty())
                return io_detail::failed(image, failure);
            MemoryStream mem{data, 0, size};
            Session j;
            j.stream = memory_stream(mem);
            failure = read_image(j, image);
            return failure.empty() ? failure : io_detail::failed(image, failure);
        }

        Image decompress_j2k_openjp2(uint8_t *data, int length)
        {
            Image result;
            if (data == nullptr || length <= 0)
                return result;
            if (!too_large_to_decode(data, (size_t)length, 16).empty())
                return result;
            MemoryStream mem{data, 0, (size_t)length};
            Session j;
            j.stream = memory_stream(mem);
            if (j.stream == nullptr || !decode(j).empty())
                return result;

            const opj_image_t *im = j.image;
            const size_t plane = (size_t)im->comps[0].w * im->comps[0].h;
            result.init(16, im->comps[0].w, im->comps[0].h, 1);
            uint16_t *out = (uint16_t *)result.sample_buffer();
            move_plane(im->comps[0].data, plane, [out](size_t k, OPJ_INT32 v) { out[k] = (uint16_t)std::clamp(v, 0, 65535); });
            return result;
        }
    } // namespace image
} // namespace corvane
