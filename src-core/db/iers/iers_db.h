#pragma once

#include "db/db_handler.h"

#include <memory>

namespace corvane
{
    // Earth-orientation parameters and the leap-second list, in the tables "iers" and
    // "leap_seconds".
    class IersDBHandler : public DBHandlerBase
    {
    public:
        explicit IersDBHandler(std::shared_ptr<DBHandler> db) : DBHandlerBase(db) {}
        void init() override;
    };

    extern std::shared_ptr<IersDBHandler> db_iers;
} // namespace corvane
