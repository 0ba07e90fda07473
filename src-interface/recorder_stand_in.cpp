/*
 * Picks one sample source, opens it and measures what it delivers. The constructor chooses and
 * configures the source, and start() launches it with a reader thread that drains its output
 * stream in readSamples(). That thread publishes the sample count and level through atomics, which
 * drawContents() shows along with the last start error, kept under a mutex. stop() has to end the
 * stream before it joins the thread, and the destructor runs it before closing the source.
 */
#include "recorder_stand_in.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/config.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "widgets/style.h"

#include <cmath>
#include <cstring>

namespace corvane
{
    RecorderStandIn::RecorderStandIn(nlohmann::json settings)
    {
        dsp::registerAllSources();
        sources = dsp::getAllAvailableSources(false);

        // The configuration's "cli" section may name the source type (and its id).
        size_t chosen = sources.size();
        nlohmann::ordered_json cli = corvane_cfg.getSection("cli");
        // An index equal to sources.size() means "none chosen": with three sources it is 3, and
        // the loop ends once a match replaces it. Without a source_id the first source of the type
        // wins; a source_id that is not a string matches nothing, so the choice falls back to
        // index 0.
        if (cli.is_object() && cli.contains("source") && cli["source"].is_string())
            for (size_t i = 0; i < sources.size() && chosen == sources.size(); i++)
                if (sources[i].type == cli["source"].get<std::string>() &&
                    (!cli.contains("source_id") || (cli["source_id"].is_string() && sources[i].id == cli["source_id"].get<std::string>())))
                    chosen = i;
        if (chosen == sources.size() && !sources.empty())
            chosen = 0;
        // Only an empty list gets here with the marker still in place, as 0 == 0.
        if (chosen == sources.size())
            throw std::runtime_error("No sample source is available");

        source = dsp::getSourceFromDescriptor(sources[chosen]);
        source->open();
        source_name = sources[chosen].name;

        if (settings.is_object())
        {
            if (settings.contains("samplerate"))
                source->set_samplerate(settings["samplerate"].get<uint64_t>());
            // The rate and settings go in before the autostart below, so the device starts with
            // them.
            source->set_settings(settings);
            if (settings.contains("start_recorder_device") && settings["start_recorder_device"].is_boolean() && settings["start_recorder_device"].get<bool>())
            {
                logger->warn("Recorder was asked to autostart!");
                start();
            }
            if (settings.contains("engage_autotrack") && settings["engage_autotrack"].is_boolean() && settings["engage_autotrack"].get<bool>())
                logger->warn("Auto-tracking is not available in this recorder yet");
        }
    }

    RecorderStandIn::~RecorderStandIn()
    {
        stop();
        source->close();
    }

    void RecorderStandIn::selectFile(const std::string &path)
    {
        if (auto file = std::dynamic_pointer_cast<dsp::FileSource>(source))
            file->select_file(path);
    }

    void RecorderStandIn::start()
    {
        // Assigning to a std::thread that is still joinable would terminate the program, so a
        // running source is left alone.
        if (started)
            return;
        try
        {
            source->start();
        }
        catch (std::exception &e)
        {
            logger->error("%s", e.what());
            std::lock_guard<std::mutex> lock(message_mtx);
            error_message = e.what();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(message_mtx);
            error_message.clear();
        }
        started = true;
        // The thread gets its own shared_ptr, so the stream outlives a change of output_stream.
        reader = std::thread(&RecorderStandIn::readSamples, this, source->output_stream);
    }

    void RecorderStandIn::stop()
    {
        if (!started)
            return;
        source->stop();
        // The reader leaves its loop only on a negative read, so without this join() could wait
        // forever.
        if (source->output_stream)
            source->output_stream->stopReader();
        if (reader.joinable())
            reader.join();
        started = false;
    }

    void RecorderStandIn::readSamples(std::shared_ptr<dsp::stream<complex_t>> stream)
    {
        int count;
        while ((count = stream->read()) >= 0)
        {
            double power = 0;
            for (int i = 0; i < count; i++)
                power += (double)stream->readBuffer[i].real * stream->readBuffer[i].real + (double)stream->readBuffer[i].imag * stream->readBuffer[i].imag;
            // Mean power in dB: 0.01 gives -20, and 1e-20 keeps silence at -200 instead of minus
            // infinity. An empty block would divide by zero, so it keeps the last level.
            if (count > 0)
                level_db = (float)(10.0 * std::log10(power / count + 1e-20));
            samples_received += count;
            stream->flush();
        }
    }

    std::string RecorderStandIn::errorMessage()
    {
        std::lock_guard<std::mutex> lock(message_mtx);
        return error_message;
    }

    void RecorderStandIn::drawContents(ImVec2)
    {
        ImGui::Text("%s %s", tr("Source:"), source_name.c_str());
        source->drawControlUI();
        ImGui::Text("%s %llu", tr("Sample rate:"), (unsigned long long)source->get_samplerate());
        if (!started ? ImGui::Button(tr("Start")) : ImGui::Button(tr("Stop")))
            started ? stop() : start();
        ImGui::Text("%s %llu", tr("Samples received:"), (unsigned long long)samples_received.load());
        if (started)
            ImGui::Text("%s %.1f dB", tr("Level:"), level_db.load());
        std::string message = errorMessage();
        if (!message.empty())
            ImGui::TextColored(style::theme.red.Value, "%s", message.c_str());
    }
} // namespace corvane
