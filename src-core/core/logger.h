#pragma once

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace slog
{
    enum LogLevel : int
    {
        LOG_TRACE = 0,
        LOG_DEBUG = 1,
        LOG_INFO = 2,
        LOG_NOTICE = 3,
        LOG_WARN = 4,
        LOG_ERROR = 5,
        LOG_CRIT = 6,
    };

    struct LogMsg
    {
        std::string text;
        LogLevel level;
    };

    // printf-style formatting into a std::string of any length.
    template <typename... Args>
    std::string vformat(const char *fmt, Args &&...args)
    {
        char buf[1024];
        int need = std::snprintf(buf, sizeof(buf), fmt, args...);
        if (need < 0)
            return std::string();
        if (need < (int)sizeof(buf))
            return std::string(buf, need);
        std::string out(need + 1, '\0');
        std::snprintf(out.data(), out.size(), fmt, args...);
        out.resize(need);
        return out;
    }

    class LoggerSink
    {
    public:
        std::atomic<int> level{LOG_TRACE};
        virtual ~LoggerSink() = default;
        virtual void receive(LogMsg log) = 0;
        // One complete line ending in a line feed; prefix_length gets the length of
        // the "[time stamp] " opening when not null.
        std::string format_log(LogMsg log, bool color, int *prefix_length = nullptr);
    };

    class StdOutSink : public LoggerSink
    {
    public:
        void receive(LogMsg log) override;
    };

    class FileSink : public LoggerSink
    {
    private:
        std::FILE *file = nullptr;

    public:
        explicit FileSink(std::string base_path);
        ~FileSink();
        FileSink(const FileSink &) = delete;
        FileSink &operator=(const FileSink &) = delete;
        void receive(LogMsg log) override;
        // The path actually opened, empty when opening failed ...
        std::string path;
        // ... and then the file tried and the system's reason.
        std::string error;

    private:
        bool write_failed = false;
    };

    class Logger
    {
    private:
        std::atomic<int> level{LOG_TRACE};
        std::mutex mtx;
        std::vector<std::shared_ptr<LoggerSink>> sinks;

        void deliver_locked(LogMsg msg);

    public:
        // Messages a sink logs on the delivering thread, while it receives another, are
        // delivered after that one rather than deadlocking on the logger's lock.
        void log(LogLevel lvl, std::string text);
        void logf(LogLevel lvl, std::string fmt, va_list args);

        void set_level(LogLevel lvl) { level = lvl; }
        LogLevel get_level() { return (LogLevel)level.load(); }

        void add_sink(std::shared_ptr<LoggerSink> sink);
        void del_sink(std::shared_ptr<LoggerSink> sink);

        // Ends the start-up backlog phase (also reached when the backlog is full).
        void end_backlog();

        void trace(std::string fmt, ...);
        void debug(std::string fmt, ...);
        void info(std::string fmt, ...);
        void notice(std::string fmt, ...);
        void warn(std::string fmt, ...);
        void error(std::string fmt, ...);
        void critical(std::string fmt, ...);
    };

#define TESSARY_LOGGER_INLINE(name, lvl)                   \
    inline void Logger::name(std::string fmt, ...)         \
    {                                                      \
        va_list args;                                      \
        va_start(args, fmt);                               \
        logf(lvl, fmt, args);                              \
        va_end(args);                                      \
    }
    TESSARY_LOGGER_INLINE(trace, LOG_TRACE)
    TESSARY_LOGGER_INLINE(debug, LOG_DEBUG)
    TESSARY_LOGGER_INLINE(info, LOG_INFO)
    TESSARY_LOGGER_INLINE(notice, LOG_NOTICE)
    TESSARY_LOGGER_INLINE(warn, LOG_WARN)
    TESSARY_LOGGER_INLINE(error, LOG_ERROR)
    TESSARY_LOGGER_INLINE(critical, LOG_CRIT)
#undef TESSARY_LOGGER_INLINE
} // namespace slog

namespace corvane
{
    template <typename... Args>
    std::string svformat(const char *fmt, Args &&...args)
    {
        return slog::vformat(fmt, std::forward<Args>(args)...);
    }
} // namespace corvane

namespace slog
{
    // Whether a file name is one of our log files: "tessary-YYYYMMDDTHHMMSS[-n].log".
    bool is_own_log_file_name(const std::string &name);
    // The date (YYYYMMDD) before which log files are pruned on the given local day: two
    // calendar days earlier.
    int32_t log_prune_threshold(int year, int month, int day);
} // namespace slog

extern std::shared_ptr<slog::Logger> logger;
extern std::shared_ptr<slog::StdOutSink> console_sink;
extern std::shared_ptr<slog::FileSink> file_sink;

void initLogger();
void initFileSink();
void completeLoggerInit();
void setConsoleLevel(slog::LogLevel level);
