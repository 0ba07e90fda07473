#include "cli/command_handler.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "legacy/legacy.h"

int main(int argc, char *argv[])
{
    initLogger();

    // Decided before the command line is parsed, because start-up runs first.
    bool verbose = corvane::cli::checkVerbose(argc, argv);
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

    // Every front end built from here on offers the legacy command words.
    corvane::registerLegacyCommand();

    int status;
    {
        corvane::cli::CommandHandler commands(false);
        status = commands.parse(argc, argv);
        if (status == 0)
            status = commands.run();
    }

    corvane::exitCorvane();
    return status;
}
