#pragma once

#include <cstdint>

// What an instrument decoder module is doing, for drawStatus.
enum instrument_status_t : int32_t
{
    DECODING = 0,
    PROCESSING = 1,
    SAVING = 2,
    DONE = 3,
};

// One coloured line in the current Dear ImGui window for instrument decoders in plugins:
// "Decoding...", "Processing...", "Saving...", "Done", or "Invalid!" for any other value.
void drawStatus(instrument_status_t status);

// The text and colour (RGBA) drawStatus uses.
const char *instrumentStatusText(instrument_status_t status, float rgba[4]);

namespace corvane
{
    namespace pipeline
    {
        // Appends the modules built into the core to modules_registry, then fires
        // RegisterModulesEvent so plugins append theirs, and logs the result. Called once
        // at start-up, after the plugins are loaded.
        void registerModules();
    } // namespace pipeline
} // namespace corvane
