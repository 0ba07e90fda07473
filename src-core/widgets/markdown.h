#pragma once

// A Markdown text in a panel: headings in the large and normal fonts, links that open in the
// desktop's browser (through the program's backend hook, never a shell), and images from the
// resource directory, loaded once per text and kept as textures.

#include "libs/imgui_markdown/imgui_markdown.h"

#include <map>
#include <string>

namespace corvane
{
    namespace widgets
    {
        class MarkdownHelper
        {
        private:
            std::string markdown;
            ImGui::MarkdownConfig config;
            // One entry per image link met since the text was set, keyed by the link as written.
            std::map<std::string, ImGui::MarkdownImageData> texture_buffer;

        public:
            MarkdownHelper();
            ~MarkdownHelper(); // textures go to the deletion queue: any thread may destroy it
            MarkdownHelper(const MarkdownHelper &) = delete;
            MarkdownHelper &operator=(const MarkdownHelper &) = delete;

            // User-interface thread: the images are loaded again for the new text.
            void set_md(std::string md);
            // Inside a window, on the user-interface thread.
            void render();
            void clear_texture_buffer();

            // A click on a link: addresses with the schemes http, https and mailto go to the
            // backend's openUrl; anything else is refused and logged.
            static void link_callback(ImGui::MarkdownLinkCallbackData data);
            // An image link: a path below the resource directory (absolute paths and ".."
            // are refused), loaded once and fitted to the window's width.
            static ImGui::MarkdownImageData image_callback(ImGui::MarkdownLinkCallbackData data);

            // Whether a link may be handed to the browser.
            static bool isOpenableUrl(const std::string &url);
            // Entries cached now (for tests).
            size_t cachedImages() const { return texture_buffer.size(); }
        };
    } // namespace widgets
} // namespace corvane
