#pragma once

// The programs a script starts with exec, as far as a time limit needs them. They stay in the
// process group of the run, limited or not: the terminal's Ctrl-C reaches them, and one that
// reads the terminal is not stopped as a background job would be. A group cannot hold what
// a limited script started, though: a shell's background program outlives the shell, and a
// program may start a session of its own. So while a limited run is on, this process adopts
// whatever its descendants leave behind (it is their subreaper), and the limit ends every
// process below this one: the process that runs a limited script belongs to that script.

#include <functional>

#include <sys/types.h>

namespace corvane
{
    namespace script
    {
        namespace children
        {
            // From here on programs orphaned below this process are adopted by it.
            void beginLimitedRun();
            // Kills (SIGKILL) every process below this one and returns once none of them
            // runs any more; a program that a call under way starts after this is killed as
            // soon as it has started, until endLimitedRun().
            void endAll();
            // Stops adopting, and reaps what was adopted and has ended.
            void endLimitedRun();

            // For exec: `start` starts the program, setting `pid`, and returns 0 or an error
            // number. The program is the caller's to wait for until finished(pid).
            int spawn(pid_t &pid, const std::function<int(pid_t &)> &start);
            void finished(pid_t pid);
        } // namespace children
    } // namespace script
} // namespace corvane
