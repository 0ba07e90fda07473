// CPU time of one frame of the main window on the calling thread, which is what the user
// interface costs: Mesa's software rasteriser works on threads of its own, whose time is not
// counted (the thread's CPU clock, not the wall clock). Started like the window tests, on an
// X server of the harness's own.
//
//   BM_MainWindowFrame4096_Ours: the main window with a 4096 x 4096 image open and selected.
//   BM_ExplorerProductFrame_Ours: the products fixture's dataset open, its image product
//                                selected: tree, channel, calibration, preset and expression
//                                menus drawn every frame.
//   BM_MainWindowFrameIdle_Ours: the main window with nothing open.
//   BM_DemoWindowFrame_ImGui:    Dear ImGui's own demo window alone in the same window, the
//                                library's reference of an everyday frame.

#include "frame_cost.h"
#include "ui_harness.h"

#include "app.h"
#include "backend.h"
#include "main_ui.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/temp_dir.h"
#include "widgets/backend_hooks.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace
{
    using bench_ui::measureFrames;

    void BM_MainWindowFrame4096_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        static bool opened = false;
        if (!opened)
        {
            test_support::TempDir dir;
            corvane::image::Image img(8, 4096, 4096, 3);
            for (size_t i = 0; i < img.size(); i++)
                img.set(i, (int)(i * 2654435761u >> 24));
            corvane::image::save_png(img, dir.file("big.png"), true);
            opened = ui.open(dir.file("big.png"));
            if (opened)
                corvane::explorer_app->selectHandler(corvane::explorer_app->master_handler->getAllSubHandlers().back());
        }
        if (!opened)
        {
            state.SkipWithError("the image did not open");
            return;
        }
        measureFrames(state, [&]() { ui.frames(1); });
    }

    void BM_ExplorerProductFrame_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        static std::shared_ptr<corvane::handlers::Handler> product;
        if (!product && ui.open(std::string(TESSARY_SOURCE_DIR) + "/tests/data/products/pass/dataset.json"))
            corvane::explorer_app->forEachInTree([&](const auto &, const auto &child) {
                if (!product && child->getID() == "image_product_handler")
                    product = child;
            });
        if (!product)
        {
            state.SkipWithError("the dataset did not open");
            return;
        }
        corvane::explorer_app->selectHandler(product);
        ui.frames(10); // its first render
        measureFrames(state, [&]() { ui.frames(1); });
        corvane::explorer_app->selectHandler(nullptr);
    }

    void BM_MainWindowFrameIdle_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        measureFrames(state, [&]() { ui.frames(1); });
    }

    void BM_DemoWindowFrame_ImGui(benchmark::State &state)
    {
        test_ui::UiHost::get();
        measureFrames(state, []() {
            backend::beginFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::ShowDemoWindow();
            backend::endFrame();
        });
    }
} // namespace

// The idle window first: the image stays open for the frames after it.
BENCHMARK(BM_MainWindowFrameIdle_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExplorerProductFrame_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DemoWindowFrame_ImGui)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MainWindowFrame4096_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    test_ui::UiHost::shutDownIfStarted();
    return 0;
}
