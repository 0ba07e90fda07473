#pragma once

// Pieces the node payloads of the processing flowgraph share: their widgets and the reading of
// their stored settings.

#include "handlers/dataset/flowgraph/flowgraph.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <mutex>
#include <string>

namespace corvane
{
    namespace flowgraph_nodes
    {
        // Shown while a node works; `progress` is written by the run thread as it goes.
        void progressBar(const std::atomic<bool> &is_processing, float &progress);
        // Raises a node's `is_processing` for the life of the object and lowers it on every way
        // out of the work, an exception included: the bar shows work in progress, never a
        // failed run.
        class Processing
        {
        public:
            explicit Processing(std::atomic<bool> &flag) : flag(flag) { flag = true; }
            ~Processing() { flag = false; }
            Processing(const Processing &) = delete;
            Processing &operator=(const Processing &) = delete;

        private:
            std::atomic<bool> &flag;
        };
        // A text member of stored settings: a missing one reads as null and fails to convert
        // with the JSON library's type error.
        std::string textSetting(nlohmann::json &settings, const char *key);

        // A payload whose one setting is a file path (or web address), edited in a "Path"
        // box and stored as {"path": text}.
        class PathNode : public NodeInternal
        {
        public:
            std::string path;

            void render() override;
            nlohmann::json to_json() override;
            void from_json(nlohmann::json settings) override;

        protected:
            // The path as the run uses it: a copy taken under the settings lock. Throws,
            // naming the node and its setting, when the path is empty.
            std::string pathForRun();
        };
    } // namespace flowgraph_nodes
} // namespace corvane
