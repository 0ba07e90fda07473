#pragma once

// The data explorer: the tree of explorer panels (handlers) that the user sees on the left,
// the selected one drawn on the right, the menus above them and the welcome page while nothing
// is selected. Files of every kind open here, one after another on the explorer's own task
// queue, through loaders chosen by the file's extension; plugins offer more loaders through
// ExplorerRequestFileLoad. What opens is selected; a file that is missing, or of no kind the
// explorer opens, is reported once, by that reason.
//
// The tree has three kinds of root, never drawn themselves: the processing root (offline
// runs), one root per category ("Recorders", "Products") created when its first handler
// arrives, and the master root for everything else.

#include "core/task_queue.h"
#include "explorer/quick_open.h"
#include "explorer/tree_events.h"
#include "handlers/handler.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fileutils
{
    class FileSelTh;
}

namespace corvane
{
    namespace explorer
    {
        class ExplorerApplication;

        // A named function that opens one path and adds its handler to the explorer.
        using FileLoader = std::function<void(std::string path, ExplorerApplication *explorer)>;
        using LoaderEntry = std::pair<std::string, FileLoader>;

        // Opens `path` as any other file (queued on the explorer's task queue).
        struct ExplorerLoadFileEvent
        {
            std::string path;
        };

        // Fired for every file being opened, with the loaders chosen so far (at most one
        // built-in one); a plugin appends its own. With several, the last one runs.
        struct ExplorerRequestFileLoad
        {
            std::string path;
            std::vector<LoaderEntry> &loaders;
        };

        // Fired every frame inside the explorer's menu bar: plugins draw menus there and may
        // select (`curr_handler`) or add handlers (below `master_handler`).
        struct RenderLoadMenuElementsEvent
        {
            std::shared_ptr<handlers::Handler> &curr_handler;
            std::shared_ptr<handlers::Handler> &master_handler;
        };
    } // namespace explorer

    namespace explorer
    {
        // The loaders of file kinds whose handlers live in other parts of the program. Each is
        // set once at start-up by the part that builds the handler (a loader creates the
        // handler from the path and adds it to the explorer); while one is unset, files of
        // that kind end with an error naming the missing kind.
        struct ExternalLoaders
        {
            FileLoader shapefile;           // ".shp"
            FileLoader dsp_flowgraph;       // ".corvane_dsp_flowgraph", ".corvane_dsp_flow"
            FileLoader processing_flowgraph; // ".corvane_processing_flowgraph"
        };
        ExternalLoaders &externalLoaders();
        // The kinds of file opened by loaders given through ExplorerRequestFileLoad, as the
        // user is told of them ("recordings (.wav, .ziq)"): each part that gives such a loader
        // adds its kind at start-up.
        std::vector<std::string> &loaderFileKinds();

        // One item of the explorer's "Add" menu: `submenu` empty or "Tools"/"Experimental";
        // `make` creates the handler, which is added selected. Items whose handler is not
        // part of this build have no `make` and are drawn greyed out.
        struct AddMenuItem
        {
            std::string submenu;
            std::string label;
            bool translated = false;
            std::function<std::shared_ptr<handlers::Handler>()> make;
        };
        // The items in menu order; the parts that build the handlers fill in `make` at start-up
        // (setAddMenuFactory).
        std::vector<AddMenuItem> &addMenuItems();
        // Sets the factory of the item `label`; false when no such item exists.
        bool setAddMenuFactory(const std::string &label, std::function<std::shared_ptr<handlers::Handler>()> make);
        // Sets the loaders and factories of the handlers built elsewhere in the program; the
        // explorer's constructor calls it once per process.
        void wireExplorerHandlers();
    } // namespace explorer

    namespace handlers
    {
        // A plain named node: the roots of the explorer's tree and grouping nodes.
        class DummyHandler : public Handler
        {
        public:
            std::string name;

            explicit DummyHandler(std::string name) : name(std::move(name)) {}
            void drawMenu() override {}
            void drawContents(ImVec2) override {}
            std::string getName() override { return name; }
            std::string getID() override { return "dummy"; }
        };
    } // namespace handlers

    namespace explorer
    {
        class ExplorerApplication
        {
        private:
            // Guards category_handlers and curr_handler: handlers arrive on the task queue's
            // thread (and from events on any thread) while the user-interface thread draws.
            // Never held while a handler draws or is called.
            std::mutex tree_mtx;

        public:
            bool show_panel = true;
            float panel_ratio = 0.23f;
            float last_panel_width = -1.0f;
            // The user-interface scale panel_ratio is meant for: the panel widens and narrows
            // with the scale, so its text keeps fitting.
            float panel_scale = 1.0f;
            // Category label (translated) -> the handler IDs that go under it.
            std::map<std::string, std::vector<std::string>> handler_categories;
            std::shared_ptr<handlers::Handler> curr_handler;
            std::shared_ptr<handlers::Handler> processing_handler;
            std::map<std::string, std::shared_ptr<handlers::Handler>> category_handlers;
            std::shared_ptr<handlers::Handler> master_handler;
            std::unique_ptr<fileutils::FileSelTh> file_open_dialog;
            std::string file_open_path;
            // Declared after the tree: it is destroyed first, and its destructor lets every
            // queued task run, so they still find the whole tree.
            TaskQueue task_queue;
            std::vector<size_t> event_handler_ids;
            QuickOpenEntry quick_open;
            unsigned int icon_texture = 0;
            std::string tip_of_the_day = "The tip of the day is that this tip failed to load... Sorry about that.";

        public:
            ExplorerApplication();
            ~ExplorerApplication();
            ExplorerApplication(const ExplorerApplication &) = delete;
            ExplorerApplication &operator=(const ExplorerApplication &) = delete;

            // One frame, into the current window, which has a menu bar.
            void draw();
            void drawPanel();
            void drawMenuBar();
            // The welcome page.
            void drawContents();

            // Places `handler` (never empty) in the tree; any thread.
            void addHandler(std::shared_ptr<handlers::Handler> handler, bool open = false, bool is_processing = false);

            // Queue the opening of a path, or any work with the explorer, on the task queue;
            // both return at once and may be called from any thread.
            void tryOpenFileInExplorer(std::string path);
            void tryOpenSomethingInExplorer(std::function<void(ExplorerApplication *)> fun);

            // Runs the "Add" menu item `item` on this thread: the handler is created, added and
            // selected; a constructor that throws is logged and leaves the tree as it was.
            void runAddMenuItem(const AddMenuItem &item);

            // "JSON From Clipboard": parses `text` and hands it to the handler's setConfig; text
            // that is not JSON, or a configuration the handler refuses, is logged and leaves
            // the handler's configuration as it was.
            bool applyConfigText(const std::shared_ptr<handlers::Handler> &handler, const std::string &text);

            // Number of handlers anywhere below the roots (any thread).
            size_t countHandlers();

            // The selected handler (any thread).
            std::shared_ptr<handlers::Handler> getSelectedHandler();
            void selectHandler(std::shared_ptr<handlers::Handler> handler);

            // Every handler below the roots with its parent, depth-first, parent before
            // children: the processing root, the category roots in label order, the master
            // root. Works on copies of the sub-handler lists.
            void forEachInTree(const std::function<void(const std::shared_ptr<handlers::Handler> &parent,
                                                        const std::shared_ptr<handlers::Handler> &child)> &visit);

            // The loaders the file task would consider for `path`, before plugins are asked:
            // the one built-in loader its extension names, if any.
            static std::vector<LoaderEntry> builtInLoadersFor(const std::string &path);
            // Every kind of file the explorer opens, for the user: "images (JPEG, ...),
            // products (.cbor), ... and recordings (...)".
            static std::string fileKindsText();
            // Whether opening `path` has a loader to go to: a built-in one, a plugin's, or the
            // image loader for a file named as an image of ours. Files the explorer would only
            // try as an image and fail on (frames, baseband of unknown kinds) are not.
            static bool opens(const std::string &path);
            // Splits a tip into the lines the welcome page draws.
            static std::vector<std::string> cutTipLines(const std::string &tip);
            // Tip number (now mod count) of the lines of `path`; empty when it has none.
            static std::string pickTipOfTheDay(const std::string &path, long long now);

        private:
            std::vector<std::pair<std::string, std::shared_ptr<handlers::Handler>>> categoryRoots();
            void runFileTask(const std::string &path);
            void drawAddMenu();
            void drawHandlerMenu();
        };
    } // namespace explorer
} // namespace corvane
