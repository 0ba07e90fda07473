// Earth-orientation JSON documents and leap-second lists as a server might send them.
#include "core/logger.h"
#include "db/iers/iers_db.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = []
    {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        return true;
    }();
    (void)init;
    std::string text((const char *)data, size);

    auto rows = corvane::iers::parseEopDocument(text);
    if (rows)
        for (auto &r : *rows)
            if (r.a_pole_x != r.a_pole_x || r.ut1_utc != r.ut1_utc)
                __builtin_trap(); // a stored value must be a number

    try
    {
        for (auto &r : corvane::iers::parseLeapSecondsList(text))
            if (r.time < 0)
                __builtin_trap();
    }
    catch (std::exception &)
    {
        // An unreadable list is refused as a whole.
    }
    return 0;
}
