/*
 * Turns command-line options into a recorder in the explorer. reg ties the options to the
 * handler's members, so the handler must outlive parsing; run then reads the parsed values, and
 * settingsFrom keeps those actually given.
 */
#include "recstart.h"
#include "main_ui.h"
#include "recorder.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace corvane
{
    void RecStartCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand(cmd, "Starts recorders on startup");
        sub->add_flag("--samplerate", samplerate, "Device samplerare")->default_str("0");
        sub->add_flag("--start_recorder_device", start_recorder_device, "Start the device");
        sub->add_flag("--engage_autotrack", engage_autotrack, "Engage autotrack");
    }

    nlohmann::json RecStartCmdHandler::settingsFrom(CLI::App *subcom, uint64_t samplerate, bool start_device, bool engage_autotrack)
    {
        nlohmann::json settings; // null unless an option was given
        // Presence is decided by the option's count, not its value, so an explicit 0 or false is
        // still passed on. The first assignment turns the null into an object: a sample rate of
        // 2000000 alone gives {"samplerate": 2000000}.
        if (subcom->get_option("--samplerate")->count() > 0)
            settings["samplerate"] = samplerate;
        if (subcom->get_option("--start_recorder_device")->count() > 0)
            settings["start_recorder_device"] = start_device;
        if (subcom->get_option("--engage_autotrack")->count() > 0)
            settings["engage_autotrack"] = engage_autotrack;
        return settings;
    }

    void RecStartCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        nlohmann::json settings = settingsFrom(subcom, samplerate, start_recorder_device, engage_autotrack);
        auto recorder = std::make_shared<RecorderApplication>(settings);
        explorer_app->addHandler(recorder, true, false);
    }
} // namespace corvane
