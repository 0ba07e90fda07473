#pragma once

#include "cli/command_handler.h"

#include <string>

namespace corvane
{
    // "run <script>": builds an AngelScript file against the system's script interface and
    // runs its `void main()`; "--lint" prints the build's messages as JSON instead of
    // running, "--predef" writes the interface's declarations to "../as.predefined",
    // "--timeout" stops a script running longer than that many seconds.
    class ScriptCmdHandler : public CmdHandler
    {
    public:
        ScriptCmdHandler() : CmdHandler("run") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;

        // The whole run. Throws corvane_exception_t, after logging the details, when the
        // script cannot be built (in lint mode after printing the document), has no
        // `void main()`, ends in an uncaught exception or is stopped, and when the
        // declaration file could not be written. A run that `owns_process` (the command's)
        // whose script its limit stopped inside a call that did not return in time ends the
        // process with status 1 instead, saying so as a failed command does.
        void runAngelScript(std::string script, bool lint, bool predef, double timeout_seconds = 0, bool owns_process = false);
    };
} // namespace corvane
