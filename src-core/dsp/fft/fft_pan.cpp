#include "dsp/fft/fft_pan.h"

#include "common/dsp/buffer_size.h"
#include "dsp/block_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace corvane::ndsp
{
    namespace
    {
        // A sample rate given as any JSON number, its fraction dropped. A negative or
        // non-finite rate cannot be declared; other JSON types raise the library's type error.
        uint64_t readSamplerate(const nlohmann::json &value)
        {
            if (value.is_number_float())
            {
                double d = value.get<double>();
                if (!(d >= 0) || d >= 18446744073709551616.0)
                    throw TESSARY_ERROR("FFT sample rate must be a positive number, got " + jsonText(value));
                return (uint64_t)d;
            }
            if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0)
                throw TESSARY_ERROR("FFT sample rate must be a positive number, got " + jsonText(value));
            return value.get<uint64_t>();
        }
    } // namespace

    FFTPanBlock::FFTPanBlock()
        : Block("fft_pan_cc", {{"in", COMPLEX, nullptr, nullptr}}, {}),
          output((size_t)std::max(dsp::STREAM_BUFFER_SIZE, 131072), 0.0f)
    {
        // The transform itself is made by init() or the first change of settings: the node
        // catalogue builds one of these per flowgraph just to learn its id.
        spectrum.on_fft = [this](float *average) {
            int n = spectrum.fft_size();
            std::memcpy(output.data(), average, sizeof(float) * (size_t)n);
            on_fft(output.data(), n);
        };
        // A new size, rate or sample rate is checked with the other two and changes nothing
        // when refused.
        setting_table = {
            customSetting("size", "int", [this] { return fft_size.load(); },
                          [this](const nlohmann::json &value) { set_fft_settings(readIntSetting(value), samplerate, rate); })
                .named("FFT Size")
                .describedBy([](nlohmann::ordered_json &entry) { entry["list"] = {8192, 16384, 32768, 65536, 131072}; }),
            customSetting("samplerate", "float", [this] { return samplerate.load(); },
                          [this](const nlohmann::json &value) { set_fft_settings(fft_size, readSamplerate(value), rate); }),
            customSetting("rate", "int", [this] { return rate.load(); },
                          [this](const nlohmann::json &value) { set_fft_settings(fft_size, samplerate, readIntSetting(value)); })
                .named("FFT Rate"),
            // Takes effect at the next spectrum; values below 1 are raised to 1 there.
            boundSetting("avg_num", "float", spectrum.avg_num).named("Avg Num"),
        };
    }

    FFTPanBlock::~FFTPanBlock() = default;

    void FFTPanBlock::set_fft_settings(int size, uint64_t new_samplerate, int new_rate)
    {
        new_rate = std::max(new_rate, 1);
        // Checked before anything changes: a size beyond the output would write past it, and
        // fewer than 2 samples per spectrum leaves nothing to window.
        if (size < 1 || size > output_capacity())
            throw TESSARY_ERROR("FFT size must lie between 1 and " + std::to_string(output_capacity()) + ", got " + std::to_string(size));
        uint64_t step = new_samplerate / (uint64_t)new_rate;
        if (step < 2)
            throw TESSARY_ERROR("FFT sample rate " + std::to_string(new_samplerate) + " is too low for " + std::to_string(new_rate) +
                                " spectra per second");
        if (step > (uint64_t)INT_MAX / 2)
            throw TESSARY_ERROR("FFT sample rate " + std::to_string(new_samplerate) + " is too high for " + std::to_string(new_rate) +
                                " spectra per second");

        std::lock_guard<std::mutex> lock(settings_mtx);
        spectrum.set_fft_settings(size, new_samplerate, new_rate);
        fft_size = size;
        samplerate = new_samplerate;
        rate = new_rate;
    }

    void FFTPanBlock::init() { set_fft_settings(fft_size, samplerate, rate); }

    bool FFTPanBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);
        if (in.is_terminator())
        {
            // No last spectrum from what is still gathered.
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }
        // However large the buffer, every sample is gathered: spectra due inside it are made
        // as it goes, and only what the next spectrum needs is kept.
        spectrum.feed(in.samples<complex_t>(), (int)std::min<uint32_t>(in.size, INT_MAX));
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }
} // namespace corvane::ndsp
