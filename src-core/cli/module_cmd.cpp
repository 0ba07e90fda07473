#include "cli/module_cmd.h"
#include "core/exception.h"
#include "pipeline/module.h"
#include "utils/result_file.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

namespace corvane
{
    namespace
    {
        // The entry that runs under an id: the first one registered.
        const pipeline::ModuleEntry &moduleEntry(const std::string &id)
        {
            for (const pipeline::ModuleEntry &entry : pipeline::modules_registry)
                if (entry.id == id)
                    return entry;
            throw TESSARY_ERROR("Could not find module " + id);
        }
    } // namespace

    void ModuleCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("module", "Run a single module");
        // Said once, on every page that shows parameters: the values are the modules' own
        // usual settings, never passed to a module by this command.
        const std::string footer = "Values shown beside the parameters are the modules' usual settings and are not applied: a parameter not given is "
                                   "left to the module, which refuses to run without the ones it needs.";
        for (auto &entry : pipeline::modules_registry)
        {
            // The first entry of an id is the one that runs; later ones are shadowed.
            if (flag_values.count(entry.id))
                continue;
            CLI::App *cmd = sub->add_subcommand(entry.id, "");
            cmd->footer(footer);
            cmd->add_option("input_file");
            cmd->add_option("output_hint");

            auto &texts = flag_values[entry.id];
            if (!entry.params.is_object())
                continue;
            for (auto &[name, value] : entry.params.items())
            {
                // Entries give a parameter's default value, or a description holding "value".
                std::string help;
                const nlohmann::json *shown = &value;
                if (value.is_object() && value.contains("value"))
                {
                    shown = &value["value"];
                    if (value.contains("description") && value["description"].is_string())
                        help = value["description"].get<std::string>();
                }
                std::string text = cli::shownValue(*shown);
                cli::addParameterFlag(cmd, texts, name, help, &text);
            }
        }
    }

    void ModuleCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        // Without a module there is nothing to run: show what could be.
        if (subcom->get_subcommands().empty())
            std::cout << subcom->help();
        for (CLI::App *cmd : subcom->get_subcommands())
        {
            auto text = [&](const char *name) {
                CLI::Option *option = cmd->get_option(name);
                return option->count() ? option->as<std::string>() : std::string();
            };
            std::string input_file = text("input_file");
            std::string output_hint = text("output_hint");

            nlohmann::json parameters = nlohmann::json::object();
            cli::collectParameterFlags(cmd, flag_values[cmd->get_name()], cli::declaredTypes(moduleEntry(cmd->get_name()).params), parameters);

            auto module = pipeline::getModuleInstance(cmd->get_name(), input_file, output_hint, parameters);
            module->setInputType(pipeline::MODULE_DATA_FILE);
            module->setOutputType(pipeline::MODULE_DATA_FILE);
            const ResultRun results(std::filesystem::path(output_hint).parent_path().string(), ResultRun::WITH_THE_PROCESS);
            module->init();
            module->process();
        }
    }
} // namespace corvane
