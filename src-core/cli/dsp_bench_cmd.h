#pragma once

#include "cli/command_handler.h"

#include <string>
#include <vector>

namespace corvane
{
    // "dsp_bench [--<category>...]": times the DSP blocks of the categories given (all of
    // them when none is) and saves the chart of the results as "dsp_benchmark.png" in the
    // working directory.
    class DspBenchCmdHandler : public CmdHandler
    {
    public:
        // Filled by the category flags while the command line is parsed.
        std::vector<std::string> selected_categories;
        // Seconds each case is timed; shorter only where a caller needs a quick run.
        double case_seconds = 10.0;

    public:
        DspBenchCmdHandler() : CmdHandler("dsp_bench") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };

    // "hserver": a subcommand kept for a server that does not exist yet. It parses and does
    // nothing: its handler name differs from the subcommand's, so it is never run.
    class HServerCmdHandler : public CmdHandler
    {
    public:
        HServerCmdHandler() : CmdHandler("hserver_exp") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *, CLI::App *, bool) override {}
    };
} // namespace corvane
