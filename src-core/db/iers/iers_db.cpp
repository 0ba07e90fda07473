#include "db/iers/iers_db.h"

namespace corvane
{
    std::shared_ptr<IersDBHandler> db_iers;

    void IersDBHandler::init()
    {
    }
} // namespace corvane
