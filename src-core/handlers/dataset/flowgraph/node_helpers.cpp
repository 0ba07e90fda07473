#include "handlers/dataset/flowgraph/node_helpers.h"

#include "pipeline/modules/module_ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace flowgraph_nodes
    {
        void nextItemWidth() { ImGui::SetNextItemWidth(200 * pipeline::module_ui::ui_scale()); }

        void pathBox(std::mutex &settings_mtx, std::string &path)
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            nextItemWidth();
            ImGui::InputText("Path", &path);
        }

        void progressBar(const std::atomic<bool> &is_processing, float &progress)
        {
            if (!is_processing)
                return;
            // A stale value costs one frame of the bar.
            ImGui::ProgressBar(std::atomic_ref<float>(progress).load(std::memory_order_relaxed), ImVec2(200 * pipeline::module_ui::ui_scale(), 0), "");
        }

        std::string textSetting(nlohmann::json &settings, const char *key) { return settings[key].get<std::string>(); }
    } // namespace flowgraph_nodes
} // namespace corvane
