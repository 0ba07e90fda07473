#include "core/logger.h"
#include "core/corvane.h"
#include "core/exception.h"
#include "utils/result_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include <unistd.h>

// A logger without sinks until initLogger replaces it: library code that logs before the
// program started its logger (a benchmark, a tool, a test helper) has its messages held in
// the start-up backlog, replayed to the console once it exists, or dropped once the backlog
// is full, instead of going through a null pointer.
std::shared_ptr<slog::Logger> logger = std::make_shared<slog::Logger>();
std::shared_ptr<slog::StdOutSink> console_sink;
std::shared_ptr<slog::FileSink> file_sink;

namespace
{
    constexpr size_t BACKLOG_LIMIT = 1000;
    const char *log_schar[] = {"T", "D", "I", "N", "W", "E", "C"};
    const char *colors[] = {"\033[37m", "\033[36m", "\033[32m", "\033[35m", "\033[33m\033[1m", "\033[31m\033[1m", "\033[1m\033[41m"};

    // The start-up backlog lives outside the Logger so that replacing the logger
    // (a second initLogger) keeps what was held.
    std::vector<slog::LogMsg> init_log_buffer;
    bool init_buffer_active = true;

    int level_index(slog::LogLevel l) { return l < 0 ? 0 : (l > 6 ? 6 : (int)l); }

    // Messages carry outside text (names and replies from servers, file contents): its
    // control characters must not reach a terminal or a log viewer, where an escape
    // sequence could rewrite the screen or a carriage return hide a line. Line feeds and
    // tabs stay, as messages use them. The text ends at its first NUL, as it always did.
    std::string printable_text(const std::string &text)
    {
        std::string out(text.c_str());
        for (char &c : out)
        {
            unsigned char u = (unsigned char)c;
            if ((u < 32 && c != '\n' && c != '\t') || u == 127)
                c = ' ';
        }
        return out;
    }

    void end_backlog_locked()
    {
        init_log_buffer.clear();
        init_log_buffer.shrink_to_fit();
        init_buffer_active = false;
    }
} // namespace

namespace slog
{
    std::string LoggerSink::format_log(LogMsg log, bool color, int *prefix_length)
    {
        std::time_t now = std::time(nullptr);
        std::tm t;
        gmtime_r(&now, &t);
        char stamp[64];
        std::snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d - %02d/%02d/%d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
        if (prefix_length != nullptr)
            *prefix_length = (int)std::strlen(stamp) + 3;
        int li = level_index(log.level);
        std::string text = printable_text(log.text);
        if (color)
            return vformat("[%s] %s(%s) %s\33[m\n", stamp, colors[li], log_schar[li], text.c_str());
        return vformat("[%s] (%s) %s\n", stamp, log_schar[li], text.c_str());
    }

    void StdOutSink::receive(LogMsg log)
    {
        if (log.level >= level)
        {
            std::string line = format_log(log, true, nullptr);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }

    FileSink::FileSink(std::string base)
    {
        level = LOG_TRACE;
        // Created new, never through a link: two programs started in one second each get a
        // file of their own, and a link planted at the name is not followed.
        std::string candidate;
        int fd = -1;
        try
        {
            fd = corvane::createFirstFree(base, ".log", candidate, {"-", 1});
        }
        catch (const std::exception &e)
        {
            error = corvane::reasonOf(e);
            return;
        }
        file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (file != nullptr)
            path = candidate;
        else
        {
            error = (candidate.empty() ? base + ".log" : candidate) + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
        }
    }

    FileSink::~FileSink()
    {
        if (file != nullptr)
            std::fclose(file);
    }

    void FileSink::receive(LogMsg log)
    {
        if (file != nullptr && log.level >= level)
        {
            std::string line = format_log(log, false, nullptr);
            bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
            written = std::fflush(file) == 0 && written;
            // The logger is busy delivering this very line: say it where a user still sees it,
            // once, rather than lose the file's lines without a word.
            if (!written && !write_failed)
            {
                write_failed = true;
                std::fprintf(stderr, "Log file %s cannot be written: %s\n", path.c_str(), std::strerror(errno));
            }
        }
    }

    namespace
    {
        // A sink may do work that logs on the same thread while the logger delivers to it (the
        // loading screen draws a frame, the window system reports an error while it does).
        // The lock is not recursive: such messages wait here and are delivered, in order,
        // once the message being delivered has reached every sink.
        thread_local bool delivering = false;
        thread_local std::vector<LogMsg> logged_while_delivering;
    } // namespace

    void Logger::log(LogLevel lvl, std::string text)
    {
        if (delivering)
        {
            logged_while_delivering.push_back({std::move(text), lvl});
            return;
        }
        std::lock_guard<std::mutex> lock(mtx);
        delivering = true;
        try
        {
            deliver_locked({std::move(text), lvl});
            for (size_t i = 0; i < logged_while_delivering.size(); i++)
                deliver_locked(logged_while_delivering[i]);
        }
        catch (...)
        {
            delivering = false;
            logged_while_delivering.clear();
            throw;
        }
        delivering = false;
        logged_while_delivering.clear();
    }

    void Logger::deliver_locked(LogMsg msg)
    {
        if (init_buffer_active)
        {
            if (init_log_buffer.size() >= BACKLOG_LIMIT)
                end_backlog_locked();
            else
                init_log_buffer.push_back(msg);
        }
        if (msg.level >= level)
            for (auto &sink : sinks)
                sink->receive(msg);
    }

    void Logger::logf(LogLevel lvl, std::string fmt, va_list args)
    {
        char buf[1024];
        va_list copy;
        va_copy(copy, args);
        int need = std::vsnprintf(buf, sizeof(buf), fmt.c_str(), copy);
        va_end(copy);
        if (need < 0)
            return log(lvl, fmt);
        if (need < (int)sizeof(buf))
            return log(lvl, std::string(buf, need));
        std::string out(need + 1, '\0');
        va_copy(copy, args);
        std::vsnprintf(out.data(), out.size(), fmt.c_str(), copy);
        va_end(copy);
        out.resize(need);
        log(lvl, out);
    }

    void Logger::add_sink(std::shared_ptr<LoggerSink> sink)
    {
        std::lock_guard<std::mutex> lock(mtx);
        // The backlog replay is a delivery too: what the new sink logs meanwhile waits.
        const bool outer = !delivering;
        delivering = true;
        try
        {
            std::vector<LogMsg> backlog = init_log_buffer;
            for (auto &msg : backlog)
                sink->receive(msg);
            sinks.push_back(sink);
            if (outer)
                for (size_t i = 0; i < logged_while_delivering.size(); i++)
                    deliver_locked(logged_while_delivering[i]);
        }
        catch (...)
        {
            if (outer)
            {
                delivering = false;
                logged_while_delivering.clear();
            }
            throw;
        }
        if (outer)
        {
            delivering = false;
            logged_while_delivering.clear();
        }
    }

    void Logger::del_sink(std::shared_ptr<LoggerSink> sink)
    {
        std::lock_guard<std::mutex> lock(mtx);
        for (auto it = sinks.begin(); it != sinks.end(); ++it)
        {
            if (*it == sink)
            {
                sinks.erase(it);
                return;
            }
        }
    }

    void Logger::end_backlog()
    {
        std::lock_guard<std::mutex> lock(mtx);
        end_backlog_locked();
    }
} // namespace slog

void initLogger()
{
    try
    {
        console_sink = std::make_shared<slog::StdOutSink>();
        console_sink->level = slog::LOG_TRACE;
        logger = std::make_shared<slog::Logger>();
        logger->set_level(slog::LOG_TRACE);
        logger->add_sink(console_sink);
    }
    catch (std::exception &e)
    {
        std::cout << e.what() << "\n";
        std::exit(1);
    }
}

namespace slog
{
    bool is_own_log_file_name(const std::string &name)
    {
        // "tessary-" YYYYMMDD "T" HHMMSS, an optional "-<n>" for files of the same
        // second, then ".log".
        const std::string prefix = "tessary-";
        if (name.size() < 27 || name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - 4, 4, ".log") != 0)
            return false;
        for (size_t i = 8; i < 23; i++)
            if (i == 16 ? name[i] != 'T' : !std::isdigit((unsigned char)name[i]))
                return false;
        std::string rest = name.substr(23, name.size() - 27);
        if (rest.empty())
            return true;
        if (rest.size() < 2 || rest[0] != '-')
            return false;
        for (size_t i = 1; i < rest.size(); i++)
            if (!std::isdigit((unsigned char)rest[i]))
                return false;
        return true;
    }

    int32_t log_prune_threshold(int year, int month, int day)
    {
        // Calendar arithmetic: two days before the 1st of a month is in the previous
        // month, not "day 99" of this one.
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day - 2;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        std::mktime(&t);
        return (int32_t)((t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday);
    }
} // namespace slog

void initFileSink()
{
    try
    {
        std::string dir = corvane::user_path + "/";
        if (!std::filesystem::exists(dir))
            std::filesystem::create_directories(dir);

        std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        int32_t threshold = slog::log_prune_threshold(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);

        // Pruning only ever touches the system's own log files, and only those dated
        // before the day before yesterday: anything else a user keeps here stays.
        for (auto &entry : std::filesystem::directory_iterator(dir))
        {
            std::string name = entry.path().filename().string();
            if (!slog::is_own_log_file_name(name) || !entry.is_regular_file())
                continue;
            long day = std::strtol(name.substr(8, 8).c_str(), nullptr, 10);
            if (day != 0 && day < threshold)
                std::filesystem::remove(entry.path());
        }

        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%S", &local);
        auto sink = std::make_shared<slog::FileSink>(corvane::user_path + "/tessary-" + stamp);
        if (sink->path.empty())
        {
            logger->error("Could not open a log file: %s", sink->error.c_str());
            return;
        }
        file_sink = sink;
        logger->add_sink(file_sink);
        file_sink->level = slog::LOG_TRACE;
    }
    catch (std::exception &e)
    {
        logger->error("Error initializing log file: %s", e.what());
    }
}

void completeLoggerInit()
{
    if (logger)
        logger->end_backlog();
    else
        end_backlog_locked();
}

void setConsoleLevel(slog::LogLevel level)
{
    if (console_sink)
        console_sink->level = level;
}
