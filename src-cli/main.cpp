#include "cli/command_handler.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "legacy/legacy.h"

#include <cstring>

namespace
{
    // Whether the command line asks for help and nothing else: a help word anywhere (every
    // command then prints its help and does nothing more), or the legacy command word "help"
    // or no legacy command word at all (which prints the usage).
    bool onlyAsksForHelp(int argc, char *argv[])
    {
        if (corvane::cli::checkHelp(argc, argv))
            return true;
        int word = 1;
        while (word < argc && argv[word][0] == '-')
            word++;
        if (word >= argc || std::strcmp(argv[word], "legacy") != 0)
            return false;
        word++;
        while (word < argc && argv[word][0] == '-')
            word++;
        return word >= argc || std::strcmp(argv[word], "help") == 0;
    }
} // namespace

int main(int argc, char *argv[])
{
    initLogger();

    // Decided before the command line is parsed, because start-up runs first.
    bool verbose = corvane::cli::checkVerbose(argc, argv);
    // Help touches no network: the downloads start-up schedules are not started for it,
    // and none of their lines can land in the middle of the usage text. Nor does the start-up's
    // own chatter (the banner, a missing user configuration): help prints the help, and only
    // an error beside it, unless -v asks to see the start-up too.
    const bool only_help = onlyAsksForHelp(argc, argv);
    const bool quiet_help = only_help && !verbose;
    if (quiet_help)
        setConsoleLevel(slog::LOG_ERROR);
    if (!verbose)
    {
        logger->set_level(slog::LOG_WARN);
        corvane::initCorvane(false, !only_help);
        completeLoggerInit();
        logger->set_level(slog::LOG_TRACE);
    }
    else
    {
        corvane::initCorvane(false, !only_help);
        completeLoggerInit();
    }
    // The settings' console level, applied by start-up, does not bring the chatter back.
    if (quiet_help)
        setConsoleLevel(slog::LOG_ERROR);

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
