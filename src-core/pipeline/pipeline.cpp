#include "pipeline/pipeline.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "core/resources.h"
#include "pipeline/module.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace corvane
{
    namespace pipeline
    {
        namespace
        {
            // Kept allocated for the whole process: readers may outlive static destruction.
            nlohmann::ordered_json &system_document = *new nlohmann::ordered_json();
            nlohmann::ordered_json &merged_document = *new nlohmann::ordered_json();

            std::string lowered(std::string s)
            {
                for (char &c : s)
                    c = (char)std::tolower((unsigned char)c);
                return s;
            }
        } // namespace

        nlohmann::ordered_json &pipelines_system_json = system_document;
        nlohmann::ordered_json &pipelines_json = merged_document;
        std::vector<Pipeline> pipelines;
        std::string user_cfg_path;

        void loadPipelines(std::string dir)
        {
            std::error_code ec;
            if (!std::filesystem::exists(dir, ec))
            {
                logger->error("Couldn't load pipelines! Was trying : %s", dir.c_str());
                std::exit(1);
            }
            logger->info("Loading system pipelines from %s", dir.c_str());

            std::vector<std::string> files;
            std::filesystem::recursive_directory_iterator it(dir, ec), end;
            for (; !ec && it != end; it.increment(ec))
            {
                std::error_code status_ec;
                std::string path = it->path().string();
                if (std::filesystem::is_directory(it->path(), status_ec))
                    continue;
                if (it->path().filename().string().find(".json") == std::string::npos || path.find(".json.inc") != std::string::npos)
                    continue;
                logger->trace("Found system pipeline file %s", path.c_str());
                files.push_back(path);
            }
            if (ec)
                logger->critical("%s", ec.message().c_str());
            std::sort(files.begin(), files.end());
            for (auto &file : files)
                loadPipeline(file);

            std::string user_file;
            if (workingDirOverridesAllowed() && std::filesystem::exists("pipelines.json", ec))
                user_file = "pipelines.json";
            else if (std::filesystem::exists(user_path + "/pipelines.json", ec))
                user_file = user_path + "/pipelines.json";

            if (!user_file.empty())
            {
                logger->info("Found user pipelines %s", user_file.c_str());
                user_cfg_path = user_file;
                try
                {
                    pipelines_json = merge_json_diffs(pipelines_system_json, loadJsonFile(user_file));
                }
                catch (std::exception &e)
                {
                    logger->warn("Error loading user pipelines: %s", e.what());
                    pipelines_json = pipelines_system_json;
                }
            }
            else
            {
                user_cfg_path = user_path + "/pipelines.json";
                pipelines_json = pipelines_system_json;
            }
            parsePipelines();
        }

        void loadPipeline(std::string path)
        {
            try
            {
                logger->info("Loading pipelines from file %s", path.c_str());
                nlohmann::ordered_json document = loadJsonFile(path);
                if (!document.is_object())
                    throw std::runtime_error(path + " does not hold an object of pipelines");
                for (auto &item : document.items())
                    pipelines_system_json[item.key()] = item.value();
            }
            catch (std::exception &e)
            {
                logger->warn("Error loading system pipeline file: %s", e.what());
            }
        }

        void parsePipelines()
        {
            pipelines.clear();
            if (!pipelines_json.is_object())
                return;
            for (auto &item : pipelines_json.items())
            {
                const std::string &id = item.key();
                try
                {
                    const nlohmann::ordered_json &description = item.value();
                    Pipeline pipeline;
                    pipeline.id = id;
                    pipeline.name = description.at("name").get<std::string>();
                    (void)description.at("parameters");

                    bool any_module = false;
                    bool missing = false;
                    for (auto &level : description.at("work").items())
                    {
                        if (!level.value().is_object() || !level.value().contains("module"))
                            continue;
                        std::string module = level.value().at("module").get<std::string>();
                        any_module = true;
                        if (!missing && !moduleExists(module))
                        {
                            logger->warn("Module %s is not loaded. Skipping pipeline!", module.c_str());
                            missing = true;
                        }
                    }
                    if (!any_module)
                        logger->warn("Pipeline %s has no modules!", id.c_str());
                    else if (!missing)
                        pipelines.push_back(pipeline);
                }
                catch (std::exception &e)
                {
                    logger->error("Couldn't load pipeline (%s)! %s", id.c_str(), e.what());
                }
            }
            std::stable_sort(pipelines.begin(), pipelines.end(), [](const Pipeline &a, const Pipeline &b) { return lowered(a.name) < lowered(b.name); });
        }
    } // namespace pipeline
} // namespace corvane
