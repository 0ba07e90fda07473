#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        // One usable pipeline description; the id (its key in the pipeline JSON) first.
        struct Pipeline
        {
            std::string id;
            std::string name;
        };

        // The system pipeline files merged, then the user's differences over them.
        extern nlohmann::ordered_json &pipelines_system_json;
        extern nlohmann::ordered_json &pipelines_json;
        // Pipelines whose modules are all registered, sorted by name.
        extern std::vector<Pipeline> pipelines;
        extern std::string user_cfg_path;

        // Reads the system pipeline files below `dir` and the user's "pipelines.json", then
        // parses them. A missing `dir` logs an error and ends the process with status 1.
        void loadPipelines(std::string dir);
        // Merges one system pipeline file into pipelines_system_json.
        void loadPipeline(std::string path);
        // Rebuilds `pipelines` from pipelines_json.
        void parsePipelines();
    } // namespace pipeline
} // namespace corvane
