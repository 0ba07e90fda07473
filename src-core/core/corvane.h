#pragma once

#include <string>

namespace corvane
{
    // The user directory ("<HOME>/.config/tessary"), set by initCorvane.
    extern std::string user_path;

    // Brings the core library up: paths, configuration, database, plugins, modules,
    // pipelines, products and the task scheduler. Exits the process on fatal errors.
    void initCorvane();
    // Stops the task scheduler. Plugins stay loaded until the process ends.
    void exitCorvane();

    struct CorvaneStartedEvent
    {
    };

    struct StyleOrUINeedUpdateEvent
    {
    };
} // namespace corvane
