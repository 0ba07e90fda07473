// Records into a name as a recorder does, in a process of its own: what a test hands it at
// its start (a shell's "5>x") is handed to it, as a user's shell hands a recorder its output.
//
//     record_into <name> <text> [<times>]
//
// Writes <text> <times> times (once by default) through dsp::RecordingFile, printing
// "path <name taken>" and "sequential <0|1>" once it is open, then "recorded" or
// "failed: <reason>". Exits 0 once recorded, 1 when writing failed, 2 when it could not open.

#include "common/dsp/io/recording_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const long times = argc > 3 ? std::atol(argv[3]) : 1;
    dsp::RecordingFile file;
    if (!file.open(argv[1]))
    {
        std::printf("failed: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("path %s\nsequential %d\n", file.path().c_str(), file.tellp() == std::streampos(-1) ? 1 : 0);
    std::fflush(stdout);
    const std::string text = argv[2];
    for (long i = 0; i < times && file.good(); i++)
        file.write(text.data(), (std::streamsize)text.size());
    file.flush();
    const int err = errno;
    const bool written = file.good();
    if (!file.close() || !written)
    {
        std::printf("failed: %s\n", std::strerror(written ? errno : err));
        return 1;
    }
    std::printf("recorded\n");
    return 0;
}
