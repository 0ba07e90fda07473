#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        class ProcessingModule;

        // One registered module: its id as pipelines name it, its parameter descriptions
        // (or null) and its factory (input file, output file hint, parameters).
        struct ModuleEntry
        {
            std::string id;
            nlohmann::json params;
            std::function<std::shared_ptr<ProcessingModule>(std::string, std::string, nlohmann::json)> getInstance;
        };

        // Every module the core and the plugins offer, in registration order; the first
        // entry with an id wins.
        extern std::vector<ModuleEntry> modules_registry;

        // Fired once at start-up after the built-in modules are in, so plugins add theirs.
        struct RegisterModulesEvent
        {
            std::vector<ModuleEntry> &modules_registry;
        };

        bool moduleExists(std::string id);
        // Throws corvane_exception_t "Could not find module <id>" for an unknown id.
        std::shared_ptr<ProcessingModule> getModuleInstance(std::string id, std::string input_file, std::string output_file_hint, nlohmann::json parameters);
    } // namespace pipeline
} // namespace corvane
