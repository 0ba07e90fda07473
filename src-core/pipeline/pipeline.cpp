#include "pipeline/pipeline.h"
#include "core/corvane.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"
#include "pipeline/module.h"
#include "pipeline/module_parameters.h"
#include "utils/files.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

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

            // Where each system pipeline came from, so errors can name the file.
            std::map<std::string, std::string> &pipeline_sources = *new std::map<std::string, std::string>();
            // Pipelines the user's file adds or changes: their errors are the user file's.
            std::set<std::string> &user_pipeline_ids = *new std::set<std::string>();
        } // namespace

        namespace
        {
            // What the pipeline files of one folder have made so far, read together at every
            // start (help included).
            struct FolderShare
            {
                const std::string &dir;
                size_t text = 0;   // with their includes
                size_t memory = 0; // their documents, as built
            };
            // One system pipeline file merged into pipelines_system_json; with `folder`, held
            // with the files before it to what a folder's files may make together.
            void loadPipelineFile(const std::string &path, FolderShare *folder);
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
            pipelines_system_json = nlohmann::ordered_json::object();
            pipeline_sources.clear();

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
            FolderShare folder{dir};
            for (auto &file : files)
                loadPipelineFile(file, &folder);

            std::string user_file;
            // Whatever stands at the name is read, and refused with its reason: a loop of links
            // is not passed over as if nothing were there. A folder that cannot be searched is
            // the settings' error already, said once.
            auto standsAt = [](const std::string &path)
            {
                struct stat st;
                return ::lstat(path.c_str(), &st) == 0;
            };
            if (workingDirOverridesAllowed() && standsAt("pipelines.json"))
                user_file = "pipelines.json";
            else if (!user_path.empty() && standsAt(user_path + "/pipelines.json"))
                user_file = user_path + "/pipelines.json";

            user_pipeline_ids.clear();
            if (!user_file.empty())
            {
                logger->info("Found user pipelines %s", user_file.c_str());
                user_cfg_path = user_file;
                try
                {
                    nlohmann::ordered_json user_document = loadJsonConfigFile(user_file);
                    pipelines_json = merge_json_diffs(pipelines_system_json, user_document);
                    if (user_document.is_object())
                        for (auto &item : user_document.items())
                            user_pipeline_ids.insert(item.key());
                }
                catch (std::exception &e)
                {
                    // The file is named: the shipped pipelines run in its place, with settings
                    // the user did not choose.
                    logger->warn("Error loading user pipelines: %s cannot be read, only the shipped pipelines are loaded: %s", user_file.c_str(), e.what());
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

        namespace
        {
            // Include names come from the file's text: keep them inside the including
            // file's folder.
            bool isSafeIncludeName(const std::string &name) { return isContainedRelativePath(name); }

            // What one pipeline file may make of itself and its includes, and what all the files
            // of a folder may make together. The shipped folder holds one file of 4,880 bytes
            // naming no include; a file of a hundred pipelines, each naming a few kilobytes of
            // shared parameters a few times, makes about a megabyte. This is 3,400 times what
            // ships, 16 times such a file.
            constexpr size_t MAX_PIPELINE_TEXT = 16 << 20;
            // What their documents may take together as they are built: four times the text,
            // as a received document's (see receivedJsonMemory). The shipped file's document
            // takes three times its text (14,445 bytes), so a folder of such files reads up to
            // the bound on its text; one of millions of tiny values is refused once they take
            // this much, long before every start takes gigabytes.
            const size_t MAX_PIPELINES_MEMORY = receivedJsonMemory(MAX_PIPELINE_TEXT);
            // Each place naming an include costs a look at the folder, each distinct include a
            // pass over the text: a real file names a few fragments at most a few hundred times.
            constexpr size_t MAX_INCLUDE_PLACES = 4096, MAX_INCLUDES = 64;
            // No longer name can be opened.
            constexpr size_t MAX_INCLUDE_NAME = PATH_MAX;

            std::string tooLarge(const std::string &path, const std::string &what, uint64_t bytes)
            {
                return path + ": " + what + " " + std::to_string(bytes) + " bytes of text, more than the " + std::to_string(MAX_PIPELINE_TEXT) +
                       " a pipeline file may make with its includes";
            }

            // Every quoted "<name>.json.inc" in `text` is replaced by the text of that file
            // beside `path`. Included texts are not scanned for includes of their own, and
            // only occurrences present before a token's replacement began are replaced, so an
            // include naming itself cannot loop. Throws std::runtime_error naming the file and
            // the bound when the includes would make more than MAX_PIPELINE_TEXT, or the file
            // names includes at more places or more of them than a pipeline file may.
            std::string expandIncludes(const std::string &path, std::string text)
            {
                const std::string marker = ".json.inc";
                std::string dir = std::filesystem::path(path).parent_path().string();
                std::map<std::string, std::string> includes;
                size_t places = 0, quote = std::string::npos, quotes_seen_to = 0;
                for (size_t p = text.find(marker); p != std::string::npos && p + marker.size() < text.size(); p = text.find(marker, p + 1))
                {
                    if (++places > MAX_INCLUDE_PLACES)
                        throw std::runtime_error(path + ": names includes at more than " + std::to_string(MAX_INCLUDE_PLACES) + " places");
                    // The nearest quote before the name, followed along rather than searched
                    // back from every place.
                    const size_t last = std::string_view(text).substr(quotes_seen_to, p - quotes_seen_to).rfind('"');
                    if (last != std::string_view::npos)
                        quote = quotes_seen_to + last;
                    quotes_seen_to = p;
                    if (quote == std::string::npos)
                        continue;
                    const size_t name_length = p + marker.size() - quote - 1;
                    if (name_length > MAX_INCLUDE_NAME)
                    {
                        logger->error("Could not include %s/%s... (a name of %d bytes)!", dir.c_str(), text.substr(quote + 1, 64).c_str(), (int)name_length);
                        continue;
                    }
                    std::string token = text.substr(quote, p + marker.size() + 1 - quote);
                    std::string name = token.substr(1, token.size() - 2);
                    std::string include_path = dir + "/" + name;
                    std::error_code ec;
                    if (!isSafeIncludeName(name) || !std::filesystem::is_regular_file(include_path, ec))
                    {
                        logger->error("Could not include %s!", include_path.c_str());
                        continue;
                    }
                    if (!includes.count(token))
                    {
                        if (includes.size() == MAX_INCLUDES)
                            throw std::runtime_error(path + ": names more than " + std::to_string(MAX_INCLUDES) + " includes");
                        const uintmax_t size = std::filesystem::file_size(include_path, ec);
                        if (!ec && size > MAX_PIPELINE_TEXT)
                            throw std::runtime_error(tooLarge(path, "its include " + name + " holds", size));
                        std::ifstream file(include_path, std::ios::binary);
                        std::stringstream content;
                        content << file.rdbuf();
                        if (!file.good() && !file.eof())
                        {
                            logger->error("Could not include %s!", include_path.c_str());
                            continue;
                        }
                        includes[token] = content.str();
                    }
                }

                for (auto &[token, included] : includes)
                {
                    std::vector<size_t> positions;
                    for (size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + token.size()))
                        positions.push_back(p);
                    if (positions.empty())
                        continue;
                    // Sized before it is built: a small file naming a large include many times
                    // would otherwise make gigabytes.
                    const uint64_t expanded = (uint64_t)text.size() - (uint64_t)positions.size() * token.size() + (uint64_t)positions.size() * included.size();
                    if (expanded > MAX_PIPELINE_TEXT)
                        throw std::runtime_error(tooLarge(path, "naming " + token.substr(1, token.size() - 2) + " " + std::to_string(positions.size()) + " times makes", expanded));
                    std::string result;
                    result.reserve(expanded);
                    size_t from = 0;
                    for (size_t p : positions)
                    {
                        result.append(text, from, p - from);
                        result += included;
                        from = p + token.size();
                    }
                    result.append(text, from, std::string::npos);
                    text = std::move(result);
                }
                return text;
            }

            template <typename T>
            std::vector<T> toVector(const nlohmann::ordered_json &value)
            {
                return value.get<std::vector<T>>();
            }
        } // namespace

        void loadPipeline(std::string path) { loadPipelineFile(path, nullptr); }

        namespace
        {
            // Each member of `document` into pipelines_system_json: an id already there is
            // replaced in its place, a new one appended. Ids are found through an index: a
            // search of the object's members for each would take minutes for a file of
            // hundreds of thousands of them.
            void mergePipelines(nlohmann::ordered_json &document, const std::string &path)
            {
                if (!pipelines_system_json.is_object())
                    pipelines_system_json = nlohmann::ordered_json::object(); // nothing loaded yet
                auto &merged = static_cast<nlohmann::ordered_json::object_t::Container &>(
                    pipelines_system_json.get_ref<nlohmann::ordered_json::object_t &>());
                std::unordered_map<std::string, size_t> places;
                places.reserve(merged.size());
                for (size_t i = 0; i < merged.size(); i++)
                    places.emplace(merged[i].first, i);
                for (auto &[id, description] : document.get_ref<nlohmann::ordered_json::object_t &>())
                {
                    auto [place, added] = places.emplace(id, merged.size());
                    if (added)
                        merged.emplace_back(id, std::move(description));
                    else
                        merged[place->second].second = std::move(description);
                    pipeline_sources[id] = path;
                }
            }

            void loadPipelineFile(const std::string &path, FolderShare *folder)
            {
                try
                {
                    logger->info("Loading pipelines from file %s", path.c_str());
                    // A pipe would hold every start, help included, until someone writes to it.
                    std::error_code ec;
                    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
                        throw std::runtime_error(path + ": cannot be read: it is not a regular file");
                    std::ifstream file(path, std::ios::binary);
                    if (!file)
                        throw std::runtime_error(path + ": cannot be read");
                    if (const uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > MAX_PIPELINE_TEXT)
                        throw std::runtime_error(tooLarge(path, "holds", size));
                    std::stringstream content;
                    content << file.rdbuf();

                    const std::string text = expandIncludes(path, content.str());
                    content = std::stringstream();
                    // Several files, each within the bound, may name the same large include.
                    // A file counts once its text is made, whether its document is then used or
                    // not: the next files are not read into documents beyond the bound either.
                    if (folder != nullptr)
                    {
                        if (text.size() > MAX_PIPELINE_TEXT - folder->text)
                            throw std::runtime_error(path + ": the pipeline files of " + folder->dir + " would make " +
                                                     std::to_string(folder->text + text.size()) + " bytes of text together with it, more than the " +
                                                     std::to_string(MAX_PIPELINE_TEXT) + " they may make together");
                        folder->text += text.size();
                    }

                    nlohmann::ordered_json document;
                    size_t memory = 0;
                    try
                    {
                        document = parseJsonDocument(text, path, MAX_PIPELINES_MEMORY, memory);
                    }
                    catch (nlohmann::json::exception &e)
                    {
                        throw std::runtime_error(path + ": " + e.what());
                    }
                    if (folder != nullptr && memory > MAX_PIPELINES_MEMORY - folder->memory)
                    {
                        releaseDocument(document);
                        throw std::runtime_error(path + ": the pipeline files of " + folder->dir + " would take " + std::to_string(folder->memory + memory) +
                                                 " bytes of memory together with it, more than the " + std::to_string(MAX_PIPELINES_MEMORY) +
                                                 " they may take together");
                    }
                    if (!document.is_object())
                        throw std::runtime_error(path + ": does not hold an object of pipelines");
                    if (folder != nullptr)
                        folder->memory += memory;
                    mergePipelines(document, path);
                }
                catch (std::exception &e)
                {
                    logger->warn("Error loading system pipeline file: %s", e.what());
                }
            }
        } // namespace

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
                    pipeline.parameters = description.at("parameters");
                    pipeline.reserved_flag = false;

                    if (description.contains("live"))
                    {
                        const auto &live = description["live"];
                        pipeline.live = true;
                        if (live.is_array())
                            pipeline.live_steps = toVector<int>(live);
                        else
                        {
                            pipeline.live_steps = toVector<int>(live.at("default"));
                            if (live.is_object())
                            {
                                if (live.contains("server"))
                                    pipeline.live_server_steps = toVector<int>(live["server"]);
                                if (live.contains("client"))
                                    pipeline.live_client_steps = toVector<int>(live["client"]);
                                if (live.contains("pkt_size"))
                                    pipeline.live_pkt_size = (int)params::integer(nlohmann::json(live), "pkt_size", INT32_MIN, INT32_MAX);
                            }
                        }
                    }

                    const auto &params = description["parameters"];
                    if (params.is_object() && params.contains("samplerate") && params["samplerate"].is_object() && params["samplerate"].contains("value"))
                        pipeline.default_samplerate = params["samplerate"]["value"].get<uint64_t>();

                    if (description.contains("frequencies"))
                        for (auto &f : description["frequencies"])
                            pipeline.frequencies.emplace_back(f.at(0).get<std::string>(), f.at(1).get<uint64_t>());

                    bool any_module = false;
                    bool missing = false;
                    for (auto &level : description.at("work").items())
                    {
                        Pipeline::PipelineStep step;
                        step.level = level.key();
                        const auto &value = level.value();
                        if (value.is_object() && value.contains("module"))
                        {
                            step.module = value["module"].get<std::string>();
                            if (value.contains("parameters"))
                            {
                                step.parameters = value["parameters"];
                                if (step.parameters.is_object() && step.parameters.contains("input_override"))
                                    step.input_override = step.parameters["input_override"].get<std::string>();
                            }
                            any_module = true;
                            if (!missing && !moduleExists(step.module))
                            {
                                logger->warn("Module %s is not loaded. Skipping pipeline!", step.module.c_str());
                                missing = true;
                            }
                        }
                        pipeline.steps.push_back(std::move(step));
                    }
                    if (!any_module)
                        logger->warn("Pipeline %s has no modules!", id.c_str());
                    else if (!missing)
                        pipelines.push_back(std::move(pipeline));
                }
                catch (std::exception &e)
                {
                    std::string where;
                    auto source = pipeline_sources.find(id);
                    if (user_pipeline_ids.count(id))
                        where = source != pipeline_sources.end() ? " (from " + source->second + " as changed by " + user_cfg_path + ")" : " (from " + user_cfg_path + ")";
                    else if (source != pipeline_sources.end())
                        where = " (from " + source->second + ")";
                    logger->error("Couldn't load pipeline (%s)! %s%s", id.c_str(), e.what(), where.c_str());
                }
            }
            std::stable_sort(pipelines.begin(), pipelines.end(), [](const Pipeline &a, const Pipeline &b) { return lowered(a.name) < lowered(b.name); });
        }

        void savePipelines()
        {
            try
            {
                parsePipelines();
            }
            catch (std::exception &e)
            {
                logger->error("Error parsing customized pipelines! Resetting to last good config\n\n%s", e.what());
                pipelines_json = merge_json_diffs(pipelines_system_json, loadJsonFile(user_cfg_path));
                parsePipelines();
            }

            nlohmann::ordered_json differences = perform_json_diff(pipelines_system_json, pipelines_json);

            std::filesystem::path dir = std::filesystem::path(user_cfg_path).parent_path();
            if (!dir.empty() && !std::filesystem::exists(dir))
            {
                try
                {
                    std::filesystem::create_directories(dir);
                }
                catch (std::exception &e)
                {
                    logger->error("Cannot create directory for user pipelines: %s", e.what());
                    return;
                }
            }
            logger->info("Saving user pipelines at %s", user_cfg_path.c_str());
            saveJsonFile(user_cfg_path, differences);
        }

        Pipeline getPipelineFromID(std::string id)
        {
            for (auto &pipeline : pipelines)
                if (pipeline.id == id)
                    return pipeline;
            throw TESSARY_ERROR("Pipeline " + id + " not found!");
        }
    } // namespace pipeline
} // namespace corvane
