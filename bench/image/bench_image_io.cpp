// Image file speed against the libraries we could have used instead: JPEG stream decoding
// (our stream decoder, on libjpeg-turbo with its error handling and plane output, against
// bare libjpeg-turbo on the same 8-bit stream; the 12-bit one on our own decoder) and PNG
// encoding of a 16-bit product channel (libpng through our writer against libspng, same
// zlib level and no filtering).

#include "image/io/image_io.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#ifdef TESSARY_HAVE_SPNG
#include <spng.h>
#endif

using corvane::image::Image;

namespace
{
    // An int, so item counts start from state.iterations(), which is 64-bit, and the products do
    // not overflow.
    constexpr int side = 1024;

    // A smooth scene with sensor noise, like a calibrated channel.
    Image scene(int depth)
    {
        Image img(depth, side, side, 1);
        std::mt19937 rng(7);
        // The noise is scaled to the depth: a deviation of 2 out of 255, or 300 out of 65535, is
        // under one percent of full scale in both cases.
        std::normal_distribution<double> noise(0, depth == 8 ? 2.0 : 300.0);
        const double top = depth == 8 ? 255 : 65535;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
            {
                // Without noise the signal runs from 0.2 to 0.8 of full scale, which is 51 to 204
                // at 8 bits. The clamp catches the tails of the normal distribution, which has no
                // bounds.
                double v = top * (0.5 + 0.3 * std::sin(x * 0.01) * std::cos(y * 0.013)) + noise(rng);
                img.set(0, x, y, (int)std::clamp(v, 0.0, top));
            }
        return img;
    }

    const std::vector<uint8_t> &grey_stream()
    {
        // Encoded once and then shared, so both 8-bit decoders read the very same bytes. The
        // benchmarks call this ahead of their loops, which keeps the encoding out of the timing.
        static std::vector<uint8_t> bytes = [] {
            Image img = scene(8);
            return corvane::image::save_jpeg_mem(img);
        }();
        return bytes;
    }

    void BM_JpegStream8_Ours(benchmark::State &state)
    {
        const auto &s = grey_stream();
        for (auto _ : state)
        {
            // The decoder takes a non-const pointer, hence the cast. The returned Image is built
            // and destroyed inside the loop, so its memory handling is part of the figure.
            Image img = corvane::image::decompress_jpeg((uint8_t *)s.data(), (int)s.size(), false);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        state.SetItemsProcessed(state.iterations() * side * side);
    }
    BENCHMARK(BM_JpegStream8_Ours)->Unit(benchmark::kMillisecond);

    void BM_JpegStream8_Libjpeg(benchmark::State &state)
    {
        const auto &s = grey_stream();
        // One byte per pixel for a grey image, allocated once outside the timed loop.
        std::vector<uint8_t> out((size_t)side * side);
        for (auto _ : state)
        {
            jpeg_decompress_struct cinfo;
            jpeg_error_mgr jerr;
            // The error manager must be in place before jpeg_create_decompress, which already
            // reports failures through it. The standard one ends the process on a fatal error, so
            // no return codes are tested here.
            cinfo.err = jpeg_std_error(&jerr);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, s.data(), (unsigned long)s.size());
            jpeg_read_header(&cinfo, TRUE);
            jpeg_start_decompress(&cinfo);
            // jpeg_read_scanlines advances output_scanline, so the loop needs no counter of its
            // own.
            while (cinfo.output_scanline < cinfo.output_height)
            {
                // Points straight into the output to avoid a row copy. Scanline 3 starts at byte 3
                // * 1024 = 3072.
                JSAMPROW row = out.data() + (size_t)cinfo.output_scanline * side;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * side * side);
    }
    BENCHMARK(BM_JpegStream8_Libjpeg)->Unit(benchmark::kMillisecond);

    // The 12-bit stream of the tests (37 x 40, restart markers), decoded many times over.
    void BM_JpegStream12_Ours(benchmark::State &state)
    {
        std::ifstream in(std::string(TESSARY_SOURCE_DIR) + "/tests/data/image_io/grey12_restart.jpg", std::ios::binary);
        // The extra parentheses around the first argument stop the line from being parsed as a
        // function declaration. A file that cannot be opened gives an empty vector rather than an
        // exception, which the next test picks up.
        std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (s.empty())
        {
            state.SkipWithError("12-bit stream fixture missing");
            return;
        }
        for (auto _ : state)
        {
            Image img = corvane::image::decompress_jpeg12(s.data(), (int)s.size(), false);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        // The picture has just 37 * 40 = 1480 pixels, so per-call overhead weighs far more here
        // than in the 1024 x 1024 benchmarks.
        state.SetItemsProcessed(state.iterations() * 37 * 40);
    }
    BENCHMARK(BM_JpegStream12_Ours);

    // Shared by both PNG benchmarks. Their iterations overwrite this one file, and each benchmark
    // deletes it after its loop, outside the timing.
    const std::string png_path = test_support::processScratchFile("encoded.png");

    void BM_Png16Encode_Ours(benchmark::State &state)
    {
        Image img = scene(16);
        for (auto _ : state)
            corvane::image::save_png(img, png_path, true);
        std::remove(png_path.c_str());
        state.SetItemsProcessed(state.iterations() * side * side);
    }
    BENCHMARK(BM_Png16Encode_Ours)->Unit(benchmark::kMillisecond);

#ifdef TESSARY_HAVE_SPNG
    void BM_Png16Encode_Spng(benchmark::State &state)
    {
        Image img = scene(16);
        // spng takes the file's big-endian samples.
        std::vector<uint8_t> be((size_t)side * side * 2);
        // Done before the loop, so the byte swap is not charged to spng. A sample of 0x1234 is
        // stored as 12 34.
        for (size_t i = 0; i < (size_t)side * side; i++)
        {
            be[2 * i] = (uint8_t)(img.get(i) >> 8);
            be[2 * i + 1] = (uint8_t)img.get(i);
        }
        for (auto _ : state)
        {
            // Opening and closing the file stay inside the loop, so the figure covers writing a
            // whole file, as the path-based save_png call does.
            FILE *fp = std::fopen(png_path.c_str(), "wb");
            spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
            spng_set_png_file(ctx, fp);
            // Zeroed so that the compression, filter and interlace methods keep the value 0, which
            // in PNG means deflate, the standard filter set and no interlacing.
            spng_ihdr ihdr{};
            ihdr.width = side;
            ihdr.height = side;
            ihdr.bit_depth = 16;
            ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
            spng_set_ihdr(ctx, &ihdr);
            spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
            spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
            // SPNG_FMT_PNG passes the samples through in the layout given by the header, so the
            // length must match it exactly: 1024 * 1024 * 2 = 2,097,152 bytes. The finalize flag
            // also writes the closing chunk.
            spng_encode_image(ctx, be.data(), be.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
            spng_ctx_free(ctx);
            // spng does not own a FILE it was given, so it is closed here, after the context that
            // writes to it is gone.
            std::fclose(fp);
        }
        std::remove(png_path.c_str());
        state.SetItemsProcessed(state.iterations() * side * side);
    }
    BENCHMARK(BM_Png16Encode_Spng)->Unit(benchmark::kMillisecond);
#endif
} // namespace
