#include "cli/command_handler.h"
#include "cli/dsp_bench_cmd.h"
#include "cli/module_cmd.h"
#include "cli/pipeline_cmd.h"
#include "cli/probe_cmd.h"
#include "cli/process_cmd.h"
#include "core/corvane.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/version.h"
#include "scripting/script_cmd.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>

namespace corvane
{
    namespace cli
    {
        namespace
        {
            bool anyArgumentIs(int argc, char *argv[], std::initializer_list<const char *> texts)
            {
                for (int i = 0; i < argc; i++)
                    for (const char *text : texts)
                        if (argv[i] != nullptr && std::strcmp(argv[i], text) == 0)
                            return true;
                return false;
            }
        } // namespace

        bool checkVerbose(int argc, char *argv[]) { return anyArgumentIs(argc, argv, {"-v", "--verbose"}); }
        bool checkHelp(int argc, char *argv[]) { return anyArgumentIs(argc, argv, {"-h", "--help", "--help-all"}); }

        void logCommandFailure(const std::string &why) { logger->error("Error running command : %s", why.c_str()); }

        void startCore(int argc, char *argv[], bool is_gui, bool only_help)
        {
            const bool verbose = checkVerbose(argc, argv);
            // For help, the console holds back the banner too (it is logged whatever the level):
            // the usage text stands alone, beside what help passed over (a user file that cannot
            // be read).
            const bool quiet_help = only_help && !verbose;
            if (quiet_help)
                setConsoleLevel(slog::LOG_WARN);
            if (!verbose)
                logger->set_level(slog::LOG_WARN);
            initCorvane(is_gui, only_help ? StartUpFor::HELP : StartUpFor::RUN);
            if (!verbose)
                logger->set_level(slog::LOG_TRACE);
            // The settings' console level, applied by start-up, does not bring the chatter back.
            if (quiet_help)
                setConsoleLevel(slog::LOG_ERROR);
        }

        CommandHandler::CommandHandler(bool is_gui) : is_gui(is_gui)
        {
            app = std::make_unique<CLI::App>("Tessary v" + CORVANE_VERSION, "");
            app->set_help_flag("-h,--help", "Print this help message and exit");
            app->set_help_all_flag("--help-all", "Expand all help");
            // Accepted here; verbosity was already settled by checkVerbose before start-up.
            app->add_flag("-v,--verbose")->description("Make the logger more verbose");
            app->require_subcommand(1, 0);

            cmd_handlers.push_back(std::make_shared<PipelineCmdHandler>());
            cmd_handlers.push_back(std::make_shared<DspBenchCmdHandler>());
            if (!is_gui)
            {
                cmd_handlers.push_back(std::make_shared<ScriptCmdHandler>());
                cmd_handlers.push_back(std::make_shared<ModuleCmdHandler>());
                cmd_handlers.push_back(std::make_shared<ProbeCmdHandler>());
                cmd_handlers.push_back(std::make_shared<ProcessCmdHandler>());
                cmd_handlers.push_back(std::make_shared<HServerCmdHandler>());
            }

            eventBus->fire_event<RegisterSubcommandEvent>({cmd_handlers, is_gui});

            for (auto &handler : cmd_handlers)
                handler->reg(app.get());
        }

        CommandHandler::~CommandHandler() = default;

        int CommandHandler::parse(int argc, char *argv[])
        {
            help_requested = checkHelp(argc, argv);
            try
            {
                app->parse(argc, argv);
            }
            catch (const CLI::ParseError &e)
            {
                // The top level takes flags only, so its first other word is meant as a
                // subcommand: naming it is clearer than "A subcommand is required".
                // Likewise below a command that only groups others (pipeline, module): its
                // first word names a pipeline or a module, and the parser would answer an
                // unknown one by listing every later word as unexpected.
                CLI::App *level = app.get();
                for (int i = 1; i < argc; i++)
                {
                    if (argv[i][0] == '-')
                        continue;
                    CLI::App *next = nullptr;
                    try
                    {
                        next = level->get_subcommand(argv[i]);
                    }
                    catch (const CLI::OptionNotFound &)
                    {
                    }
                    if (next != nullptr && !next->get_subcommands({}).empty())
                    {
                        level = next;
                        continue;
                    }
                    if (next == nullptr && level == app.get())
                    {
                        // One write: the lines of start-up's background work cannot land inside it.
                        std::cerr << (std::string("Unknown subcommand: ") + argv[i] + "\nRun with --help for the list of subcommands.\n");
                        return static_cast<int>(CLI::ExitCodes::ExtrasError);
                    }
                    if (next == nullptr)
                    {
                        std::string known;
                        for (CLI::App *choice : level->get_subcommands({}))
                            known += (known.empty() ? "" : ", ") + choice->get_name();
                        std::cerr << ("Unknown " + level->get_name() + ": " + argv[i] + "\nKnown: " + (known.empty() ? "none" : known) + "\n");
                        return static_cast<int>(CLI::ExitCodes::ExtrasError);
                    }
                    break;
                }
                return app->exit(e);
            }
            // Words a pass-through subcommand (legacy) left unparsed are its command's own:
            // a help word among them asks that command for its help.
            if (help_requested)
            {
                int outside = 0;
                for (int i = 0; i < argc; i++)
                    if (checkHelp(1, &argv[i]))
                        outside++;
                for (CLI::App *subcommand : app->get_subcommands())
                    if (subcommand->get_prefix_command())
                        for (auto &word : subcommand->remaining(false))
                            if (word == "-h" || word == "--help" || word == "--help-all")
                                outside--;
                help_requested = outside > 0;
            }
            return 0;
        }

        int CommandHandler::run()
        {
            if (help_requested)
                return 0;
            for (CLI::App *subcommand : app->get_subcommands())
            {
                for (auto &handler : cmd_handlers)
                {
                    if (handler->cmd != subcommand->get_name())
                        continue;
                    try
                    {
                        handler->run(app.get(), subcommand, is_gui);
                    }
                    catch (std::exception &e)
                    {
                        logCommandFailure(e.what());
                        return 1;
                    }
                }
            }
            return 0;
        }

        bool CommandHandler::has_command() { return !app->get_subcommands().empty(); }
    } // namespace cli
} // namespace corvane
