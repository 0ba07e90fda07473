/*
 * Adds the `run` subcommand and carries a script from the command line to its end. The options are
 * declared and validated first; later the parsed values are read back and handed to one routine,
 * which creates an engine, builds the script in it and, unless only linting, runs its `void
 * main()`. Failures leave that routine as exceptions whose text names the script and, where known,
 * the position. The exception is a script stuck in a call past its limit: a callback then ends the
 * whole process without unwinding. The engine lives for one call, so runs share no script state
 * through it.
 */
#include "scripting/script_cmd.h"

#include "core/corvane.h"
#include "core/exception.h"
#include "core/logger.h"
#include "scripting/runner.h"
#include "scripting/script_children.h"
#include "scripting/script_engine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace corvane
{
    namespace
    {
        // Builds the text printed below the option list. It describes behaviour implemented
        // elsewhere (exec, the keeper, signals, exit status), so a change there needs a change
        // here. The line breaks are set by hand.
        std::string runHelpFooter()
        {
            // Both grace periods are spliced in from the constants, so the help cannot drift from
            // them: with TERMINATION_GRACE_SECONDS at 2 the text reads "and SIGKILL 2 s later if
            // it still runs".
            const std::string grace = std::to_string(script::children::TERMINATION_GRACE_SECONDS);
            const std::string call_grace = std::to_string(script::CALL_RETURN_GRACE_SECONDS);
            return "Scripts are AngelScript files with a `void main()`. They reach the namespaces logger, nlohmann (json),\n"
                   "geodetic, image, proj and products; --predef writes every declaration to ../as.predefined for editors.\n"
                   "\n"
                   "Programs run either as the script spells them out, never through a shell:\n"
                   "  int exec(array<string>@ argv)              runs argv[0] (looked up in PATH) with argv[1..] as its\n"
                   "                                             arguments, unexpanded; returns the wait status (a\n"
                   "                                             normal exit gives the exit code times 256); a runnable\n"
                   "                                             file without #! runs as a /bin/sh script, as execvp runs it\n"
                   "  int exec(array<string>@ argv, string &out)  the same, collecting the program's standard output\n"
                   "or as a command line of the system's shell (/bin/sh -c), which expands it as a shell does:\n"
                   "  int exec(const string &in command)         returns the wait status, as system() does\n"
                   "  int exec(const string &in command, string &out)  the same, collecting the standard output\n"
                   "--timeout takes a number of seconds in decimal digits, with a fraction and an exponent if wanted\n"
                   "(90, 2.5, 1e-3), kept to the millisecond; the longest limit is 1000000000 s, and 0 sets none.\n"
                   "With --timeout, a script stopped at its limit takes with it the programs it started with exec and\n"
                   "everything they started, also what they left running in the background or in a session of their own;\n"
                   "no other process is ended. Each of them gets SIGTERM, and SIGKILL " +
                   grace +
                   " s later if it still runs, so that\n"
                   "a program that catches SIGTERM (a recorder, say) can finish its file. The script stops at its next\n"
                   "statement; a call that cannot be cut short (reading a named pipe nobody writes, a long reprojection)\n"
                   "holds that back, and a script still inside one " +
                   call_grace +
                   " s after its programs ended ends the run there, as a\n"
                   "failure: the files it finished stay, and one it was writing stays as far as it got.\n"
                   "Background programs are ended only then: a script that ends before its limit, or a run that is\n"
                   "interrupted (Ctrl-C, a signal), leaves them running, as a shell does. Limited or not, the programs\n"
                   "share the process group of the run: the terminal's Ctrl-C reaches them (a shell's background\n"
                   "programs ignore it), and they may read the terminal. A signal the run was handed ignored (a shell's\n"
                   "trap '' INT, or a run itself started in the background) stays ignored in the run and its programs;\n"
                   "every other signal starts at its default in them. SIGCHLD handed ignored stays so in the programs\n"
                   "only: the run takes it at its default, to wait for them. A signal the run was handed blocked stays\n"
                   "blocked in them but SIGCHLD, which a program waiting for its own (a shell's wait) needs unblocked,\n"
                   "as a shell's programs have it. Under a limit the programs are started by a process of the run's own,\n"
                   "which follows what they leave running; should it end (killed, say), the run says so,\n"
                   "exec fails saying so and ends the program it ran, and the limit ends the rest.\n"
                   "The programs are told from the rest by a mark they inherit: their soft limit on file locks\n"
                   "(ulimit -x) is one below the run's, a limit Linux does not enforce; a limited run started by one\n"
                   "of them marks its own programs lower again, and they are the outer script's as much.\n"
                   "\n"
                   "A JSON value converts to bool, int, double and string; read text as string(value), since a plain\n"
                   "`string s = value;` could mean any of them.\n"
                   "\n"
                   "The command ends with status 1 when the script cannot be built, has no void main(), ends in an\n"
                   "uncaught exception or runs past --timeout; the log names the script, line and column.";
        }

        // Deleter that lets a unique_ptr own the engine, so the early throws and the lint return
        // release it too. unique_ptr does not call it for a null pointer, which covers a failed
        // creation.
        struct EngineRelease
        {
            void operator()(asIScriptEngine *engine) const { engine->ShutDownAndRelease(); }
        };

        // How a failed run names where its script stopped.
        std::string failureText(const script::ScriptFailure &failure)
        {
            return "Script " + failure.section + " line " + std::to_string(failure.line) + ", column " + std::to_string(failure.column) + ": " + failure.what;
        }

        // A run whose script its limit stopped inside a call that does not return: it fails
        // as any run fails, without the script's thread. Nothing is tidied on the way out: the
        // files the script finished stay, and one it was writing stays as far as it got, as
        // after any other stop. Nor is anything torn down under that thread, which is still
        // inside the call: the process ends at once.
        [[noreturn]] void endStuckRun(const script::ScriptFailure &stop, bool say)
        {
            // With `say` false the process ends without a message from here; the exit status is
            // the same either way.
            if (say)
                cli::logCommandFailure(failureText(stop));
            // _exit() runs no atexit handlers or static destructors and flushes no stdio buffers,
            // any of which could touch what the script's thread still uses. Status 1 is the one
            // the help promises for a run past its limit.
            _exit(1);
        }
    } // namespace

    void ScriptCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("run", "Run a script");
        sub->add_option("script", "The script to run")->required();
        sub->add_flag("--lint")->description("Lint the script, without executing it");
        sub->add_flag("--predef")->description("Dump as.predefined");
        // CLI11 takes an empty string from a validator as acceptance and any other as the error to
        // show. The parser's exception is therefore turned into its message, and a bad limit is
        // refused while the command line is parsed, before any script is loaded.
        CLI::Validator time_limit(
            [](std::string &text) {
                try
                {
                    script::parseTimeLimit(text);
                    return std::string();
                }
                catch (const std::invalid_argument &e)
                {
                    return std::string(e.what());
                }
            },
            "", "time limit");
        // The default string is for the help only: run() looks at the option's count and parses
        // nothing when it was not given.
        sub->add_option("--timeout", "Stop the script after this many seconds, kept to the millisecond (0: no limit; see below)")->type_name("SECONDS")->default_str("0")->check(time_limit);
        // At least the script, at most all four options declared above; an option added here needs
        // the upper bound raised.
        sub->require_option(1, 4);
        sub->footer(runHelpFooter());
    }

    // Reads the options back under the names reg() gave them; a name changed in one place must
    // change in the other.
    void ScriptCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        std::string script = subcom->get_option("script")->as<std::string>();
        bool predef = subcom->get_option("--predef")->count() > 0;
        bool lint = subcom->get_option("--lint")->count() > 0;
        // Uses the same parser as the validator, so what was accepted is what is applied. Without
        // the option the limit is 0, which means none.
        double timeout = subcom->get_option("--timeout")->count() > 0 ? script::parseTimeLimit(subcom->get_option("--timeout")->as<std::string>()) : 0;
        // The script's limit is the run's: the exit then waits for no element store beyond it.
        if (timeout > 0 && !lint)
            setRunTimeLimit(timeout);
        // The last argument says the process exists for this script, which permits ending it when
        // the script is stuck.
        runAngelScript(script, lint, predef, timeout, true);
    }

    // Returns normally only on success; other outcomes throw, apart from a stuck run in a process
    // the caller owns, which does not return at all. `timeout_seconds` of 0 sets no limit, and
    // with `lint` the script is built but never run.
    void ScriptCmdHandler::runAngelScript(std::string script, bool lint, bool predef, double timeout_seconds, bool owns_process)
    {
        std::unique_ptr<asIScriptEngine, EngineRelease> engine(asCreateScriptEngine(ANGELSCRIPT_VERSION));
        if (!engine)
            throw TESSARY_ERROR("Could not create the script engine");

        script::Diagnostics diagnostics;
        diagnostics.lint = lint;
        // Installed before anything is registered or built, so that messages from either step are
        // collected in `diagnostics`, which the lint document and the build error below draw on.
        engine->SetMessageCallback(asFUNCTION(MessageCallback), &diagnostics, asCALL_CDECL);
        engine->SetTranslateAppExceptionCallback(asFUNCTION(TranslateException), nullptr, asCALL_CDECL);
        script::registerAll(engine.get());

        const std::string predefined = "../as.predefined";
        // Comes after registerAll(), since the declarations to write are those the engine holds by
        // then. A failure is only remembered here: the script is still linted or run, and the
        // failure is raised at the end.
        bool predef_failed = predef && !script::GenerateScriptPredefined(engine.get(), predefined);

        bool built = script::buildModuleFromFile(engine.get(), "script", script);
        // Written before the build result is looked at, because a script that does not build is
        // the one whose messages matter most to a linter.
        if (lint)
        {
            std::string document = script::lintDocument(script, diagnostics);
            // The flush is part of the check: a short document may sit in the stdio buffer, and a
            // full disk or closed pipe would show only when it is written out.
            if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size() || std::fflush(stdout) != 0)
                throw TESSARY_ERROR("Could not write the lint document to standard output");
        }
        if (!built)
        {
            // Only the first error is quoted, since later ones often follow from it; the total
            // goes in parentheses. Stays empty when no message has the type "error".
            std::string first;
            for (const script::ScriptMessage &m : diagnostics.messages)
                if (m.type == "error")
                {
                    first = ": " + m.file + (m.line > 0 ? " line " + std::to_string(m.line) + ", column " + std::to_string(m.col) : "") + ": " + m.msg;
                    break;
                }
            throw TESSARY_ERROR("Script " + script + " could not be built" + first + " (" + std::to_string(diagnostics.errors) + " error(s))");
        }
        if (lint)
        {
            if (predef_failed)
                throw TESSARY_ERROR("Could not write " + predefined);
            return;
        }

        script::ScriptFailure failure;
        // Only a caller that owns the process hands over endStuckRun; for others the callback is
        // empty, so a script cannot take a host program down through it.
        bool has_main = script::runVoidMainFromModule(engine.get(), "script", timeout_seconds, &failure, owns_process ? endStuckRun : script::EndStuckRun());
        // The engine is released before the outcome is judged, so it is already gone when one of
        // the errors below is thrown.
        engine.reset();
        if (!has_main)
            throw TESSARY_ERROR("Script " + script + " has no function 'void main()'");
        if (failure.failed)
            throw TESSARY_ERROR(failureText(failure));
        // Checked last, so a missing main or the script's own failure is reported in preference to
        // this one.
        if (predef_failed)
            throw TESSARY_ERROR("Could not write " + predefined);
    }
} // namespace corvane
