/*
 * Turns parameter declarations into command-line flags, and the flags given back into typed JSON.
 * addParameterFlag binds a flag to a text and records its name in a FlagTexts map; once the parser
 * has run, collectParameterFlags uses that same map to tell parameter flags from a command's other
 * options. Type hints come from one set of descriptions or, for a pipeline, from several that must
 * agree. Where they decide nothing, the look of the text does.
 */
#include "cli/flag_values.h"
#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/declared_values.h"
#include "pipeline/module.h"
#include "pipeline/pipeline.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace corvane
{
    namespace cli
    {
        namespace
        {
            // How the commands read a value nothing declares: as JSON where it reads as JSON.
            nlohmann::json guessedValue(const std::string &text)
            {
                // With exceptions off, text that is not JSON comes back as a discarded value
                // instead of throwing: "007" stays text, while "127.1" becomes a number.
                nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
                if (value.is_discarded())
                    return text;
                // "6e6" parses as a float but has no dot, so it becomes the integer 6000000;
                // "6.0e6" keeps its dot and stays a float, and "1e-3" stays one because it is not
                // whole.
                if (value.is_number_float() && text.find('.') == std::string::npos)
                {
                    double whole = value.get<double>();
                    // The bound lies just under the largest int64_t, about 9.22e18, so the cast
                    // cannot overflow; "1e20" stays a float.
                    if (std::trunc(whole) == whole && std::fabs(whole) < 9.2e18)
                        return (int64_t)whole;
                }
                return value;
            }

            const pipeline::Pipeline *findPipeline(const std::string &id)
            {
                // The result points into the global list, so use it only while that list is
                // unchanged.
                for (const pipeline::Pipeline &each : pipeline::pipelines)
                    if (each.id == id)
                        return &each;
                return nullptr;
            }

            const pipeline::ModuleEntry *findModule(const std::string &id)
            {
                for (const pipeline::ModuleEntry &entry : pipeline::modules_registry)
                    if (entry.id == id)
                        return &entry; // the first entry of an id is the one that runs
                return nullptr;
            }
        } // namespace

        TypeHints declaredTypes(const nlohmann::json &descriptions)
        {
            TypeHints hints;
            if (descriptions.is_object())
                for (auto &[name, description] : descriptions.items())
                    hints[name] = pipeline::declaredType(description);
            return hints;
        }

        nlohmann::json pipelineParameterDescriptions(const std::string &pipeline_id)
        {
            nlohmann::json merged = nlohmann::json::object();
            nlohmann::json defaults = corvane_cfg.getSection("user_interface");
            if (defaults.is_object() && defaults.contains("default_offline_parameters") && defaults["default_offline_parameters"].is_object())
                merged = defaults["default_offline_parameters"];
            const pipeline::Pipeline *pipeline = findPipeline(pipeline_id);
            if (pipeline != nullptr && pipeline->parameters.is_object())
                for (auto &[name, description] : pipeline->parameters.items())
                {
                    // Indexing a missing name inserts a null, which is not an object, so a
                    // parameter without a default takes the pipeline's description whole. When
                    // both are objects, only the fields the pipeline gives are replaced: a default
                    // of {"value": 1, "description": "x"} under {"value": 2} keeps its
                    // description.
                    if (!description.is_object() || !merged[name].is_object())
                        merged[name] = description;
                    else
                        for (auto &[field, value] : description.items())
                            merged[name][field] = value;
                }
            return merged;
        }

        TypeHints pipelineTypeHints(const std::string &pipeline_id, const std::vector<std::string> &added_modules)
        {
            const pipeline::Pipeline *pipeline = findPipeline(pipeline_id);
            // Returns before the merge below, which would otherwise yield the configuration's
            // defaults even for an unknown id.
            if (pipeline == nullptr)
                return {};
            TypeHints hints;
            std::set<std::string> disputed;
            auto declare = [&](const nlohmann::json &descriptions)
            {
                if (!descriptions.is_object())
                    return;
                for (auto &[name, description] : descriptions.items())
                {
                    if (description.is_null() || disputed.count(name))
                        continue; // a null says nothing of the kind
                    std::optional<std::type_index> type = pipeline::declaredType(description);
                    // The first declaration of a name sets its type, and each later one must match
                    // it. One that decides nothing counts too: a flag in one place and a text in
                    // another leave the name undecided, whichever comes first.
                    auto known = hints.find(name);
                    if (known == hints.end())
                        hints[name] = type;
                    else if (known->second != type)
                    {
                        // The name stays in the map with no type, so a text, a number and then a
                        // text again still end undecided.
                        known->second.reset();
                        disputed.insert(name);
                    }
                }
            };
            declare(pipelineParameterDescriptions(pipeline_id));
            for (const pipeline::Pipeline::PipelineStep &step : pipeline->steps)
            {
                declare(step.parameters);
                if (const pipeline::ModuleEntry *module = findModule(step.module))
                    declare(module->params);
            }
            for (const std::string &id : added_modules)
                if (const pipeline::ModuleEntry *module = findModule(id))
                    declare(module->params);
            return hints;
        }

        void addParameterFlag(CLI::App *subcommand, FlagTexts &texts, const std::string &name, const std::string &help, const std::string *shown_default)
        {
            // The parser keeps a reference to this string, so it lives on the heap and the map
            // shares its ownership; the map must last until parsing is done.
            auto text = std::make_shared<std::string>();
            CLI::Option *option;
            try
            {
                // Accepting zero values is what lets the flag be written bare.
                option = subcommand->add_option("--" + name, *text, help)->expected(0, 1);
            }
            catch (const CLI::ConstructionError &e)
            {
                // A name the parser cannot take ("help", one with spaces...): one parameter
                // lost beats a program that cannot start.
                logger->warn("Parameter %s of %s cannot be a command-line flag (%s), skipped", name.c_str(), subcommand->get_name().c_str(), e.what());
                return;
            }
            if (shown_default != nullptr)
                option->option_text("TEXT=" + *shown_default); // shown only: a bare flag must still mean true
            // Reached only when the option was added, so a skipped name never enters the map.
            texts[name] = text;
        }

        void collectParameterFlags(CLI::App *subcommand, const FlagTexts &texts, const TypeHints &hints, nlohmann::json &parameters)
        {
            for (CLI::Option *option : subcommand->get_options())
            {
                // Flags not given leave their entry in the parameters untouched, and positionals
                // such as input_file are not parameter flags.
                if (option->count() == 0 || !option->nonpositional())
                    continue;
                const auto &long_names = option->get_lnames();
                if (long_names.size() != 1)
                    continue;
                const std::string &name = long_names[0];
                // Passes over the command's own options, such as its help flag, which
                // addParameterFlag did not add.
                if (!texts.count(name))
                    continue;

                const auto &results = option->results();
                std::string text = results.empty() ? std::string() : results.back(); // the last occurrence counts
                auto declared = hints.find(name);
                nlohmann::json value;
                // A declared type gets the first say, with a null pointer standing for an empty
                // text. If the reader returns false, or the name has no hint, the value is guessed
                // as if undeclared.
                if (declared != hints.end() && pipeline::readDeclaredValue(name, text.empty() ? nullptr : &text, declared->second, value))
                    parameters[name] = value;
                else if (text.empty())
                    parameters[name] = true;
                else
                    parameters[name] = guessedValue(text);
            }
        }

        std::string shownValue(const nlohmann::json &value)
        {
            // dump() would put quotes around a string and escape its contents.
            if (value.is_string())
                return value.get<std::string>();
            return value.dump();
        }
    } // namespace cli
} // namespace corvane
