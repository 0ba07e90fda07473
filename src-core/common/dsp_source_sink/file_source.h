#pragma once

#include "common/dsp/baseband_type.h"
#include "common/dsp/io/baseband_reader.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/input_waits.h"
#include "widgets/file_select.h"
#include "widgets/notated_num.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dsp
{
    // The built-in source type "file": plays a recording into its output stream as a radio
    // would deliver it, paced to the sample rate (or as fast as it is taken, with `fast`),
    // looping at the end. One work thread lives as long as the object and idles while
    // playback is stopped.
    class FileSource : public DSPSampleSource
    {
    public:
        explicit FileSource(SourceDescriptor source);
        ~FileSource();

        void open() override { is_open = true; }
        // Opens the file and starts playback. A path that names nothing or a directory, a
        // file that cannot be opened or played or holds no whole sample, or a rate of 0 throws
        // corvane_exception_t. A named pipe or a device is opened by the work thread, which
        // waits there for its writer (saying so) or its first bytes while playback may be
        // stopped; once it ended (its writer closed it) nothing more is sent.
        void start() override;
        void stop() override;
        void close() override { is_open = false; }

        // The controls in the recorder: file, sample rate, format and IQ swap (while stopped),
        // "Fast" and the playback position (while playing). Once they were drawn, start()
        // plays the file chosen here rather than a "file_path" of the settings.
        void drawControlUI() override;

        // Keys "iq_swap", "buffer_size", "file_path" and "baseband_type"; other keys are
        // kept as they are. An unknown format name throws after the other keys are applied.
        void set_settings(nlohmann::json settings) override;
        nlohmann::json get_settings() override;

        // The reader's error once a read failed (or a named pipe's header was unusable) while
        // playing: nothing more is read until the next start.
        std::string failure() override;
        bool failed_without_a_sample() override;

        void set_frequency(uint64_t frequency) override { this->frequency = frequency; }
        void set_samplerate(uint64_t samplerate) override;
        uint64_t get_samplerate() override { return samplerate; }

        // A file chosen in the controls (or given by the program): the path is kept, and the
        // rate, format and frequency its header or name carries are taken over.
        void select_file(const std::string &path);

        void set_fast(bool on) { fast = on; }
        bool get_fast() const { return fast; }
        void set_iq_swap(bool on) { iq_swap = on; }
        // Playback position in percent of the file; moving it seeks (in whole percents).
        float get_progress() const { return progress; }
        void seek_progress(float percent);
        BasebandType get_baseband_type() const { return baseband_type; }

        // Why start() would refuse the plain file `path` read as `type` (its header is
        // unusable, or it holds no whole sample), in its words; empty when it would play it,
        // and for a named pipe or a device, whose samples are known only once they come.
        static std::string whyUnplayable(const std::string &path, BasebandType type);

        static std::string getID() { return "file"; }
        static std::shared_ptr<DSPSampleSource> getInstance(SourceDescriptor source);
        static std::vector<SourceDescriptor> getAvailableSources();

    private:
        // How long the work thread sleeps between looks while stopped, or after a read that
        // brought nothing.
        static constexpr int IDLE_POLL_MS = 10;

        void run_thread();
        // Whether the playback started as `gen` goes on.
        bool playing(uint64_t gen);
        // Opens the named pipe or device playback `gen` plays, waiting for its writer or its
        // first bytes while it goes on.
        void open_stream(const std::string &path, BasebandType type, uint64_t gen);
        // Reads the next block of up to `n` samples into `block`: a stream's as they come, a
        // file's whole, going round the file within it. 0 when there is nothing to send.
        int fill_block(complex_t *block, int n);
        // After a read that brought nothing: says why once, sleeps a poll, paces anew. After a
        // failed read it keeps the failure and waits for the stop, reading nothing more.
        void idle_after_nothing(uint64_t gen);
        // What the file's header or name tells: rate, format, frequency.
        void takeParametersOf(const std::string &path);

        bool is_open = false;
        std::atomic<bool> is_started{false};

        // Pacing, and the stream it is paced into: replaced together by start() under
        // `state_mtx`; the work thread takes a copy of each per block, so a start() right
        // after a stop() never meets a block still finishing against the old stream.
        std::mutex state_mtx;
        std::condition_variable wake; // cuts a pacing wait short on stop or teardown
        int64_t start_time = 0; // steady clock, ns
        double sample_period = 0;
        uint64_t samples_sent = 0;
        uint64_t generation = 0;
        // The named pipe or device the work thread is yet to open for this start, and its format.
        std::string stream_to_open;
        BasebandType stream_type;
        std::string played_path;
        bool end_said = false; // the end of the samples was said for this start
        std::string failed;    // why this start's playback can go no further
        // The last start (its `generation`) that delivered a sample.
        std::atomic<uint64_t> delivered_generation{0};

        // Held across an open of the reader: a start never opens while the work thread still
        // waits in the open of an earlier start.
        std::mutex open_mtx;

        // The work thread's reads of the recording: one that never returns (a file system that
        // stopped answering) holds the thread and whoever joins it, and is named at the end.
        corvane::AwaitedInput reading{corvane::AwaitedInput::Kind::READ};

        std::atomic<int> buffer_size{8192};
        std::string file_path;
        std::atomic<bool> iq_swap{false};
        std::atomic<bool> fast{false};
        uint64_t samplerate = 0;
        BasebandType baseband_type;
        std::atomic<bool> thread_should_run{true};
        std::atomic<float> progress{0};
        BasebandReader reader;
        bool ui_drawn = false;
        FileSelectWidget file_selector{"Select", "Select Input Baseband", false, false};
        // Shows the rate and takes typed ones; `samplerate` stays the rate playback uses.
        corvane::widgets::NotatedNum<int> samplerate_input{"Samplerate", 0, "sps"};
        std::thread work_thread;
    };
} // namespace dsp
