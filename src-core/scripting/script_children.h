#pragma once

// The programs a script starts with exec, as far as a time limit needs them. They stay in the
// process group of the run, limited or not: the terminal's Ctrl-C reaches them, and one that
// reads the terminal is not stopped as a background job would be. A group cannot hold what
// a limited script started, though: a shell's background program outlives the shell, and a
// program may start a session of its own. So under a limit the programs are started by one
// keeper for the whole run, a small copy of this process that adopts whatever the programs'
// descendants leave behind (it is their subreaper) and reaps them as they end. A background
// program then costs the run no more processes or descriptors than without a limit. The limit
// ends what is below the keeper and nothing else: the children this process had before the
// run (it may have taken the place of a shell that started them) and the programs other parts
// of it start are not the script's, and no status of theirs is taken from whoever waits for
// them. A script that ends before its limit, or is interrupted, leaves its background
// programs running, as a shell does. Limited or not, a program gets the standard descriptors
// and those the run was given for its programs, never one the run opened itself.

#include <sys/types.h>

namespace corvane
{
    namespace script
    {
        namespace children
        {
            // From here on programs are started by the keeper (made at the first one).
            void beginLimitedRun();
            // Kills (SIGKILL) every process below the keeper and returns once none of them
            // runs any more; a program that a call under way starts after this is killed as
            // soon as it has started, until endLimitedRun().
            void endAll();
            // Lets the keeper go: what it still holds runs on as if no limit had been set.
            void endLimitedRun();
            // Whether the limit of the run under way has ended its programs (endAll() was
            // called since beginLimitedRun()).
            bool limitReached();

            // A program started for exec.
            struct Program
            {
                pid_t pid = -1;      // the program
                unsigned keeper = 0; // under a limit: which keeper of the run started it
            };

            // Starts the program at `path` with `argv` (ending in a null pointer), this
            // process's environment, working directory, standard input and error; with
            // `output_fd` >= 0 its standard output goes there. Returns 0 or an error number.
            int start(const char *path, char *const argv[], int output_fd, Program &program);
            // Waits for a started program to end and gives its wait status. Returns 0 or an
            // error number.
            int wait(Program &program, int &status);
        } // namespace children
    } // namespace script
} // namespace corvane
