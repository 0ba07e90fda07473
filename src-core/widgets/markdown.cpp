/*
 * Markdown text is drawn through imgui_markdown, with static callbacks for its links and images.
 * The library's configuration carries a pointer to the helper, through which the image callback
 * reaches the texture cache. set_md() replaces the text and empties the cache; render() then
 * refreshes fonts and colour and has the library walk the text, which loads an image the first
 * time its link is met. Clicked links must pass isOpenableUrl() before they reach the backend.
 */
#include "widgets/markdown.h"
#include "core/logger.h"
#include "core/resources.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "image/rgba.h"
#include "widgets/backend_hooks.h"
#include "widgets/imgui_compat.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        MarkdownHelper::MarkdownHelper()
        {
            config.linkCallback = link_callback;
            config.tooltipCallback = nullptr;
            config.imageCallback = image_callback;
            config.linkIcon = "";
            for (auto &heading : config.headingFormats)
                heading.separator = true;
            config.userData = this;
            config.formatCallback = ImGui::defaultMarkdownFormatCallback;
        }

        MarkdownHelper::~MarkdownHelper() { clear_texture_buffer(); }

        void MarkdownHelper::set_md(std::string md)
        {
            markdown = md;
            clear_texture_buffer();
        }

        void MarkdownHelper::render()
        {
            // Assigned on every call, so the fonts the style globals point to now are used, not
            // those from construction.
            config.headingFormats[0] = {style::bigFont, true};
            config.headingFormats[1] = {style::bigFont, true};
            config.headingFormats[2] = {style::baseFont, true};
            // A button's colour, which links were written in, is about 2.3 to 2.8 to 1 on the
            // themes' windows; the theme's blue reads there.
            config.linkColour = style::theme.blue.Value;
            config.userData = this;
            ImGui::Markdown(markdown.c_str(), markdown.size(), config);
        }

        void MarkdownHelper::clear_texture_buffer()
        {
            // Refused and missing images have entries too, but no texture, hence the test.
            // Emptying the map afterwards keeps an id from being queued twice.
            for (auto &entry : texture_buffer)
                if (entry.second.isValid)
                    queueImageTextureDelete(imgui_compat::fromTextureID(entry.second.user_texture_id));
            texture_buffer.clear();
        }

        bool MarkdownHelper::isOpenableUrl(const std::string &url)
        {
            std::string lower;
            for (char c : url)
            {
                // Control characters and spaces have no place in an address handed on.
                if ((unsigned char)c <= 0x20 || c == 0x7F)
                    return false;
                lower += (char)std::tolower((unsigned char)c);
            }
            for (const char *scheme : {"http://", "https://", "mailto:"})
                if (lower.rfind(scheme, 0) == 0 && lower.size() > std::char_traits<char>::length(scheme))
                    return true;
            return false;
        }

        void MarkdownHelper::link_callback(ImGui::MarkdownLinkCallbackData data)
        {
            // The library reports clicks on images here as well; those open nothing.
            if (data.isImage)
                return;
            // The link points into the whole Markdown text and has no NUL at its end, so its
            // length bounds the copy.
            const std::string url(data.link, (size_t)data.linkLength);
            if (!isOpenableUrl(url))
            {
                logger->error("Not opening %s: only http, https and mailto links open", url.c_str());
                return;
            }
            logger->info("Opening URL %s", url.c_str());
            // An exception from the hook ends here as a log line; it would otherwise unwind
            // through the library in the middle of a frame.
            try
            {
                backend::openUrl(url);
            }
            catch (std::exception &)
            {
                logger->error("Error opening URL!");
            }
        }

        ImGui::MarkdownImageData MarkdownHelper::image_callback(ImGui::MarkdownLinkCallbackData data)
        {
            const std::string link(data.link, (size_t)data.linkLength);
            // The callback is static, so the helper comes from the userData that render() stored.
            MarkdownHelper *self = (MarkdownHelper *)data.userData;
            ImGui::MarkdownImageData result;

            auto cached = self->texture_buffer.find(link);
            if (cached != self->texture_buffer.end())
                result = cached->second;
            else
            {
                // Images come from the resources only: no absolute path, no way out of them.
                const std::filesystem::path rel(link);
                // Whole path components are compared: "a/../b.png" is refused, while "a..b.png" is
                // a plain name and passes.
                const bool escapes = rel.is_absolute() || std::any_of(rel.begin(), rel.end(), [](const std::filesystem::path &p) { return p == ".."; });
                if (escapes)
                    logger->warn("Not loading markdown image %s: it must lie within the resources", link.c_str());
                else if (resources::resourceExists(link)) // a missing image is no error, just not drawn
                {
                    const std::string path = resources::getResourcePath(link);
                    logger->trace("Loading image for markdown : %s", link.c_str());
                    image::Image img;
                    image::load_img(img, path);
                    const unsigned int texture = makeImageTexture();
                    std::vector<uint32_t> rgba(img.width() * img.height());
                    image::image_to_rgba(img, rgba.data());
                    updateImageTexture(texture, rgba.data(), (int)img.width(), (int)img.height());
                    result.isValid = true;
                    result.user_texture_id = imgui_compat::toTextureID(texture);
                    result.size = ImVec2((float)img.width(), (float)img.height());
                }
                // Refused and missing images are stored as well, so they are looked up and logged
                // once per text instead of in every frame.
                self->texture_buffer[link] = result;
            }

            // Fitted to the window; the cache keeps the full size, so it grows back.
            const float available = ImGui::GetContentRegionAvail().x;
            // An 800 by 400 image in a space 400 wide becomes 400 by 200. The test for a width
            // above zero guards the division.
            if (available < result.size.x && result.size.x > 0)
                result.size = ImVec2(available, result.size.y / result.size.x * available);
            return result;
        }
    } // namespace widgets
} // namespace corvane
