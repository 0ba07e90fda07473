#include "db/kepler/kepler_update.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/task_scheduler.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/element_fetch.h"
#include "db/kepler/kepler_db.h"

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
        int rows = db->get_table_size("kepler");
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
        auto store = [&](const std::vector<KeplerData> &sets, bool answered, std::set<int32_t> *of_this_source = nullptr)
        {
            requests++;
            if (!answered)
                unanswered++;
            if (!sets.empty())
                sources_delivered++;
            std::set<int32_t> these;
            if (!storeSource(sets, &these))
                sources_failed++;
            stored.insert(these.begin(), these.end());
            if (of_this_source)
                *of_this_source = std::move(these);
        };

        for (auto &url : urls)
        {
            bool answered = false;
            std::vector<KeplerData> sets = tryFetchOMMFileFromURL(url, &answered);
            store(sets, answered);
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
            std::vector<KeplerData> sets = tryFetchOMMsForNorads(norads, batch_template, &answered);
            store(sets, answered, &fetched);
        }

        for (int32_t norad : norads)
        {
            // Shut-down refuses every further request: say so once rather than once per satellite.
            if (httpTransfersStopped())
            {
                logger->info("Element update stopped: shutting down");
                return false;
            }
            if (fetched.count(norad))
                continue;
            bool answered = false;
            std::vector<KeplerData> sets = tryFetchSingleOMMwithNorad(norad, &answered);
            if (sets.empty() && httpTransfersStopped())
            {
                logger->info("Element update stopped: shutting down");
                return false;
            }
            if (sets.size() > 1)
            {
                logger->error("There should only be one Kepler per norad! %d (%d)", norad, (int)sets.size());
                sets.clear();
            }
            // A request that failed (offline, most often) is counted, and said once below
            // for the whole update, not once per satellite.
            if (sets.empty())
                logger->debug("No element set came for NORAD %d%s", norad, answered ? "" : " (the request failed)");
            store(sets, answered);
        }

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
        all_tles.replace(get_all_tles());
        eventBus->fire_event<TLEsUpdatedEvent>(TLEsUpdatedEvent());
        return ok;
    }

    bool KeplerDBHandler::storeSource(const std::vector<KeplerData> &sets, std::set<int32_t> *fetched)
    {
        if (sets.empty())
            return true;
        // One transaction per source: readers see all of its sets or none of them, and a
        // failure half-way leaves none behind.
        ScopedTransaction transaction(*db);
        if (!db->in_transaction())
        {
            logger->error("Could not store %d element set(s): no transaction (%s)", (int)sets.size(), sqlite3_errmsg(db->sqlite_db));
            return false;
        }
        std::vector<int32_t> stored;
        for (auto &kd : sets)
        {
            PutResult result = putKeplerChecked(kd);
            if (result == PutResult::Failed)
            {
                transaction.rollback();
                logger->error("Could not store %d element set(s); none of them were kept", (int)sets.size());
                return false;
            }
            if (result == PutResult::Stored)
                stored.push_back(kd.satellite_number);
        }
        if (!transaction.commit())
        {
            logger->error("Could not store %d element set(s); none of them were kept", (int)sets.size());
            return false;
        }
        if (fetched)
            fetched->insert(stored.begin(), stored.end());
        return true;
    }

    std::vector<TLE> KeplerDBHandler::get_all_tles()
    {
        std::vector<TLE> result;
        for (auto &kd : getAllNewestKepler())
        {
            try
            {
                result.push_back(keplerToTle(kd));
            }
            catch (std::exception &e)
            {
                // One set that cannot be written as two lines must not hide all the others.
                logger->error("Skipping element set of %d (%s): %s", kd.satellite_number, kd.name.c_str(), e.what());
            }
        }
        return result;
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
