// The recorder unattended: what it tunes, starts, records, processes and adds as VFOs at the
// AOS of a tracked pass, and what it ends at the LOS. The tracking widget's scheduler calls
// these from its own thread.

#include "recorder.h"

#include "common/dsp/io/file_sink_block.h"
#include "core/logger.h"
#include "db/kepler/kepler_db.h"
#include "utils/units.h"

#include "tracking_widget.h"

#include <imgui.h>

namespace corvane
{
    namespace
    {
        // The AOS and the LOS both build the id here, which is how del_vfo() finds what the AOS
        // added. NORAD 25338 at 137620000 Hz gives "25338_137620000_live"; the suffix keeps apart
        // the two VFOs of a downlink that is both processed and recorded.
        std::string vfoId(const TrackedObject &obj, uint64_t frequency, bool live)
        {
            return std::to_string(obj.norad) + "_" + std::to_string(frequency) + (live ? "_live" : "_record");
        }

        // Runs one downlink's part of a pass; an error ends that downlink only, never the
        // scheduler's thread.
        template <typename F>
        void serveDownlink(const char *when, const TrackedObject &obj, uint64_t frequency, F step)
        {
            try
            {
                // The step runs before this function returns, so the callers' lambdas can capture
                // their locals by reference.
                step();
            }
            catch (std::exception &e)
            {
                logger->error("%s of NORAD #%d at %llu Hz failed : %s", when, obj.norad, (unsigned long long)frequency, e.what());
            }
        }
    } // namespace

    void RecorderApplication::try_init_tracking_widget()
    {
        if (tracking_widget)
            return;
        tracking_widget = std::make_shared<TrackingWidget>();
        // The callbacks hold a plain pointer to this application, so the widget must not call them
        // once it is destroyed.
        tracking_widget->setPassCallbacks([this](AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj) { aos_hook(cfg, pass, obj); },
                                          [this](AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj) { los_hook(cfg, pass, obj); });
    }

    void RecorderApplication::draw_tracking_section()
    {
        try_init_tracking_widget();
        tracking_widget->render();
    }

    std::string RecorderApplication::vfo_name(const TrackedObject &obj, uint64_t frequency)
    {
        // The number stands in when there is no database or it does not know the object.
        std::string name = std::to_string(obj.norad);
        if (db_keplers)
            if (auto tle = db_keplers->get_from_norad(obj.norad))
                name = tle->name;
        return name + " - " + format_notated<double>((double)frequency, "Hz", -1, true);
    }

    // A lone downlink outside multi_mode takes over the device: it is retuned, and the main
    // pipeline and recording serve it. In the other cases the downlinks become VFOs within the
    // device's band. los_hook() tests the same condition, so the two must change together.
    void RecorderApplication::aos_hook(AutoTrackCfg cfg, SatellitePass, TrackedObject obj)
    {
        if (obj.downlinks.empty())
            return;

        if (!cfg.multi_mode && obj.downlinks.size() == 1)
        {
            auto &d = obj.downlinks[0];
            serveDownlink("The AOS", obj, d.frequency, [&]()
            {
                // What the downlink needs is freed before retuning: start_processing() refuses to
                // run while a pipeline is active. A downlink neither live nor recorded returns
                // here and leaves the device as it is.
                if (d.live)
                {
                    stop_processing();
                    if (d.record)
                        stop_recording();
                }
                else if (!d.record)
                    return;
                else
                    stop_recording();

                // Set before start(), which takes no frequency of its own.
                frequency_hz = d.frequency;
                if (is_started)
                    set_frequency(frequency_hz);
                else
                    start();
                if (!is_started)
                {
                    logger->error("Could not start recorder/processor since the source could not be started!");
                    return;
                }

                if (d.live && d.pipeline_selector)
                {
                    pipeline::Pipeline downlink_pipeline;
                    {
                        std::lock_guard<std::mutex> lock(d.pipeline_selector->selector_mutex);
                        downlink_pipeline = d.pipeline_selector->selected_pipeline;
                    }
                    // start_processing() reads the application's own selector, so the downlink's
                    // choice is copied there first. Selecting by id does not carry over the
                    // downlink's edited steps, hence the separate copy below.
                    pipeline_selector.select_pipeline(downlink_pipeline.id);
                    pipeline_selector.setParameters(d.pipeline_selector->getParameters());
                    {
                        // The downlink's step parameters, as its selector holds them.
                        std::lock_guard<std::mutex> lock(pipeline_selector.selector_mutex);
                        pipeline_selector.selected_pipeline.steps = downlink_pipeline.steps;
                    }
                    // start_processing() locks selector_mutex itself, so the lock above must have
                    // ended by now.
                    start_processing();
                }
                if (d.record)
                {
                    // The format has to be in place before the recording starts.
                    file_sink->set_output_sample_type(d.baseband_format);
                    start_recording();
                }
            });
            return;
        }

        if (!cfg.multi_mode)
        {
            // The device is tuned to the mean of the downlinks, unused ones included: 137100000
            // and 137912500 Hz give 137506250. This precedes adding the VFOs, whose shift is
            // worked out against the device's frequency. In multi_mode the tuning is left alone.
            double sum = 0;
            for (auto &d : obj.downlinks)
                sum += (double)d.frequency;
            set_frequency((uint64_t)(sum / (double)obj.downlinks.size()));
        }
        for (auto &d : obj.downlinks)
        {
            if (!d.live && !d.record)
                continue;
            serveDownlink("The AOS", obj, d.frequency, [&]()
            {
                // The first downlink in use starts the device; later ones call start() only if it
                // is still not running.
                if (!is_started)
                    start();
                if (d.live && d.pipeline_selector)
                {
                    pipeline::Pipeline p;
                    {
                        std::lock_guard<std::mutex> lock(d.pipeline_selector->selector_mutex);
                        p = d.pipeline_selector->selected_pipeline;
                    }
                    add_vfo_live(vfoId(obj, d.frequency, true), vfo_name(obj, d.frequency), (double)d.frequency, p, d.pipeline_selector->getParameters());
                }
                if (d.record)
                    add_vfo_reco(vfoId(obj, d.frequency, false), vfo_name(obj, d.frequency), (double)d.frequency, d.baseband_format, d.baseband_decimation);
            });
        }
    }

    void RecorderApplication::los_hook(AutoTrackCfg cfg, SatellitePass, TrackedObject obj)
    {
        if (obj.downlinks.empty())
            return;

        if (!cfg.multi_mode && obj.downlinks.size() == 1)
        {
            auto &d = obj.downlinks[0];
            serveDownlink("The LOS", obj, d.frequency, [&]()
            {
                if (d.record)
                    stop_recording();
                if (d.live)
                    stop_processing();
            });
            // A step of its own, so an error while ending the recording or the processing does not
            // leave the device running.
            if (cfg.stop_sdr_when_idle)
                serveDownlink("The LOS", obj, d.frequency, [&]() { stop(); });
            return;
        }

        for (auto &d : obj.downlinks)
        {
            serveDownlink("The LOS", obj, d.frequency, [&]()
            {
                if (d.live)
                    del_vfo(vfoId(obj, d.frequency, true));
                if (d.record)
                    del_vfo(vfoId(obj, d.frequency, false));
                if (!d.live && !d.record)
                    return;
                // The device may stop only when no VFO is left, including those of other objects.
                // With two downlinks, the first deletion leaves one VFO and the device runs on;
                // the second empties the list. The lock ends before stop() is called.
                bool idle;
                {
                    std::lock_guard<std::mutex> lock(vfos_mtx);
                    idle = vfo_list.empty();
                }
                // Once the device has stopped, the remaining downlinks of the loop do not stop it
                // again.
                if (is_started && idle && cfg.stop_sdr_when_idle)
                    stop();
            });
        }
    }
} // namespace corvane
