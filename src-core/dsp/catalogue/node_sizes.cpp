#include "dsp/catalogue/node_sizes.h"

#include "common/dsp/buffer_size.h"
#include "common/dsp/filter/fft_filter.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/resamp/polyphase_resampler.h"
#include "dsp/ddc/ddc.h"
#include "dsp/ddc/ddc_common.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/digital/cadu_blocks.h"
#include "dsp/displays/ring_display.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/hier/audio_demod.h"
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"
#include "dsp/io/file_source.h"
#include "dsp/io/iq_sink.h"
#include "dsp/io/iq_source.h"
#include "dsp/io/udp_source.h"
#include "dsp/io/waveform.h"
#include "dsp/path/splitter.h"
#include "dsp/resampling/rational_resampler.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/utils/hilbert.h"
#include "dsp/utils/repeat.h"
#include "dsp/utils/reshape_buffer.h"
#include "dsp/utils/zero_fill.h"

#include <nlohmann/json.hpp>
#include <volk/volk.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        using dsp::fft::window::WIN_HAMMING;
        using dsp::fft::window::WIN_KAISER;

        // Streams inside a chain of blocks (the demodulators, the modulator) hold four buffers.
        constexpr double CHAIN_DEPTH = 4;
        // The buffers of a stream inside a chain, `samples` of `bytes` each.
        double chainStream(double samples, double bytes) { return CHAIN_DEPTH * samples * bytes; }
        constexpr double ORDINARY = (double)NodeInternal::ORDINARY_BLOCK_BYTES;
        // Per output of a block that makes outputs on demand: its record and its stream's
        // descriptors (1 KiB measured for a splitter's, 4.8 KiB for a down-converter's with
        // its rotation and filter block).
        constexpr double OUTPUT_RECORD_BYTES = 2 << 10;
        constexpr double DDC_OUTPUT_RECORD_BYTES = 8 << 10;
        // Above every block's own bound on its outputs.
        constexpr double MAX_COUNTED_OUTPUTS = 1 << 16;

        // FFTW's planning of one transform: 7 to 8 MiB measured at its peak, at any size. FFTW
        // plans one transform at a time (dsp::fftw_planner_mutex), so a flowgraph takes it
        // once however many transforms its blocks make.
        constexpr double FFT_PLAN_BYTES = (double)(9 << 20);
        // Per bin of an FFT display: the in-place transform, FFTW's tables, the average, the
        // window and the gathered input (32 bytes measured).
        constexpr double FFT_BYTES_PER_BIN = 40;

        // Taps given in a document are copied as JSON on their way to the block, some five
        // times: 96 bytes per real tap were measured at the peak, an object per complex tap
        // takes some 200 bytes more each time.
        template <typename Tap>
        constexpr double GIVEN_TAP_BYTES = std::is_same_v<Tap, complex_t> ? 1536 : 128;

        struct Figure
        {
            double held = ORDINARY;
            double passing = 0;

            BlockMemory memory() const { return {wholeBytes(held), wholeBytes(passing), ""}; }
        };

        Figure larger(const Figure &a, const Figure &b) { return {std::max(a.held, b.held), std::max(a.passing, b.passing)}; }

        std::optional<double> numberIn(const nlohmann::json &settings, const std::string &key)
        {
            if (!settings.is_object())
                return std::nullopt;
            auto it = settings.find(key);
            if (it == settings.end() || !it->is_number())
                return std::nullopt;
            double v = it->get<double>();
            return std::isnan(v) ? std::nullopt : std::optional<double>(v);
        }

        // Floats of a volk row of n: rows are padded to the library's alignment.
        double alignedFloats(double n)
        {
            const double unit = std::max<double>(1, (double)volk_get_alignment() / sizeof(float));
            return std::ceil(n / unit) * unit;
        }

        // An FFT filter of `ntaps` running (the framing of the flowgraph's FFT filter, 200
        // times the taps rounded up to a power of two, or with `short_blocks` the fastest one,
        // 4 times): the overlap-add state (the input block, the taps' spectrum, the overlap and
        // two transforms of two arrays each), and the block each of its output buffers holds
        // (counted at the transform's size, above the block of any tap count of that size).
        // Nothing is built for fewer than two taps. Counted as asked even where the filter
        // would refuse to start.
        struct FFTFilterRun
        {
            double held = 0, passing = 0, block = 0;
        };
        FFTFilterRun fftFilterRun(double ntaps, double tap_bytes, bool short_blocks = false)
        {
            if (!(ntaps >= 2))
                return {};
            const double size = std::max(short_blocks ? 1024.0 : 0.0, (short_blocks ? 4 : 200) * std::pow(2.0, std::ceil(std::log2(ntaps))));
            const double block = size - ntaps + 1;
            const double state = (block + ntaps + 5 * size) * sizeof(complex_t);
            // The taps copied out for the build and widened to complex, and the planning.
            return {state, ntaps * (tap_bytes + sizeof(complex_t)) + FFT_PLAN_BYTES, size};
        }

        // A FIR filter of `ntaps` running: its kernel's copy of the taps, their reversed rows
        // (two per complex tap) and a history of the taps and a slice; the build's copy passes.
        template <typename IN, typename TAPS>
        FFTFilterRun firRun(double ntaps)
        {
            const double rows = std::is_same_v<TAPS, complex_t> ? 2 : 1;
            const double held = ntaps * (sizeof(TAPS) + rows * sizeof(float)) + (ntaps + 4096) * sizeof(IN);
            return {held, ntaps * sizeof(TAPS)};
        }
        // The decimating one: reversed taps once per float of a sample (twice more for complex
        // taps), and a history that grows to twice itself and a buffer of `input` samples.
        template <typename IN, typename TAPS>
        FFTFilterRun decimatingFirRun(double ntaps, double input)
        {
            const double per_sample = sizeof(IN) / sizeof(float);
            const double rows = std::is_same_v<TAPS, complex_t> ? 2 * per_sample : per_sample;
            const double held = ntaps * rows * sizeof(float) + 2 * (ntaps + 8192 + 2 * input) * sizeof(IN);
            return {held, ntaps * sizeof(TAPS)};
        }

        // Taps of a Hamming-windowed design (see dsp::firdes): 0 for settings the design
        // refuses before it allocates anything.
        double windowedTaps(double samplerate, double transition_width)
        {
            if (!(samplerate > 0) || !(transition_width > 0))
                return 0;
            // As dsp::firdes::windowed_tap_count, without its bound: a count beyond an int is
            // refused there, and counted here.
            return std::floor(dsp::fft::window::max_attenuation(WIN_HAMMING, 6.76) * samplerate / (22.0 * transition_width)) + 1;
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

        // The filter a design block makes: its tap count at the larger settings, and the
        // scratch of the design beside the taps.
        template <typename Design>
        double designedTaps(const AskedSettings &s, double &scratch)
        {
            Design &block = static_cast<Design &>(s.block);
            if constexpr (requires { block.ntaps; })
            {
                // Root-raised-cosine and Gaussian designs compute in place. A count past the
                // bound (stored by a design refused) leaves the taps as they are.
                scratch = 0;
                const double n = s.larger("ntaps", MAX_DESIGNED_TAPS);
                return n <= MAX_DESIGNED_TAPS ? n + 1 : (double)block.taps.size();
            }
            else
            {
                // The window beside the taps. A longer design is refused before it is made.
                double taps = windowedTaps(s.larger("samplerate"), s.smaller("transition_width"));
                if (taps > MAX_DESIGNED_TAPS)
                    taps = block.taps.size();
                scratch = taps * sizeof(float);
                return taps;
            }
        }
    } // namespace

    AskedSettings::AskedSettings(Block &block, const nlohmann::json &settings, std::string prefix)
        : block(block), settings(settings), prefix(std::move(prefix))
    {
    }

    std::optional<double> AskedSettings::asked(const std::string &key) const { return numberIn(settings, prefix + key); }

    double AskedSettings::current(const std::string &key) const
    {
        try
        {
            nlohmann::json value = block.get_cfg(key);
            if (value.is_number())
                return value.get<double>();
        }
        catch (std::exception &)
        {
        }
        return NAN;
    }

    double AskedSettings::larger(const std::string &key, double most) const
    {
        double value = current(key);
        if (auto a = asked(key); a && *a <= most && !(*a <= value))
            value = *a;
        return value;
    }

    double AskedSettings::smaller(const std::string &key, double least) const
    {
        double value = current(key);
        if (auto a = asked(key); a && *a >= least && !(*a >= value))
            value = *a;
        return value;
    }

    double AskedSettings::final(const std::string &key) const
    {
        auto a = asked(key);
        return a ? *a : current(key);
    }

    BlockMemory namedMemory(const NodeInternal &node, const nlohmann::json &settings, StreamBuffers &buffers,
                            const std::function<BlockMemory(const nlohmann::json &, StreamBuffers &)> &count)
    {
        const BlockMemory found_alone = count(settings, buffers);
        BlockMemory found = found_alone;
        // What a figure weighs with the streams of the outputs it sizes.
        auto weight = [&node](const BlockMemory &m, const StreamBuffers &b) {
            size_t w = m.peak();
            for (size_t o = 0; o < b.out.size(); o++)
                w = addBytes(w, Flowgraph::runStreamBytes(b.out[o] * (double)node.outputSampleBytes(o)));
            return w;
        };
        const size_t whole = weight(found, buffers);
        if (!settings.is_object() || whole <= NodeInternal::ORDINARY_BLOCK_BYTES)
            return found;
        size_t most = 0;
        for (auto &[key, value] : settings.items())
        {
            StreamBuffers one{buffers.in, {}};
            const size_t alone = settings.size() == 1 ? whole : weight(count(nlohmann::json{{key, value}}, one), one);
            if (alone > most)
            {
                most = alone;
                found.setting = key;
            }
        }
        // Nothing asked makes it grow: it is the type's own figure.
        StreamBuffers plain{buffers.in, {}};
        if (most <= weight(count(nlohmann::json(), plain), plain))
            found.setting.clear();
        return found;
    }

    BlockMemory fftPanMemory(FFTPanBlock &block, const nlohmann::json &settings, size_t plot_bytes_per_bin, StreamBuffers &buffers)
    {
        const double capacity = block.output_capacity();
        AskedSettings s(block, settings);
        // The transform is made by the first change of settings, at the current size.
        double size = block.final_size() > 0 ? s.current("size") : 0;
        if (settings.is_object() && (settings.contains("size") || settings.contains("samplerate") || settings.contains("rate")))
            size = std::max(s.current("size"), s.larger("size", capacity));
        Figure f;
        f.held += capacity * sizeof(float);
        // A start makes the transform if nothing did before.
        size = std::max(size, s.current("size"));
        f.held += size * (FFT_BYTES_PER_BIN + (double)plot_bytes_per_bin);
        f.passing = FFT_PLAN_BYTES;
        buffers.out.clear();
        return f.memory();
    }

    BlockMemory notchBankMemory(NotchBankBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        // Each notch's transition width, the smallest it takes on the way.
        std::vector<double> transitions;
        for (const auto &n : block.notches)
            transitions.push_back(n.tr);
        const double samplerate = s.larger("samplerate");
        if (settings.is_object())
        {
            size_t count = transitions.size();
            if (auto asked = s.asked("notch_cnt"))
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

        // Counted as asked, also where the block refuses the design: every bank whose design
        // it refuses for its length takes more than a flowgraph's blocks may anyway.
        double longest = 0;
        for (double tr : transitions)
            longest = std::max(longest, windowedTaps(samplerate, tr));
        const double current = block.taps.size();
        const double taps = std::max(current, longest);

        Figure f;
        const FFTFilterRun run = fftFilterRun(taps, sizeof(complex_t));
        f.held += taps * sizeof(complex_t) + run.held;
        // A design holds the bank's new taps beside the current ones, and a notch's taps and
        // window beside them.
        f.passing = std::max(current * sizeof(complex_t) + longest * 2 * sizeof(float), run.passing);
        buffers.out.assign(1, run.block > 0 ? run.block : buffers.largest_input());
        return f.memory();
    }

    template <typename Filter>
    BlockMemory givenTapsMemory(Filter &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        using Tap = typename decltype(block.taps)::value_type;
        const double current = block.taps.size();
        double asked = 0;
        if (settings.is_object())
            if (auto it = settings.find("taps"); it != settings.end() && it->is_array())
                asked = it->size();
        const double taps = std::max(current, asked);
        const double input = buffers.largest_input();
        FFTFilterRun run;
        if constexpr (std::is_base_of_v<FFTFilterBlock<complex_t, Tap>, Filter>)
            run = fftFilterRun(taps, sizeof(Tap));
        else if constexpr (std::is_base_of_v<DecimatingFIRBlock<complex_t, Tap>, Filter> || std::is_base_of_v<DecimatingFIRBlock<float, Tap>, Filter>)
            run = decimatingFirRun<std::conditional_t<std::is_base_of_v<DecimatingFIRBlock<float, Tap>, Filter>, float, complex_t>, Tap>(taps, input);
        else
            run = firRun<std::conditional_t<std::is_base_of_v<FIRBlock<float, Tap>, Filter>, float, complex_t>, Tap>(taps);
        Figure f;
        f.held += taps * sizeof(Tap) + run.held;
        f.passing = std::max(asked * GIVEN_TAP_BYTES<Tap>, current * sizeof(Tap) + run.passing);
        // A FIR filter sends each input buffer on at its size; an FFT filter in blocks.
        buffers.out.assign(1, run.block > 0 ? run.block : input);
        return f.memory();
    }

    template <typename Design>
    BlockMemory designedFilterMemory(Design &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        double scratch = 0;
        const double current = block.taps.size();
        const double taps = std::max(current, designedTaps<Design>(s, scratch));
        FFTFilterRun run;
        if constexpr (std::is_base_of_v<FFTFilterBlock<complex_t, float>, Design>)
            run = fftFilterRun(taps, sizeof(float));
        else if constexpr (std::is_base_of_v<FIRBlock<float, float>, Design>)
            run = firRun<float, float>(taps);
        else
            run = firRun<complex_t, float>(taps);
        Figure f;
        f.held += taps * sizeof(float) + run.held;
        // The new taps beside the current ones, with the design's scratch.
        f.passing = std::max(current * sizeof(float) + scratch, run.passing);
        buffers.out.assign(1, run.block > 0 ? run.block : buffers.largest_input());
        return f.memory();
    }

    template <typename T>
    BlockMemory outputsMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        return portsMemory<T>(block, settings, "noutputs", buffers);
    }

    template <typename T>
    BlockMemory inputsMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        return portsMemory<T>(block, settings, "ninputs", buffers);
    }

    template <typename T>
    BlockMemory portsMemory(Block &block, const nlohmann::json &settings, const char *key, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        // A count the block refuses leaves it as it is: the bound caps what is counted.
        const double ports = std::max(0.0, s.larger(key, MAX_COUNTED_OUTPUTS));
        Figure f;
        f.held += ports * OUTPUT_RECORD_BYTES;
        // Each input buffer leaves as it came, on every output (a splitter) or on the one
        // chosen (a switch); a selector sends on the buffers of the input it reads.
        if (std::string(key) == "noutputs")
            buffers.out.assign((size_t)ports, buffers.largest_input());
        else
            buffers.out.assign(1, buffers.largest_input());
        return f.memory();
    }

    namespace
    {
        // Outputs of a down-converter as they end up, and which of them filter (a bandwidth
        // above 0, current or asked).
        std::vector<bool> downConverterOutputs(const AskedSettings &s)
        {
            const double outputs = std::clamp(s.larger("noutputs", ddc::MAX_OUTPUTS), 0.0, (double)ddc::MAX_OUTPUTS);
            std::vector<bool> filters((size_t)outputs, false);
            for (size_t i = 0; i < filters.size(); i++)
            {
                const double bw = s.current("output_" + std::to_string(i + 1) + "_bw");
                filters[i] = bw > 0;
            }
            if (s.settings.is_object())
                for (auto &[key, value] : s.settings.items())
                {
                    std::string setting;
                    const int i = ddc::parse_output_key(key, filters.size(), setting);
                    if (i >= 0 && setting == "bw" && value.is_number() && value.get<double>() > 0)
                        filters[i] = true;
                }
            return filters;
        }
    } // namespace

    BlockMemory ddcMemory(DDC_Block &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const std::vector<bool> filters = downConverterOutputs(s);
        const double outputs = filters.size(), filtering = (double)std::count(filters.begin(), filters.end(), true);
        const double input = buffers.largest_input();
        // Per output its record and rotation (4.8 KiB measured at 4,096), and per filtering
        // one its decimating filter of the channel's taps. Every output's buffers are the
        // input's size.
        const double taps = 2 * DDC_Block::FILTER_HALF_LENGTH + 1;
        Figure f;
        f.held += outputs * DDC_OUTPUT_RECORD_BYTES + filtering * (taps * sizeof(float) + decimatingFirRun<complex_t, float>(taps, input).held);
        f.passing = taps * 2 * sizeof(float);
        buffers.out.assign(filters.size(), input);
        return f.memory();
    }

    BlockMemory fftDdcMemory(FFTDDCBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const std::vector<bool> filters = downConverterOutputs(s);
        const double outputs = filters.size(), filtering = (double)std::count(filters.begin(), filters.end(), true);
        const double input = buffers.largest_input();
        // Its channel filters' taps (a half-length of 7,200).
        const double ntaps = 14401;
        const double size = 2 * std::pow(2.0, std::ceil(std::log2(ntaps)));
        const double block_samples = size - ntaps + 1;
        // The block's forward transform, the spectrum of a block and the input waiting (which
        // grows to twice itself and an input buffer); per output its record, and for one that
        // filters its inverse transform, its filter's spectrum and its overlap. An output
        // passes the input's buffers on, or sends a block per transform when it filters.
        const double per_filter = 3 * size * sizeof(complex_t) + ntaps * sizeof(complex_t);
        Figure f;
        f.held += 3 * size * sizeof(complex_t) + 4 * (block_samples + input) * sizeof(complex_t) + outputs * DDC_OUTPUT_RECORD_BYTES + filtering * per_filter;
        // A design: the channel's taps, real and moved.
        f.passing = ntaps * (sizeof(float) + sizeof(complex_t)) + FFT_PLAN_BYTES;
        buffers.out.clear();
        for (bool filtered : filters)
            buffers.out.push_back(filtered ? block_samples : input);
        return f.memory();
    }

    namespace
    {
        // The clock recovery part of a figure, with the period (samples per symbol) it runs at,
        // fed buffers of `input` samples.
        template <typename Recovery>
        Figure recoveryFigure(const AskedSettings &s, double omega, double input)
        {
            using T = std::conditional_t<std::is_base_of_v<InterpolatingRecoveryBlock<float>, Recovery>, float, complex_t>;
            Figure f;
            double nfilt = 1, ntaps = 8, margin = 0;
            if constexpr (!std::is_base_of_v<MMClockRecoveryFastBlock<T>, Recovery>)
            {
                nfilt = std::max(1.0, s.larger("nfilt", INT_MAX));
                ntaps = std::max(1.0, s.larger("ntaps", INT_MAX));
                // The polyphase bank and its rows' pointers; the prototype it is cut from passes.
                f.held += nfilt * (alignedFloats(ntaps) * sizeof(float) + sizeof(float *));
                f.passing = nfilt * ntaps * sizeof(float);
            }
            if constexpr (std::is_base_of_v<GardnerClockRecoveryBlock<T>, Recovery>)
            {
                // Half a period back (see the Gardner block's look-back).
                const double limit = std::fabs(s.larger("omegaLimit"));
                margin = std::isfinite(omega) ? std::max(20.0, std::floor(std::fabs(omega) * (1 + (std::isfinite(limit) ? limit : 0)) / 2) + 2) : 20;
            }
            // The history: the kept tail and a buffer, and the tail copied at a restart.
            f.held += (margin + ntaps + std::max(8192.0, input)) * sizeof(T);
            f.passing += (margin + ntaps) * sizeof(T);
            return f;
        }
    } // namespace

    template <typename Recovery>
    BlockMemory clockRecoveryMemory(Recovery &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        // A buffer of symbols is sized as the samples that make them.
        const double input = buffers.largest_input();
        buffers.out.assign(1, input);
        return recoveryFigure<Recovery>(s, std::max(std::fabs(s.current("omega")), std::fabs(s.final("omega"))), input).memory();
    }

    template <typename Chain>
    BlockMemory pskChainMemory(Chain &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        using RRC = decltype(block.rrc);
        using REC = decltype(block.rec);
        // The filter's own settings, as the chain hands them on.
        nlohmann::json filter = nlohmann::json::object();
        nlohmann::json recovery = nlohmann::json::object();
        if (settings.is_object())
            for (auto &[key, value] : settings.items())
            {
                if (key.rfind("rrc_", 0) == 0)
                    filter[key.substr(4)] = value;
                if (key.rfind("rec_", 0) == 0)
                    recovery[key.substr(4)] = value;
            }
        AskedSettings rrc(block.rrc, filter);
        double scratch = 0;
        const double current = block.rrc.taps.size();
        const double taps = std::max(current, designedTaps<RRC>(rrc, scratch));
        const double input = buffers.largest_input();
        FFTFilterRun run;
        if constexpr (std::is_base_of_v<FFTFilterBlock<complex_t, float>, RRC>)
            run = fftFilterRun(taps, sizeof(float));
        else
            run = firRun<complex_t, float>(taps);
        // Buffers through the chain: the filter's (its blocks, or the input's), each sent on
        // at that size by the gain control, the recovery and the carrier loop.
        const double carried = run.block > 0 ? run.block : input;

        AskedSettings chain(block, settings);
        // The chain's rates give the recovery its period, the largest they make on the way.
        const double omega = chain.larger("samplerate") / chain.smaller("symbolrate");
        AskedSettings rec(block.rec, recovery);
        const Figure recovering = recoveryFigure<REC>(rec, std::max(std::fabs(omega), std::fabs(rec.larger("omega"))), carried);

        Figure f;
        // The streams inside: filter to gain control to recovery and carrier loop (in either
        // order) to the splitter, and the splitter's to the estimator.
        f.held += taps * sizeof(float) + run.held + recovering.held + 5 * chainStream(carried, sizeof(complex_t));
        f.passing = std::max({current * sizeof(float) + scratch, run.passing, recovering.passing});
        buffers.out.assign(1, carried);
        return f.memory();
    }

    BlockMemory ringDisplayMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        // A float each, twice while the window grows: 16 bytes a value leave a margin.
        constexpr double BYTES_PER_VALUE = 16;
        AskedSettings s(block, settings);
        Figure f;
        f.held += std::max(0.0, s.larger("size", RingDisplayBlock::MAX_SIZE)) * BYTES_PER_VALUE;
        buffers.out.clear();
        return f.memory();
    }

    namespace
    {
        // A rational resampler of factors i / d (before their reduction) running, with
        // `given` taps or the designed ones, fed buffers of `input` samples; `out` the
        // samples its output buffers are sized for.
        template <typename T>
        Figure resamplerFigure(double i, double d, double given, double input, double &out)
        {
            Figure f;
            out = input;
            if (!(i >= 1) || !(d >= 1) || i > INT_MAX || d > INT_MAX)
                return f; // refused at its start
            const double g = (double)std::gcd((long long)i, (long long)d);
            const double interp = (double)(long long)i / g, decim = (double)(long long)d / g;
            double taps = given;
            if (taps == 0)
            {
                if (interp > dsp::PolyphaseResampler<T>::MAX_DESIGNED_INTERPOLATION)
                    return f; // refused at its start
                // The anti-aliasing design (see firdes::design_resampler_filter_float): its
                // transition is a tenth of the narrower of the two rates.
                const double transition = interp >= decim ? 0.1 : 0.1 * interp / decim;
                try
                {
                    taps = dsp::firdes::windowed_tap_count(interp, transition, WIN_KAISER, 7.0);
                }
                catch (std::exception &)
                {
                    return f;
                }
                // The design's taps and window, and the copy the bank is cut from.
                f.passing = 3 * taps * sizeof(float);
            }
            else
                f.passing = 2 * taps * sizeof(float);
            const double branch = std::ceil(taps / interp) + 1;
            // The bank, its rows' pointers, and a history that grows to twice the branch
            // and a buffer.
            f.held += interp * (alignedFloats(branch) * sizeof(float) + sizeof(float *)) + 4 * (branch + input) * sizeof(T);
            // Each output buffer holds twice the ratio of its input when it grows (see the
            // block's init).
            const double ratio = interp / decim;
            if (ratio > 0.75)
                out = std::ceil(input * 2 * ratio);
            return f;
        }
    } // namespace

    template <typename Resampler>
    BlockMemory resamplerMemory(Resampler &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        using T = std::conditional_t<std::is_same_v<Resampler, RationalResamplerBlock<float>>, float, complex_t>;
        AskedSettings s(block, settings);
        // Settings are taken up at its start: what it has now (built by an earlier run) and
        // what it will have. Factors are 32-bit floats, truncated.
        const double current_taps = block.taps.size();
        double asked_taps = current_taps;
        if (settings.is_object())
            if (auto it = settings.find("taps"); it != settings.end() && it->is_array())
                asked_taps = it->size();
        auto factor = [](double v) { return std::trunc((double)(float)v); };
        const double input = buffers.largest_input();
        double out_now = input, out_asked = input;
        Figure f = larger(resamplerFigure<T>(factor(s.current("interpolation")), factor(s.current("decimation")), current_taps, input, out_now),
                          resamplerFigure<T>(factor(s.final("interpolation")), factor(s.final("decimation")), asked_taps, input, out_asked));
        f.held += std::max(current_taps, asked_taps) * sizeof(float);
        f.passing = std::max(f.passing, (asked_taps != current_taps ? asked_taps : 0) * GIVEN_TAP_BYTES<float>);
        buffers.out.assign(1, std::max(out_now, out_asked));
        return f.memory();
    }

    BlockMemory gfskModMemory(GFSKModHierBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        // Values the modulator refuses leave it as it is.
        const double ntaps = std::max(1.0, s.larger("ntaps", GFSKModHierBlock::MAX_NTAPS));
        const double sps = std::max(1.0, s.larger("interpolation", GFSKModHierBlock::MAX_INTERPOLATION));
        // The pulse has ntaps + interpolation - 1 taps; it goes to the resampler as JSON.
        const double pulse = ntaps + sps;
        double shaped = 0;
        Figure f = resamplerFigure<float>(sps, 1, pulse, buffers.largest_input(), shaped);
        // The shaped pulses go to the oscillator through a stream of the chain; its tone
        // leaves in buffers as long.
        f.held += pulse * sizeof(float) + chainStream(shaped, sizeof(float));
        f.passing = std::max(f.passing, pulse * GIVEN_TAP_BYTES<float>);
        buffers.out.assign(1, shaped);
        return f.memory();
    }

    template <typename T>
    BlockMemory waveformMemory(WaveformBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const double n = std::max(1.0, s.larger("bufs", INT_MAX));
        Figure f;
        // The tone table (and the complex tone of a real output) and the noise table; its
        // buffers are of "bufs" samples.
        f.held += n * sizeof(complex_t) * (std::is_same_v<T, complex_t> ? 1 : 2) + (1 << 16) * sizeof(float);
        buffers.out.assign(1, n);
        return f.memory();
    }

    namespace
    {
        // Output buffers of `key` samples, a value past `most` refused by the block.
        BlockMemory bufferSizeMemory(Block &block, const nlohmann::json &settings, const char *key, double most, StreamBuffers &buffers)
        {
            AskedSettings s(block, settings);
            buffers.out.assign(1, std::max(1.0, s.larger(key, most)));
            return Figure().memory();
        }
    } // namespace

    BlockMemory iqSourceMemory(IQSourceBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        // The reader converts a stream buffer at the most per read.
        BlockMemory m = bufferSizeMemory(block, settings, "buffer_size", INT_MAX, buffers);
        m.held += (size_t)dsp::STREAM_BUFFER_SIZE * sizeof(complex_t);
        return m;
    }

    template <typename T>
    BlockMemory fileSourceMemory(FileSourceBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        return bufferSizeMemory(block, settings, "buffer_size", INT_MAX, buffers);
    }

    template <typename T>
    BlockMemory udpSourceMemory(UDPSourceBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        // A datagram of up to "max_pkt_size" bytes lands in a buffer of as many samples.
        return bufferSizeMemory(block, settings, "max_pkt_size", 65536, buffers);
    }

    template <typename T>
    BlockMemory zeroFillMemory(ZeroFillBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        // Its input's buffers go on as they are; while none comes, zeros of its own size.
        BlockMemory m = bufferSizeMemory(block, settings, "zero_buffer_size", ZeroFillBlock<T>::max_zero_buffer_size, buffers);
        buffers.out[0] = std::max(buffers.out[0], buffers.largest_input());
        return m;
    }

    template <typename T>
    BlockMemory reshapeMemory(ReshapeBufferBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        return bufferSizeMemory(block, settings, "buffer_size", ReshapeBufferBlock<T>::max_buffer_size, buffers);
    }

    template <typename T>
    BlockMemory repeatMemory(RepeatBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        // Each input buffer leaves as one buffer of every sample repeated.
        buffers.out.assign(1, buffers.largest_input() * std::max(1.0, s.larger("interpolation", RepeatBlock<T>::max_interpolation)));
        return Figure().memory();
    }

    template <typename T>
    BlockMemory twoInputMemory(Block &, const nlohmann::json &, StreamBuffers &buffers)
    {
        // What one input brought beyond the other waits, up to a buffer of each.
        const double input = buffers.largest_input();
        Figure f;
        f.held += 2 * input * sizeof(T);
        buffers.out.assign(1, input);
        return f.memory();
    }

    template <typename T>
    BlockMemory agcFastMemory(Block &, const nlohmann::json &, StreamBuffers &buffers)
    {
        // A magnitude per sample of the largest buffer it was fed.
        const double input = buffers.largest_input();
        Figure f;
        f.held += input * sizeof(float);
        buffers.out.assign(1, input);
        return f.memory();
    }

    BlockMemory quadratureDemodMemory(Block &, const nlohmann::json &, StreamBuffers &buffers)
    {
        // The samples with the one before, and their products.
        const double input = buffers.largest_input();
        Figure f;
        f.held += (2 * input + 1) * sizeof(complex_t);
        buffers.out.assign(1, input);
        return f.memory();
    }

    BlockMemory iqSinkMemory(IQSinkBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        // A buffer converted to the file's format before it is written, "buffer_size"
        // samples at a time (two integers of up to four bytes each).
        AskedSettings s(block, settings);
        Figure f;
        f.held += std::min(buffers.largest_input(), std::max(1.0, s.larger("buffer_size", INT_MAX))) * sizeof(complex_t);
        buffers.out.clear();
        return f.memory();
    }

    BlockMemory hilbertMemory(HilbertBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const double ntaps = std::max(1.0, s.larger("ntaps", HilbertBlock::max_ntaps));
        const double size = std::max(1.0, s.larger("buffer_size", HilbertBlock::max_buffer_size));
        // Its history of the taps and a chunk, and the chunk filtered; the old ones pass
        // while the new are made, with the design's taps and window.
        const double state = (ntaps + 2 * size) * sizeof(float) + ntaps / 2 * sizeof(float);
        Figure f;
        f.held += state;
        f.passing = state + 2 * ntaps * sizeof(float);
        // An input buffer leaves in chunks of at most "buffer_size" samples.
        buffers.out.assign(1, std::min(size, buffers.largest_input()));
        return f.memory();
    }

    BlockMemory caduDeframerMemory(CADUDeframerBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const double bits = std::max(0.0, s.larger("cadu_size", INT_MAX));
        // Its output buffers hold ten frames of bits, or twice the input; the deframer keeps
        // a frame's bits and bytes.
        Figure f;
        f.held += 2 * bits;
        buffers.out.assign(1, std::max(10 * bits, 2 * buffers.largest_input()));
        return f.memory();
    }

    BlockMemory audioDemodMemory(AudioDemodHierBlock &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        AskedSettings s(block, settings);
        const double input = buffers.largest_input();
        double audio = input;
        auto at = [&](double in, double out) {
            // Four resamplers from the input rate to the audio rate (two fed the input's
            // buffers, two a sideband filter's blocks), and two sideband filters of a 100 Hz
            // transition, in blocks of the fastest size.
            const double taps = windowedTaps(in, 100);
            const FFTFilterRun sideband = fftFilterRun(taps, sizeof(complex_t), true);
            const double block_samples = sideband.block > 0 ? sideband.block : input;
            double from_input = input, from_sideband = block_samples;
            Figure f = resamplerFigure<float>(std::trunc((double)(float)out), std::trunc((double)(float)in), 0, input, from_input);
            const Figure sidebands = resamplerFigure<float>(std::trunc((double)(float)out), std::trunc((double)(float)in), 0, block_samples, from_sideband);
            f.held = 2 * f.held + 2 * sidebands.held;
            f.held += 2 * (sideband.held + taps * sizeof(complex_t));
            // The streams inside, four buffers each: the input switch's four outputs; per
            // mode its gain control, its demodulation (real) and its resampler (real).
            f.held += 4 * chainStream(input, sizeof(complex_t)) + 2 * (chainStream(input, sizeof(complex_t)) + chainStream(input, sizeof(float))) +
                      2 * chainStream(from_input, sizeof(float)) +
                      2 * (2 * chainStream(block_samples, sizeof(complex_t)) + chainStream(block_samples, sizeof(float)) + chainStream(from_sideband, sizeof(float)));
            // A sideband's design: the low-pass and its window, then moved into complex taps.
            f.passing = std::max({f.passing, sideband.passing, taps * (2 * sizeof(float) + sizeof(complex_t))});
            audio = std::max({audio, from_input, from_sideband});
            return f;
        };
        audio = 0;
        Figure f = larger(at(s.current("samplerate"), s.current("audio_samplerate")), at(s.final("samplerate"), s.final("audio_samplerate")));
        f.held += ORDINARY;
        buffers.out.assign(1, audio);
        return f.memory();
    }

    template BlockMemory outputsMemory<complex_t>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory outputsMemory<float>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory inputsMemory<complex_t>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory inputsMemory<float>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory twoInputMemory<complex_t>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory twoInputMemory<float>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory agcFastMemory<complex_t>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory agcFastMemory<float>(Block &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory pskChainMemory(PSKDemodHierBlock &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory pskChainMemory(PSKDemodFastHierBlock &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory pskChainMemory(PSKDemodSuperFastHierBlock &, const nlohmann::json &, StreamBuffers &);

    template BlockMemory givenTapsMemory(FIRBlock<complex_t, float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(FIRBlock<float, float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(FIRBlock<complex_t, complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(DecimatingFIRBlock<complex_t, float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(DecimatingFIRBlock<float, float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(DecimatingFIRBlock<complex_t, complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(FFTFilterBlock<complex_t, float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory givenTapsMemory(FFTFilterBlock<complex_t, complex_t> &, const nlohmann::json &, StreamBuffers &);

    template BlockMemory designedFilterMemory(RRC_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(RRC_Block<FFTFilterBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(LPF_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(LPF_Block<FIRBlock<float, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(Gaussian_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(Gaussian_Block<FIRBlock<float, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(HPF_Block<FIRBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(HPF_Block<FIRBlock<float, float>> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory designedFilterMemory(HPF_Block<FFTFilterBlock<complex_t, float>> &, const nlohmann::json &, StreamBuffers &);

    template BlockMemory resamplerMemory(RationalResamplerBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory resamplerMemory(RationalResamplerBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(MMClockRecoveryBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(MMClockRecoveryBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(GardnerClockRecoveryBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(GardnerClockRecoveryBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(MMClockRecoveryFastBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory clockRecoveryMemory(MMClockRecoveryFastBlock<float> &, const nlohmann::json &, StreamBuffers &);

    template BlockMemory waveformMemory(WaveformBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory waveformMemory(WaveformBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory fileSourceMemory(FileSourceBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory fileSourceMemory(FileSourceBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory fileSourceMemory(FileSourceBlock<short> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory fileSourceMemory(FileSourceBlock<signed char> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory fileSourceMemory(FileSourceBlock<unsigned char> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory udpSourceMemory(UDPSourceBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory udpSourceMemory(UDPSourceBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory udpSourceMemory(UDPSourceBlock<short> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory udpSourceMemory(UDPSourceBlock<signed char> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory udpSourceMemory(UDPSourceBlock<unsigned char> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory zeroFillMemory(ZeroFillBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory zeroFillMemory(ZeroFillBlock<float> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory reshapeMemory(ReshapeBufferBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory repeatMemory(RepeatBlock<complex_t> &, const nlohmann::json &, StreamBuffers &);
    template BlockMemory repeatMemory(RepeatBlock<float> &, const nlohmann::json &, StreamBuffers &);
} // namespace corvane::ndsp::flowgraph
