#include "core/corvane.h"
#include "core/logger.h"

#include <CLI/CLI.hpp>

int main(int argc, char *argv[])
{
    initLogger();

    bool verbose = false;
    for (int i = 1; i < argc; i++)
    {
        std::string arg = argv[i];
        if (arg == "-v" || arg == "--verbose")
            verbose = true;
    }
    if (!verbose)
        logger->set_level(slog::LOG_WARN);
    corvane::initCorvane();
    logger->set_level(slog::LOG_TRACE);
    completeLoggerInit();

    CLI::App app("Tessary: receives, records and processes satellite transmissions");
    app.set_help_all_flag("--help-all", "Expand all help");
    app.add_flag("-v,--verbose", verbose, "Log everything, start-up included");

    int status = 0;
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError &e)
    {
        status = app.exit(e);
    }

    corvane::exitCorvane();
    return status;
}
