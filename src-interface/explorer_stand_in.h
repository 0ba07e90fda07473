#pragma once

// Stand-in for the core's explorer until it exists: what the main window, the `open` and
// `recstart` commands and dropped files need of it. It keeps a list of panels in a side
// panel and draws the selected one: images (shown scaled to fit, in tiles the driver accepts)
// and recordings (played by the built-in file source). Products and datasets are refused
// with a message for now. The explorer proper replaces this file as a whole.

#include "core/task_queue.h"
#include "handlers/handler.h"

#include <imgui.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace explorer
    {
        // One panel of the list: named, drawn into the content area while it is selected.
        class Panel
        {
        public:
            virtual ~Panel() = default;
            virtual std::string getName() = 0;
            virtual void drawContents(ImVec2 size) = 0;
        };

        // A handler of the explorer's tree shown as a panel: its menu beside its contents.
        class HandlerPanel : public Panel
        {
        public:
            std::shared_ptr<handlers::Handler> handler;
            explicit HandlerPanel(std::shared_ptr<handlers::Handler> handler) : handler(std::move(handler)) {}
            std::string getName() override { return handler->getName(); }
            void drawContents(ImVec2 size) override;
        };

        class ExplorerApplication
        {
        public:
            // The side panel with the list of panels is shown (the main window's first menu
            // entry toggles it).
            bool show_panel = true;

        private:
            std::mutex panels_mtx;
            std::vector<std::shared_ptr<Panel>> panels;
            size_t selected = 0;
            uint64_t file_drop_handler_id = 0;
            uint64_t add_handler_id = 0; // ExplorerAddHandlerEvent
            TaskQueue queue; // last member: drained before the rest goes away

        public:
            ExplorerApplication();
            ~ExplorerApplication();
            ExplorerApplication(const ExplorerApplication &) = delete;
            ExplorerApplication &operator=(const ExplorerApplication &) = delete;

            // Draws into the current window (the main window's host window).
            void draw();

            // Opens a file on the background queue: an image file becomes an image panel, a
            // baseband recording a recorder panel on the file source. Errors are logged.
            void tryOpenFileInExplorer(std::string path);
            // Runs `fun` on the background queue, between the processing events.
            void tryOpenSomethingInExplorer(std::function<void(ExplorerApplication *)> fun);

            // Adds a panel, selected when asked. Any thread.
            void addPanel(std::shared_ptr<Panel> panel, bool select);
            std::vector<std::shared_ptr<Panel>> getPanels();
        };

        // A still image, converted to display pixels once and drawn scaled to fit its area.
        class ImagePanel : public Panel
        {
        private:
            std::string name;
            struct Tile
            {
                int x, y, w, h; // in image pixels
                std::vector<uint32_t> rgba;
                unsigned int texture = 0;
            };
            std::vector<Tile> tiles;
            int width = 0, height = 0;
            ImVec2 last_origin{0, 0};
            float last_scale = 0;

        public:
            // rgba: width x height display pixels, split here into tiles of at most half the
            // driver's largest texture per side.
            ImagePanel(std::string name, std::vector<uint32_t> rgba, int width, int height);
            ~ImagePanel();
            std::string getName() override { return name; }
            void drawContents(ImVec2 size) override;

            // Where pixel (0, 0) was last drawn and how many screen units one pixel took.
            ImVec2 drawnOrigin() const { return last_origin; }
            float drawnScale() const { return last_scale; }
        };
    } // namespace explorer
} // namespace corvane
