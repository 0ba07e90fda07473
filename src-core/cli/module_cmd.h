#pragma once

#include "cli/command_handler.h"
#include "cli/flag_values.h"

#include <map>
#include <string>

namespace corvane
{
    // "module <id> [input_file] [output_hint] [--parameter value...]": runs one registered
    // module from a file to a file, outside any pipeline.
    class ModuleCmdHandler : public CmdHandler
    {
    public:
        // Module id -> its parameter flags.
        std::map<std::string, cli::FlagTexts> flag_values;

    public:
        ModuleCmdHandler() : CmdHandler("module") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };
} // namespace corvane
