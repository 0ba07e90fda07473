#include "core/corvane.h"
#include "common/dsp/block.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/opencl.h"
#include "core/plugin.h"
#include "core/resources.h"
#include "core/task_scheduler.h"
#include "core/version.h"
#include "db/db_handler.h"
#include "db/iers/iers_db.h"
#include "db/kepler/kepler_db.h"
#include "libs/novas/novas.h"
#include "pipeline/modules/modules.h"
#include "pipeline/pipeline.h"
#include "products/product.h"
#include "utils/handed_signals.h"
#include "widgets/language_font.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <libintl.h>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>

namespace corvane
{
    std::string user_path;
    std::string current_language;
    std::string tle_file_override;

    namespace
    {
        constexpr const char *MESSAGE_DOMAIN = "tessary";

        // Numbers in configuration, pipelines and data files are written with "."; the
        // user's locale must not turn the decimal point of any parser or printer into ",".
        void force_c_numbers()
        {
            setenv("LC_NUMERIC", "C", 1);
            std::setlocale(LC_NUMERIC, "C");
        }

        [[noreturn]] void fail_start_up(const char *format, const char *detail)
        {
            logger->critical(format, detail);
            std::exit(1);
        }

        // The "value" of a setting read at start-up. A value of the wrong kind stops start-up
        // with an error naming the setting and the user's settings file.
        template <typename T>
        T start_up_setting(const nlohmann::ordered_json &section, const char *section_name, const char *key)
        {
            try
            {
                return section.at(key).at("value").get<T>();
            }
            catch (nlohmann::json::exception &e)
            {
                throw TESSARY_ERROR(std::string("setting ") + section_name + "/" + key + " (settings file " +
                                              corvane_cfg.user_cfg_path + "): " + e.what());
            }
        }

        // The console's level, and the log file when `to_file` allows it.
        void apply_logging_settings(const nlohmann::ordered_json &general, bool to_file)
        {
            if (!general.is_object())
                return;
            if (to_file && general.contains("log_to_file") && start_up_setting<bool>(general, "corvane_general", "log_to_file"))
                initFileSink();
            if (general.contains("log_level"))
            {
                std::string level = start_up_setting<std::string>(general, "corvane_general", "log_level");
                const std::pair<const char *, slog::LogLevel> levels[] = {
                    {"trace", slog::LOG_TRACE}, {"debug", slog::LOG_DEBUG}, {"info", slog::LOG_INFO},
                    {"warn", slog::LOG_WARN}, {"error", slog::LOG_ERROR}, {"critical", slog::LOG_CRIT},
                };
                for (auto &l : levels)
                    if (level == l.first)
                        setConsoleLevel(l.second);
            }
        }

        // The configured size as an int: integers by their low 32 bits, booleans as 0 or
        // 1, reals truncated (saturated, so a huge value is refused as out of range).
        int buffer_size_from(const nlohmann::ordered_json &value)
        {
            if (value.is_number_unsigned())
                return (int)(int32_t)(uint32_t)value.get<uint64_t>();
            if (value.is_number_integer())
                return (int)(int32_t)(uint32_t)(uint64_t)value.get<int64_t>();
            if (value.is_boolean())
                return value.get<bool>() ? 1 : 0;
            if (value.is_number_float())
            {
                double d = value.get<double>();
                if (!(d > -2147483648.0))
                    return INT32_MIN;
                if (!(d < 2147483647.0))
                    return INT32_MAX;
                return (int)d;
            }
            return value.get<int>(); // raises the JSON library's type error
        }

        void apply_buffer_size()
        {
            nlohmann::ordered_json advanced = corvane_cfg.getSection("advanced_settings");
            if (advanced.is_object() && advanced.contains("default_buffer_size"))
            {
                int size = 0;
                try
                {
                    size = buffer_size_from(advanced.at("default_buffer_size"));
                }
                catch (nlohmann::json::exception &e)
                {
                    throw TESSARY_ERROR("setting advanced_settings/default_buffer_size (settings file " + corvane_cfg.user_cfg_path + "): " + e.what());
                }
                int before = dsp::STREAM_BUFFER_SIZE;
                // Only an actual change is worth a warning; the shipped default is not one.
                if (dsp::setDefaultBufferSize(size) == size && size != before)
                    logger->warn(tr("DSP Buffer size was changed to %d"), size);
            }
            dsp::lockDefaultBufferSize();
        }

        void open_ephemeris()
        {
            if (!resources::resourceExists("spice/de440s.bsp"))
            {
                logger->debug("No ephemeris data (spice/de440s.bsp): solar-system positions are unavailable");
                return;
            }
            std::string path = resources::getResourcePath("spice/de440s.bsp");
            // The ephemeris is optional and does not ship: its absence is no fault of the
            // installation, and no command of ours needs it, so it is not worth a line on
            // every command's output. A file that is there but unusable is one.
            std::error_code ec;
            if (!std::filesystem::exists(path, ec))
            {
                logger->debug("No ephemeris data at %s: solar-system positions are unavailable", path.c_str());
                return;
            }
            const char *files[] = {path.c_str()};
            t_calcephbin *ephemeris = calceph_open_array(1, files);
            if (ephemeris == nullptr)
                logger->error("%s", tr("Could not open ephemeris data! NOVAS will not work!"));
            novas_use_calceph(ephemeris);
        }

        void log_banner()
        {
            slog::LogLevel previous = logger->get_level();
            logger->set_level(slog::LOG_INFO);
            const char *logo[] = {
                R"(  _____                                  )",
                R"( |_   _|__  ___ ___  __ _ _ __ _   _     )",
                R"(   | |/ _ \/ __/ __|/ _` | '__| | | |    )",
                R"(   | |  __/\__ \__ \ (_| | |  | |_| |    )",
                R"(   |_|\___||___/___/\__,_|_|   \__, |    )",
                R"(                               |___/     )",
            };
            for (const char *line : logo)
                logger->info("%s", line);
            logger->info("%s%s", tr("Starting "), getCorvaneVersionName().c_str());
            logger->info("");
            logger->set_level(previous);
        }
    } // namespace

    const char *tr(const char *msgid) { return dgettext(MESSAGE_DOMAIN, msgid); }

    void initLanguage(std::string language)
    {
        // The settings window calls this while other threads run and read the environment
        // (curl reads proxy variables, for one). Replacing the value of a variable that
        // exists leaves the environment array in place; adding or removing one may move it
        // under a reader. So LANGUAGE is never removed: empty means "the system's
        // language" to gettext, exactly as an absent one does.
        setenv("LC_NUMERIC", "C", 1);
        setenv("LANGUAGE", language.c_str(), 1);
        std::setlocale(LC_ALL, "");
        // LC_ALL from the environment overrides LC_NUMERIC: put the numbers back.
        force_c_numbers();

        if (resources::resourceExists("i18n"))
        {
            std::string dir = resources::getResourcePath("i18n");
            bindtextdomain(MESSAGE_DOMAIN, dir.c_str());
            bind_textdomain_codeset(MESSAGE_DOMAIN, "UTF-8");
        }
        textdomain(MESSAGE_DOMAIN);

        const char *key = "i18n_lang_extra_font";
        const char *translated = dgettext(MESSAGE_DOMAIN, key);
        std::string previous = style::i18n_extraFont;
        style::i18n_extraFont = std::strcmp(translated, key) == 0 ? std::string() : std::string(translated);
        if (style::i18n_extraFont != previous)
            eventBus->fire_event<StyleOrUINeedUpdateEvent>({});
        current_language = language;
    }

    void initCorvane(bool, StartUpFor purpose)
    {
        const bool for_help = purpose == StartUpFor::HELP;
        // A step that fails ends a run with its reason. Help goes on without what the step
        // would have set up: its text does not depend on it.
        auto step = [for_help](const char *failure, const std::function<void()> &body) {
            std::string reason;
            try
            {
                body();
                return;
            }
            catch (std::exception &e)
            {
                reason = e.what();
            }
            catch (...)
            {
                reason = "unknown error";
            }
            if (!for_help)
                fail_start_up(failure, reason.c_str());
            logger->warn("Passed over for the help: %s", reason.c_str());
        };

        initLanguage("");
        log_banner();
        const char *const config_failure = tr("Error loading Tessary config! Tessary will now exit. Error:\n%s");
        const char *const start_failure = "Tessary could not start: %s";
        logger->debug("Resources path : %s", RESPATH.c_str());
        logger->debug("Libraries path : %s", LIBPATH.c_str());

        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
        {
            if (!for_help)
                fail_start_up("%s", "HOME is not set, so the user directory (<HOME>/.config/tessary) cannot be found. Tessary will now exit.");
            logger->warn("HOME is not set: the help goes on with the shipped settings");
            user_path.clear();
        }
        else
            user_path = std::string(home) + "/.config/tessary";

        // The shipped settings are in place before the user's are read, which a broken file
        // leaves as they are. Help says nothing of a user who has no settings of their own.
        step(config_failure, [for_help] {
            std::error_code ec;
            const std::string defaults = workingDirOverridesAllowed() && std::filesystem::exists("tessary_cfg.json", ec)
                                             ? std::string("tessary_cfg.json")
                                             : RESPATH + "resources/tessary_cfg.json";
            corvane_cfg.loadDefaults(defaults);
            if (!for_help || !corvane_cfg.userSettingsFile(user_path).empty())
                corvane_cfg.loadUser(user_path);
        });
        step(config_failure, [for_help] {
            if (for_help)
                db = std::make_shared<DBHandler>(":memory:");
            else
            {
                std::filesystem::create_directories(user_path);
                db = std::make_shared<DBHandler>(user_path + "/main.db");
            }
        });

        // Every later step fails only on a broken installation or configuration: stop in
        // order, with the reason, rather than abort.
        step(start_failure, [for_help] {
            std::string language;
            if (!for_help)
                language = db->get_user("language", "");
            else if (!user_path.empty())
                language = DBHandler::peek_user(user_path + "/main.db", "language", "");
            if (!language.empty())
                initLanguage(language);
        });
        step(start_failure, [for_help] { apply_logging_settings(corvane_cfg.getSection("corvane_general"), !for_help); });
        step(start_failure, [] {
            loadPlugins(loaded_plugins);
            eventBus->fire_event<config::RegisterPluginConfigHandlersEvent>({corvane_cfg.plugin_config_handlers});
        });
        step(start_failure, [] { pipeline::registerModules(); });
        step(start_failure, [] {
            pipeline::loadPipelines(resources::getResourcePath("pipelines"));
            logger->debug("%s", tr("Registered pipelines :"));
            for (auto &p : pipeline::pipelines)
                logger->debug(" - %s", p.id.c_str());
        });
        // Setting the devices up writes the platform's kernel cache under HOME; help has no
        // use for them.
        if (!for_help)
            step(start_failure, [] { opencl::initOpenCL(); });
        step(start_failure, [] {
            if (!db)
                return;
            db_keplers = std::make_shared<KeplerDBHandler>(db);
            db->handlers.push_back(db_keplers);
            db_iers = std::make_shared<IersDBHandler>(db);
            db->handlers.push_back(db_iers);
            db->init();
        });
        step(start_failure, [] { products::registerProducts(); });
        step(start_failure, [] { apply_buffer_size(); });
        step(start_failure, [] { open_ephemeris(); });

        // The core is up whatever a plugin does with the news.
        try
        {
            eventBus->fire_event<CorvaneStartedEvent>({});
        }
        catch (std::exception &e)
        {
            logger->error("Error in a start-up handler: %s", e.what());
        }
        if (!for_help)
            taskScheduler->start_thread();
    }

    namespace
    {
        // The run's deadline as steady-clock ticks since its epoch; 0 for none.
        std::atomic<int64_t> run_deadline{0};

        volatile std::sig_atomic_t stop_asked = 0;
        void askToStop(int) { stop_asked = 1; }

        // While the exit waits for its tasks, Ctrl-C and SIGTERM ask to stop them, in every
        // front end, whatever the command had them do before. A signal the process was handed
        // ignored (a background job's SIGINT) stays ignored.
        class StopOnSignalsWhileWaiting
        {
            static constexpr int SIGNALS[] = {SIGINT, SIGTERM};
            struct sigaction before[2];
            bool taken[2] = {false, false};

        public:
            StopOnSignalsWhileWaiting()
            {
                stop_asked = 0;
                for (int i = 0; i < 2; i++)
                {
                    if (::sigaction(SIGNALS[i], nullptr, &before[i]) != 0)
                        continue;
                    if ((before[i].sa_flags & SA_SIGINFO) == 0 && before[i].sa_handler == SIG_IGN)
                        continue;
                    setOwnSignalHandler(SIGNALS[i], askToStop);
                    taken[i] = true;
                }
            }
            ~StopOnSignalsWhileWaiting()
            {
                for (int i = 0; i < 2; i++)
                    if (taken[i])
                        ::sigaction(SIGNALS[i], &before[i], nullptr);
            }
        };

        bool pastRunDeadline()
        {
            const int64_t deadline = run_deadline.load();
            return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= deadline;
        }

        // Stops every store, saying each under way and why, once however many ask.
        void stopStoresSaying(const char *why)
        {
            static std::mutex stopping;
            std::lock_guard<std::mutex> lock(stopping);
            if (StoppableStore::stopRequested())
                return;
            stopDatabaseStores();
            for (auto &what : databaseStoresInProgress())
                logger->warn("Stopping %s (%s)", what.c_str(), why);
        }

        // Why a store stopped at the time limit is stopped (see setRunTimeLimit).
        std::atomic<const char *> past_time_limit{"the run's time limit has passed"};

        // Joins the scheduler's thread; meanwhile says which store it waits for, and stops the
        // stores on Ctrl-C or once the run's deadline has passed.
        void waitForTasks()
        {
            StopOnSignalsWhileWaiting signals;
            std::atomic<bool> joined{false};
            std::thread watcher([&joined] {
                std::set<std::string> told;
                bool stopping = false;
                while (!joined)
                {
                    if (!stopping && (stop_asked || pastRunDeadline()))
                    {
                        stopping = true;
                        stopStoresSaying(stop_asked ? "a signal asked to stop" : past_time_limit.load());
                    }
                    if (!stopping)
                        for (auto &what : databaseStoresInProgress())
                            if (told.insert(what).second)
                                logger->warn("Waiting for %s; Ctrl-C stops it, keeping none of them", what.c_str());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            taskScheduler->stop();
            joined = true;
            watcher.join();
        }
    } // namespace

    void setRunTimeLimit(double seconds, const char *reason)
    {
        past_time_limit = reason;
        using clock = std::chrono::steady_clock;
        const int64_t now = clock::now().time_since_epoch().count();
        const double ticks = seconds * (double)clock::period::den / (double)clock::period::num;
        // Counted in doubles: a limit of centuries, which a command accepts, would wrap around
        // in the clock's ticks and read as one long past. One the clock cannot reach is none.
        run_deadline = ticks < (double)(INT64_MAX - now) ? now + std::max<int64_t>((int64_t)ticks, 1) : 0;
    }

    void stopStoresPastTimeLimit()
    {
        if (pastRunDeadline())
            stopStoresSaying(past_time_limit.load());
    }

    void exitCorvane()
    {
        logger->info("%s", tr("Exiting Tessary! Bye!"));
        // In this order, so that no task can reach a service that is already gone: a
        // running update gets its transfers aborted, the scheduler thread finishes that
        // task (which may still add tasks to it) and is joined, and only then is the
        // scheduler released.
        stopHttpTransfers();
        if (taskScheduler)
            waitForTasks();
        taskScheduler.reset();
    }
} // namespace corvane
