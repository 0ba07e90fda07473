/*
 * Turns each loaded pipeline into a command-line subcommand and runs the chosen one on a file.
 * Registration builds the flags from the pipeline's parameter descriptions and keeps their texts
 * in flag_values, keyed by pipeline id; the run step looks them up by the same id, so registration
 * has to come first. A run gathers its parameters, checks input and output, then either hands the
 * job to the explorer through an event or calls the pipeline itself.
 */
#include "cli/pipeline_cmd.h"
#include "common/dsp/io/input_file_params.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "explorer/tree_events.h"
#include "handlers/offline/offline_processing_handler.h"
#include "pipeline/pipeline.h"
#include "utils/files.h"
#include "utils/result_file.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

namespace corvane
{
    void PipelineCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("pipeline", "Run a pipeline");
        const std::string footer = "Values shown beside the parameters are the pipeline's usual settings and are not applied: a parameter not given "
                                   "is read from the recording's header or name where it can be, else left to the modules.";
        // Pipelines have to be loaded before this point, since one added to the list later gets no
        // subcommand.
        for (auto &pipeline : pipeline::pipelines)
        {
            // Its name says what link it serves, in the list of `pipeline --help`.
            CLI::App *cmd = sub->add_subcommand(pipeline.id, pipeline.name);
            cmd->footer(footer);
            cmd->add_option("level", "Level of the input file. Can be cadu, file, baseband...")->required();
            cmd->add_option("input_file", "Input file of that level: a baseband recording (e.g. resources/recordings/ccsds_qpsk_demo.wav), a frames file (.cadu) ...")->required();
            cmd->add_option("output_folder", "Output folder for processed data")->required();

            auto &texts = flag_values[pipeline.id];
            nlohmann::json descriptions = cli::pipelineParameterDescriptions(pipeline.id);
            // items() only refers to the JSON it walks, which is why descriptions is a named
            // variable that outlives the loop.
            for (auto &[name, description] : descriptions.items())
            {
                std::string help;
                // get<std::string>() throws on other JSON types, so a missing or non-text
                // description leaves the help empty and the flag is still added.
                if (description.is_object() && description.contains("description") && description["description"].is_string())
                    help = description["description"].get<std::string>();
                std::string shown;
                bool has_value = description.is_object() && description.contains("value");
                if (has_value)
                    shown = cli::shownValue(description["value"]);
                // A null pointer means there is no usual value at all, unlike a value such as 0 or
                // false, whose text is passed on.
                cli::addParameterFlag(cmd, texts, name, help, has_value ? &shown : nullptr);
            }
        }
    }

    void PipelineCmdHandler::run(CLI::App *, CLI::App *subcom, bool is_gui)
    {
        // Without a pipeline there is nothing to run: show what could be.
        if (subcom->get_subcommands().empty() && !is_gui)
            std::cout << subcom->help();
        for (CLI::App *cmd : subcom->get_subcommands())
        {
            std::string level = cmd->get_option("level")->as<std::string>();
            std::string input_file = cmd->get_option("input_file")->as<std::string>();
            std::string output_folder = cmd->get_option("output_folder")->as<std::string>();

            pipeline::Pipeline pipeline = pipeline::getPipelineFromID(cmd->get_name());

            // The flags given by hand, then what the recording says of itself where they say
            // nothing (a --start_timestamp of -1, as the help shows it, says nothing).
            nlohmann::json parameters = nlohmann::json::object();
            cli::collectParameterFlags(cmd, flag_values[pipeline.id], cli::pipelineTypeHints(pipeline.id), parameters);
            try_get_params_from_input_file(parameters, input_file);

            // With an error code, exists() returns false instead of throwing, so a path that
            // cannot be examined ends in the same error as a missing one.
            std::error_code ec;
            if (!std::filesystem::exists(input_file, ec))
                throw TESSARY_ERROR("Input file " + input_file + " does not exist!");
            requireWritableFolder(output_folder);

            if (is_gui)
            {
                // The explorer shows the run, selected, while it goes on in the background;
                // the window keeps drawing meanwhile.
                auto handler = std::make_shared<handlers::OffProcessingHandler>(pipeline, level, input_file, output_folder, parameters);
                eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({handler, true, true});
                continue;
            }
            // Named so that it lives until pipeline.run returns or throws; the explorer branch has
            // already moved on and creates none.
            const ResultRun results(output_folder, ResultRun::WITH_THE_PROCESS);
            pipeline.run(input_file, output_folder, parameters, level, false, nullptr, nullptr, nullptr);
        }
    }
} // namespace corvane
