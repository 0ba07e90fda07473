#pragma once

// What the processing flowgraph tests share: a test node type with chosen ports that records
// what it receives, graph building helpers, and the committed image fixtures
// (tests/data/flowgraph/processing, made by ImageMagick and numpy) read back as samples.

#include "core/exception.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "image/image.h"
#include "support/files.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace processing_test
{
    using corvane::Flowgraph;
    using corvane::NodeInternal;

    // Ports with the given tags; process() records the inputs' objects and fills each output
    // with a new int (or does `work`).
    class Probe : public NodeInternal
    {
    public:
        std::vector<std::shared_ptr<void>> received;
        std::vector<bool> received_shared;
        int runs = 0;
        bool saw_in_run = false;
        std::function<void(Probe &)> work;

        Probe(const std::string &name, const std::vector<std::string> &in, const std::vector<std::string> &out)
        {
            title = name;
            for (size_t k = 0; k < in.size(); k++)
                inputs.push_back({"in" + std::to_string(k), in[k]});
            for (size_t k = 0; k < out.size(); k++)
                outputs.push_back({"out" + std::to_string(k), out[k]});
        }

        void process() override
        {
            runs++;
            saw_in_run = in_run;
            received.clear();
            received_shared.clear();
            for (auto &i : inputs)
            {
                received.push_back(i.ptr);
                received_shared.push_back(i.shared);
            }
            if (work)
                work(*this);
            else
                for (auto &o : outputs)
                    o.ptr = std::make_shared<int>(runs);
            has_run = true;
        }
        void render() override {}
        nlohmann::json to_json() override { return {{"title", title}}; }
        void from_json(nlohmann::json settings) override
        {
            if (!settings.is_null())
                title = settings.at("title").get<std::string>();
        }
    };

    // A graph whose registry holds probes: "src" (out x), "pass" (x in, x out), "sink"
    // (x in), "join" (two x in, x out), "img_sink" (img in), "fail" (x in, x out, throws).
    inline void registerProbes(Flowgraph &g)
    {
        auto reg = [&](const std::string &id, std::vector<std::string> in, std::vector<std::string> out)
        { g.node_internal_registry.emplace(id, Flowgraph::NodeInternalReg{id, [id, in, out] { return std::make_shared<Probe>(id, in, out); }}); };
        reg("src", {}, {"x"});
        reg("pass", {"x"}, {"x"});
        reg("sink", {"x"}, {});
        reg("join", {"x", "x"}, {"x"});
        reg("img_sink", {"img"}, {});
        g.node_internal_registry.emplace("fail", Flowgraph::NodeInternalReg{"fail", []
                                                                            {
                                                                                auto p = std::make_shared<Probe>("fail", std::vector<std::string>{"x"}, std::vector<std::string>{"x"});
                                                                                p->work = [](Probe &) { throw TESSARY_ERROR("probe failed"); };
                                                                                return p;
                                                                            }});
    }

    // Appends a new node of a registered type, as the editor does.
    inline std::shared_ptr<Flowgraph::Node> add(Flowgraph &g, const std::string &type)
    {
        std::lock_guard<std::mutex> lock(g.flow_mtx);
        auto node = std::make_shared<Flowgraph::Node>(&g, type, g.node_internal_registry.at(type).make());
        g.nodes.push_back(node);
        return node;
    }

    // Links output `out` of `from` to input `in` of `to`; returns the link id.
    inline int link(Flowgraph &g, const std::shared_ptr<Flowgraph::Node> &from, size_t out, const std::shared_ptr<Flowgraph::Node> &to, size_t in)
    {
        std::lock_guard<std::mutex> lock(g.flow_mtx);
        int id = g.getNewLinkID();
        g.links.push_back({id, from->portOf(true, out), to->portOf(false, in)});
        return id;
    }

    template <typename T>
    std::shared_ptr<T> payload(const std::shared_ptr<Flowgraph::Node> &node)
    {
        return std::dynamic_pointer_cast<T>(node->internal);
    }

    inline std::string fixture(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/processing/" + name; }

    // A reference of the fixtures: samples with the channels of a pixel together, 8-bit or
    // 16-bit little-endian.
    inline std::vector<int> reference(const std::string &name, int depth = 8)
    {
        std::vector<uint8_t> bytes = test_support::readFileBytes(fixture(name));
        std::vector<int> out;
        if (depth <= 8)
            out.assign(bytes.begin(), bytes.end());
        else
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                out.push_back(bytes[i] | (bytes[i + 1] << 8));
        return out;
    }

    // An image's samples in the same order as the references.
    inline std::vector<int> interleaved(const corvane::image::Image &img)
    {
        std::vector<int> out;
        for (size_t i = 0; i < img.width() * img.height(); i++)
            for (int c = 0; c < img.channels(); c++)
                out.push_back(img.get(c, i));
        return out;
    }

    // The largest difference of two sample lists (a huge one when their sizes differ).
    inline int worstDifference(const std::vector<int> &a, const std::vector<int> &b)
    {
        if (a.size() != b.size())
            return 1 << 30;
        int worst = 0;
        for (size_t i = 0; i < a.size(); i++)
            worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    }
} // namespace processing_test
