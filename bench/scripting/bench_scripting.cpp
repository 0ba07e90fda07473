// A script loop touching every pixel of a 4000 x 4000 8-bit image (each sample inverted
// through get and set) beside the same loop in C++ through the image class, so users know
// what a per-pixel script costs. Items are pixels. Both walk rows then columns; the flat
// variants walk the sample index.

#include "image/image.h"
#include "scripting/runner.h"
#include "scripting/script_engine.h"
#include "scripting/script_image.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace corvane;

namespace
{
    constexpr uint64_t SIDE = 4000;

    // The signatures must stay in step with the declaration strings given to run(), which finds
    // each loop by its exact declaration. Inverting twice restores the image, so repeated passes
    // never drift: sample 12345 starts at 12345 * 7 % 256 = 143, becomes 112, then 143 again.
    const char *const SCRIPT = R"(
void invertXY(image::Image &img)
{
    uint64 w = img.width(), h = img.height();
    for (uint64 y = 0; y < h; y++)
        for (uint64 x = 0; x < w; x++)
            img.set(0, x, y, 255 - img.get(0, x, y));
}

void invertFlat(image::Image &img)
{
    uint64 n = img.size();
    for (uint64 i = 0; i < n; i++)
        img.set(i, 255 - img.get(i));
}
)";

    // One engine with every binding and the loops built, for the whole program.
    struct ScriptedLoops
    {
        asIScriptEngine *engine = asCreateScriptEngine();
        // The engine keeps this member's address for its messages, so the object must stay where
        // it was built; the static in loops() sees to that.
        script::Diagnostics diagnostics;

        ScriptedLoops()
        {
            // Set before the bindings and the build, so that messages from either step reach
            // diagnostics.
            engine->SetMessageCallback(asFUNCTION(MessageCallback), &diagnostics, asCALL_CDECL);
            engine->SetTranslateAppExceptionCallback(asFUNCTION(TranslateException), nullptr, asCALL_CDECL);
            script::registerAll(engine);
            std::string path = std::filesystem::temp_directory_path() / ("bench_scripting_" + std::to_string(getpid()) + ".as");
            // The unnamed stream closes at the end of this statement, which flushes the whole
            // script to disk before the build reads it.
            std::ofstream(path) << SCRIPT;
            bool built = script::buildModuleFromFile(engine, "bench", path);
            // Removed before the result is looked at, so a failed build leaves no file behind
            // either.
            std::filesystem::remove(path);
            if (!built)
                throw std::runtime_error("the benchmark script did not build");
        }

        void run(const char *declaration, script::CScriptImage *img)
        {
            asIScriptFunction *f = engine->GetModule("bench")->GetFunctionByDecl(declaration);
            asIScriptContext *ctx = engine->CreateContext();
            ctx->Prepare(f);
            // The script parameter is a reference: the loop changes the caller's image in place,
            // and the caller still owns it.
            ctx->SetArgObject(0, img);
            int r = ctx->Execute();
            // Released before the check, since the throw below would otherwise leak the context.
            ctx->Release();
            if (r != asEXECUTION_FINISHED)
                throw std::runtime_error("the benchmark script failed");
        }
    };

    // Built on first use, so a run filtered to the native loops never starts an engine.
    ScriptedLoops &loops()
    {
        static ScriptedLoops instance;
        return instance;
    }

    image::Image testImage()
    {
        image::Image img(8, SIDE, SIDE, 1);
        // 7 and 256 share no factor, so any 256 consecutive samples take every 8-bit value once; i
        // = 37 gives 259 % 256 = 3.
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * 7 % 256));
        return img;
    }

    void BM_PixelLoop_Ours(benchmark::State &state)
    {
        // Made before the loop, so filling the image is not timed. It is reference counted, hence
        // Release() below instead of delete.
        auto *img = new script::CScriptImage(testImage());
        for (auto _ : state)
            loops().run("void invertXY(image::Image &)", img);
        benchmark::DoNotOptimize(img->img->get(12345));
        img->Release();
        state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
    }

    void BM_PixelLoop_Native(benchmark::State &state)
    {
        image::Image img = testImage();
        for (auto _ : state)
        {
            for (size_t y = 0; y < img.height(); y++)
                for (size_t x = 0; x < img.width(); x++)
                    img.set(0, x, y, 255 - img.get(0, x, y));
            // Makes the compiler treat the pass's writes as seen; otherwise it could merge passes
            // that cancel out.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(img.get(12345));
        state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
    }

    void BM_PixelLoopFlat_Ours(benchmark::State &state)
    {
        auto *img = new script::CScriptImage(testImage());
        for (auto _ : state)
            loops().run("void invertFlat(image::Image &)", img);
        benchmark::DoNotOptimize(img->img->get(12345));
        img->Release();
        state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
    }

    void BM_PixelLoopFlat_Native(benchmark::State &state)
    {
        image::Image img = testImage();
        for (auto _ : state)
        {
            // With one channel, size() is 4000 * 4000 = 16,000,000, the same item count as the row
            // and column loops.
            for (size_t i = 0; i < img.size(); i++)
                img.set(i, 255 - img.get(i));
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(img.get(12345));
        state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
    }
} // namespace

// A time is one whole pass: 16 ms means 1 ns per pixel.
BENCHMARK(BM_PixelLoop_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelLoop_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelLoopFlat_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelLoopFlat_Native)->Unit(benchmark::kMillisecond);
