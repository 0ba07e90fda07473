#pragma once

#include "cli/command_handler.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace corvane
{
    // "recstart": adds a recorder to the explorer with the sample rate and switches given on
    // the command line.
    class RecStartCmdHandler : public CmdHandler
    {
    public:
        uint64_t samplerate = 0;
        bool start_recorder_device = false;
        bool engage_autotrack = false;

        RecStartCmdHandler() : CmdHandler("recstart") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;

        // The recorder's start-up settings from what was given: null when nothing was.
        static nlohmann::json settingsFrom(CLI::App *subcom, uint64_t samplerate, bool start_device, bool engage_autotrack);
    };
} // namespace corvane
