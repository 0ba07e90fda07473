// libFuzzer target: Horizons replies (observer tables and body lists) from outside must never
// crash the readers; accepted points are finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/logger.h"
#include "tracking/horizons.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string reply(reinterpret_cast<const char *>(data), size);
    for (auto &p : corvane::parseHorizonsEphemeris(reply))
        if (!std::isfinite(p.timestamp))
            std::abort();
    for (auto &body : corvane::parseHorizonsBodyList(reply))
        if (body.second.size() != 35)
            std::abort();
    return 0;
}
