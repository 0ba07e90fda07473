#pragma once

#include "cli/command_handler.h"

namespace corvane
{
    // "probe [--tx] [--rx] [--params]": lists the sample devices the installed drivers offer,
    // optionally only those that can receive or transmit, and can dump each one's settings.
    // Everything goes to the logger: the list at trace level, the dumps at debug level.
    class ProbeCmdHandler : public CmdHandler
    {
    public:
        ProbeCmdHandler() : CmdHandler("probe") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;

        // The whole command, given whether "--tx", "--rx" and "--params" were given. "--rx"
        // wins over "--tx".
        void probeDevices(bool tx, bool rx, bool params);
    };
} // namespace corvane
