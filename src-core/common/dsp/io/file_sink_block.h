#pragma once

#include "common/dsp/baseband_type.h"
#include "common/dsp/block.h"
#include "common/dsp/io/recording_file.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace dsp
{
    // Records a complex stream into baseband files: raw cf32, cs32, cs16 or cs8, 16-bit WAV
    // (growing into RF64 past the 32-bit sizes) or ZIQ. Recordings start and stop while the
    // block runs; between them the input is consumed and dropped.
    class FileSinkBlock : public Block<complex_t, float>
    {
    public:
        explicit FileSinkBlock(std::shared_ptr<stream<complex_t>> input);
        ~FileSinkBlock();

        void work() override;

        // The format of later recordings.
        void set_output_sample_type(BasebandType type);

        // Opens a new recording and returns its path: `name` and the format's extension, or
        // `name` itself when `name_is_complete`; when that holds an earlier recording, the
        // first free numbered name beside it ("name_2.wav", see RecordingFile). A file that
        // cannot be created throws corvane_exception_t with the reason, and nothing is
        // recorded.
        std::string start_recording(std::string name, uint64_t samplerate, bool name_is_complete = false);
        // Opens a recording as start_recording() does, then runs the block: the first sample
        // it takes is the recording's first (a block running before drops what it takes until
        // a recording is open). A recording that cannot be opened throws, the block not run.
        std::string begin_recording(std::string name, uint64_t samplerate, bool name_is_complete = false);
        // Completes the header (WAV), ends the compressed stream (ZIQ) and closes the file.
        void stop_recording();
        // Ends the recording without keeping it: its source held no sample, so the file
        // (a header at most) is removed, as a source refused at the start leaves none.
        void discard_recording();

        bool is_recording() const { return recording; }
        // Why the current or last recording is incomplete (a failed write or close, with the
        // system's reason); empty while all is well.
        std::string failure();
        // Stops the recording as stop_recording() does and tells the user how it ended: its
        // size and where it went, or why it is incomplete. Returns that reason, empty when
        // the recording is complete (or none was running).
        std::string finish_recording();
        // Bytes written by the current recording (compressed bytes for ZIQ).
        std::atomic<uint64_t> total_written{0};
        // ZIQ only: what the same samples take uncompressed at the chosen width.
        std::atomic<uint64_t> total_written_raw{0};

    private:
        void release_buffers();

        std::mutex sink_mutex;
        BasebandType sample_type;
        std::atomic<bool> recording{false};
        bool write_failed = false;
        std::string failure_text;
        std::string current_path;
        RecordingFile output_file;
        int8_t *buffer_s8 = nullptr;
        int16_t *buffer_s16 = nullptr;
        int32_t *buffer_s32 = nullptr;
        ziq::ziq_cfg ziq_config;
        std::shared_ptr<ziq::ziq_writer> ziq_out;
        std::unique_ptr<WavWriter> wav_writer;
    };
} // namespace dsp
