#pragma once

#include "cli/command_handler.h"

namespace corvane
{
    // "open <file>": opens a file in the main explorer once the user interface is built.
    class OpenCmdHandler : public CmdHandler
    {
    public:
        std::string file_to_open;

        OpenCmdHandler() : CmdHandler("open") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };
} // namespace corvane
