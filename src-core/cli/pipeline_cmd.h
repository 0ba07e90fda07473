#pragma once

#include "cli/command_handler.h"
#include "cli/flag_values.h"

#include <map>
#include <string>

namespace corvane
{
    // "pipeline <id> <level> <input_file> <output_folder> [--parameter value...]": runs one
    // loaded pipeline over a file; every loaded pipeline is a subcommand with a flag per
    // parameter, so the help lists them with their descriptions and defaults.
    class PipelineCmdHandler : public CmdHandler
    {
    public:
        // Pipeline id -> its parameter flags.
        std::map<std::string, cli::FlagTexts> flag_values;

    public:
        PipelineCmdHandler() : CmdHandler("pipeline") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };
} // namespace corvane
