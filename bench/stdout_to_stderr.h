#pragma once

// --benchmark_format=json writes its document on standard output: anything a peer library
// prints there while it sets up (GNU Radio's FFT wisdom notice, a block's sizes) breaks it.
// While one of these lives, standard output goes to standard error, where the chatter stays
// visible.

#include <cstdio>
#include <unistd.h>

class StdoutToStderr
{
public:
    StdoutToStderr()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr()
    {
        std::fflush(stdout);
        if (saved >= 0)
        {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int saved = -1;
};
