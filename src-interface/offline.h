#pragma once

// The "Start Processing" window: a pipeline, its input file, output folder, input level and
// parameters, and "Start", which hands the run to an offline processing node of the explorer.

#include "pipeline/pipeline_selector.h"
#include "widgets/timed_message.h"

#include <memory>

namespace corvane
{
    namespace offline
    {
        extern std::unique_ptr<PipelineUISelector> pipeline_selector;
        extern widgets::TimedMessage error_message;

        // Creates the selector with the configured default input and output folders; again
        // replaces it (the selections are lost).
        void setup();
        // The window's contents; "Start" creates the run and closes the window.
        void render();
    } // namespace offline
} // namespace corvane
