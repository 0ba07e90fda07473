#pragma once

// The programs a script starts with exec, as far as a time limit needs them. They stay in the
// process group of the run, limited or not: the terminal's Ctrl-C reaches them, and one that
// reads the terminal is not stopped as a background job would be. A group cannot hold what
// a limited script started, though: a shell's background program outlives the shell, and a
// program may start a session of its own. So under a limit the programs are started by one
// keeper for the whole run, a small copy of this process that adopts whatever the programs'
// descendants leave behind (it is their subreaper) and reaps them as they end. A background
// program then costs the run no more processes or descriptors than without a limit. The limit
// ends what is below the keeper, and should the keeper be lost (killed, say), what it held,
// which then comes to the run itself as a subreaper, and what that leaves behind; nothing else:
// the children this process had before the run (it may have taken the place of a shell that
// started them) are not the script's, nor is what they leave behind for the run to adopt, and
// no status of theirs is taken from whoever waits for them. What the keeper starts is told from
// the rest by a mark the kernel hands down to every descendant: a soft limit on file locks one
// below the run's, a limit no kernel has enforced since 2.4.24. A script that ends before its
// limit, or is interrupted, leaves its background programs running, as a shell does. Limited or
// not, a program gets the standard descriptors and those the run was given for its programs,
// never one the run opened itself, and the signals the run was handed ignored ignored, every
// other at its default, and the signal mask of the thread that starts it with SIGCHLD
// unblocked, as a shell's programs do.

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace corvane
{
    namespace script
    {
        namespace children
        {
            // From here on programs are started by the keeper (made at the first one), and the run
            // holds subreaper status, so that nothing the script starts leaves its reach should
            // the keeper be ended.
            void beginLimitedRun();
            // Ends every process the script started (below the keeper, and what a lost keeper
            // held): SIGTERM first, SIGKILL to what still runs TERMINATION_GRACE_SECONDS later,
            // until none of them runs any more. A program that a call under way starts after
            // this is ended as soon as it has started, until endLimitedRun(); from here on the
            // keeper is waited for a bounded time only.
            void endAll();
            // Lets the keeper go: what it still holds runs on as if no limit had been set.
            void endLimitedRun();
            // Whether the limit of the run under way has ended its programs (endAll() was
            // called since beginLimitedRun()).
            bool limitReached();

            // At the limit, how long a program has after SIGTERM to finish (a recorder its
            // file) before SIGKILL.
            constexpr int TERMINATION_GRACE_SECONDS = 2;

            // Returned under a limit when the keeper ended (killed, at any moment from its own
            // start on, or it did not answer in time after the limit): by start() when it had not
            // started the program, by wait() when it had not told the program's end, and then
            // the program is ended. A program the keeper started is waited for, however soon
            // after its start the keeper ended. errorText() says how the keeper ended.
            constexpr int KEEPER_ENDED = -1;
            // What an error start() or wait() returned means.
            std::string errorText(int error);

            // A program started for exec.
            struct Program
            {
                pid_t pid = -1;      // the program
                unsigned keeper = 0; // under a limit: which keeper of the run started it
                uint64_t start_time = 0; // under a limit: when it started, which tells it from a later process given its id
            };

            // Starts the program at `path` with `argv` (ending in a null pointer), this
            // process's environment, working directory, standard input and error; with
            // `output_fd` >= 0 its standard output goes there. Returns 0 or an error number
            // (see errorText()).
            int start(const char *path, char *const argv[], int output_fd, Program &program);
            // Appends what a started program writes into `fd` (the reading end of the pipe
            // given to start() as its standard output) to `output`, until the program and what
            // it left running closed the pipe. Under a limit the keeper's end is said as soon as
            // it comes, and reading stops then unless the keeper told the program's end before:
            // nothing would end the program otherwise, until it ended by itself; wait(), which
            // comes next, says the keeper ended and ends the program.
            void readOutput(const Program &program, int fd, std::string &output);
            // Waits for a started program to end and gives its wait status. Returns 0 or an
            // error number (see errorText()).
            int wait(Program &program, int &status);
        } // namespace children
    } // namespace script
} // namespace corvane
