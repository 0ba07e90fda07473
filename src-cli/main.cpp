#include "core/corvane.h"
#include "core/logger.h"
#include "core/version.h"

#include <CLI/CLI.hpp>

#include <cstring>

namespace
{
    // Decided before the command line is parsed, because start-up runs first.
    bool wants_verbose(int argc, char *argv[])
    {
        for (int i = 0; i < argc; i++)
            if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0)
                return true;
        return false;
    }
} // namespace

int main(int argc, char *argv[])
{
    initLogger();

    bool verbose = wants_verbose(argc, argv);
    if (!verbose)
    {
        logger->set_level(slog::LOG_WARN);
        corvane::initCorvane(false);
        completeLoggerInit();
        logger->set_level(slog::LOG_TRACE);
    }
    else
    {
        corvane::initCorvane(false);
        completeLoggerInit();
    }

    CLI::App app("Tessary: receives, records and processes satellite transmissions", "tessary");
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
