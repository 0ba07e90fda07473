/*
 * Picks a sound output from those that plugins register, and converts 16-bit samples between
 * rates. Registration fires an event carrying a reference to the registry, so handlers add
 * factories straight into the map that the lookups read. The resampler uses none of this state.
 */
#include "common/audio/audio_sink.h"
#include "core/event_bus.h"
#include "core/logger.h"

#include <algorithm>
#include <cmath>

namespace audio
{
    std::map<std::string, std::function<std::shared_ptr<AudioSink>()>> sink_registry;

    void registerSinks() { corvane::eventBus->fire_event<RegisterAudioSinkEvent>({sink_registry}); }

    bool has_sink() { return !sink_registry.empty(); }

    std::shared_ptr<AudioSink> get_default_sink()
    {
        // Tested with count() because operator[] would insert an empty factory, which has_sink()
        // would then take for a back end.
        if (sink_registry.count("portaudio"))
        {
            logger->info("Using PortAudio Sink");
            return sink_registry["portaudio"]();
        }
        if (sink_registry.count("rtaudio"))
        {
            logger->info("Using RTAudio Sink");
            return sink_registry["rtaudio"]();
        }
        return std::make_shared<DummyAudioSink>();
    }

    int AudioSink::resample_s16(const int16_t *in, int16_t *out, int in_rate, int out_rate, int count, int channels)
    {
        // Checked before anything divides by them.
        if (in == nullptr || channels < 1 || in_rate <= 0 || out_rate <= 0 || count < channels)
            return 0;
        const int64_t in_frames = count / channels;
        // Rounded down to whole frames: 8 stereo samples from 48000 to 44100 Hz give 7.35, then 7,
        // then 6 samples, or 3 frames.
        const uint64_t h = (uint64_t)std::floor((double)count * (double)out_rate / (double)in_rate);
        const uint64_t r = std::min<uint64_t>(h - h % (uint64_t)channels, (uint64_t)INT32_MAX - (INT32_MAX % channels));
        if (out == nullptr || r == 0)
            return (int)r;

        // 32.32 fixed point: input frames advanced per output frame.
        const uint64_t step = (uint64_t)std::floor((double)in_rate / (double)out_rate * 4294967296.0 + 0.5);
        // The low 32 bits hold the position between two input frames, and the carry moves frame
        // on. From 24000 to 48000 Hz step is 2^31, so the positions are 0, 0.5, 1 and 1.5.
        uint64_t fraction = 0;
        int64_t frame = 0;
        for (uint64_t o = 0; o < r / (uint64_t)channels; o++)
        {
            const double f = (double)(uint32_t)fraction / 4294967296.0;
            // Past the last input frame both ends of the interpolation are the last frame.
            const int64_t a = std::min(frame, in_frames - 1);
            const int64_t b = std::min(frame + 1, in_frames - 1);
            for (int k = 0; k < channels; k++)
            {
                const double x0 = in[a * channels + k], x1 = in[b * channels + k];
                // f stays below 1, so the result lies between the two samples and fits; the cast
                // cuts toward zero.
                out[o * channels + k] = (int16_t)(x0 + f * (x1 - x0));
            }
            fraction += step;
            frame += (int64_t)(fraction >> 32);
            fraction &= 0xFFFFFFFFull;
        }
        return (int)r;
    }
} // namespace audio
