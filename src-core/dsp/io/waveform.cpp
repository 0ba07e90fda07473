/*
 * Generates a cosine or sine test tone with faint noise, one buffer per work() call and without
 * any input. Changing a tone setting only raises a flag; init() and work() turn the configured
 * values into the run_ copies used for generation, so a running tone changes between buffers and
 * not inside one. Each buffer is a constant vector turned by a rotating phasor, scaled, then
 * overlaid with a stretch of the noise table. init() has to precede work(), because it sizes the
 * vectors that work() reads.
 */
#include "dsp/io/waveform.h"

#include "dsp/block_settings.h"
#include "dsp/io/sample_type.h"

#include <volk/volk.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <type_traits>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
        // 1e-6 / sqrt(2): the noise floor of each part.
        constexpr float NOISE_SIGMA = 7.071068e-7f;
    } // namespace

    template <typename T>
    WaveformBlock<T>::WaveformBlock()
        : Block(std::string("waveform_") + SampleTypeTraits<T>::letter, {}, {{"out", SampleTypeTraits<T>::io, nullptr, nullptr}})
    {
        // Only marks the change, leaving the worker to recompute between buffers. "bufs" does
        // without it because the vectors are sized in init() alone.
        auto retune = [this] { needs_reinit = true; };
        setting_table = {
            boundSetting("waveform", "string", kind,
                         [](const nlohmann::json &value)
                         {
                             std::string k = value.get<std::string>();
                             if (k != "cosine" && k != "sine")
                                 throw TESSARY_ERROR("Unknown waveform " + k);
                             return k;
                         })
                .named("Waveform")
                .describedBy([](nlohmann::ordered_json &entry) { entry["list"] = {"cosine", "sine"}; })
                .then(retune),
            boundSetting("samprate", "float", samplerate,
                         [](const nlohmann::json &value)
                         {
                             float v = value.get<float>();
                             // Written as !(v > 0) so that NaN is refused too; v <= 0 would let it
                             // through.
                             if (!(v > 0) || !std::isfinite(v))
                                 throw TESSARY_ERROR("samprate must be positive");
                             return v;
                         })
                .named("Samplerate")
                .then(retune),
            boundSetting("freq", "float", frequency).named("Frequency").then(retune),
            boundSetting("amp", "float", amplitude).named("Amplitude").then(retune),
            boundSetting("phase", "float", phase).named("Phase").then(retune),
            // Taken up at the next start.
            boundSetting("bufs", "int", buffer_length,
                         [](const nlohmann::json &value)
                         {
                             int v = readIntSetting(value);
                             if (v < 1)
                                 throw TESSARY_ERROR("bufs must be at least 1");
                             return v;
                         })
                .named("Buffer Size"),
        };
    }

    template <typename T>
    WaveformBlock<T>::~WaveformBlock() = default;

    template <typename T>
    void WaveformBlock<T>::apply_tone_settings()
    {
        run_sine = kind == "sine";
        // The remainder folds the step into [-pi, pi], which gives the same samples as the full
        // angle. At 48000 samples/s, 10000 Hz steps by 1.309 rad, while 40000 Hz gives 5.236,
        // folded to -1.047, the step of -8000 Hz.
        run_step = std::remainder(TWO_PI * (double)frequency / (double)samplerate, TWO_PI);
        run_amplitude = amplitude;
        // An infinite or NaN frequency ends up here as NaN; a zero step holds the phase still
        // instead of spoiling run_phase for good.
        if (!std::isfinite(run_step))
            run_step = 0;
    }

    template <typename T>
    void WaveformBlock<T>::init()
    {
        needs_reinit = false;
        apply_tone_settings();
        run_length = buffer_length;
        run_phase = std::isfinite(phase) ? std::remainder((double)phase, TWO_PI) : 0.0;
        tone = volk::vector<complex_t>((size_t)run_length, complex_t(1, 0));
        // Filled on the first start and kept for later ones.
        if (noise_table.empty())
        {
            noise_table = volk::vector<float>(NOISE_TABLE_SIZE);
            for (auto &v : noise_table)
                v = NOISE_SIGMA * random.gasdev();
        }
        if constexpr (!std::is_same_v<T, complex_t>)
            scratch = volk::vector<complex_t>((size_t)run_length);
    }

    template <typename T>
    bool WaveformBlock<T>::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        if (stop_requested)
        {
            out_stream.send_terminator();
            return true;
        }

        uint32_t n = (uint32_t)run_length;
        DSPBuffer out = out_stream.alloc((size_t)n * sizeof(T));
        // Clearing the flag before reading the settings means a change arriving during the update
        // raises it again and is picked up by the next buffer.
        if (needs_reinit.exchange(false))
            apply_tone_settings(); // the phase runs on

        // The rotator renormalises its phasor as it goes; its start and the running phase
        // are exact, so error cannot build up across buffers.
        // Unit phasor, scaled afterwards: the rotator renormalises its phasor, which an
        // amplitude of 0 would turn into NaN.
        std::complex<double> start = std::polar(1.0, run_phase);
        lv_32fc_t phasor(start.real(), start.imag());
        std::complex<double> step_d = std::polar(1.0, run_step);
        lv_32fc_t step(step_d.real(), step_d.imag());
        complex_t *work_area = std::is_same_v<T, complex_t> ? out.samples<complex_t>() : scratch.data();
        volk_32fc_s32fc_x2_rotator_32fc(reinterpret_cast<lv_32fc_t *>(work_area), reinterpret_cast<const lv_32fc_t *>(tone.data()), step, &phasor, n);
        // Advanced from the exact step, not read back from the single-precision phasor. From phase
        // 0, 8192 samples of 10000 Hz at 48000 samples/s are 1706.67 turns, which leaves -2.094
        // rad.
        run_phase = std::remainder(run_phase + run_step * (double)n, TWO_PI);
        if (run_amplitude != 1.0f)
            volk_32f_s32f_multiply_32f(reinterpret_cast<float *>(work_area), reinterpret_cast<const float *>(work_area), run_amplitude, 2 * n);

        // The mask keeps the index inside the table: a product of 65536 would wrap to 0.
        uint32_t at = (uint32_t)(random.ran1() * NOISE_TABLE_SIZE) & (NOISE_TABLE_SIZE - 1);
        for (uint32_t done = 0; done < n;)
        {
            // Stops at the table's end and carries on from its beginning. With n = 8192 and at =
            // 60000, the first pass covers 5536 samples and the second 2656.
            uint32_t m = std::min(n - done, NOISE_TABLE_SIZE - at);
            const float *noise = noise_table.data() + at;
            if constexpr (std::is_same_v<T, complex_t>)
            {
                complex_t *o = work_area + done;
                for (uint32_t i = 0; i < m; i++)
                {
                    o[i].real += noise[i];
                    o[i].imag += noise[i];
                }
            }
            else
            {
                float *o = out.samples<float>() + done;
                const complex_t *t = work_area + done;
                if (run_sine)
                    for (uint32_t i = 0; i < m; i++)
                        o[i] = t[i].imag + noise[i];
                else
                    for (uint32_t i = 0; i < m; i++)
                        o[i] = t[i].real + noise[i];
            }
            done += m;
            at = 0;
        }

        out.type = SAMPLES;
        out.max_size = n;
        out.size = n;
        out_stream.filled_queue.wait_enqueue(out);
        return false;
    }

    // The non-complex branch of work() writes floats into a buffer sized for T, so another sample
    // type needs its own branch there besides a line here and in the header.
    template class WaveformBlock<complex_t>;
    template class WaveformBlock<float>;
} // namespace corvane::ndsp
