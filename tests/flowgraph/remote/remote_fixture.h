/*
 * Gives tests the ends of a remote-control session that would otherwise need a radio, a sound card
 * or a plugin. StreamLog hands a backend a callback that copies stream events under a mutex, so a
 * test can wait for events sent from other threads. TableBackend answers reads and writes from a
 * JSON object. The two providers register on the event bus when constructed and unregister when
 * destroyed, so requests reach them just while they are in scope. writeToneFile makes a recording
 * for FileSourceDevice to play, and peakBin locates the strongest entry in a float payload.
 */
#pragma once

// What the remote-control tests drive backends with: a receiver that records stream events,
// a backend over a plain table of keys, the built-in file source offered as a receive
// device, an audio output block as a plugin would offer it, and a tone recording.

#include "common/dsp_source_sink/file_source.h"
#include "core/event_bus.h"
#include "dsp/device/dev.h"
#include "dsp/legacy/old2new.h"
#include "handlers/experimental/decoupled/remote_handler_backend.h"
#include "handlers/experimental/dsp/block_lookup.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace remote_test
{
    using namespace corvane;
    using namespace corvane::ndsp;
    using corvane::handlers::RemoteHandlerBackend;

    // One call of the stream callback, copied so that it does not depend on the sender's buffer.
    struct StreamEvent
    {
        std::string name;
        std::vector<uint8_t> payload;
        // Tells a null pointer from a valid pointer with length 0; both leave the payload empty.
        bool null_data = false;
    };

    // Records every stream event it receives; tests wait on it for what they expect.
    class StreamLog
    {
        // Guards events, and is the mutex cv waits with.
        std::mutex mtx;
        std::condition_variable cv;
        std::vector<StreamEvent> events;

    public:
        // The callback captures this, so the log must still exist whenever a backend calls it.
        RemoteHandlerBackend::StreamCallback receiver()
        {
            return [this](std::string name, uint8_t *data, size_t length) {
                StreamEvent e{name, {}, data == nullptr};
                if (data)
                    e.payload.assign(data, data + length);
                {
                    // The event is built before the lock is taken, and the scope ends before
                    // notify_all, so a woken waiter does not run straight into a mutex still held
                    // here.
                    std::lock_guard<std::mutex> lock(mtx);
                    events.push_back(std::move(e));
                }
                cv.notify_all();
            };
        }

        // Returns a snapshot, so the caller can walk it without the lock while more events arrive.
        std::vector<StreamEvent> all()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return events;
        }

        std::vector<StreamEvent> named(const std::string &name)
        {
            std::vector<StreamEvent> out;
            // all() takes the lock itself and the mutex is not recursive, so this method must not
            // hold it here.
            for (auto &e : all())
                if (e.name == name)
                    out.push_back(e);
            return out;
        }

        void clear()
        {
            std::lock_guard<std::mutex> lock(mtx);
            events.clear();
        }

        // Waits (at most `seconds`) until `count` events of that name have arrived.
        bool waitFor(const std::string &name, size_t count, double seconds = 10)
        {
            std::unique_lock<std::mutex> lock(mtx);
            // The predicate runs before the first sleep, so events that came earlier count too.
            // The count is cumulative since the last clear(): after one "upd", waiting for the
            // next one needs a count of 2.
            return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
                size_t n = 0;
                for (auto &e : events)
                    n += e.name == name;
                return n >= count;
            });
        }
    };

    // Polls a condition until it holds or `seconds` pass.
    inline bool eventually(const std::function<bool()> &condition, double seconds = 10)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition())
        {
            // The deadline is looked at after a failed check, so the condition is tried at least
            // once even with 0 seconds.
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Keys of a plain table: known keys are stored, "rejected" ones answer 2, "throwing" ones
    // throw; the order of writes is kept.
    class TableBackend : public RemoteHandlerBackend
    {
    public:
        // Starts as an object rather than null, so an empty table still lists as an object.
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        // Keys need not be in values to be listed here. For a write, throwing is checked before
        // rejected.
        std::set<std::string> rejected, throwing;
        std::vector<std::string> writes;

        nlohmann::ordered_json _get_cfg_list() override
        {
            nlohmann::ordered_json list = nlohmann::ordered_json::object();
            for (auto &item : values.items())
                list[item.key()]["type"] = "json";
            return list;
        }
        nlohmann::ordered_json _get_cfg(std::string key) override
        {
            if (throwing.count(key))
                throw std::runtime_error("cannot read " + key);
            // The contains() test matters: operator[] would insert a null for a missing key, and
            // later writes to that key would then be accepted.
            return values.contains(key) ? values[key] : nlohmann::ordered_json();
        }
        int _set_cfg(std::string key, nlohmann::ordered_json value) override
        {
            // Recorded before the checks, so refused and throwing writes show up as well.
            writes.push_back(key);
            if (throwing.count(key))
                throw std::runtime_error("cannot write " + key);
            // A write replaces existing keys only; a test must put a key into values first.
            if (rejected.count(key) || !values.contains(key))
                return CFG_FAILED;
            values[key] = value;
            return CFG_APPLIED;
        }
        void emit(const std::string &name, const void *data, size_t length) { emit_stream(name, data, length); }
    };

    // The built-in file source (which plays a recording paced like a radio) as a receive
    // device. Settings: "file_path", "baseband_type", "samplerate", "frequency".
    class FileSourceDevice : public DeviceBlock
    {
        std::shared_ptr<dsp::FileSource> source;
        Old2NewBlock<complex_t> bridge; // carries the legacy stream onto output 0
        // Rate and frequency are kept here and handed to the source in start(), so a change made
        // while running takes effect at the next start.
        double samplerate = 1e6;
        double frequency = 100e6;

    public:
        FileSourceDevice() : DeviceBlock("file_dev", {}, {{"out", COMPLEX, nullptr, nullptr}})
        {
            source = std::static_pointer_cast<dsp::FileSource>(dsp::FileSource::getInstance({"file", "file", "0"}));
        }
        // In a destructor this call resolves to this class's stop(), which halts bridge and source
        // while both members still exist.
        ~FileSourceDevice() override { stop(true, false); }

        // Consumers get the bridge's output directly; this block passes no samples on itself,
        // which is why work() does nothing.
        std::vector<BlockIO> get_outputs() override { return bridge.get_outputs(); }
        BlockIO get_output(int index, int depth) override { return bridge.get_output(index, depth); }
        bool work() override { return true; }

        void start() override
        {
            // The cast drops fractions: 1000000.7 becomes 1000000.
            source->set_samplerate((uint64_t)samplerate);
            source->set_frequency((uint64_t)frequency);
            source->start();
            // output_stream is picked up once the source has started, and the bridge must have it
            // before its own start.
            bridge.legacy_stream = source->output_stream;
            bridge.start();
        }
        void stop(bool, bool force) override
        {
            // Stops in the reverse order of start(): the bridge first, then the source feeding it.
            bridge.stop(true, force);
            source->stop();
        }

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "file_path", "string");
            add_param_simple(list, "baseband_type", "string");
            add_param_simple(list, "samplerate", "float");
            add_param_simple(list, "frequency", "float");
            return list;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "samplerate")
                return samplerate;
            if (key == "frequency")
                return frequency;
            nlohmann::json s = source->get_settings();
            // A setting the source does not report reads as an empty string instead of null.
            if (key == "file_path" || key == "baseband_type")
                return s.contains(key) ? s[key] : nlohmann::json("");
            throw std::runtime_error(key);
        }
        int set_cfg(std::string key, nlohmann::json value) override
        {
            if (key == "samplerate")
                samplerate = value.get<double>();
            else if (key == "frequency")
                frequency = value.get<double>();
            else if (key == "file_path" || key == "baseband_type")
            {
                // Reads all settings, changes one and writes them back, so setting "file_path"
                // keeps the "baseband_type" set before.
                nlohmann::json s = source->get_settings();
                s[key] = value.get<std::string>();
                source->set_settings(s);
            }
            else
                throw std::runtime_error(key);
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;

        double getSamplerate(int, bool) override { return samplerate; }
        void setSamplerate(int, bool, double rate) override { samplerate = rate; }
        double getFrequency(int, bool) override { return frequency; }
    };

    // The type "file" is what DeviceProvider matches on, the keys are those
    // FileSourceDevice::set_cfg accepts, and "cf32" is the format writeToneFile writes.
    inline DeviceInfo fileDeviceInfo(const std::string &path, double samplerate = 1e6, double frequency = 100e6)
    {
        nlohmann::json cfg = {{"file_path", path}, {"baseband_type", "cf32"}, {"samplerate", samplerate}, {"frequency", frequency}};
        return DeviceInfo("file", "Recording " + path, cfg, nullptr);
    }

    // Offers devices for receive listings and opens those of type "file" as FileSourceDevice
    // (unless told to fail), while it lives.
    class DeviceProvider
    {
        std::vector<uint64_t> ids;

    public:
        std::vector<DeviceInfo> offered;
        // Read at each request, so a test can switch it after construction.
        bool fail_open = false;

        explicit DeviceProvider(std::vector<DeviceInfo> devices = {}) : offered(std::move(devices))
        {
            ids.push_back(eventBus->register_handler<RequestDeviceListEvent>([this](RequestDeviceListEvent e) {
                // Appends to the list, so entries from other handlers stay. offered is read at
                // request time, so later changes to it are seen.
                if (e.mode == DeviceBlock::MODE_RX || e.mode == DeviceBlock::MODE_ANY)
                    e.devices.insert(e.devices.end(), offered.begin(), offered.end());
            }));
            ids.push_back(eventBus->register_handler<RequestDeviceInstanceEvent>([this](RequestDeviceInstanceEvent e) {
                if (e.info.type == "file" && !fail_open)
                    e.instances.push_back(std::make_shared<FileSourceDevice>());
            }));
        }
        ~DeviceProvider()
        {
            // The handlers capture this, so they must be gone before the object is.
            for (auto id : ids)
                eventBus->unregister_handler(id);
        }
    };

    // An audio output as a plugin offers it: takes floats and counts them, ending on the end
    // of its stream.
    class CountingAudioSink : public Block
    {
    public:
        // Atomic so that a test can read it while work() is adding to it.
        std::atomic<uint64_t> received{0};
        double samplerate = 0;

        CountingAudioSink() : Block("counting_audio_sink_f", {{"in", FLOAT, nullptr, nullptr}}, {}) {}
        // Stops the block while work() still resolves to this class.
        ~CountingAudioSink() override { stop(false, true); }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "samplerate")
                return samplerate;
            throw std::runtime_error(key);
        }
        int set_cfg(std::string key, nlohmann::json value) override
        {
            if (key != "samplerate")
                throw std::runtime_error(key);
            samplerate = value.get<double>();
            return 0;
        }
        bool work() override
        {
            DSPStream &in = *inputs[0].stream;
            DSPBuffer b;
            in.filled_queue.wait_dequeue(b);
            bool end = b.is_terminator();
            if (!end)
                received += b.size;
            // The end marker is handed back like any other buffer, but its size is not counted.
            // Returning true for it ends the block's run.
            in.free_queue.wait_enqueue(b);
            return end;
        }
    };

    // Answers block requests for `id` with a CountingAudioSink while it lives; keeps the
    // blocks it made.
    class AudioBlockProvider
    {
        uint64_t handler_id;

    public:
        std::vector<std::shared_ptr<CountingAudioSink>> made;

        explicit AudioBlockProvider(std::string id = "portaudio_sink_f")
        {
            // id is captured by value because the handler outlives the constructor's parameter.
            handler_id = eventBus->register_handler<RequestBlockEvent>([this, id](RequestBlockEvent e) {
                if (e.id != id)
                    return;
                // Holding a reference here lets a test read the count even after the requester has
                // dropped the block.
                made.push_back(std::make_shared<CountingAudioSink>());
                e.blocks.push_back(made.back());
            });
        }
        ~AudioBlockProvider() { eventBus->unregister_handler(handler_id); }
    };

    // `seconds` of a complex tone at `tone` Hz, amplitude 0.5, as cf32.
    inline void writeToneFile(const std::string &path, double samplerate, double tone, double seconds)
    {
        std::ofstream out(path, std::ios::binary);
        // Truncates to whole samples: 1e6 samples/s for 0.5 s gives 500000 samples, so 1000000
        // floats and 4000000 bytes.
        const size_t n = (size_t)(samplerate * seconds);
        std::vector<float> iq(2 * n);
        for (size_t i = 0; i < n; i++)
        {
            // The phase comes from i directly, so rounding errors do not add up over a long file.
            // With tone = samplerate / 4 the samples step through 0.5, 0.5i, -0.5, -0.5i.
            std::complex<double> v = 0.5 * std::polar(1.0, 2 * M_PI * tone * (double)i / samplerate);
            iq[2 * i] = (float)v.real();
            iq[2 * i + 1] = (float)v.imag();
        }
        out.write((const char *)iq.data(), (std::streamsize)(iq.size() * sizeof(float)));
    }

    // Index of the largest value of a float payload.
    inline size_t peakBin(const std::vector<uint8_t> &payload)
    {
        size_t n = payload.size() / sizeof(float);
        std::vector<float> v(n);
        // Copied rather than cast, since a byte buffer need not be aligned for floats. Bytes
        // beyond the last whole float are left out.
        std::memcpy(v.data(), payload.data(), n * sizeof(float));
        size_t best = 0;
        // The strict comparison keeps the first of equal maxima: {-3, 2, 2} gives 1. An empty
        // payload gives 0, the same as a peak in the first entry.
        for (size_t i = 1; i < n; i++)
            if (v[i] > v[best])
                best = i;
        return best;
    }
} // namespace remote_test
