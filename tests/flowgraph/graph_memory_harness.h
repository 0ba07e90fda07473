#pragma once

// Flowgraph documents built node by node from the catalogue, loaded and run in a child process:
// what the graph is counted at, what the child grew by at the most, and how its run and stop
// went. For checking what a flowgraph reports against what its blocks take.

#include "node_run_harness.h"

#include "dsp/catalogue/node_catalogue.h"
#include "dsp/flowgraph/flowgraph.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/timing.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace flowgraph_test
{
    // A flowgraph with every node type of the catalogue.
    struct WalkedCatalogue : corvane::ndsp::flowgraph::Flowgraph
    {
        WalkedCatalogue() { corvane::ndsp::flowgraph::registerNodesInFlowgraph(*this); }
    };

    // A flowgraph document built node by node: each node as a saved node of its type with
    // the given settings, its ports numbered after the ones before, links by port position.
    class Document
    {
    public:
        explicit Document(corvane::ndsp::flowgraph::Flowgraph &types) : types(types) {}

        // Adds a node; its index.
        size_t add(const std::string &type, const nlohmann::json &settings = nullptr)
        {
            corvane::ndsp::flowgraph::Flowgraph scratch;
            auto body = types.node_internal_registry.at(type).factory(&scratch);
            if (!settings.is_null())
                body->setP(settings);
            nlohmann::json node;
            {
                std::lock_guard<std::mutex> lock(scratch.flow_mtx);
                node = scratch.addNode(type, body)->getJSON();
            }
            node["id"] = nodes.size();
            if (!settings.is_null())
                node["int_cfg"] = settings;
            for (auto &port : node["io"])
                port["id"] = next_port++;
            nodes.push_back(node);
            return nodes.size() - 1;
        }
        // Links output `out` of node `from` to input `in` of node `to`.
        void link(size_t from, int out, size_t to, int in)
        {
            links.push_back({{"id", links.size()}, {"start", port(from, true, out)}, {"end", port(to, false, in)}});
        }
        // Adds a node fed by output 0 of `from`; its index.
        size_t then(size_t from, const std::string &type, const nlohmann::json &settings = nullptr)
        {
            const size_t node = add(type, settings);
            link(from, 0, node, 0);
            return node;
        }
        void vars(const std::string &node_key, size_t node, const std::string &expression) { nodes[node]["vars"][node_key] = expression; }
        nlohmann::json doc() const { return {{"nodes", nodes}, {"links", links}, {"vars", nlohmann::json::object()}}; }

    private:
        int port(size_t node, bool out, int index) const
        {
            int seen = 0;
            for (auto &p : nodes[node]["io"])
                if (p["is_out"].get<bool>() == out && seen++ == index)
                    return p["id"].get<int>();
            return -1;
        }
        corvane::ndsp::flowgraph::Flowgraph &types;
        nlohmann::json nodes = nlohmann::json::array();
        nlohmann::json links = nlohmann::json::array();
        int next_port = 0;
    };

    struct GraphRun
    {
        size_t loaded;
        size_t reported; // what the loaded graph is counted at
        double stop_seconds;
        double stop_cpu_seconds; // processor time of the whole child during the stop
        double ran_seconds;      // from the start until the stop was asked (or the run ended)
        bool ran;
        bool ended_by_itself;
        char error[400];
    };

    // Processor time this process has used, all its threads, user and system.
    inline double processSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }

    // Loads `doc` in a child limited to `address_limit` more bytes of address space and, when
    // `run`, runs it until it has run for `run_for` or ended, then stops it. What the child
    // grew by at the most, and what happened.
    inline test_support::ChildPeak<GraphRun> graphInAChild(const nlohmann::json &doc, bool run,
                                                           std::chrono::milliseconds run_for = std::chrono::milliseconds(800),
                                                           size_t address_limit = (size_t)3 << 30)
    {
        WalkedCatalogue fg;
        malloc_trim(0);
        return test_support::peakOfChild<GraphRun>([&](GraphRun &report) {
            test_support::limitAddressSpace(address_limit);
            try
            {
                fg.setJSON(doc, "graph");
                report.loaded = fg.nodes.size();
                report.reported = fg.blocksBytes();
                if (run)
                {
                    std::atomic<bool> ended{false};
                    std::thread runner([&] {
                        fg.run();
                        ended = true;
                    });
                    report.ran = test_support::waitUntil([&] { return (bool)fg.is_running || ended; }, std::chrono::seconds(20));
                    const auto started = std::chrono::steady_clock::now();
                    report.ended_by_itself = test_support::waitUntil([&] { return (bool)ended; }, run_for);
                    const auto from = std::chrono::steady_clock::now();
                    report.ran_seconds = std::chrono::duration<double>(from - started).count();
                    const double cpu_from = processSeconds();
                    fg.stop();
                    runner.join();
                    report.stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                    report.stop_cpu_seconds = processSeconds() - cpu_from;
                    std::snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(fg.getLastError()).c_str());
                }
            }
            catch (std::exception &e)
            {
                std::snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(e.what()).c_str());
            }
        });
    }
    struct StopOfARun
    {
        bool running;            // `running` held before the stop was asked
        double stop_seconds;     // from the stop asked until the run ended; -1: not within the bound
        double stop_cpu_seconds; // processor time of the whole child meanwhile
    };

    // Runs `fg` in a child until `running` holds (10 s at the most) and `settle` has passed,
    // then asks a stop from a thread of its own and times the run's end, waiting `bound` for it
    // at the most. The child ends without unwinding what a run that did not end still holds.
    inline test_support::ChildPeak<StopOfARun> stopOfARunInAChild(corvane::ndsp::flowgraph::Flowgraph &fg, const std::function<bool()> &running,
                                                                  std::chrono::milliseconds settle, std::chrono::seconds bound)
    {
        return test_support::peakOfChild<StopOfARun>([&](StopOfARun &report) {
            std::atomic<bool> ended{false};
            std::thread([&] {
                fg.run();
                ended = true;
            }).detach();
            report.running = test_support::waitUntil(running, std::chrono::seconds(10));
            std::this_thread::sleep_for(settle);
            const auto from = std::chrono::steady_clock::now();
            const double cpu_from = processSeconds();
            std::thread([&] { fg.stop(); }).detach();
            report.stop_seconds = test_support::waitUntil([&] { return (bool)ended; }, bound)
                                      ? std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count()
                                      : -1;
            report.stop_cpu_seconds = processSeconds() - cpu_from;
            _exit(0);
        });
    }
} // namespace flowgraph_test
