/*
 * Turns the configured theme and scaling into the live look of the interface: Dear ImGui's style,
 * the global Theme, the scale and the font atlas. setStyle has to run before setFonts, which reads
 * the font name and size that setStyle left in the theme. Lookup tables translate the names in a
 * theme file into style members or colour indices, so one generic reader serves the three colour
 * sections. The contrast helpers toward the end only compute colours from their arguments and the
 * current style, and change no state.
 */
#include "widgets/style.h"
#include "core/config.h"
#include "core/logger.h"
#include "core/resources.h"
#include "widgets/backend_hooks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>

float ui_scale = 1.0f;

namespace style
{
    Theme theme;
    // Both fonts belong to Dear ImGui's atlas, not to this code: setFonts clears the atlas, so a
    // copy of either pointer kept across that call dangles.
    ImFont *baseFont = nullptr;
    ImFont *bigFont = nullptr;
    std::string i18n_extraFont;

    namespace
    {
        // Float members of Dear ImGui's style a theme may set; the last two are names of
        // newer Dear ImGui versions, accepted and ignored here.
        const std::map<std::string, float ImGuiStyle::*> &styleFloats()
        {
            // The values are pointers to members, applied to a style with `.*`. A null one marks a
            // name that is known but has no member here, which lets setStyle skip it without
            // logging it as invalid.
            static const std::map<std::string, float ImGuiStyle::*> fields = {
                {"Alpha", &ImGuiStyle::Alpha},
                {"DisabledAlpha", &ImGuiStyle::DisabledAlpha},
                {"WindowRounding", &ImGuiStyle::WindowRounding},
                {"WindowBorderSize", &ImGuiStyle::WindowBorderSize},
                {"ChildRounding", &ImGuiStyle::ChildRounding},
                {"ChildBorderSize", &ImGuiStyle::ChildBorderSize},
                {"PopupRounding", &ImGuiStyle::PopupRounding},
                {"PopupBorderSize", &ImGuiStyle::PopupBorderSize},
                {"FrameRounding", &ImGuiStyle::FrameRounding},
                {"FrameBorderSize", &ImGuiStyle::FrameBorderSize},
                {"IndentSpacing", &ImGuiStyle::IndentSpacing},
                {"LogSliderDeadzone", &ImGuiStyle::LogSliderDeadzone},
                {"ColumnsMinSpacing", &ImGuiStyle::ColumnsMinSpacing},
                {"ScrollbarSize", &ImGuiStyle::ScrollbarSize},
                {"ScrollbarRounding", &ImGuiStyle::ScrollbarRounding},
                {"GrabMinSize", &ImGuiStyle::GrabMinSize},
                {"GrabRounding", &ImGuiStyle::GrabRounding},
                {"TabRounding", &ImGuiStyle::TabRounding},
                {"TabBorderSize", &ImGuiStyle::TabBorderSize},
                {"TabBarBorderSize", nullptr},
                {"SeparatorTextBorderSize", nullptr},
            };
            return fields;
        }

        const std::map<std::string, ImGuiCol> &styleColors()
        {
            static const std::map<std::string, ImGuiCol> colors = {
                {"Text", ImGuiCol_Text},
                {"TextDisabled", ImGuiCol_TextDisabled},
                {"WindowBg", ImGuiCol_WindowBg},
                {"ChildBg", ImGuiCol_ChildBg},
                {"PopupBg", ImGuiCol_PopupBg},
                {"Border", ImGuiCol_Border},
                {"BorderShadow", ImGuiCol_BorderShadow},
                {"FrameBg", ImGuiCol_FrameBg},
                {"FrameBgHovered", ImGuiCol_FrameBgHovered},
                {"FrameBgActive", ImGuiCol_FrameBgActive},
                {"TitleBg", ImGuiCol_TitleBg},
                {"TitleBgActive", ImGuiCol_TitleBgActive},
                {"TitleBgCollapsed", ImGuiCol_TitleBgCollapsed},
                {"MenuBarBg", ImGuiCol_MenuBarBg},
                {"ScrollbarBg", ImGuiCol_ScrollbarBg},
                {"ScrollbarGrab", ImGuiCol_ScrollbarGrab},
                {"ScrollbarGrabHovered", ImGuiCol_ScrollbarGrabHovered},
                {"ScrollbarGrabActive", ImGuiCol_ScrollbarGrabActive},
                {"CheckMark", ImGuiCol_CheckMark},
                {"SliderGrab", ImGuiCol_SliderGrab},
                {"SliderGrabActive", ImGuiCol_SliderGrabActive},
                {"Button", ImGuiCol_Button},
                {"ButtonHovered", ImGuiCol_ButtonHovered},
                {"ButtonActive", ImGuiCol_ButtonActive},
                {"Header", ImGuiCol_Header},
                {"HeaderHovered", ImGuiCol_HeaderHovered},
                {"HeaderActive", ImGuiCol_HeaderActive},
                {"Separator", ImGuiCol_Separator},
                {"SeparatorHovered", ImGuiCol_SeparatorHovered},
                {"SeparatorActive", ImGuiCol_SeparatorActive},
                {"ResizeGrip", ImGuiCol_ResizeGrip},
                {"ResizeGripHovered", ImGuiCol_ResizeGripHovered},
                {"ResizeGripActive", ImGuiCol_ResizeGripActive},
                {"Tab", ImGuiCol_Tab},
                {"TabHovered", ImGuiCol_TabHovered},
                {"PlotLines", ImGuiCol_PlotLines},
                {"PlotLinesHovered", ImGuiCol_PlotLinesHovered},
                {"PlotHistogram", ImGuiCol_PlotHistogram},
                {"PlotHistogramHovered", ImGuiCol_PlotHistogramHovered},
                {"TextSelectedBg", ImGuiCol_TextSelectedBg},
                {"DragDropTarget", ImGuiCol_DragDropTarget},
                {"NavWindowingHighlight", ImGuiCol_NavWindowingHighlight},
                {"NavWindowingDimBg", ImGuiCol_NavWindowingDimBg},
                {"ModalWindowDimBg", ImGuiCol_ModalWindowDimBg},
                {"TableHeaderBg", ImGuiCol_TableHeaderBg},
                {"TableBorderStrong", ImGuiCol_TableBorderStrong},
                {"TableBorderLight", ImGuiCol_TableBorderLight},
                {"TableRowBg", ImGuiCol_TableRowBg},
                {"TableRowBgAlt", ImGuiCol_TableRowBgAlt},
                // The names theme files use for these are this Dear ImGui's own.
                {"TabActive", ImGuiCol_TabActive},
                {"TabUnfocused", ImGuiCol_TabUnfocused},
                {"TabUnfocusedActive", ImGuiCol_TabUnfocusedActive},
                {"NavHighlight", ImGuiCol_NavHighlight},
            };
            return colors;
        }

        // The indices are plain ints because ImNodesStyle::Colors is an array indexed by int, with
        // packed 32-bit colours rather than ImVec4. That is why setStyle converts these colours
        // instead of parsing straight into the array.
        const std::map<std::string, int> &nodeColors()
        {
            static const std::map<std::string, int> colors = {
                {"NodeBackground", ImNodesCol_NodeBackground},
                {"NodeBackgroundHovered", ImNodesCol_NodeBackgroundHovered},
                {"NodeBackgroundSelected", ImNodesCol_NodeBackgroundSelected},
                {"NodeOutline", ImNodesCol_NodeOutline},
                {"TitleBar", ImNodesCol_TitleBar},
                {"TitleBarHovered", ImNodesCol_TitleBarHovered},
                {"TitleBarSelected", ImNodesCol_TitleBarSelected},
                {"Link", ImNodesCol_Link},
                {"LinkHovered", ImNodesCol_LinkHovered},
                {"LinkSelected", ImNodesCol_LinkSelected},
                {"Pin", ImNodesCol_Pin},
                {"PinHovered", ImNodesCol_PinHovered},
                {"BoxSelector", ImNodesCol_BoxSelector},
                {"BoxSelectorOutline", ImNodesCol_BoxSelectorOutline},
                {"GridBackground", ImNodesCol_GridBackground},
                {"GridLine", ImNodesCol_GridLine},
                {"GridLinePrimary", ImNodesCol_GridLinePrimary},
                {"MiniMapBackground", ImNodesCol_MiniMapBackground},
                {"MiniMapBackgroundHovered", ImNodesCol_MiniMapBackgroundHovered},
                {"MiniMapOutline", ImNodesCol_MiniMapOutline},
                {"MiniMapOutlineHovered", ImNodesCol_MiniMapOutlineHovered},
                {"MiniMapNodeBackground", ImNodesCol_MiniMapNodeBackground},
                {"MiniMapNodeBackgroundHovered", ImNodesCol_MiniMapNodeBackgroundHovered},
                {"MiniMapNodeBackgroundSelected", ImNodesCol_MiniMapNodeBackgroundSelected},
                {"MiniMapNodeOutline", ImNodesCol_MiniMapNodeOutline},
                {"MiniMapLink", ImNodesCol_MiniMapLink},
                {"MiniMapLinkSelected", ImNodesCol_MiniMapLinkSelected},
                {"MiniMapCanvas", ImNodesCol_MiniMapCanvas},
                {"MiniMapCanvasOutline", ImNodesCol_MiniMapCanvasOutline},
            };
            return colors;
        }

        // A colour added to Theme also needs an entry here; without one, a theme file that sets it
        // only gets a debug message and the colour stays transparent black.
        const std::map<std::string, ImColor Theme::*> &themeColors()
        {
            static const std::map<std::string, ImColor Theme::*> colors = {
                {"red", &Theme::red},
                {"green", &Theme::green},
                {"blue", &Theme::blue},
                {"yellow", &Theme::yellow},
                {"orange", &Theme::orange},
                {"cyan", &Theme::cyan},
                {"fuchsia", &Theme::fuchsia},
                {"magenta", &Theme::magenta},
                {"lavender", &Theme::lavender},
                {"light_green", &Theme::light_green},
                {"light_cyan", &Theme::light_cyan},
                {"constellation", &Theme::constellation},
                {"plot_bg", &Theme::plot_bg},
                {"fft_graduations", &Theme::fft_graduations},
                {"widget_bg", &Theme::widget_bg},
                {"frame_bg", &Theme::frame_bg},
                {"overlay_bg", &Theme::overlay_bg},
                {"notification_bg", &Theme::notification_bg},
                {"freq_highlight", &Theme::freq_highlight},
                {"treeview_icon", &Theme::treeview_icon},
            };
            return colors;
        }

        // Walks a section of colour texts: known keys go to `apply`, the rest is logged.
        template <typename MAP, typename APPLY>
        void readColorSection(const nlohmann::json &doc, const char *name, const MAP &known, APPLY apply)
        {
            // The key is tested first because `[]` on a const JSON object requires the key to
            // exist. A missing section, or one that is not an object, is skipped silently and the
            // colours set beforehand remain.
            if (!doc.contains(name) || !doc[name].is_object())
                return;
            for (auto &item : doc[name].items())
            {
                // A bad entry costs only itself: it is logged and the loop goes on. Asking count
                // before at keeps an unknown name from throwing out of setStyle halfway through a
                // theme.
                if (!item.value().is_string())
                    logger->debug("Invalid theme color for %s", item.key().c_str());
                else if (known.count(item.key()) == 0)
                    logger->debug("Invalid theme color: %s", item.key().c_str());
                else
                    apply(known.at(item.key()), item.value().template get<std::string>());
            }
        }

        float readFloatOrDefault(const nlohmann::json &section, const char *key, float current)
        {
            // The section is const here too, so the key has to be tested before `[]` may be used
            // on it.
            return section.contains(key) ? getValueOrDefault<float>(section[key], current) : current;
        }

        ImVec2 readVec2OrDefault(const nlohmann::json &section, const char *key, ImVec2 current)
        {
            return section.contains(key) ? getValueOrDefault<ImVec2>(section[key], current) : current;
        }

        // Each field passes its present value as the default, so a key the theme leaves out keeps
        // what the ImNodesStyle constructor gave it. This relies on setStyle having replaced the
        // whole Theme first; otherwise values of the previous theme would linger.
        void readNodeStyles(const nlohmann::json &s, ImNodesStyle &ns)
        {
            ns.GridSpacing = readFloatOrDefault(s, "GridSpacing", ns.GridSpacing);
            ns.NodeCornerRounding = readFloatOrDefault(s, "NodeCornerRounding", ns.NodeCornerRounding);
            ns.NodeBorderThickness = readFloatOrDefault(s, "NodeBorderThickness", ns.NodeBorderThickness);
            ns.LinkThickness = readFloatOrDefault(s, "LinkThickness", ns.LinkThickness);
            ns.LinkLineSegmentsPerLength = readFloatOrDefault(s, "LinkLineSegmentsPerLength", ns.LinkLineSegmentsPerLength);
            ns.LinkHoverDistance = readFloatOrDefault(s, "LinkHoverDistance", ns.LinkHoverDistance);
            ns.PinCircleRadius = readFloatOrDefault(s, "PinCircleRadius", ns.PinCircleRadius);
            ns.PinQuadSideLength = readFloatOrDefault(s, "PinQuadSideLength", ns.PinQuadSideLength);
            ns.PinTriangleSideLength = readFloatOrDefault(s, "PinTriangleSideLength", ns.PinTriangleSideLength);
            ns.PinLineThickness = readFloatOrDefault(s, "PinLineThickness", ns.PinLineThickness);
            ns.PinHoverRadius = readFloatOrDefault(s, "PinHoverRadius", ns.PinHoverRadius);
            ns.PinOffset = readFloatOrDefault(s, "PinOffset", ns.PinOffset);
            ns.NodePadding = readVec2OrDefault(s, "NodePadding", ns.NodePadding);
            ns.MiniMapPadding = readVec2OrDefault(s, "MiniMapPadding", ns.MiniMapPadding);
            ns.MiniMapOffset = readVec2OrDefault(s, "MiniMapOffset", ns.MiniMapOffset);
        }

        // The theme file, or null after the error is logged.
        nlohmann::json loadThemeFile()
        {
            try
            {
                // A setting that is not a string makes get throw, which ends in the catch below
                // like any other failure, with null as the result.
                nlohmann::json setting = corvane::corvane_cfg.getSettingValue("user_interface", "theme");
                std::string name = setting.get<std::string>();
                if (!resources::resourceExists("themes/" + name + ".json"))
                {
                    // The fallback is also written to the user's configuration, so the missing
                    // theme is not looked for again at the next start. The inner block releases
                    // the edit lock before saveUser runs.
                    logger->warn("Failed to load theme \"%s\". Will fall back to Dark", name.c_str());
                    name = "Dark";
                    {
                        auto lock = corvane::corvane_cfg.lockForEdit();
                        corvane::corvane_cfg.main_cfg["user_interface"]["theme"]["value"] = name;
                    }
                    corvane::corvane_cfg.saveUser();
                }
                std::ifstream file(resources::getResourcePath("themes/" + name + ".json"));
                // The existence check above covered only the configured name. When "Dark" itself
                // is absent or the file cannot be read, the stream is bad and this sends control
                // to the catch.
                if (!file)
                    throw std::runtime_error("cannot open the theme file");
                nlohmann::json doc = nlohmann::json::parse(file);
                // Every later step expects an object.
                if (!doc.is_object())
                    throw std::runtime_error("the theme file is not a JSON object");
                return doc;
            }
            catch (std::exception &)
            {
                logger->error("Failed to load any theme! Your Tessary installation may be missing critical files.");
                return nlohmann::json();
            }
        }

        bool fontExists(const std::string &stem) { return resources::resourceExists("fonts/" + stem + ".ttf"); }
    } // namespace

    // Works from the outside in: the scale, then a reset of all style state, then the theme file's
    // values on top of a light or dark base. Since everything starts from fresh defaults, calling
    // it again after a theme change leaves nothing of the old theme behind. Fonts are only named
    // here; setFonts loads them.
    void setStyle()
    {
        // A scaling of the wrong type leaves here, before anything changed.
        nlohmann::json manual = corvane::corvane_cfg.getSettingValue("user_interface", "manual_dpi_scaling");
        float manual_scale = manual.is_null() ? 1.0f : manual.get<float>();
        // The user's factor multiplies the display's: a manual scaling of 1.5 on a device scale of
        // 2 gives 3.
        ui_scale = manual_scale * backend::device_scale;
        // Written as a negation so that NaN is caught along with zero and negative products, all
        // of which would make sizes unusable.
        if (!(ui_scale > 0))
            ui_scale = 1.0f;

        ImGuiStyle &st = ImGui::GetStyle();
        // The reset keeps the scaling further down from compounding: ScaleAllSizes multiplies
        // whatever is in the style, so a second call on already scaled sizes would enlarge them
        // again.
        st = ImGuiStyle();
        theme = Theme();

        nlohmann::json doc = loadThemeFile();
        // Without a theme the interface still has a usable look: ImGuiStyle's constructor fills in
        // the dark colours and theme holds its built-in defaults. ui_scale is already set, so the
        // fonts still follow it.
        if (doc.is_null())
            return;

        // The base palette must come before the theme's own colours, because it writes the whole
        // colour table. Colours the file does not name, or names with an unreadable text, keep
        // this base.
        if (doc.contains("light") && doc["light"].is_boolean() && doc["light"].get<bool>())
            ImGui::StyleColorsLight(&st);
        else
            ImGui::StyleColorsDark(&st);

        if (doc.contains("font") && doc["font"].is_string())
        {
            std::string font = doc["font"].get<std::string>();
            // theme.font changes only when the file is there; otherwise it keeps the default stem
            // that the reset put back.
            if (fontExists(font))
                theme.font = font;
            else
                logger->debug("Specified font \"%s\" not found. Falling back to default", font.c_str());
        }

        // Integers are accepted here as well as fractions. Zero and negative sizes are refused and
        // leave the default of 16.
        if (doc.contains("font_size") && doc["font_size"].is_number() && doc["font_size"].get<double>() > 0)
            theme.font_size = doc["font_size"].get<float>();

        if (doc.contains("ImGuiStyle") && doc["ImGuiStyle"].is_object())
        {
            for (auto &item : doc["ImGuiStyle"].items())
            {
                auto &fields = styleFloats();
                // Only numbers written with a fraction or an exponent pass: nlohmann stores 4 as
                // an integer and 4.0 as a float, so a theme has to write 4.0.
                if (!item.value().is_number_float())
                    logger->debug("Invalid theme value for %s", item.key().c_str());
                else if (fields.count(item.key()) == 0)
                    logger->debug("Invalid theme attribute: %s", item.key().c_str());
                else if (auto field = fields.at(item.key()))
                    st.*field = item.value().get<float>();
            }
        }

        // Runs after the theme's sizes are read, so those are written for scale 1 and grow with
        // the display. Dear ImGui rounds the results down: a WindowRounding of 5.0 at scale 1.5
        // becomes 7, not 7.5.
        st.ScaleAllSizes(ui_scale);

        readColorSection(doc, "ImGuiColors", styleColors(), [&](ImGuiCol col, const std::string &text) { hexToImVec4(text, &st.Colors[col]); });

        // Node colours start from the dark palette for light themes too, so a light theme has to
        // name the node colours it wants changed.
        ImNodes::StyleColorsDark(&theme.nodes_style);
        readColorSection(doc, "ImNodesColors", nodeColors(), [&](int col, const std::string &text) {
            // Unlike Dear ImGui's colours, a text that does not parse stores transparent black.
            ImVec4 parsed(0, 0, 0, 0);
            hexToImVec4(text, &parsed);
            // GetColorU32 multiplies the alpha by the global style's Alpha, which the theme may
            // have set above. With an Alpha of 0.5, a fully opaque node colour is stored with an
            // alpha of 128 out of 255.
            theme.nodes_style.Colors[col] = ImGui::GetColorU32(parsed);
        });

        if (doc.contains("ImNodesStyles") && doc["ImNodesStyles"].is_object())
            readNodeStyles(doc["ImNodesStyles"], theme.nodes_style);

        readColorSection(doc, "CorvaneColors", themeColors(), [&](ImColor Theme::*col, const std::string &text) { hexToImVec4(text, &(theme.*col).Value); });
    }

    void hexToImVec4(std::string hex, ImVec4 *out)
    {
        // Filtering first lets a text carry a leading "#" or spaces. It also means the stoi calls
        // below see nothing but pairs of hexadecimal digits, so they cannot throw.
        std::string digits;
        for (char c : hex)
            if (std::isxdigit((unsigned char)c))
                digits += c;
        if (digits.size() != 8)
        {
            logger->debug("Invalid color code %s", digits.c_str());
            return;
        }
        // Takes the i-th pair of digits as a fraction of 255: "#FF8000FF" becomes (1, 0.502, 0,
        // 1), as 0x80 is 128 and 128 / 255 is about 0.502.
        auto byte = [&](int i) { return std::stoi(digits.substr(i * 2, 2), nullptr, 16) / 255.0f; };
        *out = ImVec4(byte(0), byte(1), byte(2), byte(3));
    }

    namespace
    {
        // Panels name some icons by code points of newer icon sets that the shipped icon font
        // (Font Awesome 4.7) lacks; each is drawn with the shipped glyph of the same meaning.
        // They are pointed there even where a merged font has a glyph of its own: the text
        // fonts' private-use glyphs are unrelated symbols (DejaVu Sans has one at U+F422).
        struct IconSubstitute
        {
            ImWchar used;
            ImWchar shipped;
        };
        constexpr IconSubstitute icon_substitutes[] = {
            {0xE53E, 0xF278}, // add overlay: map-o
            {0xEA7F, 0xF07C}, // load a file: folder-open
            {0xEAD2, 0xF021}, // refresh
            {0xEAF3, 0xF063}, // move down: arrow-down
            {0xEAF4, 0xF062}, // move up: arrow-up
            {0xEB4A, 0xF0C5}, // save as (a copy): files-o
            {0xEB4B, 0xF0C7}, // save: floppy-o
            {0xEB81, 0xF00E}, // zoom in: search-plus
            {0xEB82, 0xF010}, // zoom out: search-minus
            {0xF422, 0xF002}, // search
            {0xF449, 0xF05A}, // preset description: info-circle
            {0xF484, 0xF0AC}, // add to projection: globe
            {0xF69D, 0xF125}, // crop
            {0xF69E, 0xF065}, // fit to the view: expand
            {0xF6B7, 0xF1C0}, // dataset: database
            {0xF6E6, 0xF0AC}, // projection: globe
            {0xF706, 0xF03E}, // image to handler: picture-o
            {0xF70E, 0xF07B}, // dataset products: folder
            {0xF713, 0xF1B2}, // product: cube
            {0xF71E, 0xF1B2}, // image and point products: cube
            {0xF7E8, 0xF03E}, // image: picture-o
            {0xF84C, 0xF279}, // shapefile: map
            {0xF85B, 0xF0C9}, // side panel: bars
            {0xF909, 0xF04B}, // start: play
            {0xF92F, 0xF0E8}, // flowgraph: sitemap
            {0xF970, 0xF2DB}, // instruments: microchip
            {0xFC62, 0xF04D}, // stop
        };

        // Dear ImGui remaps only in a built font.
        void substituteIcons(ImFont *font)
        {
            // A substitute is set only when the font really holds the shipped glyph; otherwise the
            // code point keeps whatever it had. Several code points may share one glyph, as the
            // two globe entries do.
            for (const IconSubstitute &icon : icon_substitutes)
                if (font->FindGlyphNoFallback(icon.shipped) != nullptr)
                    font->AddRemapChar(icon.used, icon.shipped);
        }
    } // namespace

    float macos_framebuffer_scale() { return 1.0f; }

    // Fills the atlas in an order that matters: Dear ImGui merges into the font added last, so the
    // text font comes first, its merges directly after it, and the large font at the end. Build
    // then makes the glyph tables that the icon substitution needs.
    void setFonts(float scale)
    {
        ImGuiIO &io = ImGui::GetIO();
        io.Fonts->Clear();
        const float fb = macos_framebuffer_scale();
        // Glyphs are rasterised at frame-buffer resolution and shrunk back by FontGlobalScale
        // below, so a factor above 1 would sharpen the text without enlarging it.
        const float size = scale * fb;

        // Glyph ranges must outlive the atlas build.
        static const ImWchar text_ranges[] = {0x0020, 0x2300, 0};
        static const ImWchar icon_ranges[][3] = {
            {0xF000, 0xF0FF, 0}, {0xF100, 0xF1FF, 0}, {0xF400, 0xF4FF, 0}, {0xF800, 0xF8FF, 0}, {0xFC00, 0xFCFF, 0}, {0xEA00, 0xEAFF, 0},
            {0xF200, 0xF2FF, 0}, {0x2000, 0x20FF, 0}, {0xF500, 0xFD46, 0}, {0xEA60, 0xEBEB, 0},
        };
        static ImFontConfig config;

        // Dear ImGui ends the process on a font file it cannot open: a missing shipped font
        // is reported here, and the built-in font stands in for it.
        auto addFont = [&](const std::string &resource, float px, const ImWchar *ranges, bool merge) -> ImFont * {
            if (!resources::resourceExists(resource))
            {
                // A missing font that was to be merged yields null, so that the callers leave
                // baseFont alone. Putting the built-in font there instead would add a separate
                // font, and later merges would go into that one.
                logger->error("Font %s does not exist!", resource.c_str());
                return merge ? nullptr : io.Fonts->AddFontDefault();
            }
            config.MergeMode = merge;
            return io.Fonts->AddFontFromFileTTF(resources::getResourcePath(resource).c_str(), px, &config, ranges);
        };

        // With a scale of 1.5 and the default size of 16, the text is rasterised at 24 pixels.
        const float text_px = size * theme.font_size;
        config.MergeMode = false;
        baseFont = addFont("fonts/" + theme.font + ".ttf", text_px, text_ranges, false);

        // The extra font covers the same range as the text font but supplies only the characters
        // that one lacks, since the font merged earlier wins. A missing file is logged and the
        // text font is used alone.
        if (!i18n_extraFont.empty())
        {
            if (fontExists(i18n_extraFont))
                addFont("fonts/" + i18n_extraFont + ".ttf", text_px, text_ranges, true);
            else
                logger->error("%s does not exist!", ("fonts/" + i18n_extraFont + ".ttf").c_str());
        }

        // The icon glyphs. A code point is taken from the first merged font that has one, so
        // the icon font, where one ships, goes first: the text font has unrelated glyphs of
        // its own at some icons' code points (DejaVu Sans at U+F000 to U+F003, the magnifier
        // among them, and from U+F400), and only fills those the icon font lacks.
        if (resources::resourceExists("fonts/icons.ttf"))
            for (auto &range : icon_ranges)
                if (ImFont *merged = addFont("fonts/icons.ttf", text_px, range, true))
                    baseFont = merged;
        // A merge returns the font it went into, so baseFont is assigned the same pointer again.
        // The null test keeps it intact when the file is missing.
        for (auto &range : icon_ranges)
            if (ImFont *merged = addFont("fonts/font.ttf", text_px, range, true))
                baseFont = merged;
        config.MergeMode = false;

        // Added after the last merge, or the icons would have gone into this font instead of
        // baseFont. It gets Dear ImGui's default character range and no icons, and its size
        // follows the scale but not theme.font_size: 45 pixels at scale 1.
        if (resources::resourceExists("fonts/" + theme.font + ".ttf"))
            bigFont = io.Fonts->AddFontFromFileTTF(resources::getResourcePath("fonts/" + theme.font + ".ttf").c_str(), size * 45.0f);
        else
        {
            ImFontConfig big;
            big.SizePixels = size * 45.0f;
            bigFont = io.Fonts->AddFontDefault(&big);
        }

        io.Fonts->Build();
        if (baseFont != nullptr)
            substituteIcons(baseFont);
        io.FontGlobalScale = 1.0f / fb;
        // Comes last because the hook needs the finished atlas.
        backend::rebuildFonts();
    }

    // Follows WCAG: each channel is made linear, the three are weighted into a luminance, and 0.05
    // is added to both luminances before dividing. White against black gives 1.05 / 0.05 = 21. The
    // order of the arguments does not matter and alpha is ignored, so a translucent colour has to
    // be blended over its ground first.
    float contrastRatio(const ImVec4 &a, const ImVec4 &b)
    {
        auto luminance = [](const ImVec4 &c) {
            auto linear = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * linear(c.x) + 0.7152f * linear(c.y) + 0.0722f * linear(c.z);
        };
        const float la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
    }

    ImVec4 textColourOn(const ImVec4 &background)
    {
        const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
        if (contrastRatio(text, background) >= READABLE_CONTRAST)
            return text;
        const ImVec4 black(0, 0, 0, 1), white(1, 1, 1, 1);
        // One of the two always reaches READABLE_CONTRAST on an opaque ground: their ratios
        // multiply to 21, so the larger is at least about 4.58. On a grey of 0.5, white gives
        // about 3.98 and black about 5.28, so black is chosen.
        return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    }

    // Example: a grey ink of 0.6 on white has a contrast of about 2.85. Toward white it can never
    // reach 4.5. Toward black the first of the 64 steps to reach it is the 15th, and the
    // refinement narrows that to a share of about 0.225, which gives a grey of about 0.465. The
    // ink's alpha is returned unchanged.
    ImVec4 inkOn(const ImVec4 &ink, const ImVec4 &background, float contrast)
    {
        if (contrastRatio(ink, background) >= contrast)
            return ink;
        auto toward = [&](const ImVec4 &end, float t) {
            return ImVec4(ink.x + (end.x - ink.x) * t, ink.y + (end.y - ink.y) * t, ink.z + (end.z - ink.z) * t, ink.w);
        };
        // The least share of black, or of white, that reaches the contrast: found in steps of
        // 1/64, then to within 1/4096 between the last two. The contrast need not grow all the
        // way (an ink lighter than the ground, taken toward black, first loses some).
        auto leastShare = [&](const ImVec4 &end) -> float {
            constexpr int STEPS = 64;
            for (int i = 1; i <= STEPS; i++)
            {
                float lo = (float)(i - 1) / STEPS, hi = (float)i / STEPS;
                if (contrastRatio(toward(end, hi), background) < contrast)
                    continue;
                // Throughout the halving `hi` reaches the contrast and `lo` does not, so returning
                // `hi` keeps the promise made to the caller. Six halvings of 1/64 give the 1/4096.
                for (int refine = 0; refine < 6; refine++)
                {
                    const float mid = (lo + hi) / 2;
                    (contrastRatio(toward(end, mid), background) >= contrast ? hi : lo) = mid;
                }
                return hi;
            }
            return 2; // never: that end itself does not reach it
        };
        const ImVec4 black(0, 0, 0, 1), white(1, 1, 1, 1);
        const float to_black = leastShare(black), to_white = leastShare(white);
        // Happens only for a demanding contrast, as black or white always reaches about 4.58.
        // Asking for 7 on a grey of 0.5 fails both ways, and the better end, black, is returned at
        // full strength.
        if (to_black > 1 && to_white > 1)
            return contrastRatio(black, background) >= contrastRatio(white, background) ? toward(black, 1) : toward(white, 1);
        // The smaller share changes the hue least, and a tie goes to black. An end that cannot
        // reach the contrast carries the share 2 and so loses to the other.
        return to_black <= to_white ? toward(black, to_black) : toward(white, to_white);
    }

    ImVec4 frameEdgeOn(const ImVec4 &background)
    {
        const ImVec4 border = ImGui::GetStyle().Colors[ImGuiCol_Border];
        const float a = border.w;
        // Blending comes first because the contrast ignores alpha. A white border with an alpha of
        // 0.25 on black is really a grey of 0.25 with a contrast of about 2, not 21, so it is
        // lightened until it reaches 3.
        const ImVec4 laid(border.x * a + background.x * (1 - a), border.y * a + background.y * (1 - a), border.z * a + background.z * (1 - a), 1);
        return inkOn(laid, background, VISIBLE_CONTRAST);
    }
} // namespace style

// The specialisation is declared in the header because readVec2OrDefault uses it before this
// definition; C++ requires the declaration to come before the first use.
template <>
ImVec2 getValueOrDefault<ImVec2>(nlohmann::json data, ImVec2 default_value)
{
    // Booleans count as numbers here: get<float> turns true into 1 and false into 0. When either
    // coordinate is unusable the whole default is returned, never a mix of the two.
    auto usable = [](const nlohmann::json &v) { return v.is_number() || v.is_boolean(); };
    if (!data.is_object() || !data.contains("x") || !data.contains("y") || !usable(data["x"]) || !usable(data["y"]))
        return default_value;
    return ImVec2(data["x"].get<float>(), data["y"].get<float>());
}
