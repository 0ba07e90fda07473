/*
 * Turns a real stream into a complex one whose imaginary part is the Hilbert transform of the real
 * part. work() cuts each input into chunks, appends each to a history of earlier samples, filters,
 * and pairs the result with the input delayed to match. init() sizes the history and the scratch
 * buffer for the active settings, so work() uses those copies and not the settings themselves.
 */
#include "dsp/utils/hilbert.h"

#include "common/dsp/filter/fir_kernels.h"
#include "common/dsp/filter/firdes.h"
#include "dsp/block_settings.h"
#include "dsp/take_input.h"

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    HilbertBlock::HilbertBlock()
        : Block("hilbert_fc", {{"in", FLOAT, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        setting_table = {
            boundSetting("ntaps", "int", ntaps,
                         [](const nlohmann::json &value)
                         {
                             int n = readIntSetting(value);
                             // An odd count has a centre tap, which lets the real part be delayed
                             // by whole samples. With a single tap, init() would find no non-zero
                             // ones.
                             if (n < 3 || n > max_ntaps || n % 2 == 0)
                                 throw TESSARY_ERROR("Hilbert tap count must be odd, from 3 to " + std::to_string(max_ntaps) + ", not " +
                                                     jsonText(value));
                             return n;
                         })
                .then([this] { needs_reinit = true; }),
            boundSetting("buffer_size", "int", buffer_size,
                         [](const nlohmann::json &value)
                         {
                             int n = readIntSetting(value);
                             if (n < 1 || n > max_buffer_size)
                                 throw TESSARY_ERROR("Hilbert buffer size must be from 1 to " + std::to_string(max_buffer_size) + ", not " +
                                                     jsonText(value));
                             return n;
                         })
                .unlisted(),
        };
    }

    HilbertBlock::~HilbertBlock() = default;

    void HilbertBlock::init()
    {
        int n = ntaps.load();
        // A new buffer size raises no flag; it waits for the next init(), because the vectors
        // below are sized by it.
        int size = buffer_size.load();
        std::vector<float> taps = dsp::firdes::hilbert(n, dsp::fft::window::WIN_HAMMING, 6.76);
        // The taps at odd distances from the centre are the non-zero ones.
        int offset = ((n - 1) / 2 + 1) % 2;
        volk::vector<float> rev;
        // With 7 taps the centre is 3 and the offset 0, so taps 0, 2, 4 and 6 are kept; with 5 the
        // centre is 2 and the offset 1, leaving 1 and 3.
        for (int m = offset; m < n; m += 2)
            rev.push_back(taps[n - 1 - m]);
        volk::vector<float> hist((size_t)n + (size_t)size, 0.0f);
        volk::vector<float> filt((size_t)size);
        // Nothing is replaced unless everything was made.
        reversed_taps.swap(rev);
        history.swap(hist);
        filtered.swap(filt);
        tap_offset = offset;
        active_ntaps = n;
        active_buffer_size = size;
    }

    bool HilbertBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, out_stream, in))
            return true;

        if (needs_reinit.exchange(false))
            init();

        const float *x = in.samples<float>();
        const uint32_t n = std::min(in.size, in.max_size);
        const int half = active_ntaps / 2;
        uint32_t consumed = 0;
        while (consumed < n)
        {
            uint32_t chunk = std::min<uint32_t>((uint32_t)active_buffer_size, n - consumed);
            DSPBuffer out = out_stream.alloc((uint64_t)chunk * sizeof(complex_t));
            // The first active_ntaps places hold the samples before this chunk, zeros after
            // init().
            std::memcpy(history.data() + active_ntaps, x + consumed, (size_t)chunk * sizeof(float));
            // filtered[j] = Σ_m taps[ntaps − 1 − m] · history[j + m], over the non-zero taps
            dsp::fir_kernels::strided_fir(history.data() + tap_offset, 2, reversed_taps.data(), (int)reversed_taps.size(),
                                          filtered.data(), (int)chunk);
            // The real part is taken under the centre tap. With 7 taps, output 0 filters
            // history[0] to history[6] and takes history[3]; the chunk starts at history[7], so
            // the output lags by 4 samples.
            complex_t *y = out.samples<complex_t>();
            for (uint32_t j = 0; j < chunk; j++)
                y[j] = complex_t(history[j + half], filtered[j]);
            out.type = SAMPLES;
            out.max_size = chunk;
            out.size = chunk;
            out_stream.filled_queue.wait_enqueue(out);
            // Keeps the last active_ntaps samples for the next chunk. The ranges overlap when the
            // chunk is shorter than that, hence memmove.
            std::memmove(history.data(), history.data() + chunk, (size_t)active_ntaps * sizeof(float));
            consumed += chunk;
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

} // namespace corvane::ndsp
