/*
 * Keeps orbital element sets in an SQLite table and serves them as single lookups, as
 * newest-per-satellite lists and as a shared in-memory list in two-line form. Writes pass
 * invalidKeplerReason() and then one upsert keyed by satellite and epoch; list reads walk the
 * satellite numbers through an index and hand rows to a callback. init() has to create the table
 * before the other calls, then makes get_all_tles() the loader of all_tles. TLEList runs that
 * loader on demand, using a generation counter to notice changes made during a load. Where both of
 * its mutexes are held, load_mtx is taken before mtx.
 */
#include "db/kepler/kepler_db.h"

#include "core/exception.h"
#include "core/logger.h"
#include "db/elements/kepler_utils.h"
#include "db/sql_statement.h"

#include <cmath>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>

namespace corvane
{
    std::shared_ptr<KeplerDBHandler> db_keplers;
    // Read once by autoUpdateKeplers() during init(), so a change after that has no effect. False
    // drops the immediate start-up task but leaves the periodic one.
    bool tle_do_update_on_init = true;

    namespace
    {
        // The column order is the index order of readRow(): a column added in the middle shifts
        // the ones behind it. The trailing space lets a where clause be appended directly.
        const char *const SELECT_COLUMNS =
            "select satellite_number, element_number, name, designator, epoch, inclination, right_ascension, eccentricity, "
            "argument_of_perigee, mean_anomaly, mean_motion, derivative_mean_motion, second_derivative_mean_motion, "
            "bstar_drag_term, revolutions_at_epoch from kepler ";

        // Reads by position from a statement that stands on a row. readNewestSets() spells out its
        // own column list, which has to keep this same order.
        KeplerData readRow(sql::Statement &st)
        {
            KeplerData kd;
            kd.satellite_number = st.column_int(0);
            kd.element_number = st.column_int64(1);
            kd.name = st.column_text(2);
            kd.designator = st.column_text(3);
            kd.epoch = st.column_double(4);
            kd.inclination = st.column_double(5);
            kd.right_ascension = st.column_double(6);
            kd.eccentricity = st.column_double(7);
            kd.argument_of_perigee = st.column_double(8);
            kd.mean_anomaly = st.column_double(9);
            kd.mean_motion = st.column_double(10);
            kd.derivative_mean_motion = st.column_double(11);
            kd.second_derivative_mean_motion = st.column_double(12);
            kd.bstar_drag_term = st.column_double(13);
            kd.revolutions_at_epoch = st.column_int(14);
            return kd;
        }

        // Numbered parameters let the update branch reuse the values bound for the insert.
        // satellite_number (?2) is not updated because it is part of the id: rows with the same id
        // already agree on it.
        const char *const INSERT_SET =
            "INSERT INTO kepler (id, satellite_number, element_number, name, designator, epoch, inclination, right_ascension, "
            "eccentricity, argument_of_perigee, mean_anomaly, mean_motion, derivative_mean_motion, second_derivative_mean_motion, "
            "bstar_drag_term, revolutions_at_epoch) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
            "ON CONFLICT(id) DO UPDATE SET element_number=?3, name=?4, designator=?5, epoch=?6, inclination=?7, right_ascension=?8, "
            "eccentricity=?9, argument_of_perigee=?10, mean_anomaly=?11, mean_motion=?12, derivative_mean_motion=?13, "
            "second_derivative_mean_motion=?14, bstar_drag_term=?15, revolutions_at_epoch=?16;";

        // The satellite numbers of the table in rising order, at most ?1 of them (then one
        // NULL row when fewer exist). Each is one step through the index to the next number,
        // so a satellite with years of history costs no more than one with a single set.
        const char *const SATELLITE_NUMBERS =
            "WITH RECURSIVE satellites(n) AS ("
            "SELECT (SELECT min(satellite_number) FROM kepler) "
            "UNION ALL SELECT (SELECT satellite_number FROM kepler WHERE satellite_number > satellites.n ORDER BY satellite_number LIMIT 1) "
            "FROM satellites WHERE satellites.n IS NOT NULL LIMIT ?1) ";
    } // namespace

    // std::fixed with a precision affects floating-point values only; an int prints as plain
    // digits whatever `n` is.
    template <typename T>
    std::string to_string_with_precision(const T value, const int n)
    {
        std::ostringstream out;
        out.precision(n);
        out << std::fixed << value;
        return out.str();
    }
    // The template body is visible in this source file alone, so other files can link just the
    // types instantiated here.
    template std::string to_string_with_precision<int>(const int, const int);
    template std::string to_string_with_precision<long>(const long, const int);
    template std::string to_string_with_precision<double>(const double, const int);

    // Satellite 25544 at epoch 1700000000.5 gives "25544_1700000000.5" followed by 29 zeros.
    // Doubles of that size lie about 2.4e-7 apart, so 30 decimals keep differing epochs apart, and
    // a set replaces a stored one only when its epoch is exactly equal. Changing this format would
    // make sets already stored come in again as second rows.
    std::string keplerRowId(const KeplerData &kd)
    {
        return to_string_with_precision<int>(kd.satellite_number, 30) + "_" + to_string_with_precision<double>(kd.epoch, 30);
    }

    std::string invalidKeplerReason(const KeplerData &kd)
    {
        const std::pair<const char *, double> numbers[] = {
            {"epoch", kd.epoch},
            {"inclination", kd.inclination},
            {"right ascension", kd.right_ascension},
            {"eccentricity", kd.eccentricity},
            {"argument of perigee", kd.argument_of_perigee},
            {"mean anomaly", kd.mean_anomaly},
            {"mean motion", kd.mean_motion},
            {"mean motion derivative", kd.derivative_mean_motion},
            {"mean motion second derivative", kd.second_derivative_mean_motion},
            {"B*", kd.bstar_drag_term},
        };
        // This has to come before the range checks: comparisons with NaN are false, so a NaN epoch
        // would pass `epoch <= 0` and be accepted.
        for (auto &[what, v] : numbers)
            if (!std::isfinite(v))
                return std::string(what) + " is not a number";
        if (kd.epoch <= 0)
            return "no valid epoch";
        // 0, a circular orbit, is accepted; 1 and above no longer describe a closed orbit.
        if (kd.eccentricity < 0 || kd.eccentricity >= 1)
            return "eccentricity outside [0, 1)";
        // The size counts, not the sign: -0.5 passes, while -1 and 1 are both refused.
        if (std::fabs(kd.bstar_drag_term) >= 1)
            return "B* not below 1";
        if (std::fabs(kd.second_derivative_mean_motion) >= 1)
            return "second derivative of the mean motion not below 1";
        return "";
    }

    void KeplerDBHandler::init()
    {
        {
            // The block gives the connection lock back before the calls below, which take it
            // themselves.
            auto lock = db->lock_connection();
            // An existing table is left as it is, so editing the columns here does not change
            // databases already created. The text primary key leaves SQLite's implicit rowid in
            // place, which readNewestSets() and sayWhatAnOverfullDatabaseHolds() depend on.
            if (!sql::exec(db->sqlite_db, "CREATE TABLE IF NOT EXISTS kepler(id TEXT PRIMARY KEY NOT NULL,satellite_number INT NOT NULL,element_number INT NOT NULL,name TEXT NOT NULL,designator TEXT NOT NULL,epoch REAL NOT NULL,inclination REAL NOT NULL,right_ascension REAL NOT NULL,eccentricity REAL NOT NULL,argument_of_perigee REAL NOT NULL,mean_anomaly REAL NOT NULL,mean_motion REAL NOT NULL,derivative_mean_motion REAL NOT NULL,second_derivative_mean_motion REAL NOT NULL,bstar_drag_term REAL NOT NULL,revolutions_at_epoch INT NOT NULL);"))
                throw TESSARY_ERROR("Failed creating Kepler database!");
            // Every lookup is by satellite and epoch; without this each one scans the whole
            // table, which grows with every update.
            if (!sql::exec(db->sqlite_db, "CREATE INDEX IF NOT EXISTS kepler_satellite_epoch ON kepler(satellite_number, epoch);"))
                throw TESSARY_ERROR("Failed creating Kepler database!");
        }

        // Nothing is read into memory here: start-up costs the same whatever the table
        // holds. The list of all satellites is read when something first lists them.
        sayWhatAnOverfullDatabaseHolds();
        // Needs the table to exist, since the plan depends on hasSets().
        autoUpdateKeplers();
        // Marks the list stale without reading it; the first snapshot() runs the query.
        all_tles.setLoader([this] { return get_all_tles(); });
    }

    // A failed query also gives false, so autoUpdateKeplers() then plans as it does for an empty
    // table.
    bool KeplerDBHandler::hasSets()
    {
        auto lock = db->lock_connection();
        sql::Statement st(db->sqlite_db, "SELECT EXISTS (SELECT 1 FROM kepler)");
        return st.ok() && st.step() == SQLITE_ROW && st.column_int(0) != 0;
    }

    size_t KeplerDBHandler::countSatellites(size_t limit)
    {
        auto lock = db->lock_connection();
        // count(n) skips the NULL row that ends the walk. With satellites 5, 7 and 9, a limit of
        // 10 yields 5, 7, 9, NULL and counts 3; a limit of 2 stops after 7 and counts 2.
        sql::Statement st(db->sqlite_db, std::string(SATELLITE_NUMBERS) + "SELECT count(n) FROM satellites");
        if (!st.ok() || !st.bind(1, (int64_t)limit) || st.step() != SQLITE_ROW)
        {
            logger->error("Couldn't count the satellites of the Kepler database! %s", sqlite3_errmsg(db->sqlite_db));
            return 0;
        }
        return (size_t)st.column_int64(0);
    }

    void KeplerDBHandler::sayWhatAnOverfullDatabaseHolds()
    {
        // No table holds more satellites than rows, nor more rows than its highest row
        // number: for all but the largest tables this one lookup settles it.
        int64_t highest_row = 0;
        {
            auto lock = db->lock_connection();
            sql::Statement st(db->sqlite_db, "SELECT max(rowid) FROM kepler");
            // max() over an empty table is NULL, which reads as 0 and ends the check below.
            if (st.ok() && st.step() == SQLITE_ROW)
                highest_row = st.column_int64(0);
        }
        // A high row number alone proves nothing: 900,000 rows may be the history of 60,000
        // satellites. It only decides whether the slower count is needed.
        if (highest_row <= (int64_t)element_bounds::SATELLITES)
            return;
        // Counting to one past the bound is what tells a table exactly at the bound from one
        // beyond it.
        if (countSatellites(element_bounds::SATELLITES + 1) > element_bounds::SATELLITES)
            logger->warn("The Kepler database holds element sets of more than %zu satellites, more than it may hold: lists of all "
                         "satellites show the %zu lowest numbers and sources that add satellites are refused; each satellite "
                         "can still be looked up by its number",
                         element_bounds::SATELLITES, element_bounds::SATELLITES);
    }

    // Sorts the satellite's sets by distance from `time`. With epochs 100, 200 and 260 and time
    // 230, the last two are both 30 away, and the descending epoch picks 260.
    bool KeplerDBHandler::getKepler(KeplerData &out, int norad, long time)
    {
        if (time == -1)
            time = (long)std::time(nullptr);

        auto lock = db->lock_connection();
        // Nearest epoch first; of two equally near sets the newer one.
        sql::Statement st(db->sqlite_db, std::string(SELECT_COLUMNS) + "where satellite_number=?1 order by abs(epoch - ?2) asc, epoch desc limit 1");
        if (!st.ok() || !st.bind(1, norad) || !st.bind(2, (int64_t)time))
        {
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
            return false;
        }
        int rc = st.step();
        if (rc == SQLITE_ROW)
        {
            out = readRow(st);
            return true;
        }
        // SQLITE_DONE here means the satellite has no set, an ordinary answer that is not logged;
        // other codes are database errors.
        if (rc != SQLITE_DONE)
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
        return false;
    }

    // Gives storeSource(), which lives in another source file, the text that is private to this
    // one.
    const char *KeplerDBHandler::insertStatement() { return INSERT_SET; }

    // Merges Refused and Failed into false; the log tells them apart.
    bool KeplerDBHandler::putKepler(KeplerData kd) { return putKeplerChecked(kd) == PutResult::Stored; }

    KeplerDBHandler::PutResult KeplerDBHandler::putKeplerChecked(const KeplerData &kd, sql::Statement *reuse)
    {
        // Checked before the lock and the statement are touched. storeSource() skips a Refused set
        // and carries on, but rolls back the whole source on Failed, so the two results must stay
        // distinct.
        std::string reason = invalidKeplerReason(kd);
        if (!reason.empty())
        {
            logger->error("Skipping invalid element set of %d (%s): %s", kd.satellite_number, kd.name.c_str(), reason.c_str());
            return PutResult::Refused;
        }

        // storeSource() already holds this lock around its batch, so it has to be one that the
        // same thread can take again.
        auto lock = db->lock_connection();
        // Filled only without a batch statement, so a batch does not prepare the insert anew for
        // each set. Declared after the lock, it is destroyed before the lock is released.
        std::optional<sql::Statement> own;
        if (reuse == nullptr)
            own.emplace(db->sqlite_db, insertStatement());
        sql::Statement &st = reuse ? *reuse : *own;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. Old
        // bindings survive the reset, but all 16 are overwritten below.
        if (reuse != nullptr)
            st.reset();
        // Positions follow INSERT_SET. The chain stops at the first failure, so the insert runs
        // only with every value bound; it returns no rows, hence success is SQLITE_DONE.
        bool ok = st.ok() &&
                  st.bind(1, keplerRowId(kd)) && st.bind(2, kd.satellite_number) && st.bind(3, kd.element_number) &&
                  st.bind(4, kd.name) && st.bind(5, kd.designator) && st.bind(6, kd.epoch) && st.bind(7, kd.inclination) &&
                  st.bind(8, kd.right_ascension) && st.bind(9, kd.eccentricity) && st.bind(10, kd.argument_of_perigee) &&
                  st.bind(11, kd.mean_anomaly) && st.bind(12, kd.mean_motion) && st.bind(13, kd.derivative_mean_motion) &&
                  st.bind(14, kd.second_derivative_mean_motion) && st.bind(15, kd.bstar_drag_term) && st.bind(16, kd.revolutions_at_epoch) &&
                  st.step() == SQLITE_DONE;
        if (!ok)
            logger->error("Error inserting Kepler in database! %s (%s)", sqlite3_errmsg(db->sqlite_db), keplerRowId(kd).c_str());
        return ok ? PutResult::Stored : PutResult::Failed;
    }

    bool KeplerDBHandler::readNewestSets(size_t limit, const std::function<void(KeplerData &&)> &use)
    {
        auto lock = db->lock_connection();
        // For each number of the walk, the inner query finds the row with the latest epoch through
        // the index. The walk's closing NULL matches no row and drops out of the join.
        sql::Statement st(db->sqlite_db, std::string(SATELLITE_NUMBERS) +
                                             "SELECT c1.satellite_number, c1.element_number, c1.name, c1.designator, c1.epoch, c1.inclination, "
                                             "c1.right_ascension, c1.eccentricity, c1.argument_of_perigee, c1.mean_anomaly, c1.mean_motion, "
                                             "c1.derivative_mean_motion, c1.second_derivative_mean_motion, c1.bstar_drag_term, "
                                             "c1.revolutions_at_epoch FROM satellites JOIN kepler c1 ON c1.rowid = "
                                             "(SELECT rowid FROM kepler WHERE satellite_number = satellites.n ORDER BY epoch DESC LIMIT 1)");
        // One satellite more than wanted is requested, to learn whether the list is cut.
        if (!st.ok() || !st.bind(1, (int64_t)limit + 1))
        {
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
            return false;
        }
        size_t read = 0;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
        {
            // With a limit of 2 and satellites 5, 7 and 9, the first two go to `use`; at 9 `read`
            // is 2 and the result is true without handing it over. With just 5 and 7 the loop ends
            // in SQLITE_DONE and the result is false.
            if (read++ == limit)
                return true;
            // Runs with the connection lock held and the query open, so `use` should stay short.
            use(readRow(st));
        }
        if (rc != SQLITE_DONE)
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
        // Also reached after a database error; sets handed over before it stay with the caller.
        return false;
    }

    namespace
    {
        void sayListIsCut()
        {
            logger->warn("The Kepler database holds element sets of more than %zu satellites: only the %zu lowest numbers are listed",
                         element_bounds::SATELLITES, element_bounds::SATELLITES);
        }
    } // namespace

    std::vector<KeplerData> KeplerDBHandler::getAllNewestKepler()
    {
        std::vector<KeplerData> result;
        if (readNewestSets(element_bounds::SATELLITES, [&](KeplerData &&kd) { result.push_back(std::move(kd)); }))
            sayListIsCut();
        return result;
    }

    std::vector<TLE> KeplerDBHandler::get_all_tles()
    {
        std::vector<TLE> result;
        // The limit counts satellites read, not lines produced: a set that fails to convert still
        // uses up a place. The exception is caught inside the callback so that the row loop goes
        // on.
        const bool cut = readNewestSets(element_bounds::SATELLITES, [&](KeplerData &&kd) {
            try
            {
                result.push_back(keplerToTle(kd));
            }
            catch (std::exception &e)
            {
                // One set that cannot be written as two lines must not hide all the others.
                logger->error("Skipping element set of %d (%s): %s", kd.satellite_number, kd.name.c_str(), e.what());
            }
        });
        if (cut)
            sayListIsCut();
        return result;
    }

    TLEList::snapshot_t TLEList::snapshot() const
    {
        {
            // The usual path copies one shared pointer under `mtx`. Without a loader the current
            // list is returned even when marked stale, as there is nothing to read it from.
            std::lock_guard<std::mutex> lock(mtx);
            if (!stale || !loader)
                return current;
        }
        // Read outside `mtx`, so that replacing the list or marking it never waits for the
        // database; a second reader that needs the new list waits for this one's reading.
        std::lock_guard<std::mutex> one_load(load_mtx);
        uint64_t reading;
        {
            // Checked again because another reader may have finished loading while this one waited
            // for `load_mtx`; without this the waiting readers would repeat the same query in
            // turn.
            std::lock_guard<std::mutex> lock(mtx);
            if (!stale)
                return current;
            // Remembered before loading: if markStale() moves the counter from 4 to 5 meanwhile, 4
            // no longer matches and the list stays stale.
            reading = generation;
        }
        // Called without `mtx` but with `load_mtx` held, so a loader must not take a snapshot of
        // its own list: it would wait for itself. If it throws, the old list and the stale mark
        // remain and the next reader tries again.
        auto next = std::make_shared<const list_t>(loader());
        std::lock_guard<std::mutex> lock(mtx);
        current = next;
        // From now on refresh() reloads at once instead of only marking the list stale.
        read = true;
        // Marked stale again while it was read: the next reader reads once more.
        stale = generation != reading;
        return next;
    }

    void TLEList::refresh()
    {
        // Waits for a load already running, whose data may predate the change, and then reads
        // afresh.
        std::lock_guard<std::mutex> one_load(load_mtx);
        uint64_t reading;
        {
            std::lock_guard<std::mutex> lock(mtx);
            generation++;
            // Nobody has asked for this loader's list yet, so the query is left to the first
            // snapshot().
            if (!loader || !read)
            {
                stale = true;
                return;
            }
            reading = generation;
        }
        // `mtx` is free during the load, so readers of a list not marked stale get the earlier one
        // immediately.
        snapshot_t next;
        try
        {
            next = std::make_shared<const list_t>(loader());
        }
        catch (...)
        {
            // The earlier list is known to be outdated, so the next snapshot() has to try the load
            // again; the caller still sees the exception.
            std::lock_guard<std::mutex> lock(mtx);
            stale = true;
            throw;
        }
        std::lock_guard<std::mutex> lock(mtx);
        // Changed again while it was read (marked stale, replaced): that change stands.
        if (generation == reading)
        {
            current = std::move(next);
            stale = false;
        }
    }

    void TLEList::replace(list_t list)
    {
        // Built before locking, so readers wait only for a pointer swap. Snapshots already handed
        // out keep the old list alive.
        auto next = std::make_shared<const list_t>(std::move(list));
        std::lock_guard<std::mutex> lock(mtx);
        current = std::move(next);
        stale = false;
        // Tells a refresh() in progress that its result is out of date. `load_mtx` is not taken,
        // so replacing does not wait for the database.
        generation++;
    }

    void TLEList::setLoader(std::function<list_t()> load)
    {
        // Keeps the loader from being exchanged while snapshot() or refresh() is calling it.
        std::lock_guard<std::mutex> one_load(load_mtx);
        std::lock_guard<std::mutex> lock(mtx);
        loader = std::move(load);
        stale = true;
        // A new loader starts as not needed: refresh() will not run it until a reader has. The
        // previous list stays in `current` until the first load.
        read = false;
        generation++;
    }

    void TLEList::markStale()
    {
        std::lock_guard<std::mutex> lock(mtx);
        stale = true;
        // A load that is running cannot be interrupted from here; the new count makes it leave the
        // list stale when it finishes.
        generation++;
    }
} // namespace corvane
