#pragma once

// What the blocks of the catalogue that grow with their settings take (see
// NodeInternal::memory), counted from the settings before they are applied: what the block
// holds once configured, what its start and its run build from those settings, and what it
// takes for a moment on the way. A setting only moves from its current value to the new one,
// so the larger of the two (the smaller, for a transition width) bounds every state in
// between; values a block refuses count as their current ones.
//
// The figures come from measuring each block loaded and running, single-threaded in a child
// process, with margins over what was measured. Buffers a stream carries are counted at the
// block that makes them when their size is the block's own (a source's buffer size, an FFT
// filter's block); buffers the size of the input they came from are not counted anywhere.

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::ndsp
{
    class FFTPanBlock;
    class NotchBankBlock;
    class DDC_Block;
    class FFTDDCBlock;
    class GFSKModHierBlock;
    class AudioDemodHierBlock;
    class HilbertBlock;
    class CADUDeframerBlock;
    class IQSourceBlock;
    template <typename T>
    class WaveformBlock;
    template <typename T>
    class ZeroFillBlock;
    template <typename T>
    class ReshapeBufferBlock;
    template <typename T>
    class RepeatBlock;
    template <typename T>
    class FileSourceBlock;
} // namespace corvane::ndsp

namespace corvane::ndsp::flowgraph
{
    // Samples in the buffers the catalogue's sources make unless told otherwise: what a block
    // whose output is a multiple of its input is counted with.
    constexpr double REFERENCE_BUFFER = 8192;

    // What a node is asked to take, seen from one of its blocks: the block's current values
    // and the asked ones, the latter under `prefix` for a chain's inner block ("rrc_").
    class AskedSettings
    {
    public:
        AskedSettings(Block &block, const nlohmann::json &settings, std::string prefix = "");

        // The asked value, when it is a number.
        std::optional<double> asked(const std::string &key) const;
        // The block's current value (NaN when it has none that is a number).
        double current(const std::string &key) const;
        // The larger (smaller) of the two, skipping an asked value the block refuses because
        // it lies beyond `most` (below `least`).
        double larger(const std::string &key, double most = 1e300) const;
        double smaller(const std::string &key, double least = 0) const;
        // The value the block ends with: the asked one when it is a number, else its current one.
        double final(const std::string &key) const;

        Block &block;
        const nlohmann::json &settings;
        const std::string prefix;
    };

    // The FFT display: its output at the largest size, and the transform once made. `plot`:
    // the bytes per bin of the copies a node keeps of each spectrum.
    BlockMemory fftPanMemory(FFTPanBlock &block, const nlohmann::json &settings, size_t plot_bytes_per_bin);

    // The notch bank, whose design runs on every setting written (once for a whole
    // configuration) and whose FFT filter its run builds.
    BlockMemory notchBankMemory(NotchBankBlock &block, const nlohmann::json &settings);

    // A filter whose taps come from the "taps" setting: FIR, decimating FIR and FFT filters.
    template <typename Filter>
    BlockMemory givenTapsMemory(Filter &block, const nlohmann::json &settings);

    // A designed filter (root-raised-cosine, Gaussian, low- or high-pass) over a FIR or FFT filter.
    template <typename Design>
    BlockMemory designedFilterMemory(Design &block, const nlohmann::json &settings);

    // A block with as many outputs as its "noutputs" says (a splitter, a switch), each a
    // stream of buffers as large as its input's, and a record of 2 KiB (1 KiB measured);
    // or as many inputs as its "ninputs" says (a selector), each the stream of a producer
    // whose buffers are as large as its own input's.
    template <typename T>
    BlockMemory outputsMemory(Block &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory inputsMemory(Block &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory portsMemory(Block &block, const nlohmann::json &settings, const char *key);

    // The two down-converters: per output its filter, decimator and stream, and for the FFT
    // one the transforms and blocks of every output that filters.
    BlockMemory ddcMemory(DDC_Block &block, const nlohmann::json &settings);
    BlockMemory fftDdcMemory(FFTDDCBlock &block, const nlohmann::json &settings);

    // A PSK demodulator chain: its root-raised-cosine filter (its "rrc_" settings) and its
    // clock recovery (its "rec_" settings and the samples per symbol of its rates).
    template <typename Chain>
    BlockMemory pskChainMemory(Chain &block, const nlohmann::json &settings);

    // A display keeping a window of its last "size" values (a time display, a level helper):
    // the window, and its old one while it is resized.
    BlockMemory ringDisplayMemory(Block &block, const nlohmann::json &settings);

    // The GFSK modulator: its pulse, which goes to its resampler as JSON on every setting
    // written, and the resampler's bank and output at its interpolation.
    BlockMemory gfskModMemory(GFSKModHierBlock &block, const nlohmann::json &settings);

    // The rational resampler: its designed (or given) prototype, the polyphase bank and the
    // history its start builds, and its output when it interpolates.
    template <typename Resampler>
    BlockMemory resamplerMemory(Resampler &block, const nlohmann::json &settings);

    // The interpolating clock recoveries: the polyphase bank of "nfilt" × "ntaps" their start
    // designs, and the history a period of "omega" samples needs.
    template <typename Recovery>
    BlockMemory clockRecoveryMemory(Recovery &block, const nlohmann::json &settings);

    // Blocks whose output buffers are sized by a setting of their own: the waveform's "bufs"
    // (and the tone table as long), the sources' and the re-cutting blocks' buffer sizes, the
    // repeat's factor.
    template <typename T>
    BlockMemory waveformMemory(WaveformBlock<T> &block, const nlohmann::json &settings);
    BlockMemory iqSourceMemory(IQSourceBlock &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory fileSourceMemory(FileSourceBlock<T> &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory zeroFillMemory(ZeroFillBlock<T> &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory reshapeMemory(ReshapeBufferBlock<T> &block, const nlohmann::json &settings);
    template <typename T>
    BlockMemory repeatMemory(RepeatBlock<T> &block, const nlohmann::json &settings);

    // The Hilbert transform's filter and output buffers, the CADU deframer's frame and output
    // buffers, and the audio demodulator's sideband filters and resamplers.
    BlockMemory hilbertMemory(HilbertBlock &block, const nlohmann::json &settings);
    BlockMemory caduDeframerMemory(CADUDeframerBlock &block, const nlohmann::json &settings);
    BlockMemory audioDemodMemory(AudioDemodHierBlock &block, const nlohmann::json &settings);

    // A generic node whose block's size is counted by `count` (one of the above).
    template <typename T>
    class NodeSizedBySettings : public NodeInternal
    {
    public:
        using Count = BlockMemory (*)(T &block, const nlohmann::json &settings);

        NodeSizedBySettings(const Flowgraph *f, std::shared_ptr<T> block, Count count)
            : NodeInternal(f, block), typed_block(std::move(block)), count(count)
        {
        }
        BlockMemory memory(const nlohmann::json &settings) const override;

    private:
        std::shared_ptr<T> typed_block;
        Count count;
    };

    // What `count` finds in `settings`, the setting that asks for most of it named: each
    // asked key is counted alone, and the largest figure names it.
    BlockMemory namedMemory(const nlohmann::json &settings, BlockMemory found, const std::function<BlockMemory(const nlohmann::json &)> &count);

    template <typename T>
    BlockMemory NodeSizedBySettings<T>::memory(const nlohmann::json &settings) const
    {
        T &block = *typed_block;
        const Count c = count;
        return namedMemory(settings, c(block, settings), [&block, c](const nlohmann::json &one) { return c(block, one); });
    }

    // A count of any block serving a node of block type T.
    template <typename T, BlockMemory (*COUNT)(Block &, const nlohmann::json &)>
    BlockMemory sizedAsBlock(T &block, const nlohmann::json &settings)
    {
        return COUNT(block, settings);
    }

    // Registers T, a block made from `args`, as a node sized by `count`.
    template <typename T, typename... Args>
    void registerNodeSized(Flowgraph &fg, std::string menu_name, typename NodeSizedBySettings<T>::Count count, Args... args)
    {
        std::string id = T(args...).block_id;
        fg.registerNodeType(id, menu_name, [count, args...](const Flowgraph *f) {
            return std::make_shared<NodeSizedBySettings<T>>(f, std::make_shared<T>(args...), count);
        });
    }
} // namespace corvane::ndsp::flowgraph
