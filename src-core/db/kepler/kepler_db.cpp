#include "db/kepler/kepler_db.h"

#include "core/exception.h"
#include "core/logger.h"
#include "db/sql_statement.h"

#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace corvane
{
    std::shared_ptr<KeplerDBHandler> db_keplers;
    bool tle_do_update_on_init = true;

    namespace
    {
        const char *const SELECT_COLUMNS =
            "select satellite_number, element_number, name, designator, epoch, inclination, right_ascension, eccentricity, "
            "argument_of_perigee, mean_anomaly, mean_motion, derivative_mean_motion, second_derivative_mean_motion, "
            "bstar_drag_term, revolutions_at_epoch from kepler ";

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
    } // namespace

    template <typename T>
    std::string to_string_with_precision(const T value, const int n)
    {
        std::ostringstream out;
        out.precision(n);
        out << std::fixed << value;
        return out.str();
    }
    template std::string to_string_with_precision<int>(const int, const int);
    template std::string to_string_with_precision<long>(const long, const int);
    template std::string to_string_with_precision<double>(const double, const int);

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
        for (auto &[what, v] : numbers)
            if (!std::isfinite(v))
                return std::string(what) + " is not a number";
        if (kd.epoch <= 0)
            return "no valid epoch";
        if (kd.eccentricity < 0 || kd.eccentricity >= 1)
            return "eccentricity outside [0, 1)";
        if (std::fabs(kd.bstar_drag_term) >= 1)
            return "B* not below 1";
        if (std::fabs(kd.second_derivative_mean_motion) >= 1)
            return "second derivative of the mean motion not below 1";
        return "";
    }

    void KeplerDBHandler::init()
    {
        {
            auto lock = db->lock_connection();
            if (!sql::exec(db->sqlite_db, "CREATE TABLE IF NOT EXISTS kepler(id TEXT PRIMARY KEY NOT NULL,satellite_number INT NOT NULL,element_number INT NOT NULL,name TEXT NOT NULL,designator TEXT NOT NULL,epoch REAL NOT NULL,inclination REAL NOT NULL,right_ascension REAL NOT NULL,eccentricity REAL NOT NULL,argument_of_perigee REAL NOT NULL,mean_anomaly REAL NOT NULL,mean_motion REAL NOT NULL,derivative_mean_motion REAL NOT NULL,second_derivative_mean_motion REAL NOT NULL,bstar_drag_term REAL NOT NULL,revolutions_at_epoch INT NOT NULL);"))
                throw TESSARY_ERROR("Failed creating Kepler database!");
            // Every lookup is by satellite and epoch; without this each one scans the whole
            // table, which grows with every update.
            if (!sql::exec(db->sqlite_db, "CREATE INDEX IF NOT EXISTS kepler_satellite_epoch ON kepler(satellite_number, epoch);"))
                throw TESSARY_ERROR("Failed creating Kepler database!");
        }

        autoUpdateKeplers();
        all_tles.replace(get_all_tles());
    }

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
        if (rc != SQLITE_DONE)
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
        return false;
    }

    bool KeplerDBHandler::putKepler(KeplerData kd) { return putKeplerChecked(kd) == PutResult::Stored; }

    KeplerDBHandler::PutResult KeplerDBHandler::putKeplerChecked(const KeplerData &kd)
    {
        std::string reason = invalidKeplerReason(kd);
        if (!reason.empty())
        {
            logger->error("Skipping invalid element set of %d (%s): %s", kd.satellite_number, kd.name.c_str(), reason.c_str());
            return PutResult::Refused;
        }

        auto lock = db->lock_connection();
        sql::Statement st(db->sqlite_db,
                          "INSERT INTO kepler (id, satellite_number, element_number, name, designator, epoch, inclination, right_ascension, "
                          "eccentricity, argument_of_perigee, mean_anomaly, mean_motion, derivative_mean_motion, second_derivative_mean_motion, "
                          "bstar_drag_term, revolutions_at_epoch) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
                          "ON CONFLICT(id) DO UPDATE SET element_number=?3, name=?4, designator=?5, epoch=?6, inclination=?7, right_ascension=?8, "
                          "eccentricity=?9, argument_of_perigee=?10, mean_anomaly=?11, mean_motion=?12, derivative_mean_motion=?13, "
                          "second_derivative_mean_motion=?14, bstar_drag_term=?15, revolutions_at_epoch=?16;");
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

    std::vector<KeplerData> KeplerDBHandler::getAllNewestKepler()
    {
        std::vector<KeplerData> result;
        auto lock = db->lock_connection();
        sql::Statement st(db->sqlite_db,
                          "SELECT c1.satellite_number, c1.element_number, c1.name, c1.designator, c1.epoch, c1.inclination, c1.right_ascension, "
                          "c1.eccentricity, c1.argument_of_perigee, c1.mean_anomaly, c1.mean_motion, c1.derivative_mean_motion, "
                          "c1.second_derivative_mean_motion, c1.bstar_drag_term, c1.revolutions_at_epoch FROM kepler c1 JOIN "
                          "(SELECT satellite_number, MAX(epoch) AS Maxepoch FROM kepler GROUP BY satellite_number) c2 "
                          "ON c1.satellite_number = c2.satellite_number AND c1.epoch = c2.Maxepoch;");
        if (!st.ok())
        {
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
            return result;
        }
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            result.push_back(readRow(st));
        if (rc != SQLITE_DONE)
            logger->error("Couldn't fetch Kepler data from DB! %s", sqlite3_errmsg(db->sqlite_db));
        return result;
    }

    TLEList::snapshot_t TLEList::snapshot() const
    {
        std::lock_guard<std::mutex> lock(mtx);
        return current;
    }

    void TLEList::replace(list_t list)
    {
        auto next = std::make_shared<const list_t>(std::move(list));
        std::lock_guard<std::mutex> lock(mtx);
        current = std::move(next);
    }
} // namespace corvane
