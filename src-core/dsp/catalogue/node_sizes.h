#pragma once

// What the blocks of the catalogue that grow with their settings take (see
// NodeInternal::memory), counted from the settings before they are applied: what the block
// holds once configured, what its start and its run build from those settings, and what it
// takes for a moment on the way. A setting only moves from its current value to the new one,
// so the larger of the two (the smaller, for a transition width) bounds every state in
// between; values a block refuses count as their current ones.
//
// The figures come from measuring each block loaded and running, single-threaded in a child
// process, with margins over what was measured. A block is counted fed buffers of the sizes
// its producers give them, and says the size of the buffers it sends on (its own: a source's
// buffer size, an FFT filter's block; or its input's, as it is or multiplied); the flowgraph
// counts the streams that carry them (see BlocksCount).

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
    template <typename T>
    class UDPSourceBlock;
    class IQSinkBlock;
} // namespace corvane::ndsp

namespace corvane::ndsp::flowgraph
{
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
    BlockMemory fftPanMemory(FFTPanBlock &block, const nlohmann::json &settings, size_t plot_bytes_per_bin, StreamBuffers &buffers);

    // The notch bank, whose design runs on every setting written (once for a whole
    // configuration) and whose FFT filter its run builds.
    BlockMemory notchBankMemory(NotchBankBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // A filter whose taps come from the "taps" setting: FIR, decimating FIR and FFT filters.
    template <typename Filter>
    BlockMemory givenTapsMemory(Filter &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // A designed filter (root-raised-cosine, Gaussian, low- or high-pass) over a FIR or FFT filter.
    template <typename Design>
    BlockMemory designedFilterMemory(Design &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // A block with as many outputs as its "noutputs" says (a splitter, a switch), each a
    // stream of buffers as large as its input's, and a record of 2 KiB (1 KiB measured);
    // or as many inputs as its "ninputs" says (a selector), each the stream of a producer
    // whose buffers are as large as its own input's.
    template <typename T>
    BlockMemory outputsMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory inputsMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory portsMemory(Block &block, const nlohmann::json &settings, const char *key, StreamBuffers &buffers);

    // The two down-converters: per output its filter, decimator and stream, and for the FFT
    // one the transforms and blocks of every output that filters.
    BlockMemory ddcMemory(DDC_Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory fftDdcMemory(FFTDDCBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // A PSK demodulator chain: its root-raised-cosine filter (its "rrc_" settings) and its
    // clock recovery (its "rec_" settings and the samples per symbol of its rates).
    template <typename Chain>
    BlockMemory pskChainMemory(Chain &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // A display keeping a window of its last "size" values (a time display, a level helper):
    // the window, and its old one while it is resized.
    BlockMemory ringDisplayMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // The GFSK modulator: its pulse, which goes to its resampler as JSON on every setting
    // written, and the resampler's bank and output at its interpolation.
    BlockMemory gfskModMemory(GFSKModHierBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // The rational resampler: its designed (or given) prototype, the polyphase bank and the
    // history its start builds, and its output when it interpolates.
    template <typename Resampler>
    BlockMemory resamplerMemory(Resampler &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // The interpolating clock recoveries: the polyphase bank of "nfilt" × "ntaps" their start
    // designs, and the history a period of "omega" samples needs.
    template <typename Recovery>
    BlockMemory clockRecoveryMemory(Recovery &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // Blocks whose output buffers are sized by a setting of their own: the waveform's "bufs"
    // (and the tone table as long), the sources' and the re-cutting blocks' buffer sizes, the
    // repeat's factor (of its input's).
    template <typename T>
    BlockMemory waveformMemory(WaveformBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory iqSourceMemory(IQSourceBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory fileSourceMemory(FileSourceBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory zeroFillMemory(ZeroFillBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory reshapeMemory(ReshapeBufferBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory repeatMemory(RepeatBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory udpSourceMemory(UDPSourceBlock<T> &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // Blocks that pass their input's buffers on and keep as much beside them: the two-input
    // arithmetic (what one input brought beyond the other), the fast gain control (a
    // magnitude a sample), the quadrature demodulator (the samples and their products); and
    // the IQ sink (a buffer converted to its file's format).
    template <typename T>
    BlockMemory twoInputMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    template <typename T>
    BlockMemory agcFastMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory quadratureDemodMemory(Block &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory iqSinkMemory(IQSinkBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // The Hilbert transform's filter and output buffers, the CADU deframer's frame and output
    // buffers, and the audio demodulator's sideband filters and resamplers.
    BlockMemory hilbertMemory(HilbertBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory caduDeframerMemory(CADUDeframerBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);
    BlockMemory audioDemodMemory(AudioDemodHierBlock &block, const nlohmann::json &settings, StreamBuffers &buffers);

    // What `count` finds in `settings`, the setting that asks for most of it named: each
    // asked key is counted alone, with the streams of the outputs it sizes for `node`, and the
    // largest figure names it.
    BlockMemory namedMemory(const NodeInternal &node, const nlohmann::json &settings, StreamBuffers &buffers,
                            const std::function<BlockMemory(const nlohmann::json &, StreamBuffers &)> &count);

    // A generic node whose block's size is counted by `count` (one of the above).
    template <typename T>
    class NodeSizedBySettings : public NodeInternal
    {
    public:
        using Count = BlockMemory (*)(T &block, const nlohmann::json &settings, StreamBuffers &buffers);

        NodeSizedBySettings(const Flowgraph *f, std::shared_ptr<T> block, Count count)
            : NodeInternal(f, block), typed_block(std::move(block)), count(count)
        {
        }
        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override
        {
            T &block = *typed_block;
            const Count c = count;
            return namedMemory(*this, settings, buffers, [&block, c](const nlohmann::json &one, StreamBuffers &b) { return c(block, one, b); });
        }

    private:
        std::shared_ptr<T> typed_block;
        Count count;
    };

    // A count of any block serving a node of block type T.
    template <typename T, BlockMemory (*COUNT)(Block &, const nlohmann::json &, StreamBuffers &)>
    BlockMemory sizedAsBlock(T &block, const nlohmann::json &settings, StreamBuffers &buffers)
    {
        return COUNT(block, settings, buffers);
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
