#pragma once

// How a product panel shows that its last render failed: the render's error toast goes away,
// but the panel keeps showing the image of the render before. So the progress bar says the
// render failed (a finished bar would say the opposite), and a notice above the image says
// that it is the previous one. Set on the rendering thread, drawn on the interface thread.

#include <imgui.h>

#include <mutex>
#include <string>

namespace corvane
{
    namespace handlers
    {
        class RenderFailure
        {
        public:
            // When a render starts: nothing failed (yet).
            void clear() { set(""); }
            // `why` as the user reads it (without the source position of the system's errors).
            void set(const std::string &why);
            // Empty when the last render did not fail.
            std::string get();

            // The panel's progress bar as wide as `size` asks: `progress` with `overlay` (the
            // percentage when null); after a failure a red bar saying "Failed", the reason
            // on hover.
            void drawBar(float progress, ImVec2 size, const char *overlay = nullptr);
            // Above the panel's image, after a failure: `heading` (a format with one %s, for
            // the reason) and a line saying the image below is the previous one. Returns what
            // is left of `size` for the image.
            ImVec2 drawNotice(const char *heading, ImVec2 size);

        private:
            std::mutex mtx;
            std::string why;
        };
    } // namespace handlers
} // namespace corvane
