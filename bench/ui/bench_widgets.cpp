// Frame cost of widgets in the main window, on the user-interface thread's CPU clock (Mesa's
// rasteriser threads are not counted), like the other frames of bench_ui.
//
//   BM_ImageViewPan10000_Ours:  a 10000 x 10000 image in the image view, dragged sideways by
//                               the mouse every frame (the plot pans);
//   BM_ImageViewPan10000_ImGui: the same texture drawn by Dear ImGui's own Image call, its
//                               window scrolled every frame: the least a frame showing it costs.

#include "test_window.h"
#include "ui_harness.h"

#include "image/image.h"
#include "widgets/image_view.h"
#include "widgets/imgui_compat.h"
#include "widgets/texture.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <ctime>
#include <memory>

namespace
{
    double threadCpuSeconds()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    // One view of the big image, converted and uploaded once for both benchmarks.
    ImageViewWidget &bigView()
    {
        static std::unique_ptr<ImageViewWidget> view;
        if (!view)
        {
            view = std::make_unique<ImageViewWidget>();
            corvane::image::Image img(8, 10000, 10000, 1);
            for (size_t i = 0; i < img.size(); i++)
                img.set(i, (int)((i % 10000) ^ (i / 10000)) & 255);
            view->update(img);
        }
        return *view;
    }

    void BM_ImageViewPan10000_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ImageViewWidget &view = bigView();
        test_ui::TestWindow window("view", ImVec2(20, 40), ImVec2(900, 500), [&]() { view.draw(ImVec2(880, 460)); });
        ui.frames(3); // upload
        view.fitRequested = true; // the same start at every run
        ui.frames(2);
        view.zoomInRequested = true;
        ui.frames(1);
        // A drag must move the image: the pixel under the same screen point changes.
        int px = -1;
        view.mouseCallback = [&](int x, int) { px = x; };
        ui.moveMouse(400, 300);
        const int before = px;
        ui.holdMouse(true);
        ui.frames(1);
        ui.moveMouse(450, 300);
        ui.holdMouse(false);
        ui.frames(1);
        px = -1;
        ui.moveMouse(400, 300);
        if (px == before || px < 0)
        {
            state.SkipWithError("the view did not pan");
            return;
        }
        ui.holdMouse(true);
        float x = 400;
        for (auto _ : state)
        {
            x = x > 500 ? 300 : x + 7;
            const double start = threadCpuSeconds();
            ui.moveMouse(x, 300); // one frame with the button held: a pan step
            state.SetIterationTime(threadCpuSeconds() - start);
        }
        ui.holdMouse(false);
        ui.frames(1);
        state.SetItemsProcessed(state.iterations());
    }

    void BM_ImageViewPan10000_ImGui(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        unsigned int texture = bigView().tiles().at(0).textureId;
        float scroll = 0;
        test_ui::TestWindow window("image", ImVec2(20, 40), ImVec2(900, 500), [&]() {
            ImGui::SetScrollX(scroll);
            ImGui::Image(corvane::imgui_compat::toTextureID(texture), ImVec2(2000, 2000));
        });
        ui.frames(2);
        for (auto _ : state)
        {
            scroll = scroll > 1000 ? 0 : scroll + 7;
            const double start = threadCpuSeconds();
            ui.frames(1);
            state.SetIterationTime(threadCpuSeconds() - start);
        }
        state.SetItemsProcessed(state.iterations());
    }
} // namespace

BENCHMARK(BM_ImageViewPan10000_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImageViewPan10000_ImGui)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
