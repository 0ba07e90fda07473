// Products: an expression composite over a 4-channel 8000 x 8000 product against numpy and
// numexpr evaluating the same formula (composite_peers.py beside this file), each side on the
// same number of threads (the argument; numpy has only one), and saving a 16-bit image
// product against libspng writing the same channels (no filtering, zlib level 6). The
// composites report the sum of their output samples ("checksum"): equal sums, equal work.

#include "../quiet_logger.h"
#include "core/config.h"
#include "core/logger.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifdef TESSARY_HAVE_SPNG
#include <spng.h>
#endif

namespace
{
    using corvane::products::ImageProduct;

    // Builds the input that both image benchmarks use: four single-plane 16-bit channels of side x
    // side samples. Each sample depends on x, y and the channel alone, so every call with the same
    // side gives the same data. The modulo wraps the ramp: x = 500, y = 10, c = 1 gives 65500 +
    // 710 + 997 = 67207, stored as 1671.
    ImageProduct product(int side)
    {
        ImageProduct p;
        p.instrument_name = "bench";
        for (int c = 0; c < 4; c++)
        {
            ImageProduct::ImageHolder h;
            // Names count from 1 while abs_index counts from 0: c = 0 becomes channel "1", index
            // 0, file name "ch1".
            h.channel_name = std::to_string(c + 1);
            h.abs_index = c;
            h.filename = "ch" + h.channel_name;
            h.image.init(16, side, side, 1);
            uint16_t *s = (uint16_t *)h.image.sample_buffer();
            for (size_t y = 0; y < (size_t)side; y++)
                for (size_t x = 0; x < (size_t)side; x++)
                    s[y * side + x] = (uint16_t)((x * 131 + y * 71 + c * 997) % 65536);
            // h is not used again, so it is moved: at side 8000 its samples alone take 128,000,000
            // bytes.
            p.images.push_back(std::move(h));
        }
        return p;
    }

    // The weights add up to 1, so the result is a weighted mean and stays within the range of the
    // inputs. runPeer passes the script the side and the thread count but not this string, so an
    // edit here does not reach the peers through the command line.
    const char *const FORMULA = "ch1*0.35 + ch2*0.25 + ch3*0.25 + ch4*0.15";
    constexpr int COMPOSITE_SIDE = 8000;


    void BM_ExpressionComposite_Ours(benchmark::State &state)
    {
        bench_support::quietLogger();
        ImageProduct p = product(COMPOSITE_SIDE);
        // The OpenMP thread count outlives this function, so it is put back after the loop;
        // otherwise the benchmarks that run later would inherit this one's argument.
        const int saved_threads = omp_get_max_threads();
        omp_set_num_threads((int)state.range(0));
        // Declared outside the loop so that the last composite is still there for the checksum,
        // which is summed after timing has ended.
        corvane::image::Image out;
        for (auto _ : state)
        {
            out = corvane::products::generate_expression_product_composite(&p, FORMULA, nullptr);
            benchmark::DoNotOptimize(out.sample_buffer());
        }
        omp_set_num_threads(saved_threads);
        double sum = 0;
        for (size_t i = 0; i < out.size(); i++)
            sum += out.get(i);
        state.counters["checksum"] = sum;
        state.SetItemsProcessed(state.iterations() * (int64_t)COMPOSITE_SIDE * COMPOSITE_SIDE);
    }
    // Wall time is what counts here, because CPU time is by default taken from the calling thread
    // and would miss work done by the other OpenMP threads.
    BENCHMARK(BM_ExpressionComposite_Ours)->ArgName("threads")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

    // One evaluation per iteration in composite_peers.py, which times it itself.
    void runPeer(benchmark::State &state, const std::string &peer)
    {
        // The arguments are peer, side and threads, for example "numexpr 8000 6".
        const std::string command = "/usr/bin/python3 " + std::string(TESSARY_SOURCE_DIR) + "/bench/products/composite_peers.py " + peer + " " +
                                    std::to_string(COMPOSITE_SIDE) + " " + std::to_string(state.range(0));
        double checksum = 0;
        for (auto _ : state)
        {
            // Each iteration starts a new Python process. Its start-up and input preparation stay
            // out of the result, since only the seconds it prints are reported.
            FILE *pipe = popen(command.c_str(), "r");
            // Starts negative so that a run which prints no time cannot pass the seconds <= 0 test
            // below.
            double seconds = -1;
            const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %lf", &seconds, &checksum) == 2;
            // pclose comes before the test of read, so a child that was started is waited for even
            // when its output could not be parsed. A non-zero exit status counts as failure even
            // if two numbers were printed.
            if (pipe == nullptr || pclose(pipe) != 0 || !read || seconds <= 0)
            {
                state.SkipWithError(("composite_peers.py " + peer + " failed (python3-numpy, python3-numexpr missing?)").c_str());
                return;
            }
            // Required by UseManualTime in the registrations below: this value replaces the
            // measured time of the iteration.
            state.SetIterationTime(seconds);
        }
        state.counters["checksum"] = checksum;
        state.SetItemsProcessed(state.iterations() * (int64_t)COMPOSITE_SIDE * COMPOSITE_SIDE);
    }

    void BM_ExpressionComposite_Numpy(benchmark::State &state) { runPeer(state, "numpy"); }
    BENCHMARK(BM_ExpressionComposite_Numpy)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

    void BM_ExpressionComposite_Numexpr(benchmark::State &state) { runPeer(state, "numexpr"); }
    BENCHMARK(BM_ExpressionComposite_Numexpr)->ArgName("threads")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

    constexpr int SAVE_SIDE = 2048;
    // The process id keeps two runs at the same time from writing to, or deleting, each other's
    // directory.
    const std::string save_dir = "/tmp/tessary_bench_products_" + std::to_string(getpid());

    void settingsForSaving()
    {
        bench_support::quietLogger();
        // Held until the function returns, so both settings change under one lock.
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["corvane_general"]["product_format"]["value"] = "png";
        corvane::corvane_cfg.main_cfg["corvane_general"]["image_format"]["value"] = "png";
    }

    void BM_SaveImageProduct16_Ours(benchmark::State &state)
    {
        // Has to come before the first save, so that the format settings are in place when p.save
        // runs.
        settingsForSaving();
        ImageProduct p = product(SAVE_SIDE);
        // Creating and removing the directory stay outside the loop; each iteration saves into the
        // same directory again.
        std::filesystem::create_directories(save_dir);
        for (auto _ : state)
            p.save(save_dir);
        std::filesystem::remove_all(save_dir);
        // Four channels of 2048 x 2048 make 16,777,216 samples per iteration.
        state.SetItemsProcessed(state.iterations() * 4 * (int64_t)SAVE_SIDE * SAVE_SIDE);
    }
    BENCHMARK(BM_SaveImageProduct16_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TESSARY_HAVE_SPNG
    void BM_SaveImageProduct16_Spng(benchmark::State &state)
    {
        ImageProduct p = product(SAVE_SIDE);
        std::filesystem::create_directories(save_dir);
        for (auto _ : state)
        {
            for (auto &h : p.images)
            {
                // spng takes the file's big-endian samples: converting is part of writing.
                std::vector<uint8_t> be(h.image.size() * 2);
                for (size_t i = 0; i < h.image.size(); i++)
                {
                    be[2 * i] = (uint8_t)(h.image.get(i) >> 8);
                    be[2 * i + 1] = (uint8_t)h.image.get(i);
                }
                FILE *fp = std::fopen((save_dir + "/" + h.filename + ".png").c_str(), "wb");
                spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
                spng_set_png_file(ctx, fp);
                // Zero-initialised, which leaves the compression, filter and interlace methods at
                // 0; for interlacing that means none.
                spng_ihdr ihdr{};
                ihdr.width = SAVE_SIDE;
                ihdr.height = SAVE_SIDE;
                ihdr.bit_depth = 16;
                ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
                spng_set_ihdr(ctx, &ihdr);
                spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
                spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
                spng_encode_image(ctx, be.data(), be.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
                spng_ctx_free(ctx);
                // Closed only after the context is freed, because the context writes through fp
                // but does not own it.
                std::fclose(fp);
            }
        }
        std::filesystem::remove_all(save_dir);
        state.SetItemsProcessed(state.iterations() * 4 * (int64_t)SAVE_SIDE * SAVE_SIDE);
    }
    BENCHMARK(BM_SaveImageProduct16_Spng)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
} // namespace
