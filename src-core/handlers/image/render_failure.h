#pragma once

// What an image panel shows after the render that was to give it a new image failed (a
// composite, a calibrated channel, a map): the render's error toast goes away, but the panel
// keeps showing the image of the render before. So the owner's progress bar says the render
// failed (a finished bar would say the opposite), a notice above the image says that it is
// the previous one, and the actions that hand the image on (Save, Add to projection, Image
// To Handler, Crop) wait for a render that succeeds rather than pass the previous image off
// as the result asked for (ImageHandler::handOnWait). Set on the rendering thread, read on
// the interface thread.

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
            void clear() { set("", ""); }
            // `heading`: how the owner words its failure, a format with one %s for `why`;
            // `why` as the user reads it (without the source position of the system's errors).
            void set(const std::string &heading, const std::string &why);
            // Empty when the last render did not fail.
            std::string get();
            bool failed() { return !get().empty(); }

            // The owner's progress bar as wide as `size` asks: `progress` with `overlay` (the
            // percentage when null); after a failure a red bar saying "Failed", the reason
            // on hover.
            void drawBar(float progress, ImVec2 size, const char *overlay = nullptr);
            // Above the image, after a failure: the heading with the reason and, when an
            // earlier image is shown below, a line saying it is the previous one. Returns what
            // is left of `size` for the image.
            ImVec2 drawNotice(ImVec2 size, bool previous_shown);
            // For handing an earlier image on where no one sees the notice (saveResult, which
            // a caller may reach without resetting the panel first): throws, naming `action`
            // and the reason, after a failure.
            void requireCurrentImage(const char *action);

        private:
            std::mutex mtx;
            std::string heading, why;
        };
    } // namespace handlers
} // namespace corvane
