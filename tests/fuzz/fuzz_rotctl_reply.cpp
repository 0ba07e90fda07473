// libFuzzer target: whatever a rotator daemon sends back must never crash the reply readers,
// and a position they accept is two numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/logger.h"
#include "tracking/rotator/rotctl.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One receive delivers at most 1000 bytes.
    std::string reply(reinterpret_cast<const char *>(data), size < 1000 ? size : 1000);
    float az = 0, el = 0;
    if (rotator::parseRotctlPosition(reply, az, el))
        (void)rotator::formatRotctlSetPosition(az, el); // NaN, infinities and huge values still fit
    int code = 0;
    (void)rotator::parseRotctlReport(reply, code);
    return 0;
}
