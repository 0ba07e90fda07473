#pragma once

// The look of the whole user interface: the theme (Dear ImGui's style and colours, the node
// editor's style, our own named colours), the scale, and the fonts. Everything here runs on
// the user-interface thread; setStyle and setFonts run between frames.

#include "libs/imnodes/imnodes.h"
#include "widgets/language_font.h"

#include <imgui.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace style
{
    struct Theme
    {
        // Stem of the text font: "fonts/" + font + ".ttf" among the resources.
        std::string font = "Roboto-Medium";
        // Text size in pixels at scale 1.
        float font_size = 16.0f;

        // Our own colours, named as in the theme file's "CorvaneColors" section; transparent
        // black unless the theme gives them.
        ImColor red = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor green = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor blue = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor yellow = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor orange = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor cyan = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor fuchsia = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor magenta = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor lavender = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor light_green = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor light_cyan = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor constellation = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor plot_bg = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor fft_graduations = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor widget_bg = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor frame_bg = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor notification_bg = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor overlay_bg = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor freq_highlight = ImColor(0.0f, 0.0f, 0.0f, 0.0f);
        ImColor treeview_icon = ImColor(0.0f, 0.0f, 0.0f, 0.0f);

        // Copied by each node editor into its editor when it creates it.
        ImNodesStyle nodes_style;
    };

    // The current theme; its defaults until the first setStyle.
    extern Theme theme;
    // The text font with the icons merged in, and the same font at the large size.
    extern ImFont *baseFont;
    extern ImFont *bigFont;

    // Rebuilds the scale, Dear ImGui's style and `theme` from the configuration
    // ("user_interface" > "manual_dpi_scaling" and "theme") and the theme file
    // "themes/<name>.json". Follow it with setFonts(ui_scale).
    void setStyle();
    // Rebuilds the font atlas at `scale`, sets baseFont and bigFont, then calls the
    // backend::rebuildFonts hook so the program uploads the new atlas.
    void setFonts(float scale);

    // "RRGGBBAA" in hexadecimal, characters that are not hexadecimal digits ignored, into
    // *out; any other count of digits leaves *out as it was (and is logged at debug level).
    void hexToImVec4(std::string hex, ImVec4 *out);

    // The frame-buffer scale factor: 1 on this platform.
    float macos_framebuffer_scale();

    // Text reads on its background from this contrast on (WCAG's level for text).
    constexpr float READABLE_CONTRAST = 4.5f;
    // The edge of a field or a box is seen on what lies around it from this contrast on
    // (WCAG's level for the parts of a control).
    constexpr float VISIBLE_CONTRAST = 3.0f;
    // The contrast ratio of two opaque colours (sRGB), from 1 (the same) to 21.
    float contrastRatio(const ImVec4 &a, const ImVec4 &b);
    // The theme's text colour when it reads on `background`, else black or white, whichever
    // reads better there.
    ImVec4 textColourOn(const ImVec4 &background);
    // `ink` when it reaches `contrast` on `background`, else `ink` taken toward black or white
    // (whichever stands out better there) just far enough that it does: for a colour that
    // tells one thing from another (a satellite's hue), which no single theme colour can
    // stand for. Opaque colours.
    ImVec4 inkOn(const ImVec4 &ink, const ImVec4 &background, float contrast = READABLE_CONTRAST);
    // The colour for the edges of fields and boxes drawn on `background` (opaque): the
    // style's border colour, laid over it, when it is seen there, else that colour taken
    // toward black or white until it is.
    ImVec4 frameEdgeOn(const ImVec4 &background);

    // Items drawn between the two calls are inactive and dimmed. Calls nest.
    void beginDisabled();
    void endDisabled();
} // namespace style

// The user-interface scale by which widgets multiply their fixed pixel sizes; 1 until
// setStyle derives it from the configuration and the display.
extern float ui_scale;

template <typename T>
T getValueOrDefault(nlohmann::json data, T default_value);
// "x" and "y" of an object when both are numbers or booleans, else the default.
template <>
ImVec2 getValueOrDefault<ImVec2>(nlohmann::json data, ImVec2 default_value);
