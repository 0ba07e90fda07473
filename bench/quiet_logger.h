#pragma once

// Benchmarks start the logger once, showing only warnings: the code they time logs its runs,
// and a message per iteration would be timed with it.

#include "core/logger.h"

namespace bench_support
{
    inline void quietLogger()
    {
        static const bool started = [] {
            initLogger();
            logger->set_level(slog::LOG_WARN);
            return true;
        }();
        (void)started;
    }
} // namespace bench_support
