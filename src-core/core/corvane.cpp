#include "core/corvane.h"
#include "core/logger.h"

namespace corvane
{
    std::string user_path;

    void initCorvane()
    {
        logger->info("Starting Tessary");
    }

    void exitCorvane()
    {
        logger->info("Exiting Tessary! Bye!");
    }
} // namespace corvane
