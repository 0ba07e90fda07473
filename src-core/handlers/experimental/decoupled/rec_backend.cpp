/*
 * Runs a receive chain steered by string keys: a device feeds a down-converter (the DDC), whose
 * named outputs supply a spectrum, a recording and audio channels. A device has to be chosen
 * before the chain can start, and the chain has to run before a recording can begin. Audio
 * channels and the recorder are attached to the DDC as extra outputs and leave it again by name.
 * Spectra and meter readings go out as stream events, the meters from a thread of their own that
 * shares the device's stream with the settings code under meter_mtx.
 */
#include "handlers/experimental/decoupled/rec_backend.h"

#include "common/dsp/io/recording_names.h"
#include "core/logger.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/hier/audio_demod.h"
#include "dsp/io/iq_sink.h"
#include "handlers/experimental/dsp/block_lookup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::handlers
{
    namespace
    {
        constexpr ndsp::DeviceBlock::device_mode_t RECEIVE = ndsp::DeviceBlock::MODE_RX;
        // Also the scale of the "buffer_usage" meter, which divides the buffers waiting by the
        // stream's depth.
        constexpr int DEVICE_STREAM_DEPTH = 100;
        constexpr int AUDIO_STREAM_DEPTH = 4;
        constexpr int MIN_FFT_SIZE = 8;
        constexpr int MAX_FFT_SIZE = 524288;
        constexpr int MIN_FFT_RATE = 1;
        constexpr int MAX_FFT_RATE = 100000;
        constexpr const char *RECORD_OUTPUT = "tmp_record";
        constexpr const char *FFT_OUTPUT = "main_fft";

        // What every "add_audio" channel starts as: narrow-band FM around 98.4 MHz.
        constexpr const char *AUDIO_VFO_ID = "avfo_test";
        constexpr double AUDIO_VFO_FREQUENCY = 98400000;
        constexpr double AUDIO_VFO_BANDWIDTH = 200000;
        // A device running at 6 MHz hands the demodulator 6000000 / 20 = 300000 samples per
        // second.
        constexpr int AUDIO_VFO_DECIMATION = 20;
        constexpr double AUDIO_RATE = 48000;
        constexpr const char *AUDIO_SINK_BLOCK = "portaudio_sink_f";

        // A device rate the spectrum and the down-converter can run from.
        double usableSamplerate(ndsp::DeviceBlock &device)
        {
            // Callers cast the result to uint64_t, which is undefined for NaN, infinity or a value
            // out of range, and would turn a rate below 1 into 0. The upper bound of 1e15 fits
            // that type.
            double rate = device.getSamplerate(0, false);
            if (!std::isfinite(rate) || rate < 1 || rate > 1e15)
                throw TESSARY_ERROR("The device reports an unusable sample rate: " + std::to_string(rate));
            return rate;
        }

        // Builds the DDC's setting name for one output: index 2 with "freq" gives "output_2_freq".
        std::string outputKey(int index, const char *setting) { return "output_" + std::to_string(index) + "_" + setting; }
    } // namespace

    RecBackend::RecBackend()
    {
        device_list = ndsp::getDeviceList(RECEIVE);
        ddc = std::make_shared<ndsp::FFTDDCBlock>();
        fft = std::make_shared<ndsp::FFTPanBlock>();
        // The last argument is true for this output alone. The recorder and the audio channels
        // pass false, which is what lets them survive stop().
        fft->set_input(ddc->add_output(FFT_OUTPUT, 0, 0, 0, true), 0);
        // Spectra leave on the spectrum block's thread, which holds its settings meanwhile:
        // the receiver only records or forwards them (see RemoteHandlerBackend).
        fft->on_fft = [this](float *values, int count) { emit_stream("fft", values, (size_t)count * sizeof(float)); };
        iq_sink = std::make_shared<ndsp::IQSinkBlock>();
        // Started last, because the thread reads members such as iq_sink as soon as it runs.
        meta_thread = std::thread(&RecBackend::metaThread_f, this);
    }

    RecBackend::~RecBackend()
    {
        {
            // Changed under the mutex the meter thread waits with. Otherwise the wake-up could
            // fall between its check and its wait, and the join would last up to another 100 ms.
            std::lock_guard<std::mutex> lock(meter_mtx);
            meta_should_run = false;
        }
        meter_wake.notify_all();
        if (meta_thread.joinable())
            meta_thread.join();

        // Every block must be stopped before it goes: a running one would be torn down under
        // its own thread. The DDC first, so nothing waits on the outputs removed next.
        std::lock_guard<std::mutex> lock(cfg_mtx);
        // Each step is guarded by itself, so one failure is logged and the later blocks are still
        // stopped. An exception leaving a destructor would end the program.
        auto attempt = [](const char *what, const std::function<void()> &step) {
            try
            {
                step();
            }
            catch (std::exception &e)
            {
                logger->error("Recorder shut-down, %s : %s", what, e.what());
            }
        };
        if (is_started)
            attempt("stopping the device", [this] { stop(); });
        // stop() leaves is_recording set, so a recording that was running when the device stopped
        // is still closed here.
        if (is_recording)
            attempt("ending the recording", [this] { stop_rec(); });
        for (auto &vfo : audio_vfos)
            attempt("ending an audio channel", [this, &vfo] { remove_audio_vfo(vfo); });
        audio_vfos.clear();
    }

    // The device's own entries appear only once a device is chosen. Some keys that _get_cfg
    // answers, such as "avfos", "frequency" and "bandwidth", are not listed.
    nlohmann::ordered_json RecBackend::_get_cfg_list()
    {
        nlohmann::ordered_json list;
        auto add = [&list](const char *key, const char *type) { list[key]["type"] = type; };
        add("available_devices", "json");
        add("current_device", "json");
        if (device)
        {
            add("dev/list", "json");
            add("dev/cfg", "json");
        }
        add("started", "bool");
        add("fft/avg_num", "float");
        add("fft/size", "int");
        add("fft/rate", "int");
        add("buffer_usage", "float");
        add("rec_type", "string");
        add("recording", "bool");
        add("rec_size", "int");
        return list;
    }

    // A key that is unknown, or that needs a device while none is chosen, falls through to the
    // null at the end. "frequency" and "bandwidth" answer 0 and 1 instead when there is no device.
    nlohmann::ordered_json RecBackend::_get_cfg(std::string key)
    {
        if (key == "refresh")
            return false;
        if (key == "available_devices")
        {
            nlohmann::ordered_json devices = nlohmann::ordered_json::array();
            for (auto &d : device_list)
                devices.push_back(nlohmann::ordered_json(nlohmann::json(d)));
            return devices;
        }
        if (key == "current_device")
            return nlohmann::json(current_device);
        if (key == "dev/list" && device)
            return device->get_cfg_list();
        if (key == "dev/cfg" && device)
            return device->get_cfg();
        if (key == "started")
            return is_started.load();
        if (key == "fft/avg_num")
            return fft->avg_num();
        if (key == "fft/size")
            return fft_size;
        if (key == "fft/rate")
            return fft_rate;
        if (key == "buffer_usage")
            return getRatio();
        if (key == "rec_type")
            return (std::string)record_type;
        if (key == "recording")
            return is_recording.load();
        if (key == "rec_size")
            return iq_sink->bytes_written.load();
        if (key == "avfos")
        {
            nlohmann::ordered_json vfos = nlohmann::ordered_json::array();
            for (auto &vfo : audio_vfos)
                vfos.push_back(nlohmann::ordered_json(getVFOJson(vfo)));
            return vfos;
        }
        if (key == "frequency")
            return device ? device->getFrequency(0, false) : 0.0;
        if (key == "bandwidth")
            return device ? device->getSamplerate(0, false) : 1.0;
        return nullptr;
    }

    // The state a key needs is part of its condition, so a known key sent at the wrong time, such
    // as "current_device" while running or "rec_type" while recording, reaches the throw at the
    // end just like an unknown one.
    int RecBackend::_set_cfg(std::string key, nlohmann::ordered_json value)
    {
        if (key == "refresh" && !is_started)
        {
            // Only a literal true searches for devices again; any other value is accepted and
            // changes nothing.
            if (value.is_boolean() && value.get<bool>())
                device_list = ndsp::getDeviceList(RECEIVE);
            return CFG_APPLIED;
        }
        if (key == "current_device" && !is_started)
        {
            // The plain JSON type sorts object keys, so the comparison below does not depend on
            // the order in which the sender wrote them.
            const nlohmann::json wanted(value);
            // The choice must equal an entry of the list as last refreshed, so a device plugged in
            // since then is refused until "refresh" is written.
            bool offered = std::any_of(device_list.begin(), device_list.end(), [&](const ndsp::DeviceInfo &d) { return nlohmann::json(d) == wanted; });
            if (!offered)
                return CFG_FAILED;
            ndsp::DeviceInfo info = wanted.get<ndsp::DeviceInfo>();
            // Opened before anything changes: a device that cannot be opened leaves the
            // previous one in use and reported.
            std::shared_ptr<ndsp::DeviceBlock> opened = ndsp::getDeviceInstanceFromInfo(info, RECEIVE);
            {
                // The meter thread may be copying this pointer right now. Once it is empty the
                // meter reads 0 until start() stores the new device's stream.
                std::lock_guard<std::mutex> lock(meter_mtx);
                device_stream.reset();
            }
            device = std::move(opened);
            current_device = std::move(info);
            return CFG_APPLIED;
        }
        if (key == "dev/cfg" && device)
        {
            device->set_cfg(nlohmann::json(value));
            // Channel frequencies are absolute, so the DDC must learn of a retune: with the device
            // at 98.0 MHz, a channel at 98.4 MHz lies 400 kHz above the centre.
            ddc->set_cfg("frequency", device->getFrequency(0, false));
            return CFG_APPLIED;
        }
        if (key == "started")
        {
            // A value that is not a boolean throws here, before anything changes. Asking for the
            // state already in force does nothing.
            bool wanted = value.get<bool>();
            if (is_started && !wanted && device)
                stop();
            else if (!is_started && wanted)
                start();
            return CFG_APPLIED;
        }
        if (key == "fft/avg_num")
        {
            fft->set_cfg("avg_num", value.get<float>());
            return CFG_APPLIED;
        }
        if (key == "fft/size" || key == "fft/rate")
        {
            // Both start from the current values because the spectrum block takes them together,
            // while each key changes one. Values out of range are clamped rather than refused: a
            // rate of 0 becomes 1.
            int size = fft_size, rate = fft_rate;
            int given = ndsp::readIntSetting(nlohmann::json(value));
            if (key == "fft/size")
                // The spectrum block hands out a buffer of fixed capacity: no size beyond it.
                size = std::clamp(given, MIN_FFT_SIZE, std::min(MAX_FFT_SIZE, fft->output_capacity()));
            else
                rate = std::clamp(given, MIN_FFT_RATE, MAX_FFT_RATE);
            // While stopped the values are only stored, and start() hands them to the block.
            if (is_started)
                fft->set_fft_settings(size, (uint64_t)usableSamplerate(*device), rate);
            // Stored last, so settings that throw above leave the reported values unchanged.
            fft_size = size;
            fft_rate = rate;
            return CFG_APPLIED;
        }
        if (key == "rec_type" && !is_recording)
        {
            // Parsed into a copy, so a value that throws leaves the current type in place.
            ndsp::IQType type = record_type;
            type.from_string(value.get<std::string>());
            record_type = type;
            return CFG_APPLIED;
        }
        if (key == "recording" && is_started)
        {
            bool wanted = value.get<bool>();
            if (is_recording && !wanted)
                stop_rec();
            else if (!is_recording && wanted)
                start_rec();
            return CFG_APPLIED;
        }
        if (key == "add_audio")
        {
            add_audio_vfo(AUDIO_VFO_ID);
            return CFG_APPLIED;
        }
        if (key == "set_audio_vfo_freq" || key == "set_audio_vfo_bw")
        {
            // One branch serves both keys: the frequency is read from member "f" and the bandwidth
            // from "b". {"id": "avfo_test", "f": 99000000} sets "output_2_freq" if that channel is
            // output 2. An id that matches no output changes nothing.
            const bool frequency = key == "set_audio_vfo_freq";
            const std::string id = value.at("id").get<std::string>();
            const nlohmann::json setting(value.at(frequency ? "f" : "b"));
            if (!setting.is_number())
                throw TESSARY_ERROR(key + " needs a number");
            // Through the DDC's own settings: each change happens under its output lock,
            // restarts the channel's rotation and designs its filter again.
            for (int index : ddcOutputsNamed(id))
                ddc->set_cfg(outputKey(index, frequency ? "freq" : "bw"), setting);
            return CFG_APPLIED;
        }
        throw TESSARY_ERROR("Oops");
    }

    void RecBackend::start()
    {
        if (!device || is_started)
            return;
        // Read before anything is touched, so an unusable rate throws while the whole chain is
        // still idle.
        const double samplerate = usableSamplerate(*device);
        const double frequency = device->getFrequency(0, false);
        fft->set_fft_settings(fft_size, (uint64_t)samplerate, fft_rate);
        // Before the chain runs, so the first buffers are already turned and filtered for
        // this device.
        ddc->set_cfg("frequency", frequency);
        ddc->set_cfg("samplerate", samplerate);

        ndsp::BlockIO samples = device->get_output(0, DEVICE_STREAM_DEPTH);
        ddc->set_input(samples, 0);
        {
            std::lock_guard<std::mutex> lock(meter_mtx);
            // Shared with the meter thread, which measures how full this stream is.
            device_stream = samples.stream;
        }

        device->start();
        try
        {
            ddc->start();
            fft->start();
        }
        catch (...)
        {
            // The device's end of stream carries through whatever already runs.
            device->stop(true, false);
            ddc->stop(false, false);
            fft->stop(false, false);
            throw;
        }
        // Set only when all three blocks run. After a failure it stays false, so the start can be
        // tried again.
        is_started = true;
    }

    // Needs a device, which is_started guarantees: start() refuses to run without one, and the
    // device cannot be exchanged while running.
    void RecBackend::stop()
    {
        // The device ends its stream; the DDC passes the end only to the spectrum, so the
        // recorder and the audio channels stay attached for the next start.
        device->stop(true, false);
        ddc->stop(false, false);
        fft->stop(false, false);
        is_started = false;
    }

    void RecBackend::start_rec()
    {
        if (!is_started || is_recording)
            return;
        const std::string folder = configuredOutputFolder("recording_path");
        // The file is set up with the rate, frequency and sample type of this moment; "rec_type"
        // is refused until the recording ends.
        iq_sink->setup_autogen(folder, device->getSamplerate(0, false), device->getFrequency(0, false), record_type);

        // The zeros stand where an audio channel gives its frequency, bandwidth and decimation.
        // The recording takes the device's own rate and centre, matching what the file was set up
        // with.
        ndsp::BlockIO output = ddc->add_output(RECORD_OUTPUT, 0, 0, 0, false);
        iq_sink->set_input(output, 0);
        try
        {
            iq_sink->start();
        }
        catch (...)
        {
            // Nothing will ever read this output: let the DDC run on past it, then drop it.
            output.stream->reader_close();
            ddc->remove_output(RECORD_OUTPUT);
            throw;
        }
        is_recording = true;
    }

    // Does not ask for is_started, since the destructor calls it after the device has stopped.
    void RecBackend::stop_rec()
    {
        if (!is_recording)
            return;
        // Removing the output ends its stream: the recorder finishes what it holds, stops
        // on the end marker and closes the file.
        ddc->remove_output(RECORD_OUTPUT);
        iq_sink->stop(false, false);
        is_recording = false;
    }

    // Builds demodulator and sound output, hangs them on a new DDC output and starts them. The
    // device must be chosen but need not be running. The channel joins audio_vfos only at the end,
    // so a failure on the way leaves no half-built entry there.
    void RecBackend::add_audio_vfo(std::string id)
    {
        if (!device)
            throw TESSARY_ERROR("No device to demodulate audio from");
        // The sink is looked up before the DDC is touched, so a failure here leaves no output to
        // take back.
        AudioVFO vfo{id, std::make_shared<ndsp::AudioDemodHierBlock>(), getBlock(AUDIO_SINK_BLOCK)};
        const double samplerate = usableSamplerate(*device);
        vfo.demod->set_cfg("samplerate", samplerate / AUDIO_VFO_DECIMATION);
        vfo.demod->set_cfg("audio_samplerate", AUDIO_RATE);
        vfo.demod->set_cfg("mode", "nfm");
        // Must equal the demodulator's audio rate set above, or the sound would play at the wrong
        // speed.
        vfo.audio_sink->set_cfg("samplerate", AUDIO_RATE);

        ndsp::BlockIO output = ddc->add_output(id, AUDIO_VFO_FREQUENCY, AUDIO_VFO_BANDWIDTH, AUDIO_VFO_DECIMATION, false);
        vfo.demod->set_input(output, 0);
        vfo.audio_sink->link(vfo.demod.get(), 0, 0, AUDIO_STREAM_DEPTH);
        try
        {
            vfo.demod->start();
        }
        catch (...)
        {
            output.stream->reader_close();
            ddc->remove_output(id);
            throw;
        }
        try
        {
            vfo.audio_sink->start();
        }
        catch (...)
        {
            // The demodulator's audio has no reader: let it drain into nothing and end.
            for (auto &out : vfo.demod->get_outputs())
                if (out.stream)
                    out.stream->reader_close();
            // Comes before the stop below, because the end marker it sends is what the demodulator
            // finishes on.
            ddc->remove_output(id);
            vfo.demod->stop(false, false);
            throw;
        }
        logger->info("Added audio!");
        audio_vfos.push_back(std::move(vfo));
    }

    // Works from the source down, each block finishing on the end marker of the one before. The
    // entry stays in audio_vfos, as the destructor is still walking that list and clears it
    // afterwards.
    void RecBackend::remove_audio_vfo(AudioVFO &vfo)
    {
        ddc->remove_output(vfo.id); // the end marker runs down the chain
        vfo.demod->stop(false, false);
        vfo.audio_sink->stop(false, false);
    }

    std::vector<int> RecBackend::ddcOutputsNamed(const std::string &id)
    {
        // Outputs are added and removed only here, under cfg_mtx, so the indices hold until
        // this write or read is over.
        std::vector<int> indices;
        std::vector<ndsp::BlockIO> outputs = ddc->get_outputs();
        // The position in this list is the number used in the DDC's setting names, see
        // outputKey().
        for (size_t i = 0; i < outputs.size(); i++)
            if (outputs[i].name == id)
                indices.push_back((int)i);
        return indices;
    }

    nlohmann::json RecBackend::getVFOJson(const AudioVFO &vfo)
    {
        // Both stay at -1 when no DDC output carries the id. If several do, the first one is
        // reported.
        double frequency = -1.0, bandwidth = -1.0;
        std::vector<int> outputs = ddcOutputsNamed(vfo.id);
        if (!outputs.empty())
        {
            frequency = ddc->get_cfg(outputKey(outputs.front(), "freq")).get<double>();
            bandwidth = ddc->get_cfg(outputKey(outputs.front(), "bw")).get<double>();
        }
        nlohmann::json entry;
        entry["band"] = bandwidth;
        entry["freq"] = frequency;
        entry["id"] = vfo.id;
        return entry;
    }

    float RecBackend::getRatio()
    {
        // The copy keeps the stream alive after the lock is released, even if another device is
        // chosen meanwhile.
        std::shared_ptr<ndsp::DSPStream> stream;
        {
            std::lock_guard<std::mutex> lock(meter_mtx);
            stream = device_stream;
        }
        if (!stream)
            return 0;
        float waiting = (float)std::max<size_t>(0, stream->filled_queue.size_approx());
        // 25 buffers waiting in a stream of depth 100 give 0.25.
        return waiting / (float)stream->depth();
    }

    // Reports the meters about ten times a second while the device runs. It takes only meter_mtx
    // and not cfg_mtx, so the destructor can join it before locking the settings.
    void RecBackend::metaThread_f()
    {
        std::unique_lock<std::mutex> lock(meter_mtx);
        while (meta_should_run)
        {
            // Released because getRatio() locks the same non-recursive mutex and would deadlock,
            // and so that a slow receiver does not hold up start() or a change of device.
            lock.unlock();
            if (is_started)
            {
                float ratio = getRatio();
                // The payload is the raw bytes of the float; "rec_size" below sends those of a
                // 64-bit count.
                emit_stream("buffer_usage", &ratio, sizeof(ratio));
                if (is_started && is_recording)
                {
                    uint64_t bytes = iq_sink->bytes_written.load();
                    emit_stream("rec_size", &bytes, sizeof(bytes));
                }
            }
            lock.lock();
            // Returns with the mutex held, as the loop condition needs. The predicate ends the
            // wait at once on shut-down and ignores spurious wake-ups.
            meter_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !meta_should_run; });
        }
    }
} // namespace corvane::handlers
