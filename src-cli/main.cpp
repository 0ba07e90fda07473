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

    // Help touches no network and writes nothing: start-up goes only as far as the help needs,
    // and none of its lines land in the middle of the usage text, unless -v asks to see them.
    corvane::cli::startCore(argc, argv, false, onlyAsksForHelp(argc, argv));
    completeLoggerInit();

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
