// libFuzzer target: Markdown texts come from resources and from the description files of
// instrument presets (plugins add their own); any text must lay out without reading outside
// it, whatever its brackets, emphasis marks, fences and bytes.
#include <cstddef>
#include <cstdint>

#include "core/logger.h"
#include "libs/imgui_markdown/imgui_markdown.h"

#include <imgui.h>

namespace
{
    ImGui::MarkdownImageData image(ImGui::MarkdownLinkCallbackData data)
    {
        ImGui::MarkdownImageData d;
        d.isValid = data.linkLength % 2 == 0; // some images drawn, some not
        d.size = ImVec2(40, 30);
        return d;
    }
    void link(ImGui::MarkdownLinkCallbackData) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char *pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImGui::MarkdownConfig config;
    config.linkCallback = link;
    config.imageCallback = image;
    ImGuiIO &io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2((float)(size % 400), (float)(size % 300));
    io.MouseDown[0] = (size & 1) != 0;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("fuzz");
    ImGui::Markdown((const char *)data, size, config);
    ImGui::End();
    ImGui::Render();
    return 0;
}
