#include "db/kepler/kepler_update.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/task_scheduler.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/element_fetch.h"
#include "db/kepler/kepler_db.h"
#include "db/sql_statement.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <set>

namespace corvane
{
    namespace
    {
        // After a failed automatic update the next attempt comes this soon (at most),
        // instead of a whole interval later.
        constexpr int64_t RETRY_AFTER_FAILURE_SECONDS = 3600;
    } // namespace

    KeplerAutoUpdatePlan planKeplerAutoUpdate(const std::string &name, int64_t last, int64_t now, int table_rows, bool update_on_init)
    {
        KeplerAutoUpdatePlan plan;
        const std::pair<const char *, int64_t> periodic[] = {
            {"4 hours", 14400}, {"1 day", 86400}, {"3 days", 259200}, {"7 days", 604800}, {"14 days", 1209600}};
        for (auto &[n, seconds] : periodic)
            if (name == n)
                plan.periodic = true, plan.interval = seconds;
        if (!plan.periodic && name != "Never")
            logger->error("Invalid Kepler Auto-update interval: %s", name.c_str());

        bool empty = table_rows <= 0;
        if (!plan.periodic)
        {
            // No periodic updates; but an empty table is filled once at start-up.
            if (empty && update_on_init)
            {
                plan.register_handler = true;
                plan.startup_task = true;
                plan.startup_last_run = now - ONE_SHOT_TASK_INTERVAL;
            }
            return plan;
        }

        bool due = last + plan.interval < now;
        plan.register_handler = true;
        plan.periodic_task = true;
        if (update_on_init && (due || empty))
        {
            plan.startup_task = true;
            plan.startup_last_run = now - ONE_SHOT_TASK_INTERVAL;
            plan.periodic_last_run = now;
        }
        else
            plan.periodic_last_run = last;
        return plan;
    }

    void KeplerDBHandler::autoUpdateKeplers()
    {
        std::string interval_name = "7 days";
        nlohmann::ordered_json setting = corvane_cfg.getSection("corvane_general");
        if (setting.is_object() && setting.contains("kepler_update_interval") && setting.at("kepler_update_interval").is_object() &&
            setting.at("kepler_update_interval").contains("value") && !setting.at("kepler_update_interval").at("value").is_null())
            interval_name = setting.at("kepler_update_interval").at("value").get<std::string>();

        int64_t last = (int64_t)std::stoull(db->get_meta("kepler_last_updated", "0"));
        int64_t now = (int64_t)std::time(nullptr);
        // Only whether the table is empty matters: counting a large table would cost every start.
        int rows = hasSets() ? 1 : 0;
        KeplerAutoUpdatePlan plan = planKeplerAutoUpdate(interval_name, last, now, rows, tle_do_update_on_init);

        if (!plan.register_handler)
            return;
        if (!taskScheduler)
        {
            logger->error("No task scheduler: automatic element updates are off");
            return;
        }

        if (!auto_update_handler_registered)
        {
            auto_update_handler_registered = true;
            // Handlers and tasks stay for the life of the process, like this object.
            eventBus->register_handler<AutoUpdateKeplersEvent>([this, interval = plan.interval](AutoUpdateKeplersEvent)
                                                               {
                bool ok = tryUpdateKeplerDatabase();
                // A failure is tried again soon; a success ends any pending retries.
                int64_t t = (int64_t)std::time(nullptr);
                int64_t retry = std::min<int64_t>(interval, RETRY_AFTER_FAILURE_SECONDS);
                taskScheduler->add_task<AutoUpdateKeplersEvent>("auto_kepler_update_retry", std::make_shared<AutoUpdateKeplersEvent>(),
                                                                t, ok ? ONE_SHOT_TASK_INTERVAL : retry); });
        }

        if (plan.startup_task)
            taskScheduler->add_task<AutoUpdateKeplersEvent>("auto_kepler_update_init", std::make_shared<AutoUpdateKeplersEvent>(),
                                                            plan.startup_last_run, ONE_SHOT_TASK_INTERVAL);
        if (plan.periodic_task)
            taskScheduler->add_task<AutoUpdateKeplersEvent>("auto_kepler_update_todorework", std::make_shared<AutoUpdateKeplersEvent>(),
                                                            plan.periodic_last_run, plan.interval);
    }

    void KeplerDBHandler::updateKeplerDatabase()
    {
        tryUpdateKeplerDatabase();
    }

    bool KeplerDBHandler::tryUpdateKeplerDatabase()
    {
        std::unique_lock<std::mutex> one_at_a_time(update_mtx, std::try_to_lock);
        if (!one_at_a_time.owns_lock())
        {
            logger->info("An element update is already running");
            return true;
        }

        logger->info("Updating Keplers...");
        UnreachableServersAreExpected offline_is_one_warning;
        nlohmann::ordered_json settings = corvane_cfg.getSection("kepler_settings");
        // Absent or of the wrong kind: the JSON type error, before anything is fetched.
        std::vector<int32_t> norads = settings["norads_to_fetch"].get<std::vector<int32_t>>();
        std::vector<std::string> urls = settings["urls_to_fetch"].get<std::vector<std::string>>();

        // A request is unanswered when every attempt failed (offline, a server error); a
        // source that answered without element sets (a decayed satellite) is no failure.
        int requests = 0, unanswered = 0, sources_delivered = 0, sources_failed = 0;
        std::set<int32_t> stored; // satellites this update stored, from any source
        auto store = [&](const std::vector<KeplerData> &sets, bool answered, const std::string &source,
                         std::set<int32_t> *of_this_source = nullptr)
        {
            requests++;
            if (!answered)
                unanswered++;
            if (!sets.empty())
                sources_delivered++;
            std::set<int32_t> these;
            if (!storeSource(sets, source, &these))
                sources_failed++;
            stored.insert(these.begin(), these.end());
            if (of_this_source)
                *of_this_source = std::move(these);
        };

        // Shut-down refuses every further request and store: say so once rather than once
        // per source. What earlier sources stored stays, and is listed from now on.
        auto shuttingDown = [&]() {
            if (!httpTransfersStopped() && !StoppableStore::stopRequested())
                return false;
            logger->info("Element update stopped: shutting down");
            all_tles.markStale();
            return true;
        };

        for (auto &url : urls)
        {
            if (shuttingDown())
                return false;
            bool answered = false;
            std::vector<KeplerData> sets = tryFetchOMMFileFromURL(url, &answered);
            store(sets, answered, redact_url_for_log(url));
        }

        std::string batch_template;
        if (settings.is_object() && settings.contains("url_batch_template") && !settings["url_batch_template"].is_null())
        {
            try
            {
                batch_template = settings["url_batch_template"].get<std::string>();
            }
            catch (std::exception &e)
            {
                logger->warn("kepler_settings[url_batch_template] invalid: %s", e.what());
            }
        }

        std::set<int32_t> fetched; // delivered by the batch: not asked for one by one
        if (!batch_template.empty() && !norads.empty())
        {
            bool answered = false;
            if (shuttingDown())
                return false;
            std::vector<KeplerData> sets = tryFetchOMMsForNorads(norads, batch_template, &answered);
            store(sets, answered, "the batch query " + redact_url_for_log(batch_template), &fetched);
        }

        for (int32_t norad : norads)
        {
            if (shuttingDown())
                return false;
            if (fetched.count(norad))
                continue;
            bool answered = false;
            std::vector<KeplerData> sets = tryFetchSingleOMMwithNorad(norad, &answered);
            if (sets.empty() && shuttingDown())
                return false;
            if (sets.size() > 1)
            {
                logger->error("There should only be one Kepler per norad! %d (%d)", norad, (int)sets.size());
                sets.clear();
            }
            // A request that failed (offline, most often) is counted, and said once below
            // for the whole update, not once per satellite.
            if (sets.empty())
                logger->debug("No element set came for NORAD %d%s", norad, answered ? "" : " (the request failed)");
            store(sets, answered, "the query for NORAD " + std::to_string(norad));
        }
        if (shuttingDown())
            return false;

        // Satellites asked for that no source of this update brought.
        std::vector<int32_t> missing;
        for (int32_t norad : norads)
            if (!stored.count(norad) && std::find(missing.begin(), missing.end(), norad) == missing.end())
                missing.push_back(norad);
        std::string missing_list;
        for (int32_t norad : missing)
            missing_list += (missing_list.empty() ? "" : ", ") + std::to_string(norad);

        // Recorded as done only when every request was answered and what came was stored:
        // an update any of whose requests failed (offline, a server down) is tried again at
        // the next start or the retry, whatever another source (a local file) delivered.
        // One that reached every server but lacks a few satellites (decayed, renumbered)
        // counts as done.
        bool ok = unanswered == 0 && (requests == 0 || sources_delivered > 0) && sources_failed == 0;
        if (ok)
            db->set_meta("kepler_last_updated", std::to_string((int64_t)std::time(nullptr)));
        if (sources_failed > 0)
            logger->warn("Element update incomplete: %d source(s) could not be stored", sources_failed);
        else if (sources_delivered == 0 && !ok)
            logger->warn("Element update failed: no source delivered any element set; it will be tried again");
        else if (unanswered > 0)
            logger->warn("Element update incomplete: %d of %d request(s) failed; it will be tried again%s%s", unanswered, requests,
                         missing.empty() ? "" : ". No elements came for NORAD ", missing_list.c_str());
        else if (!missing.empty())
            logger->warn("Element update incomplete: no elements came for NORAD %s", missing_list.c_str());

        logger->info("%d Keplers in database!", db->get_table_size("kepler"));
        // Read here, on the update's thread, for lists in use: the handlers of the event then
        // find it read, under whatever they hold.
        all_tles.refresh();
        eventBus->fire_event<TLEsUpdatedEvent>(TLEsUpdatedEvent());
        return ok;
    }

    bool KeplerDBHandler::storeSource(const std::vector<KeplerData> &sets, const std::string &source, std::set<int32_t> *fetched)
    {
        if (sets.empty())
            return true;
        const std::string storing = "storing " + std::to_string(sets.size()) + " element set(s) from " + source;
        auto stopped = [&]() {
            logger->warn("Element update stopped while %s: none of them were kept", storing.c_str());
            return false;
        };
        if (StoppableStore::stopRequested())
            return stopped();
        StoppableStore stoppable("the element update, " + storing);
        logger->debug("Element update %s", storing.c_str());

        // One transaction per source: readers see all of its sets or none of them, and a
        // failure half-way leaves none behind.
        ScopedTransaction transaction(*db);
        if (!db->in_transaction())
        {
            if (StoppableStore::stopRequested())
                return stopped();
            logger->error("Could not store %d element set(s) from %s: no transaction (%s)", (int)sets.size(), source.c_str(),
                          sqlite3_errmsg(db->sqlite_db));
            return false;
        }

        // Counted inside the transaction, which holds the database for writing: what is
        // counted is what the sets are added to. A set that will be refused adds nothing.
        std::set<int32_t> numbers;
        for (auto &kd : sets)
            if (invalidKeplerReason(kd).empty())
                numbers.insert(kd.satellite_number);
        size_t new_satellites = 0;
        {
            auto lock = db->lock_connection();
            sql::Statement known(db->sqlite_db, "SELECT EXISTS (SELECT 1 FROM kepler WHERE satellite_number = ?1)");
            for (int32_t n : numbers)
            {
                if (!known.ok() || !known.reset() || !known.bind(1, n) || known.step() != SQLITE_ROW)
                {
                    transaction.rollback();
                    logger->error("Could not store %d element set(s) from %s; none of them were kept (%s)", (int)sets.size(),
                                  source.c_str(), sqlite3_errmsg(db->sqlite_db));
                    return false;
                }
                new_satellites += known.column_int(0) == 0;
            }
        }
        if (new_satellites > 0)
        {
            const size_t held = countSatellites(element_bounds::SATELLITES + 1);
            if (held + new_satellites > element_bounds::SATELLITES)
            {
                transaction.rollback();
                // Counted no further than the bound: past it, "more than" the bound.
                const bool held_past_bound = held > element_bounds::SATELLITES;
                logger->error("Element sets from %s refused: with their %zu new satellite(s) the database would hold sets of %s%zu "
                              "satellites, more than the %zu it may hold",
                              source.c_str(), new_satellites, held_past_bound ? "more than " : "",
                              held_past_bound ? element_bounds::SATELLITES : held + new_satellites, element_bounds::SATELLITES);
                return false;
            }
        }

        std::vector<int32_t> stored;
        bool failed = false;
        {
            auto lock = db->lock_connection();
            sql::Statement insert(db->sqlite_db, insertStatement());
            for (auto &kd : sets)
            {
                if (StoppableStore::stopRequested())
                    break;
                PutResult result = putKeplerChecked(kd, &insert);
                if (result == PutResult::Failed)
                {
                    failed = true;
                    break;
                }
                if (result == PutResult::Stored)
                    stored.push_back(kd.satellite_number);
            }
        }
        // A statement given up on because the exit stops the store failed for that reason.
        if (StoppableStore::stopRequested())
        {
            transaction.rollback();
            return stopped();
        }
        if (failed || !transaction.commit())
        {
            transaction.rollback();
            if (StoppableStore::stopRequested())
                return stopped();
            logger->error("Could not store %d element set(s) from %s; none of them were kept", (int)sets.size(), source.c_str());
            return false;
        }
        if (fetched)
            fetched->insert(stored.begin(), stored.end());
        return true;
    }

    std::optional<TLE> KeplerDBHandler::get_from_norad(int norad)
    {
        KeplerData kd;
        if (!getKepler(kd, norad, -1))
            return std::nullopt;
        try
        {
            return keplerToTle(kd);
        }
        catch (std::exception &e)
        {
            logger->error("Skipping element set of %d (%s): %s", kd.satellite_number, kd.name.c_str(), e.what());
            return std::nullopt;
        }
    }
} // namespace corvane
