// Lossless compression of a 12-bit 1024 x 1024 image: the CCSDS 122.0 codec (integer
// wavelet, no rate limit) beside OpenJPEG's lossless JPEG 2000 (reversible 5/3) on the same
// pixels, single-threaded. Items are pixels; "bytes" is the compressed size.

#include "image/ccsds122/bpe.h"

#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
    // Kept as uint32_t, so products are widened first: to size_t for buffer sizes and to int64_t
    // for item counts. One image is 1024 * 1024 = 1,048,576 pixels.
    constexpr uint32_t SIDE = 1024;

    // Smooth terrain-like structure with a few bits of noise, as instrument data looks.
    const std::vector<uint16_t> &image12()
    {
        // The lambda runs once, on first use, and later calls return the same vector, so the
        // encoders and decoders compared here work from identical pixels.
        static const std::vector<uint16_t> pixels = []
        {
            std::vector<uint16_t> p((size_t)SIDE * SIDE);
            uint32_t r = 0x12345678;
            for (uint32_t y = 0; y < SIDE; y++)
                for (uint32_t x = 0; x < SIDE; x++)
                {
                    // A xorshift generator stepped once per pixel in row order. The fixed seed
                    // makes the image the same on each run, and it must not be zero, because these
                    // shifts and xors would then yield zero for ever.
                    r ^= r << 13;
                    r ^= r >> 17;
                    r ^= r << 5;
                    // The sines span 900 and 600 either side of 1800 and the noise adds 0 to 63,
                    // so values stay between 300 and 3363. That fits 12 bits with room to spare,
                    // and the clamp matters only if these amplitudes are raised.
                    double v = 1800 + 900 * std::sin(x / 97.0) * std::cos(y / 131.0) + 600 * std::sin((x + 2 * y) / 37.0) + (r & 63);
                    p[(size_t)y * SIDE + x] = (uint16_t)std::clamp(v, 0.0, 4095.0);
                }
            return p;
        }();
        return pixels;
    }

    // Serialises the samples low byte first, whatever the byte order of the host: 0x0ABC becomes
    // BC 0A. The result takes two bytes per pixel, although just 12 of the 16 bits carry data.
    std::vector<uint8_t> littleEndian(const std::vector<uint16_t> &pixels)
    {
        std::vector<uint8_t> bytes(pixels.size() * 2);
        for (size_t i = 0; i < pixels.size(); i++)
        {
            bytes[2 * i] = (uint8_t)pixels[i];
            bytes[2 * i + 1] = (uint8_t)(pixels[i] >> 8);
        }
        return bytes;
    }

    // Builds and destroys a context per call, so the encode benchmark times the set-up, the
    // teardown and the copy of the result along with the compression itself.
    std::vector<uint8_t> encodeOurs(const std::vector<uint8_t> &bytes)
    {
        bpe_context *ctx = bpe_context_create();
        // The input is a bare byte buffer, so the geometry and depth have to be set on the context
        // before bpe_encode runs.
        bpe_set_image_size(ctx, SIDE, SIDE);
        bpe_set_pixel_depth(ctx, 12);
        bpe_set_wavelet_type(ctx, 1);
        bpe_set_segment_size(ctx, 256);
        uint8_t *stream = nullptr;
        uint64_t size = 0;
        if (bpe_encode(ctx, bytes.data(), bytes.size(), &stream, &size) != 0)
            throw std::runtime_error("encode failed");
        // The encoder hands back a buffer that the caller must release with std::free, so the
        // bytes are copied into a vector first.
        std::vector<uint8_t> out(stream, stream + size);
        std::free(stream);
        bpe_context_destroy(ctx);
        return out;
    }

    // In-memory OpenJPEG streams.
    struct MemoryStream
    {
        std::vector<uint8_t> data;
        // The cursor shared by the four callbacks below. It moves independently of data.size(),
        // which is the furthest extent written so far.
        size_t position = 0;
    };

    // Grows the vector only when a write passes its end. With 100 bytes held and the cursor at 90,
    // writing 20 extends it to 110, while writing 20 at position 10 overwrites in place and leaves
    // the size alone.
    OPJ_SIZE_T memoryWrite(void *buffer, OPJ_SIZE_T bytes, void *user)
    {
        auto *m = (MemoryStream *)user;
        if (m->position + bytes > m->data.size())
            m->data.resize(m->position + bytes);
        std::memcpy(m->data.data() + m->position, buffer, bytes);
        m->position += bytes;
        return bytes;
    }

    // Hands out at most what is left: a request for 64 bytes with 10 remaining copies and returns
    // 10.
    OPJ_SIZE_T memoryRead(void *buffer, OPJ_SIZE_T bytes, void *user)
    {
        auto *m = (MemoryStream *)user;
        // OpenJPEG takes (OPJ_SIZE_T)-1 as end of stream. The test has to come before the
        // subtraction below, which is unsigned and would wrap if the cursor lay beyond the end.
        if (m->position >= m->data.size())
            return (OPJ_SIZE_T)-1;
        bytes = std::min(bytes, m->data.size() - m->position);
        std::memcpy(buffer, m->data.data() + m->position, bytes);
        m->position += bytes;
        return bytes;
    }

    OPJ_OFF_T memorySkip(OPJ_OFF_T bytes, void *user)
    {
        auto *m = (MemoryStream *)user;
        m->position += bytes;
        return bytes;
    }

    // The position is absolute, counted from the start of the data, unlike the relative step taken
    // by memorySkip.
    OPJ_BOOL memorySeek(OPJ_OFF_T position, void *user)
    {
        ((MemoryStream *)user)->position = (size_t)position;
        return OPJ_TRUE;
    }

    // The stream stores a pointer to memory, so the MemoryStream must outlive it. The null free
    // function leaves ownership with the caller. All four callbacks are installed for both
    // directions, and the input flag decides whether the stream reads or writes.
    opj_stream_t *openStream(MemoryStream &memory, bool input)
    {
        opj_stream_t *stream = opj_stream_create(1 << 16, input);
        opj_stream_set_user_data(stream, &memory, nullptr);
        // Tells a reading stream how many bytes it can expect. For the encoder the vector is still
        // empty and the length is zero.
        opj_stream_set_user_data_length(stream, memory.data.size());
        opj_stream_set_read_function(stream, memoryRead);
        opj_stream_set_write_function(stream, memoryWrite);
        opj_stream_set_skip_function(stream, memorySkip);
        opj_stream_set_seek_function(stream, memorySeek);
        return stream;
    }

    std::vector<uint8_t> encodeOpenJpeg(const std::vector<uint16_t> &pixels)
    {
        opj_cparameters_t parameters;
        opj_set_default_encoder_parameters(&parameters);
        parameters.tcp_numlayers = 1;
        parameters.tcp_rates[0] = 0; // lossless
        parameters.cp_disto_alloc = 1;
        parameters.irreversible = 0;
        // Zeroed first, so the fields not set below, such as the offsets, start at zero.
        opj_image_cmptparm_t component{};
        component.dx = component.dy = 1;
        component.w = component.h = SIDE;
        component.prec = 12;
        component.sgnd = 0;
        opj_image_t *image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
        // The image extent is held on the reference grid apart from the component size, and has to
        // be set as well for the encoder to see a 1024 x 1024 area.
        image->x1 = image->y1 = SIDE;
        for (size_t i = 0; i < pixels.size(); i++)
            image->comps[0].data[i] = pixels[i];
        // The raw codestream format, without the JP2 file boxes, so the byte count holds no
        // container overhead.
        opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
        opj_setup_encoder(codec, &parameters, image);
        MemoryStream memory;
        opj_stream_t *stream = openStream(memory, false);
        // The three calls must run in this order, and the && chain stops at the first failure. The
        // result is kept in a flag so that the objects below are released before the throw.
        bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
        opj_stream_destroy(stream);
        opj_destroy_codec(codec);
        opj_image_destroy(image);
        if (!ok)
            throw std::runtime_error("OpenJPEG encode failed");
        memory.data.resize(memory.position);
        return memory.data;
    }

    // The caller must size out to the pixel count beforehand, because out.size() decides how many
    // samples are copied from the decoded component.
    void decodeOpenJpeg(const std::vector<uint8_t> &codestream, std::vector<int32_t> &out)
    {
        MemoryStream memory{codestream, 0};
        opj_stream_t *stream = openStream(memory, true);
        opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        opj_setup_decoder(codec, &parameters);
        // opj_read_header allocates the image. If it fails first, the pointer is still null, which
        // opj_image_destroy accepts.
        opj_image_t *image = nullptr;
        bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
        if (ok)
            std::memcpy(out.data(), image->comps[0].data, out.size() * sizeof(int32_t));
        opj_image_destroy(image);
        opj_destroy_codec(codec);
        opj_stream_destroy(stream);
        if (!ok)
            throw std::runtime_error("OpenJPEG decode failed");
    }
} // namespace

static void BM_Lossless12Encode_Ours(benchmark::State &state)
{
    // Converted before the loop, so the byte layout our encoder wants costs no measured time.
    const auto bytes = littleEndian(image12());
    size_t size = 0;
    for (auto _ : state)
        size = encodeOurs(bytes).size();
    state.SetItemsProcessed(state.iterations() * (int64_t)SIDE * SIDE);
    // For scale, the pixels packed at 12 bits would take 1,572,864 bytes.
    state.counters["bytes"] = (double)size;
}
BENCHMARK(BM_Lossless12Encode_Ours)->Unit(benchmark::kMillisecond);

static void BM_Lossless12Encode_OpenJpeg(benchmark::State &state)
{
    const auto &pixels = image12();
    size_t size = 0;
    for (auto _ : state)
        size = encodeOpenJpeg(pixels).size();
    state.SetItemsProcessed(state.iterations() * (int64_t)SIDE * SIDE);
    state.counters["bytes"] = (double)size;
}
BENCHMARK(BM_Lossless12Encode_OpenJpeg)->Unit(benchmark::kMillisecond);

static void BM_Lossless12Decode_Ours(benchmark::State &state)
{
    const auto stream = encodeOurs(littleEndian(image12()));
    for (auto _ : state)
    {
        bpe_context *ctx = bpe_context_create();
        uint8_t *pixels = nullptr;
        uint64_t size = 0;
        // There is no return here: the rest of the body still frees the buffer and the context,
        // and the loop then ends by itself.
        if (bpe_decode(ctx, stream.data(), stream.size(), &pixels, &size) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
        bpe_context_destroy(ctx);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)SIDE * SIDE);
    state.counters["bytes"] = (double)stream.size();
}
BENCHMARK(BM_Lossless12Decode_Ours)->Unit(benchmark::kMillisecond);

static void BM_Lossless12Decode_OpenJpeg(benchmark::State &state)
{
    const auto codestream = encodeOpenJpeg(image12());
    // Allocated once and reused by the iterations, whereas our decoder returns a new buffer per
    // call.
    std::vector<int32_t> out((size_t)SIDE * SIDE);
    for (auto _ : state)
    {
        decodeOpenJpeg(codestream, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)SIDE * SIDE);
    state.counters["bytes"] = (double)codestream.size();
}
BENCHMARK(BM_Lossless12Decode_OpenJpeg)->Unit(benchmark::kMillisecond);
