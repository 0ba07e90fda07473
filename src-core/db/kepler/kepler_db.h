#pragma once

#include "db/db_handler.h"

#include <memory>

namespace corvane
{
    // Orbital element sets of every known satellite, in the table "kepler".
    class KeplerDBHandler : public DBHandlerBase
    {
    public:
        explicit KeplerDBHandler(std::shared_ptr<DBHandler> db) : DBHandlerBase(db) {}
        void init() override;
    };

    extern std::shared_ptr<KeplerDBHandler> db_keplers;
} // namespace corvane
