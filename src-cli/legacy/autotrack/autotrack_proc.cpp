// Single-mode live processing of the auto-track daemon, and the offline finishing of every
// stopped live run.

#include "legacy/autotrack/autotrack.h"

#include "common/dsp/splitter/splitter.h"
#include "core/logger.h"
#include "core/thread_priority.h"
#include "pipeline/live_pipeline.h"
#include "pipeline/live_vfo.h"

void AutoTrackApp::start_processing()
{
    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
    if (is_processing)
        return;
    logger->trace("Start pipeline...");
    corvane::pipeline::addLiveParameters(pipeline_params, samplerate, now());

    try
    {
        pipeline_output_dir = prepare_live_folder((double)tuned_frequency, selected_pipeline.id);
        live_pipeline = std::make_unique<corvane::pipeline::LivePipeline>(selected_pipeline, pipeline_params, pipeline_output_dir);
        splitter->reset_output("live");
        live_pipeline->start(splitter->get_output("live"), *live_pool, false);
        splitter->set_enabled("live", true);
        is_processing = true;
    }
    catch (std::exception &e)
    {
        logger->error("%s", e.what());
        // Modules a failing start left running would hold workers of the pool for good.
        if (live_pipeline)
        {
            try
            {
                live_pipeline->stop();
            }
            catch (std::exception &)
            {
            }
            live_pipeline.reset();
        }
    }
}

void AutoTrackApp::stop_processing()
{
    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
    if (!is_processing)
        return;
    logger->trace("Stop pipeline...");
    is_processing = false;
    // A fresh stream, switched off: the old one ends, so a pipeline that stopped reading by
    // itself (failed) can hold neither this stop nor the other outputs.
    splitter->reset_output("live");
    const bool held_nothing = source_ptr->failed_without_a_sample();
    live_pipeline->stop(held_nothing);

    if (finish_processing && !held_nothing)
    {
        std::string output = live_pipeline->getOutputFile();
        if (!output.empty())
            queue_finishing(selected_pipeline, pipeline_output_dir, output, pipeline_params);
    }
    live_pipeline.reset();
}

void AutoTrackApp::queue_finishing(corvane::pipeline::Pipeline pipeline, std::string output_dir, std::string input_file, nlohmann::json params)
{
    processing_pool.push(
        [pipeline, output_dir, input_file, params](int) mutable
        {
            corvane::setLowestThreadPriority();
            try
            {
                if (pipeline.live_steps.empty())
                    return;
                std::string level = pipeline.steps.at(pipeline.live_steps.back()).level;
                pipeline.run(input_file, output_dir, params, level, false);
                logger->info("Pipeline Processing Done!");
            }
            catch (std::exception &e)
            {
                // Nobody waits for this task: an error left in its future would go unseen.
                logger->error("Processing %s in %s failed : %s", input_file.c_str(), output_dir.c_str(), e.what());
            }
        });
}
