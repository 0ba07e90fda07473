#pragma once

#include "dsp/catalogue/node_sizes.h"
#include "dsp/displays/const_disp.h"
#include "dsp/displays/hist_disp.h"
#include "dsp/displays/level_helper.h"
#include "dsp/displays/time_disp.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/flowgraph/node_int.h"
#include "dsp/io/iq_source.h"
#include "dsp/utils/samplerate_meter.h"
#include "utils/units.h"

#include <imgui.h>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    // Node bodies that show, inside the node, what their block keeps while the flowgraph runs.
    // Each wraps one block made by its constructor; the block works on its own thread and the
    // node only draws (on the UI thread) what the block has kept.

    // A file source that shows how far it has read its file.
    class NodeTestIQSource : public NodeInternal
    {
    public:
        explicit NodeTestIQSource(const Flowgraph *f);
        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override;
        // Read position over file size; 0 before a file is open.
        float progress();
        bool render() override;
    };

    // Nodes whose block draws itself at a given size (level bar, time plot), and keeps a
    // window of values as long as its settings ask.
    template <typename B>
    class NodeTestSized : public NodeInternal
    {
    public:
        explicit NodeTestSized(const Flowgraph *f) : NodeInternal(f, std::make_shared<B>()) {}
        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override
        {
            return namedMemory(*this, settings, buffers, [this](const nlohmann::json &one, StreamBuffers &b) { return ringDisplayMemory(*blk, one, b); });
        }
        bool render() override
        {
            NodeInternal::render();
            std::static_pointer_cast<B>(blk)->draw(ImVec2(800, 400));
            return false;
        }
    };

    // Nodes whose block keeps a viewer widget (constellation, histogram).
    template <typename B>
    class NodeTestViewer : public NodeInternal
    {
    public:
        explicit NodeTestViewer(const Flowgraph *f) : NodeInternal(f, std::make_shared<B>()) {}
        bool render() override
        {
            NodeInternal::render();
            std::static_pointer_cast<B>(blk)->widget.draw();
            return false;
        }
    };

    // A pass-through that shows the throughput it measures.
    template <typename T>
    class NodeSamplerateMeter : public NodeInternal
    {
    public:
        explicit NodeSamplerateMeter(const Flowgraph *f) : NodeInternal(f, std::make_shared<SamplerateMeterBlock<T>>()) {}

        // What the node shows, e.g. "2.4000 MSPS". The block's thread writes the rate; an
        // atomic read never sees half of it.
        std::string rate_text()
        {
            double rate = std::static_pointer_cast<SamplerateMeterBlock<T>>(blk)->measured_samplerate.load();
            return format_notated<double>(rate, "SPS", 4, true);
        }

        bool render() override
        {
            NodeInternal::render();
            ImGui::TextUnformatted(rate_text().c_str());
            return false;
        }
    };

    using NodeTestConst = NodeTestViewer<ConstellationDisplayBlock>;
    using NodeTestHisto = NodeTestViewer<HistogramDisplayBlock>;
    using NodeTestTime = NodeTestSized<TimeDisplayBlock>;
    using NodeTestLevelHelper = NodeTestSized<LevelHelperDisplayBlock>;

    // The spectrum of an FFT pan block, with its scale in dB. The node keeps its own copy of
    // the latest spectrum, taken whole by the block's thread, so a frame never shows one that
    // is half written.
    //
    // Node settings: the block's, plus "fft_min" and "fft_max" (the scale, dB).
    class NodeTestFFT : public NodeInternal
    {
    public:
        std::shared_ptr<FFTPanBlock> fft_block;
        float scale_min = -150, scale_max = 150;
        // The last valid scale: a pair with min above max snaps back to it.
        float valid_min = -150, valid_max = 150;

    private:
        std::mutex spectrum_mtx;
        std::vector<float> spectrum;   // the latest spectrum, as handed over by the block
        int plot_points = 8192;        // points drawn; follows the spectrum length
        int last_fft_size = 0;

    public:
        explicit NodeTestFFT(const Flowgraph *f);
        ~NodeTestFFT() override;

        bool render() override;
        nlohmann::json getP() override;
        void setP(nlohmann::json cfg) override;
        // The block's output and transform, and the node's copy of the spectrum.
        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override;

        int points();
        // A copy of what the plot shows.
        std::vector<float> shown_spectrum();
        // Keeps the pair when min ≤ max (it becomes the valid pair), else restores the last
        // valid pair.
        void apply_scale();
    };
} // namespace corvane::ndsp::flowgraph
