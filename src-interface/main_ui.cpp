/*
 * Keeps the state of the main window and runs it in three stages: initMainUI wires events and
 * creates the explorer and log sinks, renderMainUI builds one frame, and exitMainUI saves and
 * releases. Menu items and event handlers mostly just set shared flags, such as offline_en,
 * settings_en or update_ui, and renderMainUI acts on them at the point of the frame where it is
 * possible. New recorders and opened files are handed to the explorer instead. renderMainUI uses
 * the explorer and both sinks without testing them, so initMainUI must have finished first.
 */
#include "main_ui.h"
#include "offline.h"
#include "recorder.h"
#include "settings.h"
#include "common/audio/audio_sink.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/config.h"
#include "core/corvane.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/resources.h"
#include "core/ui_events.h"
#include "handlers/offline/offline_processing_handler.h"
#include "pipeline/pipeline_selector.h"
#include "libs/ctpl/ctpl.h"
#include "libs/implot/implot.h"
#include "libs/implot3d/implot3d.h"
#include "widgets/backend_hooks.h"
#include "widgets/imgui_utils.h"
#include "widgets/menu_tooltip.h"
#include "widgets/style.h"
#include "widgets/texture.h"
#include "widgets/window_fit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane
{
    std::shared_ptr<explorer::ExplorerApplication> explorer_app;
    ctpl::thread_pool *ui_thread_pool = new ctpl::thread_pool(8);
    std::atomic<bool> update_ui{true};
    std::atomic<bool> offline_en{false};
    bool settings_en = false;
    bool about_en = false;
    bool show_imgui_demo = false;
    bool show_implot_demo = false;
    bool show_implot3d_demo = false;
    std::shared_ptr<StatusLoggerSink> status_logger_sink;
    std::shared_ptr<NotifyLoggerSink> notify_logger_sink;
    widgets::MarkdownHelper credits_md;
    // Ids of the two handlers that reach explorer_app, kept so that exitMainUI can unregister
    // them.
    uint64_t add_recorder_handler_id = 0;
    uint64_t try_open_file_handler_id = 0;

    namespace
    {
        // The recorder added from the menu or the event, on the explorer's queue.
        void addRecorder(bool notice)
        {
            // The request is dropped while there is no explorer, that is before initMainUI creates
            // it or after exitMainUI releases it.
            if (!explorer_app)
                return;
            // The lambda holds only a copy of the bool and gets the explorer as an argument, so it
            // may run after this function has returned.
            explorer_app->tryOpenSomethingInExplorer([notice](explorer::ExplorerApplication *app) {
                if (notice)
                    logger->notice("Adding Recorder!");
                app->addHandler(std::make_shared<RecorderApplication>(nullptr), true, false);
            });
        }

        // Baseband recordings by their extension; the file source reads the rest from the
        // header or the name.
        bool isRecording(const std::string &path)
        {
            // Only the last suffix counts, dot included: "pass.1.WAV" gives ".WAV", then ".wav". A
            // name without a suffix gives an empty string and matches nothing.
            std::string ext = std::filesystem::path(path).extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            for (const char *known : {".wav", ".ziq", ".cf32", ".f32", ".cs32", ".s32", ".cs16", ".s16", ".cs8", ".s8", ".cu8", ".u8", ".raw", ".iq"})
                if (ext == known)
                    return true;
            return false;
        }

        // U+F85B, the side-panel toggle of the icon font, where the fonts carry it; a plain
        // "bars" glyph otherwise.
        const char *sidePanelIcon()
        {
            // The lookup without fallback returns null for a missing glyph, where the ordinary one
            // would return a substitute and hide that it is missing. It asks the current font, the
            // one the menu bar is drawn with.
            ImFont *font = ImGui::GetFont();
            if (font != nullptr && font->FindGlyphNoFallback(0xF85B) != nullptr)
                return "\xef\xa1\x9b";
            if (font != nullptr && font->FindGlyphNoFallback(0xF0C9) != nullptr)
                return "\xef\x83\x89";
            return "|||";
        }
    } // namespace

    // Only sets the flag; the window appears when renderMainUI next reads it.
    void showProcessing() { offline_en = true; }

    // Must run after the frame has begun: WasActive then tells which windows were drawn in the
    // frame before. A window appearing for the first time is therefore caught one frame later, one
    // reason for repeating the call over several frames.
    void keepWindowsInsideDisplay()
    {
        for (ImGuiWindow *window : GImGui->Windows)
        {
            // Menus, combos and tooltips are placed by Dear ImGui at every opening.
            const bool placed_each_time = (window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)) ||
                                          ((window->Flags & ImGuiWindowFlags_Popup) && !(window->Flags & ImGuiWindowFlags_Modal));
            // Modal windows carry the popup flag too but are still moved, since beginModalWindow
            // places them only when they appear.
            if (window->WasActive && !placed_each_time)
                widgets::keepInsideDisplay(window);
        }
    }

    // On true the caller must draw the contents and call EndPopup; on false it must not call
    // EndPopup. The title is also the popup's id, so it has to be the same text that was given to
    // OpenPopup.
    bool beginModalWindow(const char *title, bool &open, ImVec2 pos, ImVec2 pivot, int flags)
    {
        // Placed only on appearing, so the user can drag the window afterwards. The pivot says
        // which point of the window lands on pos: (0.5, 0) is the middle of its top edge.
        ImGui::SetNextWindowPos(pos, ImGuiCond_Appearing, pivot);
        // Its height follows what it shows (0: fitted): grown, it moves up to stay whole.
        widgets::nextWindowWithinDisplay(title, ImVec2(750 * ui_scale, 0), ImGuiCond_Always);
        // For a popup that is not open, this call also uses up the position set above, so it does
        // not leak to the next window begun.
        if (!ImGui::BeginPopupModal(title, &open, flags))
            return false;
        // Escape while a field is edited gives the field its old text back instead.
        if (!ImGui::IsAnyItemActive() && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        {
            // Both steps are needed: with the flag still set renderMainUI would open the popup
            // again in the next frame, and without CloseCurrentPopup it would stay open although
            // the flag is cleared.
            open = false;
            ImGui::CloseCurrentPopup();
        }
        // Also true in the frame where Escape was pressed: the contents are drawn one last time
        // and EndPopup is still due.
        return true;
    }

    // The event handlers are registered before the explorer exists, so those that use explorer_app
    // test it first.
    void initMainUI()
    {
        // The plot libraries keep their state in contexts of their own, which must exist before
        // anything is plotted, the demos included.
        ImPlot::CreateContext();
        ImPlot3D::CreateContext();

        audio::registerSinks();

        offline::setup();
        settings::setup();

        // A recording opens as a recorder playing it, through the explorer's loader hook; the
        // explorer names the kind to those who open something else.
        {
            const std::string kind = "recordings (.wav, .ziq and raw baseband)";
            std::vector<std::string> &kinds = explorer::loaderFileKinds();
            // The list is shared and held by reference; the search keeps this text from being
            // listed twice.
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(kind);
        }
        eventBus->register_handler<explorer::ExplorerRequestFileLoad>([](explorer::ExplorerRequestFileLoad event) {
            if (!isRecording(event.path))
                return;
            // Only a name and a function are offered here; no recorder is created until that
            // function is called.
            event.loaders.push_back({"Recording Loader", [](std::string path, explorer::ExplorerApplication *app) {
                                         auto recorder = std::make_shared<RecorderApplication>(nullptr);
                                         // If the recorder's source is not a file source, the cast
                                         // gives null and the recorder is still added, with no
                                         // file selected.
                                         if (auto file = std::dynamic_pointer_cast<dsp::FileSource>(recorder->getSource()))
                                             file->select_file(path);
                                         app->addHandler(recorder, true, false);
                                     }});
        });
        // A run asked for by a pipeline selector becomes an offline processing node, selected.
        eventBus->register_handler<pipeline::events::OfflineProcessingRequestEvent>([](const pipeline::events::OfflineProcessingRequestEvent &run) {
            auto handler = std::make_shared<handlers::OffProcessingHandler>(run.pipeline, run.input_level, run.input_file, run.output_dir, run.parameters);
            // Sent as an event rather than through explorer_app, so this handler needs no null
            // test.
            eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({handler, true, true});
        });

        eventBus->register_handler<ShowProcesingEvent>([](const ShowProcesingEvent &) { showProcessing(); });
        add_recorder_handler_id = eventBus->register_handler<AddRecorderEvent>([](const AddRecorderEvent &) { addRecorder(true); });
        try_open_file_handler_id = eventBus->register_handler<TryOpenFileInMainExplorerEvent>([](const TryOpenFileInMainExplorerEvent &event) {
            if (explorer_app)
                explorer_app->tryOpenFileInExplorer(event.path);
        });
        // The style and fonts must not change in the middle of a frame, so the handler leaves the
        // rebuild to the start of renderMainUI.
        eventBus->register_handler<StyleOrUINeedUpdateEvent>([](const StyleOrUINeedUpdateEvent &) { update_ui = true; });

        {
            // If the file cannot be opened the credits are simply empty and start-up goes on.
            std::ifstream file(resources::getResourcePath("credits.md"), std::ios::binary);
            std::stringstream text;
            if (file)
                text << file.rdbuf();
            credits_md.set_md(text.str());
        }

        explorer_app = std::make_shared<explorer::ExplorerApplication>();

        // Created even when the status bar is hidden, because renderMainUI calls its draw in each
        // visible frame to learn the height to leave free. Being shown decides only whether it is
        // attached to the logger here.
        status_logger_sink = std::make_shared<StatusLoggerSink>();
        if (status_logger_sink->is_shown())
            logger->add_sink(status_logger_sink);

        completeLoggerInit();

        // After the backlog ended: start-up messages never become toasts.
        notify_logger_sink = std::make_shared<NotifyLoggerSink>();
        logger->add_sink(notify_logger_sink);
    }

    void renderMainUI()
    {
        // Frames in which every window is brought back inside the display: a new scale grows
        // or shrinks them over the first frames drawn with it.
        static int fitting_frames = 0;
        // Done before beginFrame, while no frame is being built. The count of 3 covers this frame
        // and the next two: it drops to 2, 1 and 0 as each one fits the windows.
        if (update_ui)
        {
            style::setStyle();
            style::setFonts(ui_scale);
            update_ui = false;
            fitting_frames = 3;
        }

        auto [width, height] = backend::beginFrame();
        if (fitting_frames > 0)
        {
            keepWindowsInsideDisplay();
            fitting_frames--;
        }
        // This event and the texture deletions stand outside the size test below, so they also
        // happen in frames where nothing else is drawn.
        eventBus->fire_event<UIRenderFrameEvent>({});
        drainPendingImageTextureDeletes();

        // Only 0 x 0 skips the drawing. The endFrame at the bottom stays outside this block, as
        // each beginFrame needs its partner.
        if (width != 0 || height != 0)
        {
            // Drawn first because the host window gets what is left: on a display 720 high, a bar
            // of 24 leaves 696.
            const int status_height = status_logger_sink->draw();

            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2((float)width, (float)(height - status_height)));
            ImGui::Begin("Tessary UI", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoBringToFrontOnFocus);
            // Read while the host is the current window; the processing window below takes this
            // size to cover it.
            const ImVec2 host_size = ImGui::GetWindowSize();

            if (ImGui::BeginMenuBar())
            {
                // The state is passed by value, just for the check mark, so a click has to flip it
                // here.
                if (ImGui::MenuItem(sidePanelIcon(), nullptr, explorer_app->show_panel))
                    explorer_app->show_panel = !explorer_app->show_panel;
                if (ImGui::BeginMenu(tr("File")))
                {
                    if (ImGui::MenuItem(tr("Processing")))
                        offline_en = true;
                    // Only a flag is set: OpenPopup called inside the menu would form the popup's
                    // id within the menu, and the modal begun in the host window would not find
                    // it.
                    if (ImGui::MenuItem(tr("Settings")))
                        settings_en = true;
                    ImGui::EndMenu();
                }
                if (ImGui::BeginMenu(tr("Add")))
                {
                    if (ImGui::MenuItem(tr("Recorder")))
                        addRecorder(false);
                    ImGui::EndMenu();
                }
                // The whole "?" menu in one call: a menu begun twice in a frame takes the
                // click twice, and opens and closes again at once.
                if (widgets::BeginMenuTooltip("?", tr("Help")))
                {
                    if (ImGui::BeginMenu("Demos"))
                    {
                        if (ImGui::MenuItem("ImGui Demo", nullptr, show_imgui_demo))
                            show_imgui_demo = !show_imgui_demo;
                        if (ImGui::MenuItem("ImPlot Demo", nullptr, show_implot_demo))
                            show_implot_demo = !show_implot_demo;
                        if (ImGui::MenuItem("ImPlot3D Demo", nullptr, show_implot3d_demo))
                            show_implot3d_demo = !show_implot3d_demo;
                        ImGui::EndMenu();
                    }
                    ImGui::MenuItem(tr("Documentation"));
                    if (ImGui::MenuItem(tr("About")))
                        about_en = true;
                    ImGui::EndMenu();
                }
                ImGui::EndMenuBar();
            }

            if (offline_en)
            {
                // Begin needs a pointer to a plain bool, which the atomic flag cannot give. Only a
                // close is written back.
                bool open = true;
                ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
                ImGui::SetNextWindowSize(host_size, ImGuiCond_Always);
                if (ImGui::Begin(tr("Start Processing"), &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse))
                    offline::render();
                // End is due whatever Begin returned, unlike EndPopup below, which belongs only to
                // a true result.
                ImGui::End();
                if (!open)
                    offline_en = false;
            }

            const ImVec2 display = ImGui::GetIO().DisplaySize;
            // Repeating OpenPopup in each frame keeps an open popup open; it ends when
            // beginModalWindow clears settings_en through its reference.
            if (settings_en)
                ImGui::OpenPopup(tr("Settings"));
            // Its sections open and close: a scrollbar always there keeps the width of its
            // contents from jumping when they outgrow the display.
            if (beginModalWindow(tr("Settings"), settings_en, ImVec2(display.x / 2, 50 * ui_scale), ImVec2(0.5f, 0.0f), ImGuiWindowFlags_AlwaysVerticalScrollbar))
            {
                settings::render();
                ImGui::EndPopup();
            }

            if (about_en)
                ImGui::OpenPopup(tr("About"));
            // A short text that never changes: a scrollbar comes only when the display is too
            // small for it, not one with nothing to scroll.
            if (beginModalWindow(tr("About"), about_en, ImVec2(display.x / 2, display.y / 2), ImVec2(0.5f, 0.5f), 0))
            {
                credits_md.render();
                // An invisible spacer that makes the contents at least 400 wide at scale 1, or 600
                // at scale 1.5.
                ImGui::Dummy(ImVec2(400 * ui_scale, 0));
                ImGui::EndPopup();
            }

            // The explorer draws into the host window, which is still the current one. Sending it
            // to the back must also come before End, as that call acts on the current window.
            explorer_app->draw();
            ImGuiUtils_SendCurrentWindowToBack();
            ImGui::End();

            // The demos size their windows for a large display.
            if (show_imgui_demo)
            {
                // The name is the title the demo gives its own window, not the menu label "ImGui
                // Demo". The demos get no open flag and so have no close button; the Demos menu
                // hides them.
                widgets::nextWindowWithinDisplay("Dear ImGui Demo");
                ImGui::ShowDemoWindow();
            }
            if (show_implot_demo)
            {
                widgets::nextWindowWithinDisplay("ImPlot Demo");
                ImPlot::ShowDemoWindow();
            }
            if (show_implot3d_demo)
            {
                widgets::nextWindowWithinDisplay("ImPlot3D Demo");
                ImPlot3D::ShowDemoWindow();
            }

            ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
            ImGui::PushStyleColor(ImGuiCol_WindowBg, style::theme.notification_bg.Value);
            {
                // NotifyLoggerSink::receive changes the toast list under this mutex, possibly on
                // another thread, and RenderNotifications does no locking itself. The mutex is not
                // recursive, so nothing called while it is held may end up in receive.
                std::lock_guard<std::mutex> lock(notify_logger_sink->mutex);
                ImGui::RenderNotifications();
            }
            ImGui::PopStyleColor();
            ImGui::PopStyleVar();
        }

        backend::endFrame();
    }

    // The two handlers go before the explorer they use. The reset drops only this reference:
    // anyone else holding the shared pointer keeps the explorer alive.
    void exitMainUI()
    {
        corvane_cfg.saveUser();
        eventBus->unregister_handler(add_recorder_handler_id);
        eventBus->unregister_handler(try_open_file_handler_id);
        explorer_app.reset();
    }
} // namespace corvane
