#pragma once

// Stand-in for the recorder until it exists: one sample source (the built-in file source,
// or what the "cli" configuration or the command line chooses), started and stopped from its
// panel, with the samples counted and their level shown. Built by "Add" > "Recorder", by the
// `recstart` command and by opening a recording. The recorder proper replaces it.

#include "handlers/handler.h"

#include "common/dsp_source_sink/dsp_sample_source.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace corvane
{
    class RecorderStandIn : public handlers::Handler
    {
    private:
        std::vector<dsp::SourceDescriptor> sources;
        std::shared_ptr<dsp::DSPSampleSource> source;
        std::string source_name;
        std::atomic<bool> started{false};
        std::atomic<uint64_t> samples_received{0};
        std::atomic<float> level_db{-150.0f};
        std::thread reader;
        std::mutex message_mtx;
        std::string error_message;

        void readSamples(std::shared_ptr<dsp::stream<complex_t>> stream);

    public:
        // settings: null, or an object with "samplerate", "start_recorder_device" and
        // "engage_autotrack" (the command line's); the whole object also goes to the
        // source's settings. Source errors propagate.
        explicit RecorderStandIn(nlohmann::json settings);
        ~RecorderStandIn();

        std::string getName() override { return "Recorder"; }
        std::string getID() override { return "recorder"; }
        void drawMenu() override {}
        void drawContents(ImVec2 size) override;

        // Starts or stops the source; a failure is logged and shown in the panel.
        void start();
        void stop();

        // Plays this recording (its rate and format from its header or name).
        void selectFile(const std::string &path);

        bool isStarted() const { return started; }
        uint64_t samplesReceived() const { return samples_received; }
        std::string errorMessage();
        std::shared_ptr<dsp::DSPSampleSource> getSource() { return source; }
    };
} // namespace corvane
