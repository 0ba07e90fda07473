/*
 * Binds a signal block to the editor of its settings and counts the heap it would take. Settings
 * go through setP() into the block and then into the editor with upd_state(), while render()
 * carries edits the other way. For the count, memory() fills in the input buffer sizes, lets the
 * virtual ownMemory() answer with the block's bytes and its output buffer sizes, and adds the
 * streams for those outputs. A missing node keeps stored JSON in place of a working block and
 * makes no streams.
 */
#include "dsp/flowgraph/node_int.h"

#include "dsp/flowgraph/flowgraph.h"

#include "widgets/graph_editor.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane::ndsp::flowgraph
{
    NodeInternal::NodeInternal(const Flowgraph *f, std::shared_ptr<Block> b) : flowgraph(f), blk(std::move(b))
    {
        optdisp = std::make_shared<OptDisplayerWarper>(blk);
        optdisp->show_stats = true;
    }

    bool NodeInternal::render()
    {
        ImGui::PushItemWidth(widgets::fixedNodeFieldWidth());
        const int code = optdisp->draw();
        ImGui::PopItemWidth();
        // A code of 1 or less is not reported as a change of ports.
        return code > 1;
    }

    void NodeInternal::upd_state() { optdisp->update(); }

    nlohmann::json NodeInternal::getP() { return blk->get_cfg(); }

    void NodeInternal::setP(nlohmann::json cfg)
    {
        blk->set_cfg_throwing_bad_alloc(cfg);
        upd_state();
    }

    bool NodeInternal::is_errored() { return errored; }

    double StreamBuffers::largest_input() const
    {
        if (in.empty())
            return REFERENCE_BUFFER;
        return *std::max_element(in.begin(), in.end());
    }

    BlockMemory NodeInternal::ownMemory(const nlohmann::json &, StreamBuffers &buffers) const
    {
        // Inputs of 4096 and 8192 samples put 8192 on each output.
        buffers.out.assign(blk->get_outputs().size(), buffers.largest_input());
        return {ORDINARY_BLOCK_BYTES, 0, ""};
    }

    size_t NodeInternal::outputSampleBytes(size_t index) const
    {
        const std::vector<BlockIO> outputs = blk->get_outputs();
        const int bytes = index < outputs.size() ? getTypeSampleSize(outputs[index].type) : 0;
        return bytes > 0 ? (size_t)bytes : sizeof(complex_t);
    }

    BlockMemory NodeInternal::memory(const nlohmann::json &settings, double input) const
    {
        StreamBuffers buffers;
        buffers.in.assign(blk->get_inputs().size(), input);
        BlockMemory m = ownMemory(settings, buffers);
        // Bounded by what ownMemory() wrote, not by the block's present outputs, since the
        // settings may ask for outputs it has yet to make. addBytes() saturates, so a huge total
        // cannot wrap to a small one.
        for (size_t o = 0; o < buffers.out.size(); o++)
            m.held = addBytes(m.held, Flowgraph::runStreamBytes(buffers.out[o] * (double)outputSampleBytes(o)));
        return m;
    }

    NodeMissing::NodeMissing(const Flowgraph *f, std::shared_ptr<Block> b)
        : NodeInternal(f, std::move(b)), saved_cfg(std::make_shared<nlohmann::json>())
    {
        errored = true;
    }

    bool NodeMissing::render() { return false; }
    nlohmann::json NodeMissing::getP() { return *saved_cfg; }
    void NodeMissing::setP(nlohmann::json cfg) { *saved_cfg = cfg; }

    BlockMemory NodeMissing::ownMemory(const nlohmann::json &, StreamBuffers &buffers) const
    {
        // Without entries here memory() adds no stream bytes.
        buffers.out.clear();
        return {ORDINARY_BLOCK_BYTES, 0, ""};
    }

    namespace
    {
        std::vector<BlockIO> ports(int n, const char *name)
        {
            // A negative port count becomes an empty list instead of wrapping to a huge vector
            // size.
            return std::vector<BlockIO>(std::max(n, 0), BlockIO{name, COMPLEX, nullptr, nullptr});
        }
    } // namespace

    DummyBlock::DummyBlock(int nins, int nouts) : Block("dummy", ports(nins, "in"), ports(nouts, "out")) {}
    bool DummyBlock::work() { return true; }
    nlohmann::ordered_json DummyBlock::get_cfg_list() { return nullptr; }
    nlohmann::json DummyBlock::get_cfg(std::string) { return nullptr; }
    int DummyBlock::set_cfg(std::string, nlohmann::json) { return 0; }
} // namespace corvane::ndsp::flowgraph
