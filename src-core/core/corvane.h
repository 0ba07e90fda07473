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

    // Brings the core library up: language, user directory, configuration, database,
    // logging settings, plugins, modules, pipelines, OpenCL, product types, DSP buffer
    // size, ephemeris, and the task scheduler. Ends the process with status 1, after a
    // critical log line, when it cannot (no HOME, unreadable configuration, database).
    // is_gui is not used. Without `background_tasks` the task scheduler is not started, so
    // the element and Earth-orientation downloads it runs never begin: a run that only
    // prints help touches no network.
    void initCorvane(bool is_gui = false, bool background_tasks = true);
    // Stops the task scheduler. Plugins, database and configuration stay as they are.
    void exitCorvane();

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
