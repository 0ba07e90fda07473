// libFuzzer target: channel transforms read from products and projection descriptions must
// be refused with an exception or map points without faults, whatever kind they claim.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "core/logger.h"
#include "image/channel_transform.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    std::freopen("/dev/null", "w", stdout); // fitted point lists are echoed there
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    corvane::ChannelTransform transform;
    try
    {
        corvane::from_json(j, transform);
    }
    catch (const std::exception &)
    {
    }
    // Whatever was read so far (a kind without its splines included) is used as it stands.
    for (double p : {0.0, -3.5, 1e6})
    {
        double x = p, y = p / 2;
        try
        {
            transform.forward(x, y);
            transform.reverse(x, y);
        }
        catch (const std::exception &)
        {
        }
    }
    nlohmann::json out;
    corvane::to_json(out, transform);
    return 0;
}
