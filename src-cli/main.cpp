#include "cli/command_handler.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "legacy/legacy.h"

#include <cstring>

namespace
{
    // Whether the command line can do nothing but print a usage: a help word anywhere (every
    // command then prints its help and does nothing more); no command at all (the usage, and
    // that a command is required); a command that only groups others (pipeline, module)
    // without one of them (the list of them); or the legacy command word "help" or no legacy
    // command word at all.
    bool onlyAsksForHelp(int argc, char *argv[])
    {
        if (corvane::cli::checkHelp(argc, argv))
            return true;
        int word = 1;
        auto nextWord = [&]() {
            while (word < argc && argv[word][0] == '-')
                word++;
            return word < argc ? argv[word++] : nullptr;
        };
        const char *command = nextWord();
        if (command == nullptr)
            return true;
        const bool legacy = std::strcmp(command, "legacy") == 0;
        if (!legacy && std::strcmp(command, "pipeline") != 0 && std::strcmp(command, "module") != 0)
            return false;
        const char *below = nextWord();
        return below == nullptr || (legacy && std::strcmp(below, "help") == 0);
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
