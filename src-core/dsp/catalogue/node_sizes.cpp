#include "dsp/catalogue/node_sizes.h"

#include "common/dsp/filter/window.h"
#include "dsp/displays/ring_display.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        // The transform of an FFT display: FFTW's planning (7 to 8 MiB measured at its peak,
        // at any size), then per bin the in-place transform, FFTW's tables, the average, the
        // window and the gathered input (32 bytes measured).
        constexpr size_t FFT_PLAN_BYTES = (size_t)9 << 20;
        constexpr size_t FFT_BYTES_PER_BIN = 40;

        // A design hands its taps to the filter through the "taps" setting as JSON, which
        // takes far more than the taps: 43 bytes per real tap and 540 per complex tap were
        // measured at the peak of a design of a million taps.
        constexpr size_t DESIGN_BYTES_PER_REAL_TAP = 64;
        constexpr size_t DESIGN_BYTES_PER_COMPLEX_TAP = 640;

        // Taps given in a document are copied as JSON on their way to the block, some five
        // times: 96 bytes per real tap were measured at the peak, an object per complex tap
        // takes some 200 bytes more each time.
        template <typename Tap>
        constexpr size_t GIVEN_TAP_BYTES = std::is_same_v<Tap, complex_t> ? 1536 : 128;

        std::optional<double> numberSetting(const nlohmann::json &settings, const char *key)
        {
            if (!settings.is_object())
                return std::nullopt;
            auto it = settings.find(key);
            if (it == settings.end() || !it->is_number())
                return std::nullopt;
            return it->get<double>();
        }

        // Taps of the Hamming-windowed designs (see dsp::firdes): 0 for settings the design
        // refuses before it allocates anything.
        double windowedTaps(double samplerate, double transition_width)
        {
            if (!(samplerate > 0) || !(transition_width > 0))
                return 0;
            double n = dsp::fft::window::max_attenuation(dsp::fft::window::WIN_HAMMING) * samplerate / (22.0 * transition_width) + 1;
            return n < (double)INT_MAX - 1 ? n : 0;
        }

        // Notch number (from 1) of a key naming a field of a notch, its field in `field`;
        // 0 for any other key. Looser than the block's own reading: a key it passes over
        // only makes the count larger.
        int notchOfKey(const std::string &key, std::string &field)
        {
            const std::string prefix = "notch_";
            if (key.compare(0, prefix.size(), prefix) != 0)
                return 0;
            const char *begin = key.data() + prefix.size(), *end = key.data() + key.size();
            int i = 0;
            auto [rest, error] = std::from_chars(begin, end, i);
            if (error != std::errc() || rest == end || *rest != '_' || i < 1)
                return 0;
            field.assign(rest + 1, end);
            return i;
        }

        size_t saturatingTimes(double count, size_t bytes)
        {
            double total = count * (double)bytes;
            return total < (double)SIZE_MAX / 2 ? (size_t)total : SIZE_MAX / 2;
        }
    } // namespace

    size_t fftPanBytes(FFTPanBlock &block, const nlohmann::json &settings, size_t plot_bytes_per_bin)
    {
        const size_t capacity = (size_t)block.output_capacity();
        const size_t current = (size_t)readIntSetting(block.get_cfg("size"));
        // The transform is made by the first change of settings, at the current size.
        size_t size = block.final_size() > 0 ? current : 0;
        if (settings.is_object() && (settings.contains("size") || settings.contains("samplerate") || settings.contains("rate")))
        {
            size = std::max(size, current);
            if (auto asked = numberSetting(settings, "size"); asked && *asked >= 1 && *asked <= (double)capacity)
                size = std::max(size, (size_t)*asked);
        }
        size_t bytes = NodeInternal::ORDINARY_BLOCK_BYTES + capacity * sizeof(float);
        if (size > 0)
            bytes += FFT_PLAN_BYTES + size * (FFT_BYTES_PER_BIN + plot_bytes_per_bin);
        return bytes;
    }

    size_t notchBankBytes(NotchBankBlock &block, const nlohmann::json &settings)
    {
        // Each notch's transition width, the smallest it takes on the way.
        std::vector<double> transitions;
        for (const auto &n : block.notches)
            transitions.push_back(n.tr);
        double samplerate = block.samplerate;
        if (settings.is_object())
        {
            if (auto asked = numberSetting(settings, "samplerate"))
                samplerate = std::max(samplerate, *asked);
            size_t count = transitions.size();
            if (auto asked = numberSetting(settings, "notch_cnt"))
                count = std::max(count, (size_t)std::clamp(*asked, 1.0, (double)NotchBankBlock::MAX_NOTCHES));
            transitions.resize(count, NotchBankBlock::NotchCfg().tr);
            for (auto &[key, value] : settings.items())
            {
                std::string field;
                const int i = notchOfKey(key, field);
                if (i < 1 || i > NotchBankBlock::MAX_NOTCHES)
                    continue;
                if ((size_t)i > transitions.size())
                    transitions.resize(i, NotchBankBlock::NotchCfg().tr);
                if (field == "tr" && value.is_number())
                    transitions[i - 1] = std::min(transitions[i - 1], value.get<double>());
            }
        }

        // A design holds every notch's moved taps, then the sum of them, which goes to the
        // filter as JSON; the filter's current taps stay until the new ones replace them.
        double all = 0, longest = 0;
        for (double tr : transitions)
        {
            double n = windowedTaps(samplerate, tr);
            all += n;
            longest = std::max(longest, n);
        }
        // Counted while the node is loaded, before its block runs: nothing writes the taps.
        const size_t current = block.taps.size() * sizeof(complex_t);
        // Per tap of each notch: its moved taps, its real design and window (24 bytes, 20
        // measured with the allocator's share).
        const size_t design = std::max(saturatingTimes(all, 24) + saturatingTimes(longest, 2 * sizeof(complex_t)),
                                       saturatingTimes(longest, DESIGN_BYTES_PER_COMPLEX_TAP));
        return NodeInternal::ORDINARY_BLOCK_BYTES + current + design;
    }

    template <typename Filter>
    size_t filterTapsBytes(Filter &block, const nlohmann::json &settings)
    {
        using Tap = typename decltype(block.taps)::value_type;
        size_t taps = block.taps.size();
        if (settings.is_object())
            if (auto it = settings.find("taps"); it != settings.end() && it->is_array())
                taps = std::max(taps, it->size());
        return NodeInternal::ORDINARY_BLOCK_BYTES + taps * GIVEN_TAP_BYTES<Tap>;
    }

    template <typename Design>
    size_t designedFilterBytes(Design &block, const nlohmann::json &settings)
    {
        double taps = 0;
        if constexpr (requires { block.ntaps; })
        {
            taps = block.ntaps;
            if (auto asked = numberSetting(settings, "ntaps"); asked && *asked <= MAX_DESIGNED_TAPS)
                taps = std::max(taps, *asked);
        }
        else
        {
            double samplerate = block.samplerate, transition = block.transition_width;
            if (auto asked = numberSetting(settings, "samplerate"))
                samplerate = std::max(samplerate, *asked);
            if (auto asked = numberSetting(settings, "transition_width"))
                transition = std::min(transition, *asked);
            // A longer design is refused before it is made.
            taps = std::min(windowedTaps(samplerate, transition), MAX_DESIGNED_TAPS);
        }
        return NodeInternal::ORDINARY_BLOCK_BYTES + block.taps.size() * sizeof(float) + saturatingTimes(taps + 1, DESIGN_BYTES_PER_REAL_TAP);
    }

    template <size_t PER_OUTPUT, typename Block>
    size_t outputsBytes(Block &block, const nlohmann::json &settings)
    {
        double outputs = std::max(0, readIntSetting(block.get_cfg("noutputs")));
        // A count the block refuses leaves it as it is: the bound caps what is counted.
        if (auto asked = numberSetting(settings, "noutputs"); asked && *asked <= MAX_COUNTED_OUTPUTS)
            outputs = std::max(outputs, *asked);
        return NodeInternal::ORDINARY_BLOCK_BYTES + saturatingTimes(outputs, PER_OUTPUT);
    }

    template <typename Chain>
    size_t pskChainBytes(Chain &block, const nlohmann::json &settings)
    {
        // The filter's own settings, as the chain hands them on.
        const std::string prefix = "rrc_";
        nlohmann::json filter = nlohmann::json::object();
        if (settings.is_object())
            for (auto &[key, value] : settings.items())
                if (key.compare(0, prefix.size(), prefix) == 0)
                    filter[key.substr(prefix.size())] = value;
        return NodeInternal::ORDINARY_BLOCK_BYTES + designedFilterBytes(block.rrc, filter);
    }

    size_t ringDisplayBytes(Block &block, const nlohmann::json &settings)
    {
        // A float each, twice while the window grows: 16 bytes a value leave a margin.
        constexpr size_t BYTES_PER_VALUE = 16;
        double values = std::max(0, readIntSetting(block.get_cfg("size")));
        // A size the display refuses leaves the window as it is.
        if (auto asked = numberSetting(settings, "size"); asked && *asked <= RingDisplayBlock::MAX_SIZE)
            values = std::max(values, *asked);
        return NodeInternal::ORDINARY_BLOCK_BYTES + saturatingTimes(values, BYTES_PER_VALUE);
    }

    size_t gfskModBytes(GFSKModHierBlock &block, const nlohmann::json &settings)
    {
        // Values the modulator refuses leave it as it is.
        auto larger = [&](const char *key, int most) {
            double value = std::max(0, readIntSetting(block.get_cfg(key)));
            if (auto asked = numberSetting(settings, key); asked && *asked <= most)
                value = std::max(value, *asked);
            return value;
        };
        // The pulse has ntaps + interpolation - 1 taps.
        const double taps = larger("ntaps", GFSKModHierBlock::MAX_NTAPS) + larger("interpolation", GFSKModHierBlock::MAX_INTERPOLATION);
        return NodeInternal::ORDINARY_BLOCK_BYTES + saturatingTimes(taps, GIVEN_TAP_BYTES<float>);
    }

    template size_t outputsBytes<DDC_OUTPUT_BYTES>(DDC_Block &, const nlohmann::json &);
    template size_t outputsBytes<DDC_OUTPUT_BYTES>(FFTDDCBlock &, const nlohmann::json &);
    template size_t outputsBytes<SPLITTER_OUTPUT_BYTES>(SplitterBlock<complex_t> &, const nlohmann::json &);
    template size_t outputsBytes<SPLITTER_OUTPUT_BYTES>(SplitterBlock<float> &, const nlohmann::json &);
    template size_t pskChainBytes(PSKDemodHierBlock &, const nlohmann::json &);
    template size_t pskChainBytes(PSKDemodFastHierBlock &, const nlohmann::json &);
    template size_t pskChainBytes(PSKDemodSuperFastHierBlock &, const nlohmann::json &);

    template size_t filterTapsBytes(FIRBlock<complex_t, float> &, const nlohmann::json &);
    template size_t filterTapsBytes(FIRBlock<float, float> &, const nlohmann::json &);
    template size_t filterTapsBytes(FIRBlock<complex_t, complex_t> &, const nlohmann::json &);
    template size_t filterTapsBytes(DecimatingFIRBlock<complex_t, float> &, const nlohmann::json &);
    template size_t filterTapsBytes(DecimatingFIRBlock<float, float> &, const nlohmann::json &);
    template size_t filterTapsBytes(DecimatingFIRBlock<complex_t, complex_t> &, const nlohmann::json &);
    template size_t filterTapsBytes(FFTFilterBlock<complex_t, float> &, const nlohmann::json &);
    template size_t filterTapsBytes(FFTFilterBlock<complex_t, complex_t> &, const nlohmann::json &);

    template size_t designedFilterBytes(RRC_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(RRC_Block<FFTFilterBlock<complex_t, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(LPF_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(LPF_Block<FIRBlock<float, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(Gaussian_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(Gaussian_Block<FIRBlock<float, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(HPF_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(HPF_Block<FIRBlock<float, float>> &, const nlohmann::json &);
    template size_t designedFilterBytes(HPF_Block<FFTFilterBlock<complex_t, float>> &, const nlohmann::json &);
} // namespace corvane::ndsp::flowgraph
