#pragma once

#include <memory>
#include <string>

namespace corvane
{
    // The user directory ("<HOME>/.config/tessary"), set by initCorvane.
    extern std::string user_path;
    // The language code last given to initLanguage; empty for the system's default.
    extern std::string current_language;
    // Not touched by start-up; commands of the programs may set it, for plugins to read.
    extern std::string tle_file_override;

    // How far start-up goes.
    enum class StartUpFor
    {
        // Everything a command needs, the background downloads of the task scheduler included.
        RUN,
        // What the help of the commands needs (language, plugins, modules, pipelines, product
        // types) and nothing that writes under HOME or reaches the network: no user directory,
        // database file, log file, OpenCL set-up or task scheduler. The user's settings do not
        // change what help prints: when they cannot be read (nor HOME found), start-up warns and
        // goes on with the shipped ones, so the help is printed in every case.
        HELP,
    };

    // Brings the core library up: language, user directory, configuration, database,
    // logging settings, plugins, modules, pipelines, OpenCL, product types, DSP buffer
    // size, ephemeris, and the task scheduler. For a run, ends the process with status 1,
    // after a critical log line, when it cannot (no HOME, unreadable configuration, database).
    // is_gui is not used.
    void initCorvane(bool is_gui = false, StartUpFor purpose = StartUpFor::RUN);
    // Stops the task scheduler. Plugins, database and configuration stay as they are. A task
    // still running is waited for: downloads are aborted at once; a store into the database
    // is said and waited for until Ctrl-C (or SIGTERM) or the run's time limit, which stop
    // it, keeping none of it.
    void exitCorvane();
    // The run must end within `seconds` (> 0) from now (a command's time limit): the exit waits
    // for no store beyond that. A limit longer than the clock counts is no limit. `reason` (a
    // text that lives as long as the program) is what a store stopped then is said to stop for.
    void setRunTimeLimit(double seconds, const char *reason = "the run's time limit has passed");
    // Stops the database stores, saying which, once that time limit has passed; nothing before.
    // For a shut-down held up before the exit's own wait by what it tears down first: the user
    // interface's windows save into the database a store holds.
    void stopStoresPastTimeLimit();

    // Selects the language of translated texts (empty: the system's) through LANGUAGE,
    // which it sets (to an empty value for the system's language, never removing it).
    // Numbers are always formatted and parsed with "." whatever the environment asks.
    void initLanguage(std::string language);

    struct CorvaneStartedEvent
    {
    };

    struct StyleOrUINeedUpdateEvent
    {
    };
} // namespace corvane
