#pragma once

#include "dsp/device/dev.h"
#include "dsp/io/iq_types.h"
#include "handlers/experimental/decoupled/remote_handler_backend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::ndsp
{
    class AudioDemodHierBlock;
    class DSPStream;
    class FFTDDCBlock;
    class FFTPanBlock;
    class IQSinkBlock;
} // namespace corvane::ndsp

namespace corvane::handlers
{
    // The recorder behind the remote-control interface: lists the receive devices plugins
    // offer, opens the one a front end chooses, and runs its samples through an FFT
    // down-converter into a spectrum and, on request, into an IQ recording and into audio
    // demodulators. Its state shows only through configuration keys and stream events:
    //
    //   device --(100)--> ddc --"main_fft"--> fft ............ stream "fft"
    //                         --"tmp_record"--> iq_sink ..... while recording
    //                         --<vfo id>--> demod --(4)--> audio sink (a plugin's block)
    //
    // Keys (listed ones first; "dev/list" and "dev/cfg" only while a device is open):
    //   "available_devices" json   r    the devices offered, as DeviceInfo objects
    //   "current_device"    json   rw   the device in use; writing one of the offered ones
    //                                   opens it (only while stopped)
    //   "dev/list"          json   r    the device's option list
    //   "dev/cfg"           json   rw   the device's settings; a write applies each member
    //   "started"           bool   rw   the device chain runs
    //   "fft/avg_num"       float  rw   spectrum averaging length
    //   "fft/size"          int    rw   FFT points, kept within 8 .. 524288 (and what the
    //                                   spectrum block can hold)
    //   "fft/rate"          int    rw   spectra per second, kept within 1 .. 100000
    //   "buffer_usage"      float  r    fill of the device's output queue, 0 .. 1
    //   "rec_type"          string rw   recording format (IQType name; not while recording)
    //   "recording"         bool   rw   an IQ recording runs (only while started)
    //   "rec_size"          int    r    bytes recorded so far
    // Unlisted: "refresh" (write true: list the devices again, only while stopped),
    // "add_audio" (write anything: a new NFM demodulator "avfo_test" at 98.4 MHz, 200 kHz,
    // on the plugin block "portaudio_sink_f"), "set_audio_vfo_freq" ({"id", "f"}) and
    // "set_audio_vfo_bw" ({"id", "b"}) retune every demodulator of that id, and the
    // read-only "avfos", "frequency" and "bandwidth". Any other write, or one refused in the
    // current state, answers CFG_FAILED.
    //
    // Streams: "fft" (the spectrum, float dB per bin, on the spectrum block's thread),
    // "buffer_usage" (one float) every 100 ms while started and "rec_size" (one uint64)
    // every 100 ms while recording, both from a meter thread of its own.
    //
    // Recordings go to the folder of the setting corvane_directories/recording_path, named
    // after their start time, sample rate and frequency.
    class RecBackend : public RemoteHandlerBackend
    {
    public:
        // One audio channel: its DDC output (named id), demodulator and audio output.
        struct AudioVFO
        {
            std::string id;
            std::shared_ptr<ndsp::AudioDemodHierBlock> demod;
            std::shared_ptr<ndsp::Block> audio_sink;
        };

        RecBackend();
        // Stops every running block (device chain, recording, audio channels) before
        // releasing them; the recording file is closed.
        ~RecBackend() override;

        nlohmann::ordered_json _get_cfg_list() override;
        nlohmann::ordered_json _get_cfg(std::string key) override;
        int _set_cfg(std::string key, nlohmann::ordered_json value) override;

    private:
        std::vector<ndsp::DeviceInfo> device_list;
        ndsp::DeviceInfo current_device;
        std::atomic<bool> is_started{false};
        std::shared_ptr<ndsp::DeviceBlock> device;
        std::shared_ptr<ndsp::FFTDDCBlock> ddc;
        std::shared_ptr<ndsp::FFTPanBlock> fft;
        int fft_size = 65536;
        int fft_rate = 30;
        std::atomic<bool> is_recording{false};
        ndsp::IQType record_type;
        std::shared_ptr<ndsp::IQSinkBlock> iq_sink;
        std::vector<AudioVFO> audio_vfos;

        // The stream the meter reads, replaced with the device and at each start; the meter
        // thread takes it under meter_mtx, never cfg_mtx, which a start or stop holds long.
        std::mutex meter_mtx;
        std::shared_ptr<ndsp::DSPStream> device_stream;
        std::condition_variable meter_wake;
        bool meta_should_run = true; // under meter_mtx
        std::thread meta_thread;

        void start();
        void stop();
        void start_rec();
        void stop_rec();
        void add_audio_vfo(std::string id);
        // Ends a channel's chain and detaches it from the DDC (every output of its id).
        void remove_audio_vfo(AudioVFO &vfo);
        nlohmann::json getVFOJson(const AudioVFO &vfo);
        // Indices of the DDC outputs named id, in order.
        std::vector<int> ddcOutputsNamed(const std::string &id);
        float getRatio();
        void metaThread_f();
    };
} // namespace corvane::handlers
