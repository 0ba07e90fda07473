#pragma once

// The user-interface library's frame around the explorer: the full-window host window with
// its menu bar, the processing, settings and About windows, the demo windows, the status bar
// and the toasts. The graphical program calls the three entry points on its main thread.

#include "explorer/explorer.h"
#include "widgets/markdown.h"
#include "widgets/window_fit.h"
#include "notify_logger_sink.h"
#include "status_logger_sink.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ctpl
{
    class thread_pool;
}

namespace corvane
{
    // The main explorer: created by initMainUI, released by exitMainUI.
    extern std::shared_ptr<explorer::ExplorerApplication> explorer_app;
    // Workers for background work started from the user interface; 8 threads from the
    // library's load on, never deleted here: the graphical program stops it at exit.
    extern ctpl::thread_pool *ui_thread_pool;
    // The style and fonts are rebuilt before the next frame (true at load). Set from any thread.
    extern std::atomic<bool> update_ui;
    // Open states of the windows of the frame. offline_en may be set from any thread.
    extern std::atomic<bool> offline_en;
    extern bool settings_en;
    extern bool about_en;
    extern bool show_imgui_demo;
    extern bool show_implot_demo;
    extern bool show_implot3d_demo;
    extern std::shared_ptr<StatusLoggerSink> status_logger_sink;
    extern std::shared_ptr<NotifyLoggerSink> notify_logger_sink;
    // The credits shown in the About window.
    extern widgets::MarkdownHelper credits_md;
    extern uint64_t add_recorder_handler_id;
    extern uint64_t try_open_file_handler_id;

    // Once, after the core has started and before the first frame.
    void initMainUI();
    // One whole frame: style updates, frame begin, plugin windows, texture deletions, status
    // bar, host window with menus, processing/settings/About windows, explorer, demos,
    // toasts, frame end. Only between initMainUI and exitMainUI.
    void renderMainUI();
    // Saves the user configuration and takes the main user interface down, before the core
    // stops.
    void exitMainUI();
    // Opens the processing window.
    void showProcessing();

    // Brings every shown window of the current frame inside the display (menus, combos and
    // tooltips aside, which Dear ImGui places whenever they open); renderMainUI calls it in
    // the frames after a change of the scale.
    void keepWindowsInsideDisplay();
    // The modal windows of the frame (Settings, About): 750 wide at scale 1 and never larger
    // than the display, as high as what they show, kept inside the display; Escape closes
    // them (`open` false) unless a field is being edited. Between OpenPopup and EndPopup, as
    // BeginPopupModal. `flags` are Dear ImGui's window flags.
    bool beginModalWindow(const char *title, bool &open, ImVec2 pos, ImVec2 pivot, int flags);
} // namespace corvane
