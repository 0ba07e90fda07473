// The device and the single-mode baseband recording of the auto-track daemon.

#include "legacy/autotrack/autotrack.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/splitter/splitter.h"
#include "core/exception.h"
#include "core/logger.h"

void AutoTrackApp::start_device(const std::function<void()> &before_samples_flow)
{
    if (is_started)
        return;
    set_frequency(frequency);

    bool source_running = false;
    try
    {
        samplerate = source_ptr->get_samplerate();
        if (samplerate == 0)
            throw TESSARY_ERROR("Samplerate not set!");
        source_ptr->start();
        source_running = true;

        if (fft_enable && fft)
        {
            fft->set_fft_settings(fft_size, samplerate, fft_rate);
            std::lock_guard<std::mutex> lock(fft_plot->mtx);
            fft_plot->bandwidth = (double)samplerate;
        }

        splitter->input_stream = source_ptr->output_stream;
        // The source's stream holds its samples until the splitter takes them: what is set up
        // here (a pass's recording) gets the device's very first sample.
        if (before_samples_flow)
            before_samples_flow();
        splitter->start();
    }
    catch (std::exception &e)
    {
        // Not only runtime errors: a spectrum setting the FFT refuses is a logic error, and
        // a device left running behind a failed start would never be stopped.
        logger->error("%s", e.what());
        if (source_running)
            source_ptr->stop();
        return;
    }
    is_started = true;
}

void AutoTrackApp::stop_device()
{
    if (!is_started)
        return;
    splitter->stop();
    source_ptr->stop();
    is_started = false;
}

void AutoTrackApp::start_recording()
{
    std::string file;
    try
    {
        file = file_sink->start_recording(prepare_record_path(samplerate, frequency), samplerate, false);
    }
    catch (std::exception &e)
    {
        // The sink has said why; without a file there is nothing to feed.
        logger->error("Could not start recording : %s", e.what());
        return;
    }
    // Fed only once its file is open: the sink drops what it takes before, which would be
    // missing from the recording's start.
    splitter->set_enabled("record", true);
    logger->info("Recording to %s", file.c_str());
    recording_file = file;
    is_recording = true;
}

void AutoTrackApp::stop_recording()
{
    if (!is_recording)
        return;
    // A device that failed before its first sample (a named pipe given a header alone) made
    // no recording, as a file of the same bytes, refused by the configuration, makes none.
    if (source_ptr->failed_without_a_sample())
        file_sink->discard_recording();
    else
        file_sink->finish_recording();
    splitter->set_enabled("record", false);
    is_recording = false;
}
