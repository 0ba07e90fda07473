// The legacy commands' status server helpers on hostile text: an address from the command
// line, and a status document (module statistics carry names from received data) rendered
// as the HTML page. Never a crash; escaped text never holds markup characters.

#include "core/logger.h"
#include "legacy/webserver.h"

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
    std::string text((const char *)data, size);

    try
    {
        std::string address = webserver::normalize_address(text);
        if (address.find(':') == std::string::npos)
            std::abort();
        (void)webserver::is_loopback_address(address);
    }
    catch (std::exception &)
    {
    }

    std::string escaped = webserver::html_escape(text);
    if (escaped.find_first_of("<>\"'") != std::string::npos)
        std::abort();

    std::string page = webserver::status_page(text, text, true);
    if (page.find("<title>") == std::string::npos)
        std::abort();
    return 0;
}
