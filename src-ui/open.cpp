#include "open.h"
#include "main_ui.h"

#include <CLI/CLI.hpp>

namespace corvane
{
    void OpenCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand(cmd, "Try to load (any) file in the explorer");
        sub->add_option("file_to_open", file_to_open);
    }

    void OpenCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        std::string path = subcom->get_option("file_to_open")->count() > 0 ? subcom->get_option("file_to_open")->as<std::string>() : std::string();
        // Queued on the explorer's work queue; the window shows it when it is loaded.
        explorer_app->tryOpenFileInExplorer(path);
    }
} // namespace corvane
