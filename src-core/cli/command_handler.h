#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI
{
    class App;
}

namespace corvane
{
    // One subcommand of the programs' command line. reg() adds the subcommand, named `cmd`,
    // to the top-level parser; run() is called with its parser when it was given, and reports
    // failure by throwing. Handlers are created with make_shared of their concrete class.
    class CmdHandler
    {
    public:
        std::string cmd;

    public:
        explicit CmdHandler(std::string cmd) : cmd(std::move(cmd)) {}
        virtual void reg(CLI::App *app) = 0;
        virtual void run(CLI::App *app, CLI::App *subcom, bool is_gui) = 0;
    };

    namespace cli
    {
        // Fired while the front end is built, so the program and plugins add subcommands.
        struct RegisterSubcommandEvent
        {
            std::vector<std::shared_ptr<CmdHandler>> &cmd_handlers;
            bool is_gui;
        };

        // Whether any argument, the program path included, is exactly "-v" or "--verbose";
        // read before the core starts, to choose how verbosely start-up logs.
        bool checkVerbose(int argc, char *argv[]);
        // Whether any argument is exactly "-h", "--help" or "--help-all".
        bool checkHelp(int argc, char *argv[]);

        // Logs that a command failed, and why: the last line of a failed command, whether its
        // handler threw or its run was ended from another thread.
        void logCommandFailure(const std::string &why);

        // Starts the core for a program's command line, both programs alike: start-up logs
        // warnings and errors only, unless -v asks for all of it. When the command line only
        // asks for help, start-up goes no further than the help needs (StartUpFor::HELP of
        // core/corvane.h), and the help is then printed without the banner.
        void startCore(int argc, char *argv[], bool is_gui, bool only_help);

        // The front end both programs share: the top-level parser with its global flags and
        // one handler per subcommand. Build it after the core has started (the handlers read
        // the pipelines and the module registry), then parse(), then run().
        class CommandHandler
        {
        public:
            bool is_gui;
            std::unique_ptr<CLI::App> app;
            bool help_requested = false;
            std::vector<std::shared_ptr<CmdHandler>> cmd_handlers;

        public:
            explicit CommandHandler(bool is_gui);
            ~CommandHandler();
            CommandHandler(const CommandHandler &) = delete;
            CommandHandler &operator=(const CommandHandler &) = delete;

            // 0, or the exit code of the parser's error after it printed it (0 for help).
            int parse(int argc, char *argv[]);
            // Runs the handler of every subcommand given, in order; 1 after the first that
            // fails (its error logged), else 0.
            int run();
            // Whether the last parse recorded a subcommand.
            bool has_command();
        };
    } // namespace cli
} // namespace corvane
