#pragma once

#include "db/db_handler.h"
#include "db/elements/tle.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane
{
    // Fired after every completed element update; handlers then re-read
    // db_keplers->all_tles.
    struct TLEsUpdatedEvent
    {
    };

    // Whether start-up schedules an immediate element update of its own.
    extern bool tle_do_update_on_init;

    // A list of element sets that one thread replaces while others read it. Readers work
    // on a snapshot that stays valid for as long as they hold it, so a replacement never
    // pulls the list from under a loop:
    //     for (auto &tle : db_keplers->all_tles) ...       (iterates one snapshot)
    //     auto list = db_keplers->all_tles.snapshot();     (keeps one for longer)
    class TLEList
    {
    public:
        using list_t = std::vector<TLE>;
        using snapshot_t = std::shared_ptr<const list_t>;

    private:
        mutable std::mutex mtx;
        snapshot_t current = std::make_shared<const list_t>();

    public:
        snapshot_t snapshot() const;
        void replace(list_t list);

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

        // The newest set of every satellite in two-line form, for lists of all satellites.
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
        PutResult putKeplerChecked(const KeplerData &kd);
        // One source's sets in one transaction: all of them, or none when the database
        // fails. False then, with the reason logged.
        bool storeSource(const std::vector<KeplerData> &sets, std::set<int32_t> *fetched);

    public:
        explicit KeplerDBHandler(std::shared_ptr<DBHandler> db) : DBHandlerBase(db) {}
        void init() override;

        // The set of that satellite whose epoch is nearest `time` (UTC seconds, -1 = now).
        // False, with `out` untouched, when the satellite has no set.
        bool getKepler(KeplerData &out, int norad, long time);
        // Inserts or replaces the set of that satellite and epoch. A set that cannot be a
        // valid orbit (see invalidKeplerReason) is logged and refused: false.
        bool putKepler(KeplerData kd);
        std::vector<KeplerData> getAllNewestKepler();
        // getAllNewestKepler() in two-line form; a set that cannot be written as two lines
        // is logged and left out.
        std::vector<TLE> get_all_tles();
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
