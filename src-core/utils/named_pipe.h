#pragma once

// Waiting for a named pipe's writer, as every reader of one does, in a way that says so and
// that whoever waits can give up (a stop, a time limit, Ctrl-C), rather than hang in an
// open() or poll() nothing can interrupt.

#include <functional>
#include <string>

namespace corvane
{
    // How often a wait on a named pipe asks whether to give up: a stop is seen within this.
    constexpr int NAMED_PIPE_WAIT_SLICE_MS = 100;

    // Until something can be read from `fd`, a named pipe opened without blocking: bytes, or
    // the end a writer left behind by closing. A reader opened without waiting sees neither
    // before a writer came, whatever came before its open. The wait is said once in the log,
    // naming `path` and, when given, `what` comes through it ("the VFO list"), unless what was
    // written is there already. Without `give_up` it waits as a blocking open would; with one,
    // a slice at a time until it holds: false, with errno ECANCELED. False, with errno, when
    // polling failed.
    bool waitForWriter(int fd, const std::string &path, const std::function<bool()> &give_up, const std::string &what = "");

    // Until something can be read from `fd` (a pipe or a device), a slice at a time while
    // `give_up` (asked after each slice that brought nothing) does not hold: false, with errno
    // ECANCELED, once it does; false, with errno, when polling failed. Says nothing.
    bool waitForBytes(int fd, const std::function<bool()> &give_up);
} // namespace corvane
