#include "db/iers/iers_db.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/task_scheduler.h"
#include "db/sql_statement.h"
#include "utils/json.h"
#include "utils/text_view_stream.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace corvane
{
    std::shared_ptr<IersDBHandler> db_iers;

    namespace
    {
        constexpr int64_t RETRY_AFTER_FAILURE_SECONDS = 3600;
        constexpr int64_t ONE_SHOT_INTERVAL = 100LL * 365 * 86400; // never due again
    } // namespace

    namespace iers
    {
        namespace
        {
            // The IERS writes every number of the series as a JSON string.
            double decimalFromJsonString(const nlohmann::json &v)
            {
                double d = std::stod(v.get<std::string>());
                if (!std::isfinite(d))
                    throw std::out_of_range("not a finite number");
                return d;
            }

            // Words end after a non-space character followed by a space, so each word but
            // the first keeps the spaces before it; only ' ' separates. Once `most` words are
            // found the last of them holds the rest of the line: a line of millions of words
            // costs no more than a few views of it.
            std::vector<std::string_view> splitWords(std::string_view line, size_t most)
            {
                std::vector<std::string_view> words;
                size_t start = 0;
                for (size_t i = 0; i + 1 < line.size() && words.size() + 1 < most; i++)
                {
                    if (line[i] != ' ' && line[i + 1] == ' ')
                    {
                        words.push_back(line.substr(start, i + 1 - start));
                        start = i + 1;
                    }
                }
                words.push_back(line.substr(start));
                return words;
            }

            // Reading without side effects: a member that is absent, or a step into something
            // that is not an object/array, gives null.
            const nlohmann::json &member(const nlohmann::json &j, const char *key)
            {
                static const nlohmann::json null_value;
                if (!j.is_object())
                    return null_value;
                auto it = j.find(key);
                return it == j.end() ? null_value : *it;
            }

            const nlohmann::json &firstElement(const nlohmann::json &j)
            {
                static const nlohmann::json null_value;
                return j.is_array() && !j.empty() ? j.front() : null_value;
            }

            constexpr uint64_t NTP_TO_UNIX = 2208988800ULL;
        } // namespace

        int64_t mjdToUnix(double mjd)
        {
            double t = (mjd - 40587.0) * 86400.0;
            if (!std::isfinite(t) || std::fabs(t) > 9.0e18)
                throw std::out_of_range("MJD out of range");
            return (int64_t)t; // truncation toward zero
        }

        std::optional<std::vector<EopRow>> parseEopDocument(const std::string &body)
        {
            std::vector<EopRow> rows;
            nlohmann::json series;
            try
            {
                // The subscripts make missing members null (a null series has no entries)
                // and throw for a member that is not an object.
                nlohmann::json doc = parseReceivedJson(body, "the reply", receivedJsonMemory(download_bounds::IERS_BULLETIN.bytes));
                series = std::move(doc["EOP"]["data"]["timeSeries"]);
            }
            catch (std::exception &e)
            {
                logger->error("Error parsing IERS data! %s", reasonOf(e).c_str());
                return std::nullopt;
            }

            if (!series.is_array() && !series.is_object())
                return rows;

            for (auto &entry : series)
            {
                try
                {
                    const nlohmann::json &eop = member(entry, "dataEOP");
                    const nlohmann::json &pole = firstElement(member(eop, "pole"));
                    if (member(pole, "source") != "BulletinA")
                        continue;
                    double mjd = decimalFromJsonString(member(member(entry, "time"), "MJD"));
                    double x = decimalFromJsonString(member(pole, "X"));
                    double y = decimalFromJsonString(member(pole, "Y"));
                    double ut1 = decimalFromJsonString(member(firstElement(member(eop, "UT")), "UT1-UTC"));
                    rows.push_back({mjdToUnix(mjd), x, y, ut1});
                }
                catch (std::exception &e)
                {
                    logger->debug("Skipping malformed IERS entry: %s", e.what());
                }
            }
            return rows;
        }

        std::vector<LeapSecondRow> parseLeapSecondsList(const std::string &body)
        {
            std::vector<LeapSecondRow> rows;
            TextViewStream stream(body);
            std::string line;
            while (std::getline(stream, line, '\n'))
            {
                if (!line.empty() && line[0] == '#')
                    continue;
                // Seven at the most: a line of more than six is no entry, however many it has.
                std::vector<std::string_view> words = splitWords(line, 7);
                if (words.size() != 6)
                    continue;

                size_t used = 0;
                const std::string instant(words[0]), count(words[1]);
                unsigned long long ntp = std::stoull(instant, &used);
                if (instant[0] == '-' || instant[0] == '+' || ntp < NTP_TO_UNIX || ntp > (unsigned long long)std::numeric_limits<int64_t>::max())
                    throw std::out_of_range("leap second instant out of range: " + instant);
                double offset = std::stod(count);
                if (!std::isfinite(offset) || std::fabs(offset) > 1e6)
                    throw std::out_of_range("leap second count out of range: " + count);
                rows.push_back({(int64_t)(ntp - NTP_TO_UNIX), (int)offset});
            }
            return rows;
        }
    } // namespace iers

    void IersDBHandler::init()
    {
        {
            auto lock = db->lock_connection();
            if (!sql::exec(db->sqlite_db, "CREATE TABLE IF NOT EXISTS iers(time INT PRIMARY KEY NOT NULL,a_pole_x FLOAT NOT NULL,a_pole_y FLOAT NOT NULL,ut1_utc FLOAT NOT NULL);"))
                throw TESSARY_ERROR("Failed creating IERS database!");
            if (!sql::exec(db->sqlite_db, "CREATE TABLE IF NOT EXISTS leap_seconds(time INT PRIMARY KEY NOT NULL,leap_seconds INT NOT NULL);"))
                throw TESSARY_ERROR("Failed creating leap seconds database!");
        }

        int64_t last = (int64_t)std::stoull(db->get_meta("iers_last_updated", "0"));
        if (!taskScheduler)
        {
            logger->error("No task scheduler: automatic IERS updates are off");
            return;
        }
        eventBus->register_handler<AutoUpdateIersEvent>([this](AutoUpdateIersEvent)
                                                        {
            bool ok = tryUpdateIERS();
            // A failed update is tried again within the hour; a success ends the retries.
            taskScheduler->add_task<AutoUpdateIersEvent>("auto_iers_update_retry", std::make_shared<AutoUpdateIersEvent>(),
                                                         (int64_t)std::time(nullptr), ok ? ONE_SHOT_INTERVAL : RETRY_AFTER_FAILURE_SECONDS); });
        taskScheduler->add_task<AutoUpdateIersEvent>("auto_iers_update", std::make_shared<AutoUpdateIersEvent>(), last, 216000);
    }

    void IersDBHandler::updateIERS()
    {
        tryUpdateIERS();
    }

    bool IersDBHandler::tryUpdateIERS()
    {
        std::unique_lock<std::mutex> one_at_a_time(update_mtx, std::try_to_lock);
        if (!one_at_a_time.owns_lock())
        {
            logger->info("An IERS update is already running");
            return true;
        }

        // A download that fails (offline, most often) is said once for the whole update,
        // as a warning; data that arrived but cannot be read stays an error.
        UnreachableServersAreExpected offline_is_one_warning;
        std::string fetch_failures;

        // Earth-orientation parameters.
        bool eop_ok = false;
        logger->info("Downloading IERS Bulletins from %s...", redact_url_for_log(eop_url).c_str());
        std::string body;
        if (perform_http_request(eop_url, body, "", nullptr, download_bounds::IERS_BULLETIN))
        {
            if (httpTransfersStopped())
                return false; // cancelled at shut-down
            fetch_failures = "Error fetching IERS Bulletins!";
        }
        else if (auto rows = iers::parseEopDocument(body))
            eop_ok = !rows->empty() && storeEopRows(*rows);
        body.clear();
        body.shrink_to_fit();

        // Leap seconds.
        bool leaps_ok = false;
        logger->info("Downloading Leap Seconds Bulletins from %s...", redact_url_for_log(leap_seconds_url).c_str());
        if (perform_http_request(leap_seconds_url, body, "", nullptr, download_bounds::IERS_BULLETIN))
        {
            if (httpTransfersStopped())
                return false;
            fetch_failures += std::string(fetch_failures.empty() ? "" : " ") + "Error fetching Leap Seconds Bulletins!";
        }
        else
        {
            std::vector<iers::LeapSecondRow> leaps;
            bool readable = true;
            try
            {
                leaps = iers::parseLeapSecondsList(body);
            }
            catch (std::exception &)
            {
                readable = false;
            }
            // A list without a single entry is not a leap-second list (an error page, a
            // changed format): nothing to store, and nothing done.
            if (!readable || leaps.empty())
                logger->error("Leap second parsing error!");
            else
                leaps_ok = storeLeapSeconds(leaps);
        }

        if (eop_ok && leaps_ok)
            db->set_meta("iers_last_updated", std::to_string((int64_t)std::time(nullptr)));
        else if (!fetch_failures.empty())
            logger->warn("IERS update failed (%s); it will be tried again", fetch_failures.c_str());
        else
            logger->warn("IERS update incomplete; it will be tried again");
        logger->info("%d IERS Records in database!", db->get_table_size("iers"));
        return eop_ok && leaps_ok;
    }

    IERSInfo IersDBHandler::getBestIERSInfo(double time)
    {
        IERSInfo info;
        auto lock = db->lock_connection();
        sqlite3 *h = db->sqlite_db;

        // The nearest day: the last row at or before the time and the first after it, both
        // found through the primary-key index; the earlier one wins a tie.
        {
            sql::Statement st(h, "SELECT a_pole_x, a_pole_y, ut1_utc, abs(time - ?1) AS d FROM "
                                 "(SELECT * FROM (SELECT * FROM iers WHERE time <= ?1 ORDER BY time DESC LIMIT 1) "
                                 "UNION ALL SELECT * FROM (SELECT * FROM iers WHERE time > ?1 ORDER BY time ASC LIMIT 1)) "
                                 "ORDER BY d ASC, time ASC LIMIT 1");
            if (!st.ok() || !st.bind(1, time))
                logger->error("Couldn't fetch IERS data from DB! %s", sqlite3_errmsg(h));
            else if (st.step() == SQLITE_ROW)
            {
                info.a_pole_x = st.column_double(0) * 1000.0;
                info.a_pole_y = st.column_double(1) * 1000.0;
                info.ut1_utc = st.column_double(2);
            }
        }

        {
            sql::Statement st(h, "SELECT leap_seconds FROM leap_seconds WHERE ?1 >= time ORDER BY time DESC LIMIT 1");
            if (!st.ok() || !st.bind(1, time))
                logger->error("Couldn't fetch Leap Seconds data from DB! %s", sqlite3_errmsg(h));
            else if (st.step() == SQLITE_ROW)
                info.leap_seconds = st.column_int(0);
        }
        return info;
    }

    namespace
    {
        // Writes every row in one transaction: a failure on any row rolls the batch back, as
        // does the exit stopping the store. `kind` names the rows ("leap second(s)").
        template <typename Row, typename Bind>
        bool upsertAll(DBHandler &database, const char *kind, const char *statement, const std::vector<Row> &rows, Bind bind)
        {
            if (rows.empty())
                return true;
            const std::string storing = "storing " + std::to_string(rows.size()) + " " + kind;
            StoppableStore stoppable("the IERS update, " + storing);
            ScopedTransaction transaction(database);
            bool ok = true;
            {
                sql::Statement st(database.sqlite_db, statement);
                ok = st.ok();
                for (size_t i = 0; ok && i < rows.size() && !StoppableStore::stopRequested(); i++)
                {
                    st.reset();
                    ok = bind(st, rows[i]) && st.step() == SQLITE_DONE;
                }
                if (StoppableStore::stopRequested())
                    ok = false;
                else if (!ok)
                    logger->error("%s", sqlite3_errmsg(database.sqlite_db));
            }
            if (ok)
                ok = transaction.commit();
            else
                transaction.rollback();
            if (!ok && StoppableStore::stopRequested())
                logger->warn("IERS update stopped while %s: none of them were kept", storing.c_str());
            return ok;
        }
    } // namespace

    bool IersDBHandler::storeEopRows(const std::vector<iers::EopRow> &rows)
    {
        return upsertAll(*db, "Earth-orientation row(s)", "INSERT INTO iers (time, a_pole_x, a_pole_y, ut1_utc) VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT(time) DO UPDATE SET a_pole_x=?2, a_pole_y=?3, ut1_utc=?4;",
                         rows, [](sql::Statement &st, const iers::EopRow &r)
                         { return st.bind(1, (int64_t)r.time) && st.bind(2, r.a_pole_x) && st.bind(3, r.a_pole_y) && st.bind(4, r.ut1_utc); });
    }

    bool IersDBHandler::storeLeapSeconds(const std::vector<iers::LeapSecondRow> &rows)
    {
        return upsertAll(*db, "leap second(s)", "INSERT INTO leap_seconds (time, leap_seconds) VALUES (?1, ?2) "
                              "ON CONFLICT(time) DO UPDATE SET leap_seconds=?2;",
                         rows, [](sql::Statement &st, const iers::LeapSecondRow &r)
                         { return st.bind(1, (int64_t)r.time) && st.bind(2, r.leap_seconds); });
    }
} // namespace corvane
