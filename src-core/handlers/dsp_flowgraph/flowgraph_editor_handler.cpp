/*
 * Draws a node editor with its menu bar and keeps slow work off the interface thread. Runs and
 * stops each get a thread, while file dialogs, loads and saves go through a task queue. The graph
 * itself is reached only through virtual methods of the derived editor. The frame learns how the
 * work stands from graphRunning(), the `stopping` flag and the current file's name, which file_mtx
 * guards. endWork() winds all of this down before the derived graph is destroyed.
 */
#include "handlers/dsp_flowgraph/flowgraph_editor_handler.h"

#include "core/logger.h"
#include "libs/imnodes/imnodes.h"
#include "utils/json.h"
#include "widgets/backend_hooks.h"
#include "widgets/menu_tooltip.h"
#include "widgets/style.h"

#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace corvane
{
    namespace handlers
    {
        FlowgraphEditorHandler::FlowgraphEditorHandler(FileKind kind) : kind(std::move(kind))
        {
            tree_icon = "\xef\xa4\xaf"; // U+F92F
        }

        // Returns a copy, so the caller holds nothing that a finishing save job could change under
        // it.
        std::string FlowgraphEditorHandler::currentFile()
        {
            std::lock_guard<std::mutex> lock(file_mtx);
            return current_file;
        }

        std::string FlowgraphEditorHandler::getName()
        {
            const std::string file = currentFile();
            if (file.empty())
                return kind.untitled;
            // The name drops folder and extension: "/data/demo.ext" shows as "demo".
            return std::filesystem::path(file).stem().string();
        }

        // An exception from reading or applying the file leaves before current_file is set. The
        // mutex is taken only after the load, so it is not held during slow work.
        void FlowgraphEditorHandler::openInitialFile(const std::string &file)
        {
            if (!file.empty())
                applyFileDocument(loadFlowgraphDocument(file), file);
            std::lock_guard<std::mutex> lock(file_mtx);
            current_file = file;
        }

        void FlowgraphEditorHandler::applyFileDocument(nlohmann::json document, const std::string &file)
        {
            (void)file;
            applyDocument(std::move(document));
        }

        // The order matters. File jobs go first because they use the graph, then the run is told
        // to stop, and only then are the threads joined, since a run may not end unasked.
        // Destroying a std::thread that is still joinable would terminate the program. Once
        // file_tasks is reset, queueSave() and queueLoad() must not be called.
        void FlowgraphEditorHandler::endWork()
        {
            file_tasks.reset(); // waits for the jobs still queued
            if (graphRunning())
                stopGraph();
            if (stop_thread.joinable())
                stop_thread.join();
            if (run_thread.joinable())
                run_thread.join();
            // The context is made on the first draw, so it is null for a panel that was never
            // shown.
            if (imnodes_ctx != nullptr)
            {
                ImNodes::DestroyContext(imnodes_ctx);
                imnodes_ctx = nullptr;
            }
        }

        // Assigning to a std::thread that is still joinable terminates the program, so even a
        // finished one is joined first. The menu offers Start only when no run or stop is under
        // way, which keeps these joins short. beforeRun() comes before the thread is created, so
        // the run sees what it wrote.
        void FlowgraphEditorHandler::startFlowgraph()
        {
            if (run_thread.joinable())
                run_thread.join();
            if (stop_thread.joinable())
                stop_thread.join();
            beforeRun();
            run_thread = std::thread([this]() { runGraph(); });
        }

        void FlowgraphEditorHandler::stopFlowgraph()
        {
            // exchange() sets the flag and reports its old value in one step, so a repeated
            // request returns here without waiting.
            if (stopping.exchange(true))
                return;
            // The thread of the last stop has ended, or is ending: it cleared `stopping`.
            if (stop_thread.joinable())
                stop_thread.join();
            stop_thread = std::thread([this]() {
                stopGraph();
                // Cleared last, because the menu bar offers Start again as soon as the graph is
                // not running and this is false.
                stopping = false;
            });
        }

        void FlowgraphEditorHandler::queueSave(bool ask)
        {
            // Covers Ctrl+S in a panel without a file, which arrives here with `ask` false.
            if (currentFile().empty())
                ask = true;
            file_tasks->push([this, ask]() { saveJob(ask); });
        }

        void FlowgraphEditorHandler::queueLoad()
        {
            file_tasks->push([this]() { loadJob(); });
        }

        void FlowgraphEditorHandler::saveJob(bool ask)
        {
            // A plain save reads the path when the job runs, not when it was queued, so it follows
            // a change made by an earlier save job. The dialog proposes a name built from the
            // extension, for example "flowgraph.corvane_dsp_flowgraph".
            std::string path = ask ? backend::saveFileDialog({{kind.filter_name, kind.extension}}, "", "flowgraph." + kind.extension) : currentFile();
            logger->info("Saving flowgraph : %s", path.c_str());
            if (path.empty())
                return;
            try
            {
                saveCborFile(path, nlohmann::ordered_json(graphDocument()));
            }
            catch (std::exception &e)
            {
                // Returning here keeps the previous current_file, so a later plain save does not
                // go to a path that has just failed.
                logger->error("Could not save flowgraph %s : %s", path.c_str(), e.what());
                return;
            }
            // Locked only after the file is written, because the frame takes the same mutex to
            // draw and would otherwise wait for the disk.
            std::lock_guard<std::mutex> lock(file_mtx);
            current_file = path;
        }

        void FlowgraphEditorHandler::loadJob()
        {
            std::string path = backend::selectFileDialog({{kind.filter_name, kind.extension}}, "");
            logger->info("Loading flowgraph : %s", path.c_str());
            if (path.empty())
                return;
            try
            {
                // The file is read completely before the graph is touched, so one that cannot be
                // read leaves the graph as it was.
                applyFileDocument(loadFlowgraphDocument(path), path);
            }
            catch (std::exception &e)
            {
                logger->error("Could not load flowgraph %s : %s", path.c_str(), e.what());
            }
        }

        void FlowgraphEditorHandler::drawMenuBar()
        {
            // A run whose stop is still under way (a source slow to end) cannot start again
            // yet: its Start would wait for that stop on the window's thread.
            if (!graphRunning() && !stopping)
            {
                if (widgets::MenuItemTooltip("\xef\xa4\x89", "Start flowgraph")) // U+F909
                    startFlowgraph();
                drawAfterStartEntry();
            }
            else if (widgets::MenuItemTooltip("\xef\xb1\xa2", "Stop flowgraph")) // U+FC62
            {
                stopFlowgraph();
            }

            // Without a file the Save entry is greyed out, but Ctrl+S still works and opens the
            // dialog. The chain of else branches queues at most one save per frame.
            const bool has_file = !currentFile().empty();
            if (widgets::MenuItemTooltip("\xee\xad\x8b", "Save file", nullptr, false, has_file)) // U+EB4B
                queueSave(false);
            else if (widgets::MenuItemTooltip("\xee\xad\x8a", "Save file as")) // U+EB4A
                queueSave(true);
            // A held Ctrl+S saves once: repeats would queue a dialog each.
            else if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed('S', false))
                queueSave(false);

            if (widgets::MenuItemTooltip("\xee\xa9\xbf", "Load a file")) // U+EA7F
                queueLoad();
            drawMenuBarEnd();
        }

        void FlowgraphEditorHandler::drawBlocksSection()
        {
            if (ImGui::CollapsingHeader("Blocks"))
            {
                ImGui::SetNextItemWidth(ImGui::GetWindowWidth());
                ImGui::InputTextWithHint("##SearchBlocks", "Search Blocks", &search_text);
                renderNodeTypeList(search_text);
            }
        }

        void FlowgraphEditorHandler::drawContents(ImVec2 size)
        {
            if (imnodes_ctx == nullptr)
            {
                imnodes_ctx = ImNodes::CreateContext();
                ImNodes::SetCurrentContext(imnodes_ctx);
                // The theme's node style is copied once, when the context is created.
                ImNodes::GetStyle() = style::theme.nodes_style;
            }
            // ImNodes keeps one global current context, so it is selected on every draw in case
            // another editor was drawn in between.
            ImNodes::SetCurrentContext(imnodes_ctx);

            contained_ctx.begin();
            const float zoom = contained_ctx.zoom;
            // The window reaches 15 screen pixels past the view on each side, whatever the zoom.
            // At zoom 0.5 and a width of 800 it starts at -30 and is 1660 wide, which on screen
            // runs from -15 to 815.
            ImGui::SetNextWindowPos(ImVec2(-15 / zoom, -15 / zoom));
            ImGui::SetNextWindowSize(ImVec2(size.x / zoom + 30 / zoom, size.y / zoom + 30 / zoom));
            ImGui::Begin("FlowGraph", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoBringToFrontOnFocus);
            renderGraph();
            ImGui::End();
            contained_ctx.end();
            drawAfterGraph();
        }
    } // namespace handlers
} // namespace corvane
