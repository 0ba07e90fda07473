/*
 * Draws a file source's read progress and an FFT spectrum inside their flowgraph nodes, and
 * estimates the memory those nodes need. A block's FFT callback copies each spectrum into the node
 * under a mutex, and drawing takes the same mutex to read it. The dB scale belongs to the node:
 * sliders and loaded settings both change it, then pass it through one check that restores the
 * last ordered pair.
 */
#include "dsp/catalogue/display_nodes.h"

#include "dsp/catalogue/node_sizes.h"

#include "widgets/graph_editor.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane::ndsp::flowgraph
{
    NodeTestIQSource::NodeTestIQSource(const Flowgraph *f) : NodeInternal(f, std::make_shared<IQSourceBlock>()) {}

    BlockMemory NodeTestIQSource::ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const
    {
        auto &source = static_cast<IQSourceBlock &>(*blk);
        // Takes a callable because a large figure is counted again with each setting alone, to
        // find the one to name.
        return namedMemory(*this, settings, buffers, [&source](const nlohmann::json &one, StreamBuffers &b) { return iqSourceMemory(source, one, b); });
    }

    float NodeTestIQSource::progress()
    {
        auto source = std::static_pointer_cast<IQSourceBlock>(blk);
        uint64_t total = source->total_size, position = source->current_position;
        // Also keeps the division below from dividing by zero. Past that, 50 of 200 gives 0.25,
        // and a position beyond the total is held at 1.
        if (total == 0) // no file open yet
            return 0;
        return (float)std::min(1.0, (double)position / (double)total);
    }

    bool NodeTestIQSource::render()
    {
        NodeInternal::render();
        ImGui::ProgressBar(progress(), ImVec2(100, 20), "");
        return false;
    }

    NodeTestFFT::NodeTestFFT(const Flowgraph *f) : NodeInternal(f, std::make_shared<FFTPanBlock>())
    {
        fft_block = std::static_pointer_cast<FFTPanBlock>(blk);
        // Zeros give the plot a flat line to draw until the first spectrum arrives.
        spectrum.assign(plot_points, 0.0f);
        fft_block->on_fft = [this](float *values, int n) {
            std::lock_guard<std::mutex> lock(spectrum_mtx);
            if (n != last_fft_size)
            {
                plot_points = n;
                last_fft_size = n;
            }
            spectrum.assign(values, values + n);
        };
    }

    // The callback set in the constructor captures this node, so it is swapped for one that
    // touches nothing.
    NodeTestFFT::~NodeTestFFT()
    {
        // The block may outlive the node in a flowgraph being torn down.
        fft_block->on_fft = [](float *, int) {};
    }

    BlockMemory NodeTestFFT::ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const
    {
        // The extra sizeof(float) per bin counts the node's own copy of the spectrum.
        return namedMemory(*this, settings, buffers,
                           [this](const nlohmann::json &one, StreamBuffers &b) { return fftPanMemory(*fft_block, one, sizeof(float), b); });
    }

    int NodeTestFFT::points()
    {
        std::lock_guard<std::mutex> lock(spectrum_mtx);
        return plot_points;
    }

    std::vector<float> NodeTestFFT::shown_spectrum()
    {
        std::lock_guard<std::mutex> lock(spectrum_mtx);
        return std::vector<float>(spectrum.begin(), spectrum.begin() + std::min<size_t>(plot_points, spectrum.size()));
    }

    // Equal ends are kept. With -150 to 150 valid, a minimum of 160 brings back both ends, not
    // just the one moved.
    void NodeTestFFT::apply_scale()
    {
        if (scale_min > scale_max)
        {
            scale_min = valid_min;
            scale_max = valid_max;
        }
        else
        {
            valid_min = scale_min;
            valid_max = scale_max;
        }
    }

    bool NodeTestFFT::render()
    {
        {
            // Held while the plot reads the vector in place, and released before the rest of the
            // node is drawn.
            std::lock_guard<std::mutex> lock(spectrum_mtx);
            int n = std::min<int>(plot_points, (int)spectrum.size());
            ImGui::PlotLines("##spectrum", spectrum.data(), n, 0, nullptr, scale_min, scale_max, ImVec2(500, 100));
        }
        bool ports_changed = NodeInternal::render();
        ImGui::PushItemWidth(widgets::fixedNodeFieldWidth());
        ImGui::SliderFloat("FFT Min", &scale_min, -200, 200, "%.3f");
        ImGui::SliderFloat("FFT Max", &scale_max, -200, 200, "%.3f");
        ImGui::PopItemWidth();
        // The plot is already drawn, so a new scale shows from the next frame.
        apply_scale();
        return ports_changed;
    }

    nlohmann::json NodeTestFFT::getP()
    {
        nlohmann::json p = NodeInternal::getP();
        p["fft_min"] = scale_min;
        p["fft_max"] = scale_max;
        return p;
    }

    void NodeTestFFT::setP(nlohmann::json cfg)
    {
        // The block passes over the two scale keys, which are not its settings.
        NodeInternal::setP(cfg);
        if (cfg.is_object())
        {
            // A scale that is not a number is left as it was.
            if (cfg.contains("fft_min") && cfg["fft_min"].is_number())
                scale_min = cfg["fft_min"].get<float>();
            if (cfg.contains("fft_max") && cfg["fft_max"].is_number())
                scale_max = cfg["fft_max"].get<float>();
        }
        // Checked once both ends are read: going from -150..150 to 160..190, the new minimum alone
        // would be refused against the old maximum.
        apply_scale();
    }
} // namespace corvane::ndsp::flowgraph
