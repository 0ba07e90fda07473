/*
 * Decides how long the render loop rests after each frame and supplies the figures for that
 * decision. drawDataDigest reduces a frame's draw lists to one number, so two frames can be
 * compared without keeping the first, while displayRefreshRate gives a rate for the pacer's
 * constructor. Changed frames and input both push the same deadline, active_until, forward and
 * never back. Before it passes, rests are timed to the refresh period; after it they become event
 * waits.
 */
#include "frame_pacer.h"
#include "backend.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace corvane
{
    namespace ui
    {
        std::atomic<bool> texture_uploaded{false};
        bool last_frame_changed = true;

        // The period member is declared before idle_tick and so is initialised first, which the
        // std::max here depends on. An idle tick of 0.25 s stays as it is at 60 Hz, but at 2 Hz it
        // is raised to the 0.5 s period.
        FramePacer::FramePacer(double refresh_hz, double idle_tick, double linger_changed, double linger_input)
            : period(1.0 / ((refresh_hz >= 1 && refresh_hz <= 1000) ? refresh_hz : 60.0)), idle_tick(std::max(idle_tick, period)),
              linger_changed(linger_changed), linger_input(linger_input)
        {
        }

        FramePacer::Rest FramePacer::afterFrame(double frame_start, double now, bool changed)
        {
            if (changed)
                active_until = std::max(active_until, now + linger_changed);
            // The rest is measured from the frame's start, so drawing time counts towards the
            // period: at 60 Hz a frame from 10.000 to 10.004 leaves about 0.0127 s. A frame that
            // overran its period gives 0.
            if (now < active_until)
                return Rest{false, std::max(0.0, frame_start + period - now)};
            return Rest{true, idle_tick};
        }

        void FramePacer::inputAt(double now) { active_until = std::max(active_until, now + linger_input); }

        namespace
        {
            // 64-bit words mixed one at a time: cheap next to drawing the frame.
            struct Digest
            {
                uint64_t h = 0x9E3779B97F4A7C15ull;
                void word(uint64_t w)
                {
                    h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
                    h *= 0xFF51AFD7ED558CCDull;
                    h ^= h >> 33;
                }
                void bytes(const void *data, size_t n)
                {
                    const unsigned char *p = (const unsigned char *)data;
                    size_t i = 0;
                    for (; i + 8 <= n; i += 8)
                    {
                        uint64_t w;
                        std::memcpy(&w, p + i, 8);
                        word(w);
                    }
                    // The last 0 to 7 bytes are padded with zeros, and the low byte of the length
                    // goes into the top byte, so data ending in zeros differs from the same data
                    // cut shorter. 20 bytes make two full words and a 4-byte tail.
                    uint64_t tail = 0;
                    std::memcpy(&tail, p + i, n - i);
                    word(tail ^ ((uint64_t)n << 56));
                }
            };
        } // namespace

        uint64_t drawDataDigest(const ImDrawData *data)
        {
            Digest d;
            // Missing or invalid draw data gives the bare starting value, so two such frames in a
            // row compare as equal.
            if (data == nullptr || !data->Valid)
                return d.h;
            d.word((uint64_t)data->CmdListsCount);
            d.bytes(&data->DisplaySize, sizeof(data->DisplaySize));
            for (int l = 0; l < data->CmdListsCount; l++)
            {
                const ImDrawList *list = data->CmdLists[l];
                d.bytes(list->VtxBuffer.Data, (size_t)list->VtxBuffer.Size * sizeof(ImDrawVert));
                d.bytes(list->IdxBuffer.Data, (size_t)list->IdxBuffer.Size * sizeof(ImDrawIdx));
                for (const ImDrawCmd &cmd : list->CmdBuffer)
                {
                    d.bytes(&cmd.ClipRect, sizeof(cmd.ClipRect));
                    d.word((uint64_t)(uintptr_t)cmd.TextureId);
                    d.word(((uint64_t)cmd.VtxOffset << 32) ^ cmd.IdxOffset);
                    // The shift frees bit 0 for whether a callback is set; swapping one callback
                    // for another leaves the digest alone.
                    d.word(((uint64_t)cmd.ElemCount << 1) ^ (cmd.UserCallback != nullptr));
                }
            }
            return d.h;
        }

        double displayRefreshRate()
        {
            // GLFW reports a monitor only for a full-screen window; in windowed mode the primary
            // monitor's rate is used.
            GLFWmonitor *monitor = window != nullptr ? glfwGetWindowMonitor(window) : nullptr;
            if (monitor == nullptr)
                monitor = glfwGetPrimaryMonitor();
            const GLFWvidmode *mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
            if (mode == nullptr || mode->refreshRate < 1 || mode->refreshRate > 1000)
                return 60.0;
            return mode->refreshRate;
        }
    } // namespace ui
} // namespace corvane
