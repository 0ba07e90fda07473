#pragma once

// A named pipe read by another program, as a recording streamed to a player or a decoder is:
// the program prints its verdict on what came through as one line.

#include "support/processes.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support
{
    class FifoReader
    {
    public:
        // Makes the pipe at `path`, starts `argv` (which opens and reads it) and waits (within
        // `timeout_ms`) until it has opened the pipe. Until finish() the pipe has a writer of
        // its own: the reader sees the end only when finish() ends the stream, however many
        // writers came and went before.
        FifoReader(const std::string &path, const std::vector<std::string> &argv, int timeout_ms = 20000)
        {
            if (mkfifo(path.c_str(), 0600) != 0)
                return;
            reader = std::make_unique<ChildProcess>(argv);
            if (!reader->running())
                return;
            // Opening to write without waiting fails (ENXIO) until the pipe has a reader.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            while ((keep_open = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ~FifoReader()
        {
            if (keep_open >= 0)
                ::close(keep_open);
        }
        FifoReader(const FifoReader &) = delete;
        FifoReader &operator=(const FifoReader &) = delete;

        // Whether the reader has the pipe open.
        bool ready() const { return keep_open >= 0; }

        // Ends the stream (call it once the writer closed the pipe) and returns the reader's
        // line; empty when none came within `timeout_ms`.
        std::string finish(int timeout_ms = 20000)
        {
            if (keep_open >= 0)
                ::close(keep_open);
            keep_open = -1;
            return reader ? reader->readLine(timeout_ms) : "";
        }

    private:
        int keep_open = -1;
        std::unique_ptr<ChildProcess> reader;
    };

    // Reads the WAV stream at argv[1] with Python's wave module, frames in small reads as a
    // player takes them, and compares its samples with the raw file at argv[2]. Prints
    // "<rate> <channels> <sample width> <frames> same|different".
    inline const char *WAV_STREAM_CHECK = "import sys, wave\n"
                                          "w = wave.open(sys.argv[1], 'rb')\n"
                                          "got = bytearray()\n"
                                          "while True:\n"
                                          "    d = w.readframes(4096)\n"
                                          "    if not d:\n"
                                          "        break\n"
                                          "    got += d\n"
                                          "want = open(sys.argv[2], 'rb').read()\n"
                                          "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), len(got) // (w.getnchannels() * w.getsampwidth()),\n"
                                          "      'same' if bytes(got) == want else 'different')\n";
} // namespace test_support
