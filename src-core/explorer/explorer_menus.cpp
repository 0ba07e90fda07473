// The explorer's menu bar (File, Add, Handler, the selected handler's and plugins' menus) and
// the welcome page drawn while nothing is selected.

#include "explorer/explorer.h"

#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/resources.h"
#include "core/ui_events.h"
#include "image/io/image_io.h"
#include "image/rgba.h"
#include "widgets/backend_hooks.h"
#include "widgets/file_select.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace corvane
{
    namespace explorer
    {
        // The list is a function-local static, built on the first call, and callers get a
        // reference to the one shared copy, so a factory set through it is there for the menu
        // drawn later. Rows of one submenu must stay next to each other: drawAddMenu opens a
        // submenu wherever the name changes from the row before, so a split group would be opened
        // twice.
        std::vector<AddMenuItem> &addMenuItems()
        {
            // The order of the menu. Factories are set by the parts that build the handlers.
            static std::vector<AddMenuItem> items = {
                {"", "Projection", true, nullptr},
                {"Tools", "DSP Flowgraph", true, nullptr},
                {"Tools", "Processing Flowgraph", true, nullptr},
                {"Experimental", "NewRec TEST", false, nullptr},
                {"Experimental", "CycloHelper TEST", false, nullptr},
                {"Experimental", "FM Test", false, nullptr},
                {"Experimental", "TestRemoteRec", false, nullptr},
                {"Experimental", "TestRemoteClient", false, nullptr},
            };
            return items;
        }

        // Matches the untranslated label exactly and replaces whatever factory the row had. It
        // adds no rows: a label missing from addMenuItems() gives false and `make` is dropped, so
        // a new kind of handler needs its row there first.
        bool setAddMenuFactory(const std::string &label, std::function<std::shared_ptr<handlers::Handler>()> make)
        {
            for (AddMenuItem &item : addMenuItems())
                if (item.label == label)
                {
                    item.make = std::move(make);
                    return true;
                }
            return false;
        }

        void ExplorerApplication::runAddMenuItem(const AddMenuItem &item)
        {
            // Calling an empty std::function throws, so a row whose factory was never set ends
            // here without an error in the log.
            if (!item.make)
                return;
            try
            {
                std::shared_ptr<handlers::Handler> handler = item.make();
                // Selected, so the new panel replaces the welcome page (or the last panel).
                if (handler)
                    addHandler(handler, true, false);
            }
            catch (std::exception &e)
            {
                // The frame goes on and the tree stays as it was.
                logger->error("Could not add %s! %s", item.label.c_str(), e.what());
            }
        }

        // Walks the flat list once and turns runs of equal submenu names into nested menus. With
        // the rows above, "Projection" lands directly in Add, the first "Tools" row opens Tools,
        // and the first "Experimental" row closes it and opens the next.
        void ExplorerApplication::drawAddMenu()
        {
            if (!ImGui::BeginMenu(tr("Add")))
                return;
            std::string open_submenu;
            bool submenu_shown = false;
            for (const AddMenuItem &item : addMenuItems())
            {
                // `open_submenu` is the name last met, even when that submenu is folded, so
                // BeginMenu is called once per run of rows rather than once per row.
                if (item.submenu != open_submenu)
                {
                    // Dear ImGui wants EndMenu only after a BeginMenu that returned true, which is
                    // what `submenu_shown` remembers.
                    if (submenu_shown)
                        ImGui::EndMenu();
                    open_submenu = item.submenu;
                    submenu_shown = !open_submenu.empty() && ImGui::BeginMenu(tr(open_submenu.c_str()));
                }
                // Without this, the rows of a folded submenu would be drawn straight into the Add
                // menu.
                if (!item.submenu.empty() && !submenu_shown)
                    continue;
                const char *label = item.translated ? tr(item.label.c_str()) : item.label.c_str();
                // A row without a factory is still listed, but greyed out.
                if (ImGui::MenuItem(label, nullptr, false, (bool)item.make))
                    runAddMenuItem(item);
            }
            // The last submenu has no following row to close it, so it is closed here, before Add
            // itself.
            if (submenu_shown)
                ImGui::EndMenu();
            ImGui::EndMenu();
        }

        // Parses first and touches the handler only once the text is known to be JSON. True means
        // the whole configuration was accepted; on false the reason has been logged. `handler`
        // must not be null.
        bool ExplorerApplication::applyConfigText(const std::shared_ptr<handlers::Handler> &handler, const std::string &text)
        {
            nlohmann::json config;
            try
            {
                // Empty text is not valid JSON and throws here, so an empty clipboard ends in the
                // same logged error as a malformed one.
                config = nlohmann::json::parse(text);
            }
            catch (std::exception &e)
            {
                logger->error("The clipboard holds no configuration! %s", e.what());
                return false;
            }
            // A handler that refuses part of it may have taken the rest: its earlier
            // configuration is put back.
            const nlohmann::json before = handler->getConfig();
            try
            {
                handler->setConfig(config);
            }
            catch (std::exception &e)
            {
                logger->error("Could not apply the configuration from the clipboard! %s", e.what());
                try
                {
                    // A failure while restoring is swallowed: the error that matters has been
                    // logged, and the caller gets false either way.
                    handler->setConfig(before);
                }
                catch (std::exception &)
                {
                }
                return false;
            }
            logger->notice(tr("Copied from clipboard!"));
            return true;
        }

        void ExplorerApplication::drawHandlerMenu()
        {
            // The local shared_ptr keeps the handler alive until the menu is done, even if the
            // selection changes meanwhile.
            std::shared_ptr<handlers::Handler> selected = getSelectedHandler();
            if (!ImGui::BeginMenu(tr("Handler"), (bool)selected))
                return;
            if (selected && ImGui::BeginMenu("Config"))
            {
                if (ImGui::MenuItem(tr("JSON To Clipboard")))
                {
                    ImGui::SetClipboardText(selected->getConfig().dump(4).c_str());
                    logger->notice(tr("Copied to clipboard!"));
                }
                if (ImGui::MenuItem(tr("JSON From Clipboard")))
                {
                    const char *text = ImGui::GetClipboardText();
                    // Dear ImGui may return null for the clipboard, which a std::string cannot be
                    // built from; the empty text fails in the parser instead.
                    applyConfigText(selected, text != nullptr ? text : "");
                }
                ImGui::EndMenu();
            }
            ImGui::EndMenu();
        }

        void ExplorerApplication::drawMenuBar()
        {
            // The dialog's result is collected before the menu bar is begun, so a chosen file
            // opens even in a frame where the bar is not drawn.
            if (file_open_dialog && file_open_dialog->done)
            {
                // The result is copied out before reset() destroys the dialog that holds it. An
                // empty path opens nothing.
                file_open_path = file_open_dialog->result;
                file_open_dialog.reset();
                if (!file_open_path.empty())
                    tryOpenFileInExplorer(file_open_path);
            }

            if (!ImGui::BeginMenuBar())
                return;

            if (ImGui::BeginMenu(tr("File")))
            {
                // Read once, because the menu item below may create the dialog: testing the
                // pointer again for endDisabled would then call it without a matching
                // beginDisabled.
                const bool dialog_open = (bool)file_open_dialog;
                if (dialog_open)
                    style::beginDisabled();
                if (ImGui::MenuItem(tr("Open File")) && !dialog_open)
                    file_open_dialog = std::make_unique<fileutils::FileSelTh>(backend::DialogFilters{{"All Files", "*"}}, "");
                if (dialog_open)
                    style::endDisabled();

                if (ImGui::BeginMenu(tr("Quick Open")))
                {
                    // No value means nothing was asked for this frame; an empty string is a
                    // request too, from Go on an empty entry, and is passed on to the opener.
                    if (std::optional<std::string> asked = quick_open.draw())
                        tryOpenFileInExplorer(*asked);
                    ImGui::SameLine();
                    if (ImGuiUtils_ButtonOnce(tr("Paste & Load")))
                    {
                        const char *text = ImGui::GetClipboardText();
                        if (text != nullptr && text[0] != '\0')
                            tryOpenFileInExplorer(text);
                    }
                    ImGui::EndMenu();
                }
                ImGui::EndMenu();
            }

            drawAddMenu();
            drawHandlerMenu();

            if (std::shared_ptr<handlers::Handler> selected = getSelectedHandler())
            {
                // A disabled item serves as the divider between the fixed menus and the handler's
                // own.
                ImGui::MenuItem("|", nullptr, false, false);
                selected->drawMenuBar();
            }

            // Fetched again because the menus drawn above may have changed the selection.
            // Listeners to the event can put another handler in `selected`; `before` keeps the old
            // pointer, so selectHandler runs only on a real change.
            std::shared_ptr<handlers::Handler> selected = getSelectedHandler();
            const std::shared_ptr<handlers::Handler> before = selected;
            eventBus->fire_event<RenderLoadMenuElementsEvent>({selected, master_handler});
            if (selected != before)
                selectHandler(selected);

            ImGui::EndMenuBar();
        }

        // Breaks at the first space 50 or more bytes into the line, so a line can run past 50 but
        // no word is split. A tip of 120 bytes with spaces at 53 and 108 gives lines of 53, 55 and
        // 12 bytes. An empty tip gives no lines.
        std::vector<std::string> ExplorerApplication::cutTipLines(const std::string &tip)
        {
            std::vector<std::string> lines;
            size_t pos = 0;
            while (pos < tip.size())
            {
                if (tip.size() - pos <= 50)
                {
                    lines.push_back(tip.substr(pos));
                    break;
                }
                const size_t space = tip.find(' ', pos + 50);
                if (space == std::string::npos)
                {
                    lines.push_back(tip.substr(pos));
                    break;
                }
                lines.push_back(tip.substr(pos, space - pos));
                pos = space; // the next line starts at that space
            }
            return lines;
        }

        // Consecutive values of `now` walk through the file's lines and start over after the last.
        // A file that cannot be opened reads as no lines and gives an empty tip, which also keeps
        // the modulo below from dividing by zero.
        std::string ExplorerApplication::pickTipOfTheDay(const std::string &path, long long now)
        {
            std::ifstream file(path);
            std::vector<std::string> lines;
            std::string line;
            while (file && std::getline(file, line))
                lines.push_back(line);
            if (lines.empty())
                return "";
            const long long n = (long long)lines.size();
            // The remainder of a negative number is negative in C++, hence the second step: with 7
            // lines, -3 gives -3, then 4, then index 4, while 10 gives 3, then 10, then index 3.
            return lines[(size_t)(((now % n) + n) % n)];
        }

        void ExplorerApplication::drawContents()
        {
            const bool visible = ImGui::BeginChild("WelcomeChild", ImVec2(0, 0), false);
            if (visible)
            {
                // The icon is uploaded on the first visible frame on which both texture hooks are
                // set; a non-zero `icon_texture` keeps later frames from repeating it.
                if (icon_texture == 0 && makeImageTexture && updateImageTexture)
                {
                    image::Image icon;
                    if (resources::resourceExists("icon.png"))
                        image::load_png(icon, resources::getResourcePath("icon.png"));
                    icon_texture = makeImageTexture();
                    std::vector<uint32_t> rgba(icon.width() * icon.height());
                    if (!rgba.empty())
                        image::image_to_rgba(icon, rgba.data());
                    updateImageTexture(icon_texture, rgba.data(), (int)icon.width(), (int)icon.height());
                }

                const float w = ImGui::GetWindowWidth(), h = ImGui::GetWindowHeight();
                // Sizes and gaps follow the interface scale as the text does: by the device's
                // scale alone the tip lines and buttons kept their spacing at 1.5 and 2 while
                // their text grew over each other.
                float s = ui_scale;
                ImGui::SetWindowFontScale(1.0f); // the page keeps the last frame's
                const char *title = tr("Welcome to Tessary!");
                const std::vector<std::string> lines = cutTipLines(tip_of_the_day);
                // Tip lines beyond the 21st are not drawn.
                const size_t shown_lines = std::min<size_t>(lines.size(), 21);
                ImVec2 title_size;
                float widest = 0;
                // Text sizes depend on the window's current font scale, so this must run again
                // whenever that scale or `s` changes. The title is measured in the big font it is
                // drawn with.
                auto measure = [&]() {
                    if (style::bigFont != nullptr)
                        ImGui::PushFont(style::bigFont);
                    title_size = ImGui::CalcTextSize(title);
                    if (style::bigFont != nullptr)
                        ImGui::PopFont();
                    widest = std::max(title_size.x, 150 * s);
                    for (size_t i = 0; i < shown_lines; i++)
                        widest = std::max(widest, ImGui::CalcTextSize(lines[i].c_str()).x);
                };
                // From the icon's top to the last button's bottom, about the middle.
                auto aboveMiddle = [&]() { return title_size.y + 90 * s; };
                // Mirrors the offsets used for drawing below, and must change with them: three
                // lines at scale 1 give 80 + 40 + 52 = 172, plus the last button's height. Call it
                // only with at least one line, as `shown_lines - 1` is unsigned and would wrap.
                auto belowMiddle = [&]() { return (80 + 20 * (float)(shown_lines - 1) + 52) * s + ImGui::GetFrameHeight(); };
                measure();

                // A page too small for all of it at this scale, as a large scale in a small
                // window leaves, shows it smaller rather than cut off.
                if (shown_lines > 0)
                {
                    // The buttons' padding stays as it is.
                    const float room_x = w - 2 * ImGui::GetStyle().WindowPadding.x, pads = 2 * ImGui::GetStyle().FramePadding.y;
                    // The padding is taken off both the room and the needed height because it does
                    // not shrink. With h 300, pads 6 and a needed height of 396, fit is 294 / 390,
                    // about 0.75, and 390 times that plus 6 fills the 300 again. The 1.0 keeps the
                    // page from being enlarged.
                    const float fit = std::min({1.0f, room_x / widest, (h - pads) / (aboveMiddle() + belowMiddle() - pads)});
                    // A window smaller than its own padding gives zero or less, which is no usable
                    // font scale; the page then stays at full size.
                    if (fit < 1 && fit > 0)
                    {
                        ImGui::SetWindowFontScale(fit);
                        s *= fit;
                        measure();
                    }
                }

                // Laid out about the middle; where that leaves the buttons below the page,
                // everything moves up, the icon's top at most to the page's.
                float middle = h / 2;
                // Example: h 400 puts the middle at 200; with 250 needed below it, 50 is cut off.
                // If 130 is needed above, there are 70 to spare and the middle moves to 150; if
                // 180, only 20, and it moves to 180. The inner max keeps the clamp's upper bound
                // from falling below its lower one.
                if (shown_lines > 0)
                    middle -= std::clamp(middle + belowMiddle() - h, 0.0f, std::max(middle - aboveMiddle(), 0.0f));
                const float top = middle - title_size.y;
                if (icon_texture != 0)
                {
                    ImGui::SetCursorPos(ImVec2(w / 2 - 75 * s, top - 90 * s));
                    ImGui::Image((ImTextureID)(intptr_t)icon_texture, ImVec2(150 * s, 150 * s), ImVec2(0, 0), ImVec2(1, 1));
                }
                if (style::bigFont != nullptr)
                    ImGui::PushFont(style::bigFont);
                // The title starts 15 units under the icon's bottom edge and ends at middle + 75,
                // which leaves 5 before the first tip line at middle + 80.
                ImGui::SetCursorPos(ImVec2(w / 2 - title_size.x / 2, top + 75 * s));
                ImGui::TextUnformatted(title);
                if (style::bigFont != nullptr)
                    ImGui::PopFont();

                float last_y = 0;
                for (size_t i = 0; i < shown_lines; i++)
                {
                    last_y = middle + (80 + 20 * (float)i) * s;
                    ImGui::SetCursorPos(ImVec2(w / 2 - ImGui::CalcTextSize(lines[i].c_str()).x / 2, last_y));
                    // Passed through "%s" so that a percent sign in a tip is printed and not read
                    // as a format.
                    ImGui::TextDisabled("%s", lines[i].c_str());
                }

                const char *start = tr("Start Processing");
                // Both buttons hang from the last tip line, 26 and 52 units down; belowMiddle()
                // counts on the 52.
                ImGui::SetCursorPos(ImVec2(w / 2 - ImGui::CalcTextSize(start).x / 2, last_y + 26 * s));
                if (ImGui::Button(start))
                    eventBus->fire_event<ShowProcesingEvent>({});
                const char *recorder = tr("Add Recorder");
                ImGui::SetCursorPos(ImVec2(w / 2 - ImGui::CalcTextSize(recorder).x / 2, last_y + 52 * s));
                // The recorder is added a moment later, by the explorer's queue: a double-click
                // would find the button still there, and add a second one.
                if (ImGuiUtils_ButtonOnce(recorder))
                    eventBus->fire_event<AddRecorderEvent>({});
            }
            // Unlike EndMenu, EndChild is due whatever BeginChild returned, so it stays outside
            // the `visible` block.
            ImGui::EndChild();
        }
    } // namespace explorer
} // namespace corvane
