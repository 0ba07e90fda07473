#pragma once

#include "db/db_handler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane
{
    // Earth orientation at one instant: polar motion in milliarcseconds, UT1-UTC in
    // seconds and TAI-UTC in whole seconds. Fields without data hold 0.
    struct IERSInfo
    {
        double a_pole_x = 0;
        double a_pole_y = 0;
        double ut1_utc = 0;
        int leap_seconds = 0;
    };

    namespace iers
    {
        // One day of the rapid Earth-orientation series (Bulletin A values), as published:
        // pole in arc seconds, UT1-UTC in seconds, time in UNIX seconds.
        struct EopRow
        {
            int64_t time;
            double a_pole_x;
            double a_pole_y;
            double ut1_utc;
        };

        // From this instant (UNIX seconds) on, TAI-UTC is leap_seconds.
        struct LeapSecondRow
        {
            int64_t time;
            int leap_seconds;
        };

        // Bulletin A rows of the rapid-series JSON document, in document order. Entries of
        // other sources are skipped, malformed ones are logged at debug level and skipped.
        // Returns nothing (after logging) when the document itself cannot be read.
        std::optional<std::vector<EopRow>> parseEopDocument(const std::string &body);

        // The data lines of a leap-second list (NTP seconds, TAI-UTC, "# day month year").
        // Throws std::exception when a data line holds an unreadable number.
        std::vector<LeapSecondRow> parseLeapSecondsList(const std::string &body);

        // Modified Julian Date to UNIX seconds, truncated toward zero.
        int64_t mjdToUnix(double mjd);
    } // namespace iers

    // Earth-orientation parameters and the leap-second list, in the tables "iers" and
    // "leap_seconds", refreshed from the IERS every 60 hours.
    class IersDBHandler : public DBHandlerBase
    {
    public:
        struct AutoUpdateIersEvent
        {
        };

        // Where updates download from; tests point them at a local server.
        std::string eop_url = "https://datacenter.iers.org/products/eop/rapid/standard/json/finals2000A.all.json";
        std::string leap_seconds_url = "https://hpiers.obspm.fr/iers/bul/bulc/ntp/leap-seconds.list";

    private:
        std::mutex update_mtx; // one update at a time

    public:
        explicit IersDBHandler(std::shared_ptr<DBHandler> db) : DBHandlerBase(db) {}
        void init() override;

        IERSInfo getBestIERSInfo(double time);

        // Downloads both files and stores their rows. "iers_last_updated" moves only when
        // both stages succeeded, so a failed update is tried again at the next occasion.
        void updateIERS();
        // updateIERS(), telling whether both stages succeeded.
        bool tryUpdateIERS();

        // Upserts in one transaction each; false when a statement failed (the batch is
        // then rolled back so the tables never hold half a file).
        bool storeEopRows(const std::vector<iers::EopRow> &rows);
        bool storeLeapSeconds(const std::vector<iers::LeapSecondRow> &rows);
    };

    extern std::shared_ptr<IersDBHandler> db_iers;
} // namespace corvane
