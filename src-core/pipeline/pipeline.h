#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        class ProcessingModule;

        // One usable pipeline description: how data of one link goes from level to level
        // (baseband, soft symbols, frames, products), one module per level.
        struct Pipeline
        {
            struct PipelineStep
            {
                std::string level;
                std::string module; // empty for a level without a module (the input level)
                nlohmann::json parameters;
                // A file in the run's output directory this step reads instead of the
                // previous step's output.
                std::string input_override;
            };

            std::string id; // the key in the pipeline JSON
            std::string name;
            nlohmann::json parameters; // run parameters offered to the user
            bool reserved_flag = false;
            uint64_t default_samplerate = 0;
            std::vector<std::pair<std::string, uint64_t>> frequencies;
            bool live = false;
            std::vector<int> live_steps;
            std::vector<int> live_server_steps;
            std::vector<int> live_client_steps;
            int live_pkt_size = -1;
            std::vector<PipelineStep> steps;

            // Runs the steps after `input_level` over `input_file` into `output_directory`
            // on the calling thread; with a baseband input the first two modules stream into
            // each other on two threads of their own. Then products, when the run made a
            // dataset and the configuration asks for them, and PipelineDoneProcessingEvent.
            // Throws when the input file is missing, the level unknown, a module missing or
            // a module fails.
            void run(std::string input_file, std::string output_directory, nlohmann::json parameters, std::string input_level,
                     bool publish_modules = false,
                     std::shared_ptr<std::vector<std::shared_ptr<ProcessingModule>>> module_list = nullptr,
                     std::shared_ptr<std::mutex> module_list_mutex = nullptr,
                     std::string *final_file = nullptr);

            // A step's module parameters with the run's parameters laid over them.
            static nlohmann::json prepareParameters(nlohmann::json &module_params, nlohmann::json &pipeline_params);
        };

        // Logs each parameter at debug level, with the values of secret-looking keys
        // (password, secret, token) masked.
        void logParameters(const nlohmann::json &params);

        namespace events
        {
            // Fired at the end of every successful offline run; a hook for plugins.
            struct PipelineDoneProcessingEvent
            {
                std::string pipeline_id;
                std::string output_directory;
            };
        } // namespace events

        // The system pipeline files merged, then the user's differences over them.
        extern nlohmann::ordered_json &pipelines_system_json;
        extern nlohmann::ordered_json &pipelines_json;
        // Pipelines whose modules are all registered, sorted by name.
        extern std::vector<Pipeline> pipelines;
        extern std::string user_cfg_path;

        // Reads the system pipeline files below `dir` and the user's "pipelines.json", then
        // parses them. A missing `dir` logs an error and ends the process with status 1.
        void loadPipelines(std::string dir);
        // Merges one system pipeline file (with its ".json.inc" includes) into
        // pipelines_system_json, pipeline by pipeline. A file that cannot be used is logged
        // with its reason and merges nothing: one that is not a regular file, or whose text
        // with its includes would pass 16 MiB, or that names includes at more than 4,096
        // places or more than 64 of them.
        void loadPipeline(std::string path);
        // Rebuilds `pipelines` from pipelines_json.
        void parsePipelines();
        // Re-parses pipelines_json and writes the user's differences to user_cfg_path.
        void savePipelines();
        // A copy of the pipeline; throws corvane_exception_t "Pipeline <id> not found!".
        Pipeline getPipelineFromID(std::string id);
    } // namespace pipeline
} // namespace corvane
