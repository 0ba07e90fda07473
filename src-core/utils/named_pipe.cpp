#include "utils/named_pipe.h"
#include "core/input_waits.h"
#include "core/logger.h"

#include <cerrno>

#include <poll.h>

namespace corvane
{
    bool waitForWriter(int fd, const std::string &path, const std::function<bool()> &give_up, const std::string &what)
    {
        pollfd writer{fd, POLLIN, 0};
        if (::poll(&writer, 1, 0) > 0)
            return true;
        if (what.empty())
            logger->info("Waiting for a program to write into the named pipe %s...", path.c_str());
        else
            logger->info("Waiting for a program to write %s into the named pipe %s...", what.c_str(), path.c_str());
        AwaitedInput input(AwaitedInput::Kind::WRITER, path);
        const AwaitedInput::Waiting waiting(input);
        return waitForBytes(fd, give_up);
    }

    bool waitForBytes(int fd, const std::function<bool()> &give_up)
    {
        // Asked only after a slice that brought nothing: bytes already there are read
        // whatever it would say.
        pollfd ready{fd, POLLIN, 0};
        const int slice = give_up ? NAMED_PIPE_WAIT_SLICE_MS : -1;
        // Every pass sleeps in poll(), a slice or, without a give-up, for good, as a blocking
        // open would; a signal only starts the next sleep. So it never spins, and ends only on
        // bytes, a failed poll or the give-up.
        int polled;
        while ((polled = ::poll(&ready, 1, slice)) <= 0)
        {
            if (polled < 0 && errno != EINTR)
                return false;
            if (give_up && give_up())
            {
                errno = ECANCELED;
                return false;
            }
        }
        return true;
    }
} // namespace corvane
