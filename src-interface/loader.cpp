/*
 * Draws the start-up screen one complete frame at a time, with no loop of its own. The constructor
 * turns the icon into a texture, hands the same pixels to the window and draws a first frame; from
 * then on each log message that receive lets through draws one more by way of push_frame. The
 * texture, the two texts and the thread id are set before that first frame, because receive and
 * push_frame rely on them.
 */
#include "loader.h"
#include "core/i18n.h"
#include "core/resources.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "widgets/backend_hooks.h"
#include "widgets/imgui_compat.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <imgui.h>

#include <vector>

namespace corvane
{
    namespace
    {
        // The icon's pixels as RGBA bytes: 4 channels copied, 3 with opaque alpha, anything
        // else opaque white.
        std::vector<uint8_t> iconPixels(image::Image &img)
        {
            const size_t w = img.width(), h = img.height();
            // Filling with 255 first supplies both the opaque alpha of 3-channel icons and the
            // white of the fallback. A 0 x 0 image gives an empty vector.
            std::vector<uint8_t> rgba(w * h * 4, 255);
            const int channels = img.channels();
            if (channels != 3 && channels != 4)
                return rgba;
            // Planar samples become interleaved bytes: channel 1 of pixel 2 goes to byte 2 * 4 + 1
            // = 9. The cast keeps only the low 8 bits, so the image must already be 8 bits deep.
            for (size_t i = 0; i < w * h; i++)
                for (int c = 0; c < channels; c++)
                    rgba[i * 4 + c] = (uint8_t)img.get(c, i);
            return rgba;
        }
    } // namespace

    LoadingScreenSink::LoadingScreenSink()
    {
        owner_thread = std::this_thread::get_id();
        title = tr("Tessary");
        slogan = tr("Satellite Reception and Processing Workstation");

        image::Image icon;
        image::load_png(icon, resources::getResourcePath("icon.png"));
        // A missing or unreadable icon leaves the image empty: a 0 x 0 icon.
        if (icon.size() > 0 && icon.depth() != 8)
            icon = icon.to8bits();
        std::vector<uint8_t> rgba = iconPixels(icon);
        const int w = (int)icon.width(), h = (int)icon.height();

        icon_texture = makeImageTexture();
        updateImageTexture((unsigned int)icon_texture, (unsigned int *)rgba.data(), w, h);
        backend::setIcon(rgba.data(), w, h);

        // Has to come last: it draws with the texture and texts prepared above.
        push_frame("Initializing");
    }

    LoadingScreenSink::~LoadingScreenSink()
    {
        // The delete hook is a function pointer that can be unset, hence the test before calling
        // it.
        if (icon_texture != 0 && deleteImageTexture)
            deleteImageTexture((unsigned int)icon_texture);
    }

    void LoadingScreenSink::receive(slog::LogMsg log)
    {
        // A message from another thread is dropped, not queued, since the Dear ImGui context must
        // not be used from two threads. The level must match exactly, so warnings and errors draw
        // nothing here.
        if (log.level == slog::LOG_INFO && std::this_thread::get_id() == owner_thread)
            push_frame(log.text);
    }

    void LoadingScreenSink::push_frame(std::string text)
    {
        const float s = backend::device_scale;
        auto [w, h] = backend::beginFrame();

        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2((float)w, (float)h));
        ImGui::Begin("Loading Screen", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);

        ImFont *big = style::bigFont != nullptr ? style::bigFont : ImGui::GetFont();
        const ImU32 line_colour = 0xFF9B9B9B;
        ImDrawList *draw = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetWindowPos();
        // SetCursorPos takes positions relative to the window, but the draw list wants screen
        // positions; this converts from the first to the second.
        auto at = [&](float x, float y) { return ImVec2(origin.x + x, origin.y + y); };
        ImVec2 text_pos;

        // Wide display: icon on the left, texts on the right. At 1280 x 720 and scale 1, bx is 340
        // and by is 235, so the icon spans 340 to 540 and the texts start at 570. A square display
        // takes the other branch.
        if (h < w)
        {
            const float bx = w / 2.0f - 300 * s, by = h / 2.0f - 125 * s;
            ImGui::SetCursorPos(ImVec2(bx, by));
            ImGui::Image(imgui_compat::toTextureID((unsigned int)icon_texture), ImVec2(200 * s, 200 * s), ImVec2(0, 0), ImVec2(1, 1));
            ImGui::SetCursorPos(ImVec2(bx + 230 * s, by + 40 * s));
            ImGui::PushFont(big);
            ImGui::TextUnformatted(title.c_str());
            ImGui::PopFont();
            ImGui::SetCursorPos(ImVec2(bx + 230 * s, by + 87 * s));
            ImGui::TextUnformatted(slogan.c_str());
            draw->AddLine(at(bx + 230 * s, by + 112 * s), at(bx + 490 * s, by + 112 * s), line_colour, 1.0f);
            text_pos = ImVec2(bx + 230 * s, by + 120 * s);
        }
        else
        {
            const float cx = w / 2.0f, cy = h / 2.0f;
            ImGui::PushFont(big);
            // Measured with the big font pushed, because CalcTextSize uses the current font; with
            // the normal one the title would be off centre.
            const ImVec2 title_size = ImGui::CalcTextSize(title.c_str());
            ImGui::PopFont();
            const ImVec2 slogan_size = ImGui::CalcTextSize(slogan.c_str());
            const float text_width = ImGui::CalcTextSize(text.c_str()).x;
            ImGui::SetCursorPos(ImVec2(cx - 75 * s, cy - title_size.y - 90 * s));
            ImGui::Image(imgui_compat::toTextureID((unsigned int)icon_texture), ImVec2(150 * s, 150 * s), ImVec2(0, 0), ImVec2(1, 1));
            ImGui::SetCursorPos(ImVec2(cx - title_size.x / 2, cy - title_size.y + 75 * s));
            ImGui::PushFont(big);
            ImGui::TextUnformatted(title.c_str());
            ImGui::PopFont();
            ImGui::SetCursorPos(ImVec2(cx - slogan_size.x / 2, cy + 80 * s));
            ImGui::TextUnformatted(slogan.c_str());
            draw->AddLine(at(cx - slogan_size.x / 2, cy + slogan_size.y + 90 * s), at(cx + slogan_size.x / 2, cy + slogan_size.y + 90 * s), line_colour, 1.0f);
            // The message is centred by its own width: 200 wide on a 720 wide display, it starts
            // at 360 - 100 = 260.
            text_pos = ImVec2(cx - text_width / 2, cy + slogan_size.y + 95 * s);
        }

        ImGui::SetCursorPos(text_pos);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();

        ImGui::End();
        backend::endFrame();
    }
} // namespace corvane
