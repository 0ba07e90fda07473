#pragma once

// The programs a script starts with exec, as far as a time limit needs them: while a limited
// run is on, each program starts in a process group of its own, so that ending the script
// also ends the program and whatever it started in turn (a shell's children, a pipeline).
// Without a limit, programs stay in the caller's group, where the terminal's Ctrl-C and job
// control reach them as before.

#include <sys/types.h>

namespace corvane
{
    namespace script
    {
        namespace children
        {
            // From here on programs start in groups of their own.
            void beginLimitedRun();
            // Kills (SIGKILL) the group of every program still running, and of any that a
            // call now under way starts after this, until endLimitedRun().
            void endAll();
            void endLimitedRun();

            // For exec: whether the next program gets a group of its own; then the group
            // started (0 for none) is registered until its program has been waited for.
            bool ownGroups();
            void started(pid_t group);
            void finished(pid_t group);
        } // namespace children
    } // namespace script
} // namespace corvane
