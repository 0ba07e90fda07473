/*
 * Connects the shared flowgraph editor to a DSP graph. The base class owns the threads, the file
 * jobs and the node view, and reaches the graph through the overrides given here. This class adds
 * the last error, the run time and a table of variables to the menus. That table is shared with
 * other threads, so it is edited under the graph's flow_mtx.
 */
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"

#include "core/error_text.h"
#include "core/i18n.h"
#include "dsp/catalogue/node_catalogue.h"
#include "utils/strings.h"
#include "utils/time.h"
#include "widgets/imgui_compat.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace handlers
    {
        // The node types are registered before a file's document is applied to the graph. The file
        // is opened here and not in the base constructor, because a virtual call made there would
        // not reach this class's overrides.
        DSPFlowGraphHandler::DSPFlowGraphHandler(std::string file)
            : FlowgraphEditorHandler({"Tessary DSP Flowgraph", "corvane_dsp_flowgraph", "DSP Flowgraph"})
        {
            ndsp::flowgraph::registerNodesInFlowgraph(flowgraph);
            openInitialFile(file);
        }

        // By the time the base destructor runs, the overrides that endWork() calls could no longer
        // be reached.
        DSPFlowGraphHandler::~DSPFlowGraphHandler() { endWork(); }

        nlohmann::json DSPFlowGraphHandler::graphDocument() { return flowgraph.getJSON(); }

        void DSPFlowGraphHandler::applyDocument(nlohmann::json document) { flowgraph.setJSON(std::move(document)); }

        void DSPFlowGraphHandler::applyFileDocument(nlohmann::json document, const std::string &file) { flowgraph.setJSON(std::move(document), file); }

        void DSPFlowGraphHandler::beforeRun() { run_start_time = getTime(); }

        void DSPFlowGraphHandler::drawAfterStartEntry()
        {
            // The menu bar calls this only while no run or stop is under way, so an error raised
            // during a run appears once it is over.
            if (!flowgraph.hasError())
                return;
            // The log keeps where the error was raised; the editor says what happened, cut as a
            // message is: it may quote a setting's text.
            const std::string error = shownText(withoutSourcePosition(flowgraph.getLastError()));
            ImGui::SameLine();
            ImGui::TextColored(style::theme.red.Value, "Flowgraph error : ");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", error.c_str());
            ImGui::SameLine();
            ImGui::TextColored(style::theme.red.Value, "%s", error.c_str());
        }

        void DSPFlowGraphHandler::drawMenuBarEnd()
        {
            if (flowgraph.is_running)
                ImGui::Text(tr("Runtime : %.2f s"), getTime() - run_start_time);
        }

        void DSPFlowGraphHandler::drawMenu()
        {
            if (ImGui::CollapsingHeader("Flowgraph"))
                ImGui::Checkbox("Debug Mode", &flowgraph.debug_mode);

            if (ImGui::CollapsingHeader("Variables", ImGuiTreeNodeFlags_DefaultOpen))
            {
                // The variables are also read by saves (on the file tasks' thread) and runs.
                std::unique_lock<std::mutex> lock(flowgraph.flow_mtx);
                for (auto it = flowgraph.vars.begin(); it != flowgraph.vars.end(); ++it)
                {
                    // The title may be shortened, but the widget ids below use the full name, so
                    // two long names that look alike keep separate fields.
                    imgui_compat::SeparatorText(shownText(it->first, widgets::MAX_NAME_BYTES, 1).c_str());
                    ImGui::InputDouble(("##" + it->first).c_str(), &it->second, 0, 0, "%.6f");
                    ImGui::SameLine();
                    if (ImGui::Button(("Delete##" + it->first).c_str()))
                    {
                        // Erasing invalidates the iterator, so the loop must end here. The
                        // remaining variables are drawn again next frame.
                        flowgraph.vars.erase(it);
                        break;
                    }
                }

                // Read once, so that beginDisabled() and endDisabled() stay paired even if the run
                // ends in between.
                const bool running = flowgraph.is_running;
                if (running)
                    style::beginDisabled();
                if (!flowgraph.vars.empty())
                    imgui_compat::SeparatorText("Add/Update");
                ImGui::InputText("##addvarname", &new_var_name);
                ImGui::SameLine();
                if (ImGui::Button("Add##addnewvariable"))
                {
                    // A new variable starts at 0. emplace leaves an existing one alone, so adding
                    // a name twice does not reset its value.
                    if (!new_var_name.empty())
                        flowgraph.vars.emplace(new_var_name, 0.0);
                    new_var_name.clear();
                }
                if (running)
                    style::endDisabled();
                // std::mutex cannot be locked twice by one thread, so the lock is released before
                // calling into the graph, which may want it.
                lock.unlock();

                if (ImGui::Button("Update"))
                    flowgraph.updateVars();
            }

            drawBlocksSection();
        }
    } // namespace handlers
} // namespace corvane
