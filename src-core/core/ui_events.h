#pragma once

// Events between the core's panels and the user-interface library's main window.

#include <string>

namespace corvane
{
    // Opens the processing window (the name's spelling is the one plugins know).
    struct ShowProcesingEvent
    {
    };

    // Adds a recorder to the main explorer.
    struct AddRecorderEvent
    {
    };

    // Opens a file in the main explorer, when there is one.
    struct TryOpenFileInMainExplorerEvent
    {
        std::string path;
    };

    // Fired once per frame, inside the frame, so plugins draw their own windows.
    struct UIRenderFrameEvent
    {
    };

    // Fired in pairs around every piece of background work of the explorer (file opening,
    // queued tasks, offline processing runs): the status bar shows activity while any runs.
    struct SetIsProcessingEvent
    {
    };
    struct SetIsDoneProcessingEvent
    {
    };
} // namespace corvane
