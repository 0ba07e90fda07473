#pragma once

// One node of the catalogue loaded with given settings and run between feeds and sinks of
// its port types, in a child process: what loading it and running it made the process hold
// at most, and how long its stop took. For checking what a node type reports against what
// its block really takes.

#include "blocks_fixture.h"

#include "dsp/catalogue/node_catalogue.h"
#include "dsp/flowgraph/node_int.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/timing.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace flowgraph_test
{
    using corvane::ndsp::Block;
    using corvane::ndsp::BlockIOType;
    using corvane::ndsp::DSPBuffer;

    // Sends buffers of `samples` samples (FEED_SAMPLES unless told otherwise) of noise of its
    // port type until a proper stop.
    class FeedSource : public TestBlock
    {
    public:
        static constexpr uint32_t FEED_SAMPLES = 2048;
        const uint32_t samples;
        std::atomic<int> sent{0};

        explicit FeedSource(BlockIOType type, uint32_t samples = FEED_SAMPLES)
            : TestBlock("feed", {}, {{"out", type, nullptr, nullptr}}), samples(samples)
        {
        }

        bool work() override
        {
            const size_t bytes = (size_t)samples * corvane::ndsp::getTypeSampleSize(outputs[0].type);
            DSPBuffer b;
            // An input its block does not read (a selector's other inputs) would hold the feed
            // for ever: once stopped, its end waits a while for room, then goes unsent.
            if (stop_requested || !outputs[0].stream->alloc_unless(bytes, b, [this] { return stop_requested.load(); }))
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                DSPBuffer end;
                if (outputs[0].stream->alloc_unless(0, end, [until] { return std::chrono::steady_clock::now() > until; }))
                {
                    end.type = corvane::ndsp::TERMINATOR_PROPAGATE;
                    outputs[0].stream->filled_queue.wait_enqueue(end);
                }
                return true;
            }
            // Small values of every type: a float of these bytes is tiny, an integer anything.
            uint8_t *p = (uint8_t *)b.data;
            for (size_t i = 0; i < bytes; i++)
                p[i] = (uint8_t)(((i * 2654435761u) >> 13) & 0x3f);
            b.type = corvane::ndsp::SAMPLES;
            b.max_size = samples;
            b.size = samples;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            sent++;
            return false;
        }
    };

    // Takes every buffer at once and counts them.
    class CountingSink : public TestBlock
    {
    public:
        std::atomic<int> received{0};

        explicit CountingSink(BlockIOType type) : TestBlock("sink", {{"in", type, nullptr, nullptr}}, {}) {}

        bool work() override
        {
            DSPBuffer b;
            inputs[0].stream->filled_queue.wait_dequeue(b);
            const bool end = b.is_terminator();
            if (!end)
                received++;
            inputs[0].stream->free_queue.wait_enqueue(b);
            return end;
        }
    };

    // How long a stop is waited for before the child gives up on it.
    constexpr int STOP_WAIT_SECONDS = 15;

    struct NodeRun
    {
        long loaded_kib = -1; // growth once the settings are applied
        long peak_kib = -1;   // growth at the most, loaded and running
        double stop_seconds = 0; // -1: the stop did not end
        int outputs_received = 0;
        bool ran = false;  // the run started and the node's outputs (if any) were fed
        char error[240] = {};
    };

    struct NodeRunReport
    {
        long start_kib, loaded_kib;
        double stop_seconds;
        int received;
        bool ran;
        char error[240];
    };

    // How a node is run in a child: what runNodeInAChild() takes beyond the flowgraph.
    struct NodeRunRequest
    {
        std::string type;
        nlohmann::json settings;
        int buffers = 2;
        std::chrono::milliseconds run_for = std::chrono::milliseconds(1500);
        size_t address_limit = (size_t)3 << 30;
        bool run = true;
        uint32_t feed_samples = FeedSource::FEED_SAMPLES;
    };

    // The work of one such child, `fg` being the flowgraph it is forked with.
    inline std::function<void(NodeRunReport &)> nodeRunWork(corvane::ndsp::flowgraph::Flowgraph &fg, const NodeRunRequest &request)
    {
        const std::string &type = request.type;
        const nlohmann::json &settings = request.settings;
        size_t address_limit = request.address_limit;
        size_t ports = 0;
        {
            auto probe = fg.node_internal_registry.at(type).factory(&fg);
            if (!settings.is_null())
                probe->setP(settings);
            ports = probe->blk->get_inputs().size() + probe->blk->get_outputs().size();
        }
        address_limit += (ports + 8) * ((size_t)16 << 20);
        using corvane::ndsp::flowgraph::Flowgraph;
        return [&fg, type, settings, address_limit, buffers = request.buffers, run_for = request.run_for, and_run = request.run,
                feed_samples = request.feed_samples](NodeRunReport &report) {
            test_support::limitAddressSpace(address_limit);
            auto peak = [] {
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                return (long)usage.ru_maxrss;
            };
            report.start_kib = peak();
            try
            {
                auto body = fg.node_internal_registry.at(type).factory(&fg);
                body->setP(settings.is_null() ? body->getP() : settings);
                report.loaded_kib = peak() - report.start_kib;
                if (!and_run)
                    return;

                std::unique_lock<std::mutex> lock(fg.flow_mtx);
                auto node = fg.addNode(type, body);
                std::vector<std::shared_ptr<CountingSink>> sinks;
                std::vector<std::shared_ptr<FeedSource>> feeds;
                for (auto &io : std::vector<Flowgraph::Node::InOut>(node->io))
                {
                    auto block = io.is_out ? std::shared_ptr<Block>(std::make_shared<CountingSink>(io.type))
                                           : std::shared_ptr<Block>(std::make_shared<FeedSource>(io.type, feed_samples));
                    if (io.is_out)
                        sinks.push_back(std::static_pointer_cast<CountingSink>(block));
                    else
                        feeds.push_back(std::static_pointer_cast<FeedSource>(block));
                    auto other = fg.addNode(io.is_out ? "sink" : "feed", std::make_shared<corvane::ndsp::flowgraph::NodeInternal>(&fg, block));
                    fg.links.push_back({fg.getNewLinkID(), io.id, other->io[0].id});
                }
                lock.unlock();
                std::atomic<bool> ended{false};
                std::thread run([&] {
                    fg.run();
                    ended = true;
                });
                report.ran = test_support::waitUntil(
                    [&] {
                        if (ended)
                            return true;
                        // A stop asked before the run has started its sources would be lost.
                        if (!fg.is_running)
                            return false;
                        for (auto &s : sinks)
                            if (s->received < buffers)
                                return false;
                        for (auto &f : feeds)
                            if (sinks.empty() && f->sent < 2 * buffers)
                                return false;
                        return true;
                    },
                    run_for);
                const auto stop_from = std::chrono::steady_clock::now();
                std::thread([&fg] { fg.stop(); }).detach();
                if (!test_support::waitUntil([&] { return (bool)ended; }, std::chrono::seconds(STOP_WAIT_SECONDS)))
                {
                    // What it took is measured; its threads end with the child.
                    report.stop_seconds = -1;
                    std::snprintf(report.error, sizeof(report.error), "the stop did not end within %d s", STOP_WAIT_SECONDS);
                    _exit(0);
                }
                run.join();
                report.stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_from).count();
                report.received = 0;
                for (auto &s : sinks)
                    report.received = report.received == 0 ? s->received.load() : std::min(report.received, s->received.load());
                std::snprintf(report.error, sizeof(report.error), "%s", fg.getLastError().c_str());
                report.ran = report.ran && fg.getLastError().empty();
            }
            catch (std::exception &e)
            {
                std::snprintf(report.error, sizeof(report.error), "%s", e.what());
            }
        };
    }

    // What a child that ran nodeRunWork() reported.
    inline NodeRun nodeRunOf(const test_support::ChildPeak<NodeRunReport> &child)
    {
        NodeRun result;
        if (child.grew_kib < 0)
        {
            std::snprintf(result.error, sizeof(result.error), "the child did not end normally");
            return result;
        }
        result.peak_kib = child.grew_kib;
        result.loaded_kib = child.report.loaded_kib;
        result.stop_seconds = child.report.stop_seconds;
        result.outputs_received = child.report.received;
        result.ran = child.report.ran;
        std::memcpy(result.error, child.report.error, sizeof(result.error));
        return result;
    }

    // Loads a node of `type` with `settings` (null: the settings a saved node of the type
    // carries) and runs it until each of its outputs received `buffers` buffers or `run_for`
    // passed, then stops it; in a child limited to `address_limit` more bytes of address space
    // beside the stacks of its threads (one per port: a feed or a sink). Without `run`, it is
    // only loaded. Each input is fed buffers of `feed_samples` samples.
    inline NodeRun runNodeInAChild(corvane::ndsp::flowgraph::Flowgraph &fg, const std::string &type, const nlohmann::json &settings,
                                   int buffers = 2, std::chrono::milliseconds run_for = std::chrono::milliseconds(1500),
                                   size_t address_limit = (size_t)3 << 30, bool run = true, uint32_t feed_samples = FeedSource::FEED_SAMPLES)
    {
        return nodeRunOf(test_support::peakOfChild<NodeRunReport>(
            nodeRunWork(fg, {type, settings, buffers, run_for, address_limit, run, feed_samples})));
    }

    // Each of `requests` run as runNodeInAChild() runs one, a few children at a time.
    inline std::vector<NodeRun> runNodesInChildren(corvane::ndsp::flowgraph::Flowgraph &fg, const std::vector<NodeRunRequest> &requests)
    {
        std::vector<std::function<void(NodeRunReport &)>> works;
        for (auto &request : requests)
            works.push_back(nodeRunWork(fg, request));
        std::vector<NodeRun> runs;
        for (auto &child : test_support::peaksOfChildren<NodeRunReport>(works))
            runs.push_back(nodeRunOf(child));
        return runs;
    }
} // namespace flowgraph_test
