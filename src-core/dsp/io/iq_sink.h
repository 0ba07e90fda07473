#pragma once

#include "dsp/block.h"
#include "dsp/io/iq_types.h"

#include "common/dsp/io/recording_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <volk/volk_alloc.hh>

namespace dsp
{
    class WavWriter;
}

namespace corvane::ndsp
{
    // Records a complex stream to a baseband file in any IQType. With "autogen" the file is
    // named in the "file" folder after the start time, sample rate and frequency. A recording
    // of that name already there is kept: the new one takes the first free numbered name
    // beside it ("x_2.cf32"), and a named pipe there is written into. Settings take effect at
    // the next start(). A WAV recording's header counts what was written (brought up to date
    // about once a second), so one that never gets to stop() still plays.
    class IQSinkBlock : public Block
    {
    public:
        // Bytes written since the last start(); read by the user interface while recording.
        std::atomic<uint64_t> bytes_written{0};

    private:
        int buffer_size = 1048576; // samples converted per file write
        std::string file;
        IQType type;
        bool autogen = false;
        double samplerate = 1e6;
        double frequency = 100e6;
        double timestamp = 0;

        dsp::RecordingFile output;
        mutable std::mutex path_mtx;
        std::string output_path;
        std::unique_ptr<dsp::WavWriter> wav_writer;
        volk::vector<uint8_t> conversion; // up to 2 x buffer_size integers of the format's width

        // Input buffers already waiting that one work() call writes before giving them back.
        static constexpr int MAX_BATCH = 8;
        void record(const DSPBuffer &in);
        uint64_t data_bytes = 0;          // sample bytes behind a WAV header

        void close_file();

    public:
        IQSinkBlock();
        ~IQSinkBlock() override;

        // Opens the file; throws, with the reason, when it cannot be created.
        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;
        bool work() override;

        // The path the last start() recorded to, the number it took included; safe from
        // any thread.
        std::string get_output_path() const
        {
            std::lock_guard<std::mutex> lock(path_mtx);
            return output_path;
        }

        // Generated recording name, without folder or extension.
        static std::string prepareBasebandFileName(double timestamp, uint64_t samplerate, uint64_t frequency);
        // Sets up a recording named by the sink itself in `folder`, from now on, of a device
        // at that sample rate and frequency, in `type` (applied at the next start()).
        void setup_autogen(const std::string &folder, double samplerate, double frequency, IQType type);
    };
} // namespace corvane::ndsp
