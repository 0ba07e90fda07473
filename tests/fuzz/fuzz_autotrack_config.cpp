// The auto-track configuration check on hostile files: any JSON document is accepted or
// refused with a message naming the key, never a crash or an uncaught error of another kind.

#include "core/logger.h"
#include "legacy/autotrack/autotrack.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = [] {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        return true;
    }();
    (void)logging;

    nlohmann::json config = nlohmann::json::parse(data, data + size, nullptr, false, true);
    if (config.is_discarded())
        return 0;
    try
    {
        autotrack::validateConfig(config);
    }
    catch (std::exception &e)
    {
        std::string message = e.what();
        if (message.empty() || (message[0] != '"' && message.rfind("The auto-track configuration", 0) != 0))
            std::abort();
    }
    return 0;
}
