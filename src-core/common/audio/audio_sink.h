#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace audio
{
    // A sound output for 16-bit samples. Back ends come from plugins; created with
    // make_shared of the concrete class (there is no virtual destructor).
    class AudioSink
    {
    public:
        virtual void set_samplerate(int samplerate) = 0;
        virtual void start() = 0;
        virtual void stop() = 0;
        virtual void push_samples(int16_t *samples, int count) = 0;

        // Linear-interpolation resampling of `count` interleaved samples of `channels`
        // channels from `in_rate` to `out_rate`. Returns the number of interleaved samples
        // written to `out` (a whole number of frames); with `out` null only that number.
        // Invalid rates, channel counts or counts give 0.
        static int resample_s16(const int16_t *in, int16_t *out, int in_rate, int out_rate, int count, int channels);
    };

    // Accepts everything and plays nothing: what callers get when no back end exists.
    class DummyAudioSink : public AudioSink
    {
    public:
        void set_samplerate(int) override {}
        void start() override {}
        void stop() override {}
        void push_samples(int16_t *, int) override {}
    };

    extern std::map<std::string, std::function<std::shared_ptr<AudioSink>()>> sink_registry;

    struct RegisterAudioSinkEvent
    {
        std::map<std::string, std::function<std::shared_ptr<AudioSink>()>> &registry;
    };

    // Asks plugins for their back ends; the user interface calls it once at start-up.
    void registerSinks();
    bool has_sink();
    // A new sink of "portaudio", else "rtaudio", else a DummyAudioSink.
    std::shared_ptr<AudioSink> get_default_sink();
} // namespace audio
