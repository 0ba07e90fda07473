/*
 * Runs one processing pipeline over an input file from the command line and turns the outcome into
 * an exit code. Four positional words give the pipeline, the input level, the input and the
 * output; the words after them become a JSON object of parameters, which also passes through
 * try_get_params_from_input_file before the pipeline gets it. Option errors return 1 before the
 * output folder is checked, and a standard exception from the run is logged and returns 1 as well.
 */
#include "legacy/legacy.h"

#include "common/dsp/io/input_file_params.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "pipeline/pipeline.h"
#include "utils/files.h"
#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace
{
    void offline_usage(const char *program)
    {
        logger->error("Usage : %s [pipeline_id] [input_level] [input_file] [output_file_or_directory] [additional options as required]", program);
        logger->error("Extra options (examples. Any parameter used in modules can be used here) :");
        logger->error(" --samplerate [baseband_samplerate] --baseband_format [cf32/cs16/cs8/cu8] --dc_block --iq_swap");
        logger->error("Sample command :");
        logger->error("./tessary legacy ccsds_qpsk_generic baseband /home/user/pass_baseband.cs16 output_directory --samplerate 1e6 --baseband_format cs16");
    }

    bool pipeline_exists(const std::string &id)
    {
        return std::any_of(corvane::pipeline::pipelines.begin(), corvane::pipeline::pipelines.end(), [&](auto &p) { return p.id == id; });
    }
} // namespace

int main_offline(int argc, char *argv[])
{
    const std::string pipeline_id = argc > 1 ? argv[1] : "";
    // argc counts the program name too, so 5 is the least that fills argv[1] to argv[4].
    if (argc < 5 || legacy::wants_help(argc, argv))
    {
        // A word that names neither a command nor a pipeline is most likely a typing error:
        // say so instead of explaining offline processing.
        if (!pipeline_exists(pipeline_id))
        {
            logger->error("Unknown legacy command or pipeline id : %s", pipeline_id.c_str());
            logger->error("Use 'tessary legacy help' for the commands");
            return 1;
        }
        offline_usage(argv[0]);
        // Help that was asked for is a success; a known pipeline with too few words is an error.
        return legacy::wants_help(argc, argv) ? 0 : 1;
    }

    std::string input_level = argv[2];
    std::string input_file = argv[3];
    std::string output_file = argv[4];

    nlohmann::json parameters;
    // With just the four positional words the count is 0, and argv[5] is the null pointer that
    // ends argv.
    if (!legacy::read_options(argc - 5, &argv[5], corvane::cli::pipelineTypeHints(pipeline_id), parameters, legacy::OFFLINE_PATH_OPTIONS))
        return 1;
    try_get_params_from_input_file(parameters, input_file);

    if (parameters.is_object() && parameters.contains("tle_override"))
    {
        if (!parameters["tle_override"].is_string())
        {
            logger->error("Error parsing arguments! Option --tle_override must be followed by a file name");
            return 1;
        }
        // The override is a global, so the other branch clears it rather than keep an earlier
        // value.
        corvane::tle_file_override = parameters["tle_override"].get<std::string>();
    }
    else
        corvane::tle_file_override = "";

    logger->info("Starting processing pipeline %s...", pipeline_id.c_str());
    logger->debug("Input file (%s) : %s", input_level.c_str(), input_file.c_str());
    logger->debug("Output file : %s", output_file.c_str());

    try
    {
        corvane::requireWritableFolder(output_file);
        // Declared before the pipeline and so destroyed after it, also when run() throws.
        const corvane::ResultRun results(output_file, corvane::ResultRun::WITH_THE_PROCESS);

        corvane::pipeline::Pipeline pipeline = corvane::pipeline::getPipelineFromID(pipeline_id);
        pipeline.run(input_file, output_file, parameters, input_level, false);
    }
    catch (std::exception &e)
    {
        logger->error("Fatal error running pipeline : %s", e.what());
        return 1;
    }
    return 0;
}
