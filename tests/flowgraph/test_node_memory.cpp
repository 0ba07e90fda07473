// What a flowgraph's blocks take, against what their nodes report: every node type of the
// catalogue loaded and run at its defaults and at its largest settings; graphs users make by
// hand; what blocks build when the graph runs; node variables; the notch bank's design.

#include "dsp/catalogue/node_catalogue.h"
#include "dsp/flowgraph/node_int.h"
#include "graph_memory_harness.h"
#include "support/error_text.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>

using corvane::ndsp::flowgraph::Flowgraph;
using corvane::ndsp::flowgraph::NodeInternal;
using nlohmann::json;

using flowgraph_test::Document;
using flowgraph_test::graphInAChild;
using flowgraph_test::WalkedCatalogue;

namespace
{
    std::vector<std::string> everyType()
    {
        WalkedCatalogue fg;
        std::vector<std::string> types;
        for (auto &[id, reg] : fg.node_internal_registry)
            types.push_back(id);
        return types;
    }

    // Whether a node of `type` given `settings` keeps `value` for `key` (a block refuses
    // values it cannot run with, and keeps the one it had).
    bool accepts(Flowgraph &fg, const std::string &type, const json &settings, const std::string &key, double value)
    {
        auto body = fg.node_internal_registry.at(type).factory(&fg);
        body->setP(settings);
        json kept = body->getP()[key];
        return kept.is_number() && std::fabs(kept.get<double>() - value) <= 1e-6 * value;
    }

    // The node's saved settings with each numeric one raised, in the list's order, to the
    // largest of 10^3 ... 10^9 and 2^31 - 1 that its block keeps and that keeps what the node
    // reports within a flowgraph's bound.
    json largestSettings(Flowgraph &fg, const std::string &type, const NodeInternal &body, json settings)
    {
        // Odd values too, for settings that take only those (a Hilbert filter's taps).
        const double ladder[] = {2147483647.0, 1e9 + 1, 1e8 + 1, 1e7 + 1, 1e6 + 1, 1e5 + 1, 65535, 1e4 + 1, 1e3 + 1, 255, 63, 15};
        nlohmann::ordered_json list = body.blk->get_cfg_list();
        if (!list.is_object())
            return settings;
        for (auto &[key, entry] : list.items())
        {
            const std::string kind = entry.is_object() ? entry.value("type", "") : "";
            if (kind != "int" && kind != "float" && kind != "freq")
                continue;
            for (double v : ladder)
            {
                json trial = settings;
                trial[key] = v;
                if (body.memory(trial).peak() <= Flowgraph::MAX_BLOCKS_BYTES && accepts(fg, type, trial, key, v))
                {
                    settings = trial;
                    break;
                }
            }
        }
        return settings;
    }

    class EveryNodeType : public testing::TestWithParam<std::string>
    {
    };

    // What the streams of the harness's feeds take, buffers of `samples` samples on each input
    // of a node of `type` given `settings`, as a run makes them.
    size_t feedStreams(Flowgraph &fg, const std::string &type, const json &settings, uint32_t samples)
    {
        auto body = fg.node_internal_registry.at(type).factory(&fg);
        body->setP(settings);
        size_t bytes = 0;
        for (auto &in : body->blk->get_inputs())
            bytes += Flowgraph::runStreamBytes((double)samples * corvane::ndsp::getTypeSampleSize(in.type));
        return bytes;
    }
} // namespace

// Each type's figure covers what its block takes, loaded and running, at its defaults and
// at its largest settings, and fed buffers far larger than its own: no type is counted at the
// ordinary figure while its block grows.
TEST_P(EveryNodeType, ReportsAtLeastWhatItsBlockTakes)
{
    const std::string type = GetParam();
    WalkedCatalogue fg;
    auto body = fg.node_internal_registry.at(type).factory(&fg);
    const json defaults = body->getP();
    const json largest = largestSettings(fg, type, *body, defaults);
    for (const json &settings : {defaults, largest})
    {
        SCOPED_TRACE(settings.dump().substr(0, 200));
        const size_t reported = body->memory(settings).peak();
        malloc_trim(0);
        // NNG refuses to work in a forked child once the process has used it (earlier tests
        // have): its blocks are loaded only.
        const bool runs = type.rfind("nng_", 0) != 0;
        const auto run = flowgraph_test::runNodeInAChild(fg, type, settings, 2, std::chrono::milliseconds(500), (size_t)3 << 30, runs);
        // The table of every type's figures against what was measured, when asked for.
        if (const char *table = std::getenv("TESSARY_NODE_MEMORY_TABLE"))
        {
            std::ofstream row(table, std::ios::app);
            row << type << " | " << (settings == defaults ? "defaults" : "largest " + settings.dump()) << " | " << reported / 1048576.0 << " | "
                << run.loaded_kib / 1024.0 << " | " << run.peak_kib / 1024.0 << " | " << run.stop_seconds << " | " << run.error << "\n";
        }
        ASSERT_GE(run.peak_kib, 0) << run.error;
        // The first use of a block's code and libraries, the threads' stacks and the sinks'
        // buffers make some megabytes resident that are no block's; the feeds' streams are
        // counted at the feeds.
        const long reported_kib = (long)(reported >> 10), harness_kib = (10 << 10) + (long)(feedStreams(fg, type, settings, flowgraph_test::FeedSource::FEED_SAMPLES) >> 10);
        EXPECT_GE(reported_kib + harness_kib, run.peak_kib) << type << " reports " << reported_kib << " KiB";
    }

    // Fed buffers far larger than its own (a tone of 2^18-sample buffers), a block passing
    // them on or keeping as much beside them is counted at that size: what it sends on, and
    // what it keeps.
    if (body->blk->get_inputs().empty() || type.rfind("nng_", 0) == 0)
        return;
    constexpr uint32_t LARGE = 1 << 18;
    const size_t reported = body->memory(defaults, LARGE).peak();
    malloc_trim(0);
    const auto run = flowgraph_test::runNodeInAChild(fg, type, defaults, 2, std::chrono::milliseconds(500), (size_t)3 << 30, true, LARGE);
    if (const char *table = std::getenv("TESSARY_NODE_MEMORY_TABLE"))
    {
        std::ofstream row(table, std::ios::app);
        row << type << " | fed " << LARGE << " | " << reported / 1048576.0 << " | " << run.loaded_kib / 1024.0 << " | " << run.peak_kib / 1024.0 << " | "
            << run.stop_seconds << " | " << run.error << "\n";
    }
    ASSERT_GE(run.peak_kib, 0) << run.error;
    const long reported_kib = (long)(reported >> 10), harness_kib = (10 << 10) + (long)(feedStreams(fg, type, defaults, LARGE) >> 10);
    EXPECT_GE(reported_kib + harness_kib, run.peak_kib) << type << " fed " << LARGE << "-sample buffers reports " << reported_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(NodeMemory, EveryNodeType, testing::ValuesIn(everyType()), [](const testing::TestParamInfo<std::string> &info) { return info.param; });


// A flowgraph's blocks were counted at figures far from what they hold: an FFT display at
// 16.4 MB with FFTW's planning in each, so the 17th default display was refused where 32 took
// 226 MiB. Graphs made by hand load and run, within what their nodes report.
TEST(NodeMemory, GraphsMadeByHandLoadAndRunWithinWhatTheyReport)
{
    WalkedCatalogue types;
    struct Case
    {
        const char *what;
        Document doc;
        bool run;
    };
    std::vector<Case> cases;
    {
        Document displays(types);
        for (int i = 0; i < 32; i++)
            displays.add("fft_pan_cc");
        cases.push_back({"32 FFT displays at their defaults", displays, false});
    }
    {
        // A down-converter of 16 channels, each into a display, fed by a tone.
        Document ddc(types);
        json channels = {{"noutputs", 16}, {"samplerate", 6e6}, {"frequency", 100e6}};
        for (int i = 1; i <= 16; i++)
        {
            channels["output_" + std::to_string(i) + "_freq"] = 100e6 + (i - 8) * 250e3;
            channels["output_" + std::to_string(i) + "_bw"] = 100e3;
            channels["output_" + std::to_string(i) + "_dec"] = 20;
        }
        const size_t tone = ddc.add("waveform_c", {{"samprate", 6e6}, {"freq", 100e3}});
        const size_t down = ddc.add("ddc_c", channels);
        ddc.link(tone, 0, down, 0);
        for (int i = 0; i < 16; i++)
            ddc.link(down, i, ddc.add("fft_pan_cc", {{"samplerate", 300000}, {"size", 8192}}), 0);
        cases.push_back({"a down-converter of 16 channels into 16 displays, running", ddc, true});
    }
    {
        // A notch bank at the displays' default rate, between a tone and a display.
        Document notch(types);
        const size_t tone = notch.add("waveform_c", {{"samprate", 10e6}, {"freq", 1e6}});
        const size_t bank = notch.add("notch_bankfft_filter_c_cc", {{"samplerate", 10e6}, {"frequency", 100e6}, {"notch_1_freq", 101e6}});
        notch.link(tone, 0, bank, 0);
        notch.link(bank, 0, notch.add("fft_pan_cc"), 0);
        cases.push_back({"a notch bank at 10 MS/s into a display, running", notch, true});
    }
    for (Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto peak = graphInAChild(c.doc.doc(), c.run);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(peak.report.error, std::string());
        EXPECT_EQ(peak.report.loaded, c.doc.doc()["nodes"].size());
        EXPECT_LE(peak.report.reported, Flowgraph::MAX_BLOCKS_BYTES);
        // Code and libraries first used, and the threads' stacks: some megabytes.
        EXPECT_LE(peak.grew_kib, (long)(peak.report.reported >> 10) + (16 << 10)) << "grew by " << peak.grew_kib << " KiB";
        if (c.run)
            EXPECT_LT(peak.report.stop_seconds, 10.0);
    }
}

// What blocks build when the graph runs was not counted: one resampler of decimation 1e7
// loaded at 24 MB and took 3.87 GB running, a clock recovery of 1e6 × 1000 taps 3.93 GB and a
// minute, a tone source 3.93 GB, an FFT filter of 262,144 taps 4.97 GB. Their files are now
// refused before anything is built, naming the node and the setting; settings within the bound
// run within what their node reports, and stop at once.
TEST(NodeMemory, WhatBlocksBuildWhenTheGraphRunsIsCountedBeforeItRuns)
{
    WalkedCatalogue types;
    struct Case
    {
        std::string type;
        json settings;
        std::string setting; // named in the refusal; empty: the node loads and runs
    };
    const Case cases[] = {
        {"rational_resampler_cc", {{"decimation", 1e7}}, "decimation"},
        {"rational_resampler_ff", {{"interpolation", 3e4}, {"decimation", 1}}, "interpolation"},
        {"clock_recovery_mm_cc", {{"nfilt", 1e6}, {"ntaps", 1000}}, "nfilt"},
        {"clock_recovery_gardner_cc", {{"nfilt", 1000}, {"ntaps", 1e6}}, "ntaps"},
        {"clock_recovery_gardner_ff", {{"omega", 1e9}}, "omega"},
        {"waveform_c", {{"bufs", 1e8}}, "bufs"},
        {"fft_filter__cc", {{"taps", std::vector<float>(262144, 1e-3f)}}, "taps"},
        {"repeat_cc", {{"interpolation", 60000}}, "interpolation"},
        {"rational_resampler_cc", {{"decimation", 1e5}}, ""},
        {"clock_recovery_mm_cc", {{"nfilt", 1e5}, {"ntaps", 100}}, ""},
        {"waveform_c", {{"bufs", 1e6}}, ""},
        {"fft_filter__cc", {{"taps", std::vector<float>(2048, 1e-3f)}}, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type + " " + c.settings.dump().substr(0, 80));
        Document doc(types);
        const size_t node = doc.add(c.type, c.settings);
        int inputs = 0;
        const json made = doc.doc();
        for (auto &p : made["nodes"][node]["io"])
            inputs += p["is_out"].get<bool>() ? 0 : 1;
        // Fed by a tone, into a display or a time plot.
        if (inputs > 0)
            doc.link(doc.add(c.type.back() == 'f' ? "waveform_f" : "waveform_c"), 0, node, 0);
        doc.link(node, 0, doc.add(c.type.back() == 'f' ? "time_disp_f" : "fft_pan_cc"), 0);

        const auto peak = graphInAChild(doc.doc(), c.setting.empty(), std::chrono::milliseconds(800), (size_t)2 << 30);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string error = peak.report.error;
        if (!c.setting.empty())
        {
            const std::string refusal = "graph lists nodes whose blocks take more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) +
                                        " MB a flowgraph's blocks may take: its first ";
            EXPECT_EQ(error.substr(0, refusal.size()), refusal);
            EXPECT_NE(error.find("node 0 (" + c.type + ") alone takes "), std::string::npos) << error;
            EXPECT_NE(error.find(" for its \"" + c.setting + "\""), std::string::npos) << error;
            EXPECT_LT(peak.grew_kib, 64 << 10) << "grew by " << peak.grew_kib << " KiB";
        }
        else
        {
            EXPECT_EQ(error, "");
            EXPECT_LE(peak.grew_kib, (long)(peak.report.reported >> 10) + (16 << 10)) << "grew by " << peak.grew_kib << " KiB";
            EXPECT_LT(peak.report.stop_seconds, 5.0);
        }
    }

    // Settings changed in the editor go to the block directly: the run refuses them before
    // any block starts.
    Document doc(types);
    const size_t resampler = doc.add("rational_resampler_cc");
    doc.link(doc.add("waveform_c"), 0, resampler, 0);
    doc.link(resampler, 0, doc.add("fft_pan_cc"), 0);
    WalkedCatalogue fg;
    fg.setJSON(doc.doc());
    fg.nodes[0]->internal->blk->set_cfg("decimation", 1e7);
    struct Report
    {
        char error[400];
    };
    malloc_trim(0);
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        fg.run();
        std::snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(fg.getLastError()).c_str());
    });
    ASSERT_GE(peak.grew_kib, 0);
    const std::string error = peak.report.error;
    EXPECT_EQ(error.rfind("The flowgraph's blocks would take ", 0), 0u) << error;
    EXPECT_NE(error.find("node 0 (rational_resampler_cc) alone takes "), std::string::npos) << error;
    EXPECT_NE(error.find(" for its \"decimation\""), std::string::npos) << error;
    EXPECT_LT(peak.grew_kib, 64 << 10);
}

// Node variables were evaluated into settings at every run with no count: a notch bank given
// a sample rate of 1e10 took 6.8 GB, and at 1e11 a failed allocation in its design ended the
// program. A variable passes the checks a loaded setting passes, and an allocation that fails
// refuses its node: both are said naming the node and the key, the block keeps what it had,
// and the run that evaluates them fails with that text.
TEST(NodeMemory, NodeVariablesPassTheChecksOfLoadedSettings)
{
    WalkedCatalogue types;
    struct Case
    {
        std::string type;
        std::string key;
        std::string expression;
        std::string said;
    };
    const Case cases[] = {
        {"notch_bankfft_filter_c_cc", "samplerate", "1e10", " would make the flowgraph's blocks take "},
        {"notch_bankfft_filter_c_cc", "samplerate", "1e11", " would make the flowgraph's blocks take "},
        {"rational_resampler_cc", "decimation", "rate * 2", " would make the flowgraph's blocks take "},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type + " " + c.key + " = " + c.expression);
        Document doc(types);
        const size_t node = doc.add(c.type);
        doc.vars(c.key, node, c.expression);
        json graph = doc.doc();
        graph["vars"]["rate"] = 5e6;
        WalkedCatalogue fg;
        fg.setJSON(graph);
        const json before = fg.nodes[0]->internal->getP()[c.key];
        struct Report
        {
            char said[400];
            char run_error[400];
            bool kept;
        };
        malloc_trim(0);
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            test_support::LogCapture log;
            test_support::limitAddressSpace((size_t)2 << 30);
            fg.updateVars();
            for (auto &m : log.messages())
                if (m.text.find("Error setting") != std::string::npos)
                    std::snprintf(report.said, sizeof(report.said), "%s", m.text.c_str());
            report.kept = fg.nodes[0]->internal->getP()[c.key] == before;
            fg.run();
            std::snprintf(report.run_error, sizeof(report.run_error), "%s", test_support::without_position(fg.getLastError()).c_str());
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string said = peak.report.said;
        const std::string named = "Error setting " + c.key + " of " + c.type + " (node 0) : ";
        EXPECT_EQ(said.substr(0, named.size()), named) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_TRUE(peak.report.kept);
        EXPECT_EQ(std::string(peak.report.run_error), said);
        EXPECT_LT(peak.grew_kib, 128 << 10) << "grew by " << peak.grew_kib << " KiB";
    }

    // A variable within the bound is applied as before.
    Document doc(types);
    doc.vars("samplerate", doc.add("notch_bankfft_filter_c_cc"), "rate * 2");
    json graph = doc.doc();
    graph["vars"]["rate"] = 5e6;
    WalkedCatalogue fg;
    fg.setJSON(graph);
    fg.updateVars();
    EXPECT_EQ(fg.nodes[0]->internal->getP()["samplerate"], 1e7);
}

// A design that could not be allocated ended the program: the JSON its taps went to the filter
// in was torn down for want of memory, and the teardown itself allocates. A node whose block
// cannot be given what its settings ask for is refused, said naming the node and the key; the
// run that evaluates them fails with that text. In a process of its own (a fresh heap): memory
// an earlier test freed would serve the block unseen by the limit.
TEST(NodeMemory, ADesignThatCannotBeAllocatedRefusesItsNode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        std::string type;
        std::string key;
        std::string expression;
    };
    const Case cases[] = {
        {"rrcfir_cc", "ntaps", "1e6"},
        {"lpffir_cc", "transition_width", "15"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type + " " + c.key + " = " + c.expression);
        EXPECT_EXIT(
            {
                WalkedCatalogue types;
                Document doc(types);
                doc.vars(c.key, doc.add(c.type), c.expression);
                WalkedCatalogue fg;
                fg.setJSON(doc.doc());
                // Every allocation of a block's size maps memory of its own, and may map little;
                // what the heap freed before is taken first, a megabyte left for messages.
                mallopt(M_MMAP_THRESHOLD, 1 << 16);
                test_support::limitAddressSpace((size_t)2 << 20);
                void *last = nullptr;
                for (int i = 0; i < (1 << 16); i++)
                {
                    void *block = std::malloc(1 << 20);
                    if (!block)
                        break;
                    last = block;
                }
                std::free(last);
                fg.run();
                const std::string run_error = test_support::without_position(fg.getLastError());
                std::fprintf(stderr, "run: %s\n", run_error.c_str());
                std::fflush(stderr);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "run: Error setting " + c.key + " of " + c.type + " \\(node 0\\) : there is not enough memory for the block it asks for");
    }
}

// A bank of 500 notches near 1e8 Hz (27 KB of file, within the bound) was designed once per
// setting applied, 1,503 times: 5.6 minutes of processor time to load, with no way to stop it.
// A whole configuration is designed once, and a design's work (all its notches' taps) is
// bounded, so the file loads within a second or two and a larger bank is refused at once.
TEST(NodeMemory, ANotchBankOfFiveHundredNotchesLoadsInAMoment)
{
    json bank = {{"notch_cnt", 500}, {"samplerate", 6e6}, {"frequency", 100e6}};
    for (int i = 1; i <= 500; i++)
    {
        const std::string n = "notch_" + std::to_string(i);
        bank[n + "_freq"] = 100e6 - 2.5e6 + i * 10e3;
        bank[n + "_bw"] = 2000;
        bank[n + "_tr"] = 2000;
    }
    WalkedCatalogue types;
    Document doc(types);
    doc.add("notch_bankfft_filter_c_cc", bank);
    WalkedCatalogue fg;
    test_support::ThreadCpuTimer loading;
    fg.setJSON(doc.doc());
    const double seconds = loading.seconds();
    ASSERT_EQ(fg.nodes.size(), 1u);
    EXPECT_EQ(fg.nodes[0]->internal->blk->get_cfg("taps").size(), 7227u);
    EXPECT_LT(seconds, 20.0) << "took " << seconds << " s of processor time";

    // Past the design's bound in the editor (settings straight to the block): refused at
    // once, the bank's taps as they were.
    auto &block = *fg.nodes[0]->internal->blk;
    test_support::ThreadCpuTimer refusing;
    EXPECT_EQ(block.set_cfg(json{{"samplerate", 4e8}}), 3);
    EXPECT_LT(refusing.seconds(), 2.0);
    EXPECT_EQ(block.get_cfg("taps").size(), 7227u);
    const std::string error = test_support::error_of([&] { block.set_cfg("samplerate", 4e8); });
    EXPECT_NE(error.find("Notch bank design of "), std::string::npos) << error;
    EXPECT_NE(error.find(" taps over 500 notches is too long (at most 8388608 in all)"), std::string::npos) << error;
}

// A chain of blocks (the audio and PSK demodulators, the GFSK modulator) keeps no inputs of
// its own and counts as a source; its stop waits for its feed's end. A stop asked while the run
// started its blocks was asked again of the sources one after the other, in list order: a
// default audio demodulator (whose start designs two filters of 144,545 taps) listed before its
// feed waited for that feed for ever. The sources stop together, as a stop of a running graph
// stops them.
TEST(NodeMemory, AStopAskedWhileTheRunStartsEndsWithAChainListedBeforeItsFeed)
{
    WalkedCatalogue types;
    Document doc(types);
    const size_t demod = doc.add("audio_demod_cc");
    doc.link(doc.add("waveform_c"), 0, demod, 0);
    doc.link(demod, 0, doc.add("time_disp_f"), 0);
    WalkedCatalogue fg;
    fg.setJSON(doc.doc());
    // The stop waits out at the most the start in hand (the demodulator's filters, under a
    // second of a core): what it costs is counted in processor time, which a loaded machine
    // does not stretch; its end is waited for a minute.
    const auto child = flowgraph_test::stopOfARunInAChild(fg, [&] { return (bool)fg.is_running; }, std::chrono::milliseconds(0), std::chrono::seconds(60));
    ASSERT_GE(child.grew_kib, 0) << "the child did not end normally";
    EXPECT_GE(child.report.stop_seconds, 0) << "the stop did not end within 60 s";
    EXPECT_LT(child.report.stop_cpu_seconds, 5.0) << "stopped in " << child.report.stop_seconds << " s";
}
