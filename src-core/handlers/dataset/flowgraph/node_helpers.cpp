/*
 * Holds the progress bar, the reading of text settings and the path setting that several node
 * payloads share. A path is edited by render() and copied by pathForRun(), both under
 * settings_mtx, so a run keeps its own text while the user types on.
 */
#include "handlers/dataset/flowgraph/node_helpers.h"

#include "core/exception.h"
#include "widgets/field_fit.h"
#include "widgets/graph_editor.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace flowgraph_nodes
    {
        void progressBar(const std::atomic<bool> &is_processing, float &progress)
        {
            if (!is_processing)
                return;
            // A stale value costs one frame of the bar.
            ImGui::ProgressBar(std::atomic_ref<float>(progress).load(std::memory_order_relaxed), ImVec2(widgets::nodeFieldWidth(), 0), "");
        }

        // `settings` is non-const on purpose: operator[] then inserts null for a missing key,
        // whereas on a const object that would be undefined behaviour.
        std::string textSetting(nlohmann::json &settings, const char *key) { return settings[key].get<std::string>(); }

        void PathNode::render()
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            widgets::InputTextShowingCut("Path", &path);
        }

        nlohmann::json PathNode::to_json()
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            return {{"path", path}};
        }

        void PathNode::from_json(nlohmann::json settings) { path = textSetting(settings, "path"); }

        std::string PathNode::pathForRun()
        {
            std::string copy;
            {
                std::lock_guard<std::mutex> lock(settings_mtx);
                copy = path;
            }
            // Tests the copy, so the text checked is the text returned.
            if (copy.empty())
                throw TESSARY_ERROR(title + " : its Path is empty!");
            return copy;
        }
    } // namespace flowgraph_nodes
} // namespace corvane
