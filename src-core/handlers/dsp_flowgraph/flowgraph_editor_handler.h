#pragma once

// What the two flowgraph editors of the explorer share: the node editor drawn zoomable in a
// nested context, a run thread, the menu bar's start, stop, save and load entries, and the
// save and load jobs on a task queue of the panel's own (the file dialogs block it). The
// graph itself, how it runs and what its file holds are the derived editor's.

#include "core/task_queue.h"
#include "handlers/dsp_flowgraph/contained_context.h"
#include "handlers/handler.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct ImNodesContext;

namespace corvane
{
    namespace handlers
    {
        class FlowgraphEditorHandler : public Handler
        {
        public:
            // The file kind an editor saves and loads.
            struct FileKind
            {
                std::string filter_name; // shown in the dialogs
                std::string extension;   // without the dot
                std::string untitled;    // the panel's name while it has no file
            };

        protected:
            ImNodesContext *imnodes_ctx = nullptr;
            ContainedContext contained_ctx;
            std::thread run_thread;
            // The stop of a run asked from the menu, apart from the window's thread: a stop
            // waits until the sources have ended.
            std::thread stop_thread;
            std::atomic<bool> stopping{false};
            std::unique_ptr<TaskQueue> file_tasks = std::make_unique<TaskQueue>();
            std::string search_text;

        private:
            const FileKind kind;
            std::mutex file_mtx; // current_file: written by the save job, read by the frame
            std::string current_file;

        public:
            explicit FlowgraphEditorHandler(FileKind kind);

            std::string getName() override;
            void drawMenuBar() override;
            void drawContents(ImVec2 size) override;

            std::string currentFile();
            // Queues a save: to the current file, or through the save dialog when `ask` or
            // when there is none yet. Errors are logged naming the file.
            void queueSave(bool ask);
            // Queues the open dialog and the load of the chosen file.
            void queueLoad();
            // Starts a run, joining the thread of the previous (ended) one first.
            void startFlowgraph();
            // Asks a run in progress to end, on a thread of its own, and returns at once; a
            // stop already under way is not asked again.
            void stopFlowgraph();

        protected:
            // Loads the file the panel is created with; throws when it cannot be used.
            void openInitialFile(const std::string &file);
            // The derived destructor calls this first, while its graph still exists: waits
            // for the queued file jobs, stops a run in progress and joins its thread.
            void endWork();

            virtual bool graphRunning() = 0;
            // Called on the interface thread just before a run starts, then on the run thread.
            virtual void beforeRun() {}
            virtual void runGraph() = 0;
            // Asks a run in progress to end (from the interface thread).
            virtual void stopGraph() = 0;
            virtual nlohmann::json graphDocument() = 0;
            // Throws when the document cannot be used; see the graph's setJSON. Taken whole: a
            // document may take what a flowgraph file's may (see loadFlowgraphDocument).
            virtual void applyDocument(nlohmann::json document) = 0;
            // The same for a document read from `file`, for a graph whose errors name it.
            virtual void applyFileDocument(nlohmann::json document, const std::string &file);
            // Draws the node editor inside the nested, zoomable window.
            virtual void renderGraph() = 0;
            // Menu-bar additions: after the start entry, and at the end.
            virtual void drawAfterStartEntry() {}
            virtual void drawMenuBarEnd() {}
            // Drawn in the host context after the nested one, unscaled.
            virtual void drawAfterGraph() {}
            // The graph's list of node types for a search text.
            virtual void renderNodeTypeList(const std::string &search) = 0;

            // The side menu's "Blocks" section: the search box over the list of node types.
            void drawBlocksSection();

        private:
            void saveJob(bool ask);
            void loadJob();
        };
    } // namespace handlers
} // namespace corvane
