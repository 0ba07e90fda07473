#pragma once

// Markdown drawn with Dear ImGui, in the current window, wrapped to its width.
//
// Understood: headings "#" to "###" (deeper ones as "###"), each in its configured font and
// optionally underlined by a separator; paragraphs (lines joined, blank lines between them);
// list items "* ", "- ", "+ " and "1. ", nested by two spaces of indentation; emphasis
// *italic*, **bold** (and the same with "_" at word edges); `inline code`; code blocks between
// lines of "```", drawn as written on a framed background; rules ("---", "***", "___");
// links [text](url), shown in the link colour, underlined and with the address as tooltip
// while hovered, passed to the link callback when clicked; images ![text](path), whose
// texture and size the image callback gives; a backslash before punctuation writes it as is.
// Nothing is ever opened or run here: links only reach the callback.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace ImGui
{
    struct MarkdownConfig;

    struct MarkdownLinkCallbackData
    {
        const char *text = nullptr; // the link's text (or an image's alternative text)
        int textLength = 0;
        const char *link = nullptr; // the address or path as written
        int linkLength = 0;
        void *userData = nullptr;
        bool isImage = false;
    };

    struct MarkdownTooltipCallbackData
    {
        MarkdownLinkCallbackData linkData;
        const char *linkIcon = "";
    };

    struct MarkdownImageData
    {
        bool isValid = false;         // draw it
        bool useLinkCallback = false; // a click on it calls the link callback
        ImTextureID user_texture_id = 0;
        ImVec2 size = ImVec2(100.0f, 100.0f);
        ImVec2 uv0 = ImVec2(0, 0);
        ImVec2 uv1 = ImVec2(1, 1);
        ImVec4 tint_col = ImVec4(1, 1, 1, 1);
        ImVec4 border_col = ImVec4(0, 0, 0, 0);
    };

    enum class MarkdownFormatType
    {
        NORMAL_TEXT,
        HEADING,
        UNORDERED_LIST,
        LINK,
        EMPHASIS,
    };

    struct MarkdownFormatInfo
    {
        MarkdownFormatType type = MarkdownFormatType::NORMAL_TEXT;
        int32_t level = 0; // heading level 1..3; emphasis 1 italic, 2 bold
        bool itemHovered = false;
        const MarkdownConfig *config = nullptr;
    };

    typedef void MarkdownLinkCallback(MarkdownLinkCallbackData data);
    typedef void MarkdownTooltipCallback(MarkdownTooltipCallbackData data);
    typedef MarkdownImageData MarkdownImageCallback(MarkdownLinkCallbackData data);
    // Called with start true before a span of that format is drawn and false after it.
    typedef void MarkdownFormalCallback(const MarkdownFormatInfo &info, bool start);

    struct MarkdownHeadingFormat
    {
        ImFont *font = nullptr; // null: the current font
        bool separator = true;
    };

    // Heading fonts, link colour and underline.
    void defaultMarkdownFormatCallback(const MarkdownFormatInfo &info, bool start);

    struct MarkdownConfig
    {
        static constexpr int NUMHEADINGS = 3;

        MarkdownLinkCallback *linkCallback = nullptr;
        MarkdownTooltipCallback *tooltipCallback = nullptr; // null: the address as tooltip
        MarkdownImageCallback *imageCallback = nullptr;     // null: images are not drawn
        const char *linkIcon = "";
        // Links' text and underline; fully transparent: the style's hovered-button colour.
        ImVec4 linkColour = ImVec4(0, 0, 0, 0);
        MarkdownHeadingFormat headingFormats[NUMHEADINGS] = {{nullptr, true}, {nullptr, true}, {nullptr, true}};
        void *userData = nullptr;
        MarkdownFormalCallback *formatCallback = defaultMarkdownFormatCallback;
    };

    void Markdown(const char *markdown, size_t markdownLength, const MarkdownConfig &config);
} // namespace ImGui
