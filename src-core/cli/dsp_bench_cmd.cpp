/*
 * Offers one flag per benchmark category, then times the categories those flags selected and
 * writes the rendered chart to disk.
 */
#include "cli/dsp_bench_cmd.h"

#include "dsp/bench/bench.h"
#include "dsp/bench/plot_results.h"

#include <CLI/CLI.hpp>

namespace corvane
{
    void DspBenchCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("dsp_bench", "Perform DSP Benchmark");
        // The callback runs during parsing, so it copies the category instead of keeping the
        // loop's reference, and this handler must outlive the parser.
        for (const std::string &category : ndsp::getBenchCategories())
            sub->add_flag_callback("--" + category, [this, category] { selected_categories.push_back(category); }, "");
    }

    void DspBenchCmdHandler::run(CLI::App *, CLI::App *, bool)
    {
        // An empty selection runs every category.
        std::vector<ndsp::DSPBenchResult> results = ndsp::runBenchmarks(selected_categories, case_seconds);
        image::Image chart = ndsp::renderResults(results);
        ndsp::saveBenchmarkChart(chart, "dsp_benchmark.png");
    }

    void HServerCmdHandler::reg(CLI::App *app) { app->add_subcommand("hserver", "WIP Do Not Use"); }
} // namespace corvane
