// Live processing of the recorder: the selected pipeline runs on the splitter's "live"
// output while the device runs; when it stops, its offline steps can go on from what its
// last live step wrote.

#include "recorder.h"
#include "main_ui.h"

#include "common/dsp/io/recording_names.h"
#include "common/dsp/splitter/splitter.h"
#include "core/config.h"
#include "explorer/tree_events.h"
#include "handlers/offline/offline_processing_handler.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"
#include "widgets/style.h"

#include <ctime>

namespace corvane
{
    nlohmann::json RecorderApplication::liveStats()
    {
        std::lock_guard<std::mutex> lock(live_pipeline_mtx);
        return live_pipeline ? live_pipeline->getModulesStats() : nlohmann::json(nullptr);
    }

    void RecorderApplication::start_processing()
    {
        // A second start would destroy the pipeline that runs, or the one a stop is ending.
        if (is_processing || is_stopping_processing)
        {
            processing_error.set_message(style::theme.red, tr("Live processing is already running"));
            return;
        }
        // Without samples the pipeline would wait for good (the steering event can ask at any time).
        if (!is_started)
        {
            processing_error.set_message(style::theme.red, tr("Start the device first"));
            return;
        }
        if (!pipeline_selector.output_dir_select.isValid() && !automated_live_output_dir)
        {
            processing_error.set_message(style::theme.red, tr("Please select a valid output directory!"));
            return;
        }
        logger->trace("Start pipeline...");

        pipeline::Pipeline chosen;
        {
            std::lock_guard<std::mutex> lock(pipeline_selector.selector_mutex);
            chosen = pipeline_selector.selected_pipeline;
        }
        nlohmann::json params = pipeline_selector.getParameters();
        pipeline::addLiveParameters(params, effective_rate(), (double)time(nullptr));
        pipeline_params = params;

        try
        {
            if (automated_live_output_dir)
                pipeline_output_dir = prepareAutomatedPipelineFolder(time(nullptr), (double)source_ptr->get_frequency(), chosen.id);
            else
                pipeline_output_dir = pipeline_selector.output_dir_select.getPath();

            auto fresh = std::make_unique<pipeline::LivePipeline>(chosen, pipeline_params, pipeline_output_dir);
            {
                std::lock_guard<std::mutex> lock(live_pipeline_mtx);
                live_pipeline = std::move(fresh);
            }
            processing_pipeline = chosen;
            splitter->reset_output("live");
            live_pipeline->start(splitter->get_output("live"), *ui_thread_pool, false);
            splitter->set_enabled("live", true);
            is_processing = true;
        }
        catch (std::exception &e)
        {
            processing_error.set_message(style::theme.red, e.what());
            logger->error("%s", e.what());
            // Modules a failing start left running would hold workers of the pool for good.
            std::unique_ptr<pipeline::LivePipeline> failed;
            {
                std::lock_guard<std::mutex> lock(live_pipeline_mtx);
                failed = std::move(live_pipeline);
            }
            if (failed)
            {
                try
                {
                    failed->stop();
                }
                catch (std::exception &)
                {
                }
            }
        }
    }

    void RecorderApplication::stop_processing()
    {
        if (!is_processing)
            return;
        bool expected = false;
        if (!is_stopping_processing.compare_exchange_strong(expected, true))
            return;
        logger->trace("Stop pipeline...");
        // A fresh stream, switched off: the old one ends, so a pipeline that stopped reading by
        // itself (failed) can hold neither this stop nor the other outputs.
        splitter->reset_output("live");
        const bool held_nothing = source_ptr && source_ptr->failed_without_a_sample();
        try
        {
            live_pipeline->stop(held_nothing);
        }
        catch (...)
        {
            is_processing = false;
            is_stopping_processing = false;
            throw;
        }
        is_processing = false;
        is_stopping_processing = false;

        std::unique_ptr<pipeline::LivePipeline> finished;
        {
            std::lock_guard<std::mutex> lock(live_pipeline_mtx);
            finished = std::move(live_pipeline);
        }
        if (is_closing || held_nothing)
            return;
        nlohmann::ordered_json finish = corvane_cfg.getSettingValue("user_interface", "finish_processing_after_live");
        if (finish.is_null() || !finish.get<bool>())
            return;
        const std::string output = finished->getOutputFile();
        const std::string level = pipeline::liveOutputLevel(processing_pipeline);
        if (output.empty() || level.empty())
            return;
        logger->critical("%s", output.c_str());
        finish_offline(processing_pipeline, level, output, pipeline_output_dir, pipeline_params);
    }

    void RecorderApplication::finish_offline(pipeline::Pipeline pipeline, std::string level, std::string input, std::string output_dir, nlohmann::json params)
    {
        // The offline steps continue from the level the last live step wrote, into the same
        // folder, as a processing entry of the explorer that does not take the selection.
        auto handler = std::make_shared<handlers::OffProcessingHandler>(pipeline, level, input, output_dir, params);
        eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({handler, false, true});
    }
} // namespace corvane
