#pragma once

#include "db/db_handler.h"
#include "db/elements/tle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane
{
    namespace sql
    {
        class Statement;
    }

    // Fired after every completed element update; handlers then re-read
    // db_keplers->all_tles.
    struct TLEsUpdatedEvent
    {
    };

    // Whether start-up schedules an immediate element update of its own.
    extern bool tle_do_update_on_init;

    // What the element database takes. A real catalogue holds about 60,000 element sets
    // (every object tracked in orbit, one set each).
    namespace element_bounds
    {
        // Sets one source (a whole file, the batch) may bring in one update: over six
        // catalogues, room for a file that carries several epochs of each satellite. Held,
        // they cost some 200 bytes each, and storing them takes seconds.
        constexpr size_t SETS_PER_SOURCE = 400000;
        // Satellites the database may hold sets of: four catalogues. The list of every
        // satellite's newest set costs some 300 bytes a satellite in memory, and about a
        // second to read at this bound.
        constexpr size_t SATELLITES = 250000;
    } // namespace element_bounds

    // A list of element sets that one thread replaces while others read it. Readers work
    // on a snapshot that stays valid for as long as they hold it, so a replacement never
    // pulls the list from under a loop:
    //     for (auto &tle : db_keplers->all_tles) ...       (iterates one snapshot)
    //     auto list = db_keplers->all_tles.snapshot();     (keeps one for longer)
    // With a loader the list is read when a reader first needs it, not before: a command
    // that lists no satellites never pays for the database's size.
    class TLEList
    {
    public:
        using list_t = std::vector<TLE>;
        using snapshot_t = std::shared_ptr<const list_t>;

    private:
        // Read on demand by snapshot(), which only looks at the list from outside.
        mutable std::mutex mtx; // current, stale, read, generation
        mutable snapshot_t current = std::make_shared<const list_t>();
        mutable bool stale = false;
        mutable bool read = false; // the loader's list was needed since it was set
        uint64_t generation = 0;   // counts every change of the list or of its loader
        mutable std::mutex load_mtx; // one load at a time; held while the database is read
        std::function<list_t()> loader;

    public:
        snapshot_t snapshot() const;
        void replace(list_t list);
        // The list is read by `load` at the next snapshot(), and again after each markStale().
        void setLoader(std::function<list_t()> load);
        void markStale();
        // What the loader reads changed. A list something has read (an open tracker, a
        // scheduler) is read again here, its readers keeping the earlier one meanwhile rather
        // than each waiting for the database, which a store may hold for seconds; one nothing
        // read stays unread until needed (markStale()).
        void refresh();

        struct sentinel
        {
        };
        class const_iterator
        {
            snapshot_t keep;
            list_t::const_iterator it;

        public:
            const_iterator(snapshot_t s) : keep(std::move(s)), it(keep->begin()) {}
            const TLE &operator*() const { return *it; }
            const TLE *operator->() const { return &*it; }
            const_iterator &operator++()
            {
                ++it;
                return *this;
            }
            bool operator==(sentinel) const { return it == keep->end(); }
            bool operator!=(sentinel) const { return it != keep->end(); }
        };
        const_iterator begin() const { return const_iterator(snapshot()); }
        sentinel end() const { return {}; }

        size_t size() const { return snapshot()->size(); }
        bool empty() const { return snapshot()->empty(); }
        // Copies: a reference into the list could outlive it.
        TLE operator[](size_t i) const { return snapshot()->at(i); }
        operator list_t() const { return *snapshot(); }
    };

    // Orbital element sets of every known satellite, in the table "kepler": every set ever
    // received, one row per satellite and epoch, so a lookup can pick the set nearest a time.
    class KeplerDBHandler : public DBHandlerBase
    {
    public:
        struct AutoUpdateKeplersEvent
        {
        };

        // The newest set of every satellite in two-line form, for lists of all satellites; read
        // from the database when first needed, and again after each update. It holds at most
        // element_bounds::SATELLITES satellites, the lowest numbers first.
        TLEList all_tles;

    private:
        std::mutex update_mtx; // one update at a time
        bool auto_update_handler_registered = false;

        enum class PutResult
        {
            Stored,
            Refused, // not a valid orbit: logged and left out
            Failed,  // the database failed (a lock held too long elsewhere, a full disk)
        };
        // The text of the insert putKeplerChecked() runs, to prepare once for a batch.
        static const char *insertStatement();
        // `reuse`, when given, is the prepared insert of a batch.
        PutResult putKeplerChecked(const KeplerData &kd, sql::Statement *reuse = nullptr);
        // One source's sets in one transaction: all of them, or none when the database
        // fails, when they would bring it past element_bounds::SATELLITES, or when the exit
        // stops the store. False then, with the reason and the source logged.
        bool storeSource(const std::vector<KeplerData> &sets, const std::string &source, std::set<int32_t> *fetched);
        // The newest set of each satellite, lowest numbers first, at most `limit` of them.
        // True when the database holds sets of more satellites than that.
        bool readNewestSets(size_t limit, const std::function<void(KeplerData &&)> &use);
        // Tells once, at start-up, that a database filled beyond element_bounds::SATELLITES
        // (by an earlier version) holds more than lists show.
        void sayWhatAnOverfullDatabaseHolds();

    public:
        explicit KeplerDBHandler(std::shared_ptr<DBHandler> db) : DBHandlerBase(db) {}
        void init() override;

        // The set of that satellite whose epoch is nearest `time` (UTC seconds, -1 = now).
        // False, with `out` untouched, when the satellite has no set.
        bool getKepler(KeplerData &out, int norad, long time);
        // Inserts or replaces the set of that satellite and epoch. A set that cannot be a
        // valid orbit (see invalidKeplerReason) is logged and refused: false.
        bool putKepler(KeplerData kd);
        // The newest set of every satellite, for at most element_bounds::SATELLITES
        // satellites (the lowest numbers; a warning says when the database holds more).
        std::vector<KeplerData> getAllNewestKepler();
        // getAllNewestKepler() in two-line form; a set that cannot be written as two lines
        // is logged and left out.
        std::vector<TLE> get_all_tles();
        // Satellites the database holds sets of, counted up to `limit` (a count of `limit`
        // means at least that many). Each costs one step through the index, whatever
        // history it has.
        size_t countSatellites(size_t limit);
        // Whether the table holds any set, without counting them.
        bool hasSets();
        std::optional<TLE> get_from_norad(int norad);

        // Downloads from every configured source and stores what arrives. Runs one at a
        // time: a call while another update runs returns at once.
        void updateKeplerDatabase();
        // updateKeplerDatabase(), telling whether it was recorded as done (false when every
        // source failed).
        bool tryUpdateKeplerDatabase();
        void autoUpdateKeplers();
    };

    // Why a set cannot be stored, or empty when it can: numbers that are not finite,
    // eccentricity outside [0, 1), B* or the second derivative of the mean motion not
    // below 1 in size (they do not fit their two-line fields), an epoch at or before 1970.
    std::string invalidKeplerReason(const KeplerData &kd);

    // The row key of a set: satellite number, "_", epoch with 30 decimals.
    std::string keplerRowId(const KeplerData &kd);

    template <typename T>
    std::string to_string_with_precision(const T value, const int n);

    extern std::shared_ptr<KeplerDBHandler> db_keplers;
} // namespace corvane
