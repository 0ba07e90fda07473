#include "db/kepler/kepler_db.h"

namespace corvane
{
    std::shared_ptr<KeplerDBHandler> db_keplers;

    void KeplerDBHandler::init()
    {
    }
} // namespace corvane
