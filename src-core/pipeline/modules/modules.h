#pragma once

namespace corvane
{
    namespace pipeline
    {
        // Appends the modules built into the core to modules_registry, then fires
        // RegisterModulesEvent so plugins append theirs, and logs the result. Called once
        // at start-up, after the plugins are loaded.
        void registerModules();
    } // namespace pipeline
} // namespace corvane
