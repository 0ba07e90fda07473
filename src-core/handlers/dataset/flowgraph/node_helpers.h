#pragma once

// Pieces the node payloads of the processing flowgraph share: their widgets and the reading of
// their stored settings.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <mutex>
#include <string>

namespace corvane
{
    namespace flowgraph_nodes
    {
        // Sets the width of the next widget of a node body.
        void nextItemWidth();
        // The "Path" text box of source and sink nodes, edited under the payload's settings lock.
        void pathBox(std::mutex &settings_mtx, std::string &path);
        // Shown while a node works; `progress` is written by the run thread as it goes.
        void progressBar(const std::atomic<bool> &is_processing, float &progress);
        // A text member of stored settings: a missing one reads as null and fails to convert
        // with the JSON library's type error.
        std::string textSetting(nlohmann::json &settings, const char *key);
    } // namespace flowgraph_nodes
} // namespace corvane
