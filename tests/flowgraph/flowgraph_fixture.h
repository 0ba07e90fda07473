/*
 * Supplies small blocks and the helpers that build a Flowgraph out of them. registerTestNodes()
 * has to run first, because add() looks up a type's factory by name to make the node's body;
 * connect() then turns port positions into port ids and appends a link, and blockOf() reaches the
 * block inside a node so that a test can set it up or read its records. add() and connect() take
 * no lock, so holding fg.flow_mtx where it is needed is left to the caller.
 */
#pragma once

// Node types for flowgraph tests, registered the way the node catalogue registers real ones,
// and a few helpers to wire nodes by port position.

#include "blocks_fixture.h"

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"
#include "dsp/path/splitter.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace flowgraph_test
{
    using corvane::ndsp::flowgraph::Flowgraph;
    using corvane::ndsp::flowgraph::NodeInternal;

    // A source with settings: how many buffers (-1: until stopped) and of what size.
    class ConfigurableSource : public CountingSource
    {
    public:
        ConfigurableSource() : CountingSource(4, 256, "counting_source_f") {}
        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            corvane::ndsp::add_param_simple(list, "buffers", "int");
            corvane::ndsp::add_param_simple(list, "size", "int");
            return list;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "buffers")
                return buffers;
            if (key == "size")
                return per_buffer;
            throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
        }
        // A negative "buffers" is kept, as it means running until stopped, while "size" is raised
        // to at least 1: a size of 0 or -5 becomes 1.
        int set_cfg(std::string key, nlohmann::json v) override
        {
            if (key == "buffers")
                buffers = corvane::ndsp::readIntSetting(v);
            else if (key == "size")
                per_buffer = std::max(corvane::ndsp::readIntSetting(v), 1);
            else
                throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Takes any of its listed keys and records the order and values it was given them in.
    class ProbeBlock : public CopyBlock
    {
    public:
        std::vector<std::string> keys = {"B", "a", "b", "gain", "samplerate"};
        // Holds only what set_cfg() accepted. A listed key that was never set reads as 0.0, so
        // "gain" reads 0.0 at first although the gain applied to the samples starts at 1.
        std::map<std::string, nlohmann::json> values;
        // A key set twice appears twice; a refused key or value leaves no entry.
        std::vector<std::string> order;
        bool lock_while_running = false; // marks "samplerate" as not changeable while running
        std::string init_error;          // left in block_error by init()
        bool init_throws = false;
        bool bad_list_while_running = false; // an entry without "type" once started

        ProbeBlock() { block_id = "probe_ff"; }

        // With init_throws set, block_error keeps its earlier value; otherwise it is overwritten
        // on each init(), so an empty init_error clears it.
        void init() override
        {
            if (init_throws)
                throw std::runtime_error("init failed");
            block_error = init_error;
        }
        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            for (auto &k : keys)
                corvane::ndsp::add_param_simple(list, k, "float");
            if (lock_while_running)
                list["samplerate"]["disable"] = true;
            // Replaces the whole entry with a bare number, including a "disable" mark set just
            // above.
            if (bad_list_while_running && running())
                list["samplerate"] = 5;
            return list;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
            return values.count(key) ? values[key] : nlohmann::json(0.0);
        }
        int set_cfg(std::string key, nlohmann::json v) override
        {
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
            // The conversion throws for a string or null, and it comes before the writes below so
            // that a refused value changes neither values nor order.
            v.get<double>(); // numbers only
            values[key] = v;
            order.push_back(key);
            if (key == "gain")
                gain = v.get<float>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    class AddFloats : public corvane::ndsp::BlockSimpleMulti<float, float, 2, 1>
    {
    public:
        AddFloats() : BlockSimpleMulti("add_ff", {{"in_a", FLOAT, nullptr, nullptr}, {"in_b", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}
        void process(float **in, uint32_t *in_n, float **out, uint32_t *out_n) override
        {
            // The shorter input sets the length: 256 and 100 samples give 100 sums.
            out_n[0] = std::min(in_n[0], in_n[1]);
            for (uint32_t i = 0; i < out_n[0]; i++)
                out[0][i] = in[0][i] + in[1][i];
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Each call makes a new B, so two nodes of one type share no block. B must be constructible
    // without arguments.
    template <typename B>
    std::shared_ptr<NodeInternal> makeBody(const Flowgraph *f)
    {
        return std::make_shared<NodeInternal>(f, std::make_shared<B>());
    }

    inline void registerTestNodes(Flowgraph &fg)
    {
        fg.registerNodeType("counting_source_f", "Test/Source", makeBody<ConfigurableSource>);
        fg.registerNodeType("copy_ff", "Test/Copy", makeBody<CopyBlock>);
        fg.registerNodeType("recording_sink_f", "Test/Sink", [](const Flowgraph *f) { return makeBody<RecordingSink>(f); });
        fg.registerNodeType("probe_ff", "Test/Probe", makeBody<ProbeBlock>);
        fg.registerNodeType("add_ff", "Test/Add", makeBody<AddFloats>);
        fg.registerNodeType("splitter_ff", "Path/Splitter FF", makeBody<corvane::ndsp::SplitterBlock<float>>);
        fg.registerNodeType("splitter_cc", "Path/Splitter CC", makeBody<corvane::ndsp::SplitterBlock<complex_t>>);
    }

    // Adds a node of a registered type.
    inline std::shared_ptr<Flowgraph::Node> add(Flowgraph &fg, const std::string &type)
    {
        // An unregistered type makes at() throw std::out_of_range before any node is added.
        return fg.addNode(type, fg.node_internal_registry.at(type).factory(&fg));
    }

    // Counts only ports of the wanted direction, as seen advances only when is_out matches: on an
    // add_ff node, is_out false with index 1 gives the second input, wherever the output stands in
    // the list. Returns -1 when there is no such port.
    inline int portId(const std::shared_ptr<Flowgraph::Node> &n, bool is_out, int index)
    {
        int seen = 0;
        for (auto &io : n->io)
            if (io.is_out == is_out && seen++ == index)
                return io.id;
        return -1;
    }

    // Links output out_index of a to input in_index of b.
    inline void connect(Flowgraph &fg, const std::shared_ptr<Flowgraph::Node> &a, int out_index,
                        const std::shared_ptr<Flowgraph::Node> &b, int in_index, bool reversed = false)
    {
        // A position that does not exist becomes -1 and the link is still added with it.
        int from = portId(a, true, out_index), to = portId(b, false, in_index);
        // Stores the link with the input's id first and the output's second, as if it had been
        // drawn from the input end.
        if (reversed)
            std::swap(from, to);
        fg.links.push_back({fg.getNewLinkID(), from, to});
    }

    // B may be a base of the block's class, so blockOf<CopyBlock>() also works on a probe_ff node;
    // an unrelated B throws std::bad_cast. The reference is valid only while the block lives, so
    // keep the node or graph that holds it.
    template <typename B>
    B &blockOf(const std::shared_ptr<Flowgraph::Node> &n)
    {
        return dynamic_cast<B &>(*n->internal->blk);
    }
} // namespace flowgraph_test
