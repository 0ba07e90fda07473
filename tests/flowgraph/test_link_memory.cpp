// What the streams between blocks hold: buffers are counted on every link at the size their
// producer gives them, through the blocks that pass them on or multiply them and through the
// run's own splitters; a setting changed on a running node is checked as a loaded one.

#include "graph_memory_harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <fstream>
#include <vector>

using flowgraph_test::Document;
using flowgraph_test::graphInAChild;
using flowgraph_test::WalkedCatalogue;
using corvane::ndsp::flowgraph::Flowgraph;
using nlohmann::json;

namespace
{
    // `seconds` of a recording at `rate` as cf32: a few narrow carriers (what a notch bank is
    // for, at 1, -0.75, 2.2 and -2.5 MHz of a 6 MS/s one) over noise.
    void writeRecording(const std::string &path, double seconds, double rate = 6e6)
    {
        // Each carrier a phasor turned by its step every sample (a sine and a cosine a sample
        // and carrier took seconds of a loaded core for these files), put back on the unit
        // circle at every chunk.
        const double carriers[] = {rate / 6, -rate / 8, rate * 11 / 30, -rate * 5 / 12};
        std::complex<double> phasor[4], step[4];
        for (int c = 0; c < 4; c++)
        {
            phasor[c] = 0.2;
            step[c] = std::polar(1.0, 2 * M_PI * carriers[c] / rate);
        }
        std::ofstream out(path, std::ios::binary);
        std::vector<float> chunk(2 * 65536);
        uint32_t noise = 12345;
        auto uniform = [&noise] {
            noise = noise * 1664525u + 1013904223u;
            return (float)((noise >> 8) * (1.0 / 16777216.0) - 0.5);
        };
        const size_t total = (size_t)(seconds * rate);
        for (size_t at = 0; at < total; at += chunk.size() / 2)
        {
            const size_t n = std::min(chunk.size() / 2, total - at);
            for (size_t i = 0; i < n; i++)
            {
                std::complex<double> sum = 0;
                for (int c = 0; c < 4; c++)
                {
                    sum += phasor[c];
                    phasor[c] *= step[c];
                }
                chunk[2 * i] = (float)sum.real() + 0.05f * uniform();
                chunk[2 * i + 1] = (float)sum.imag() + 0.05f * uniform();
            }
            for (auto &p : phasor)
                p *= 0.2 / std::abs(p);
            out.write((const char *)chunk.data(), (std::streamsize)(n * 2 * sizeof(float)));
        }
    }

    // The run and its stop, checked against what the graph was counted at. A stop drains only
    // the buffers the blocks have in hand: a second or two, which a loaded machine stretches
    // (and meanwhile the blocks work on).
    void expectRanWithinItsCount(const test_support::ChildPeak<flowgraph_test::GraphRun> &peak, size_t nodes)
    {
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.error), "");
        EXPECT_EQ(peak.report.loaded, nodes);
        EXPECT_TRUE(peak.report.ran);
        EXPECT_LE(peak.report.reported, Flowgraph::MAX_BLOCKS_BYTES);
        // Code and libraries first used, and the threads' stacks: some megabytes.
        EXPECT_LE(peak.grew_kib, (long)(peak.report.reported >> 10) + (16 << 10))
            << "grew by " << peak.grew_kib << " KiB, counted at " << (peak.report.reported >> 10) << " KiB";
        EXPECT_LT(peak.report.stop_cpu_seconds, 5.0) << "stopped in " << peak.report.stop_seconds << " s";
        EXPECT_LT(peak.report.stop_seconds, 30.0);
    }
} // namespace

// A graph cleaning a recording of its carriers, three or four notch banks at their defaults in
// a chain, was refused ("its first 6 of 7 places take 839 MB") although it ran: each bank was
// counted as if all sixteen buffers of its output stream were full 1.6-million-sample blocks.
// A stream of large buffers now circulates fewer of them, and each bank is counted at what it
// holds running. The chains run, at the recording's pace, within what they are counted at.
namespace
{
    // A 6 MS/s recording through a throttle, `banks` notch banks at their defaults in a chain
    // and an FFT display. The last bank's stream has used both its buffers after some 1.6 s of
    // the recording.
    void expectNotchChainRunsWithinItsCount(int banks)
    {
        test_support::TempDir dir;
        const std::string recording = dir.file("rfi_6msps.cf32");
        writeRecording(recording, 2.0);
        WalkedCatalogue types;
        Document doc(types);
        size_t last = doc.add("file_source_c", {{"file", recording}});
        last = doc.then(last, "throttle_cc", {{"samplerate", 6e6}});
        for (int b = 0; b < banks; b++)
            last = doc.then(last, "notch_bankfft_filter_c_cc");
        doc.then(last, "fft_pan_cc");
        expectRanWithinItsCount(graphInAChild(doc.doc(), true, std::chrono::milliseconds(1800)), (size_t)banks + 3);
    }
} // namespace

TEST(LinkMemory, ThreeNotchBanksInAChainRunWithinWhatTheyAreCounted) { expectNotchChainRunsWithinItsCount(3); }

TEST(LinkMemory, FourNotchBanksInAChainRunWithinWhatTheyAreCounted) { expectNotchChainRunsWithinItsCount(4); }

TEST(LinkMemory, NotchBanksSideBySideRunWithinWhatTheyAreCounted)
{
    WalkedCatalogue types;
    Document doc(types);
    for (int chain = 0; chain < 3; chain++)
    {
        const size_t tone = doc.add("waveform_c", {{"samprate", 6e6}, {"freq", 1e6 + chain * 250e3}});
        doc.then(doc.then(tone, "notch_bankfft_filter_c_cc"), "fft_pan_cc");
    }
    expectRanWithinItsCount(graphInAChild(doc.doc(), true, std::chrono::milliseconds(1000)), 9);
}

// Graphs made for real use, whose links are now counted too, still load and run within what
// they are counted at: receivers of a recording by hand and with the PSK demodulator, at 2 and
// 20 MS/s; a down-converter into eight demodulated channels; a tone fanned out to four
// displays (the run's splitter).
namespace
{
    void expectEachRunsWithinItsCount(const std::vector<std::pair<std::string, Document>> &cases)
    {
        for (auto &[what, graph] : cases)
        {
            SCOPED_TRACE(what);
            const json doc = graph.doc();
            expectRanWithinItsCount(graphInAChild(doc, true), doc["nodes"].size());
        }
    }
} // namespace

TEST(LinkMemory, ReceiversOfARecordingRunWithinWhatTheyAreCounted)
{
    test_support::TempDir dir;
    WalkedCatalogue types;
    std::vector<std::pair<std::string, Document>> cases;
    for (double rate : {2e6, 20e6})
    {
        const std::string recording = dir.file("recording_" + std::to_string((int)rate) + ".cf32");
        writeRecording(recording, 0.5, rate);
        const std::string at = " at " + std::to_string((int)(rate / 1e6)) + " MS/s";
        {
            Document doc(types);
            const size_t throttled = doc.then(doc.add("file_source_c", {{"file", recording}}), "throttle_cc", {{"samplerate", rate}});
            doc.then(throttled, "fft_pan_cc", {{"samplerate", rate}});
            size_t last = doc.then(throttled, "agc_cc");
            last = doc.then(last, "rrcfir_cc", {{"samplerate", rate}, {"symbolrate", rate / 4}});
            last = doc.then(last, "clock_recovery_mm_cc", {{"omega", 4.0}});
            doc.then(doc.then(last, "costas_cc"), "const_disp_c");
            cases.push_back({"a receiver made by hand" + at, doc});
        }
        {
            Document doc(types);
            const size_t throttled = doc.then(doc.add("file_source_c", {{"file", recording}}), "throttle_cc", {{"samplerate", rate}});
            doc.then(throttled, "fft_pan_cc", {{"samplerate", rate}});
            doc.then(doc.then(throttled, "psk_demod_cc", {{"samplerate", rate}, {"symbolrate", rate / 4}}), "const_disp_c");
            cases.push_back({"a receiver with the PSK demodulator" + at, doc});
        }
    }
    expectEachRunsWithinItsCount(cases);
}

TEST(LinkMemory, ChannelsAndFannedOutDisplaysRunWithinWhatTheyAreCounted)
{
    WalkedCatalogue types;
    std::vector<std::pair<std::string, Document>> cases;
    {
        Document doc(types);
        json channels = {{"noutputs", 8}, {"samplerate", 6e6}, {"frequency", 100e6}};
        for (int i = 1; i <= 8; i++)
        {
            channels["output_" + std::to_string(i) + "_freq"] = 100e6 + (i - 4) * 250e3;
            channels["output_" + std::to_string(i) + "_bw"] = 100e3;
            channels["output_" + std::to_string(i) + "_dec"] = 20;
        }
        const size_t down = doc.then(doc.add("waveform_c", {{"samprate", 6e6}, {"freq", 100e3}}), "ddc_c", channels);
        for (int i = 0; i < 8; i++)
        {
            const size_t demod = doc.add("psk_demod_cc", {{"samplerate", 300000}, {"symbolrate", 72000}});
            doc.link(down, i, demod, 0);
            doc.then(demod, "const_disp_c");
        }
        cases.push_back({"a down-converter into 8 PSK demodulators", doc});
    }
    {
        Document doc(types);
        const size_t tone = doc.add("waveform_c", {{"samprate", 6e6}, {"freq", 100e3}});
        for (int i = 0; i < 4; i++)
            doc.link(tone, 0, doc.add("fft_pan_cc"), 0);
        cases.push_back({"a tone fanned out to 4 displays", doc});
    }
    expectEachRunsWithinItsCount(cases);
}

// Buffers a block passes on at its producer's size, or multiplies, were counted nowhere: files
// of a few hundred bytes grew past 2 GB (a tone of million-sample buffers repeated twenty
// times, or resampled by twenty, or fanned out to three displays, or through four
// multipliers), and their stop took up to 13.6 s. Each link is counted at the size its producer
// gives its buffers: such a graph runs within what it is counted at and stops in seconds, or is
// refused before it runs, naming the node and the setting.
namespace
{
    struct BufferCase
    {
        std::string what;
        Document doc;
        std::string refused; // "node N (type)" named in the refusal; empty: it runs
        std::string setting;
    };

    size_t tone(Document &doc, double bufs) { return doc.add("waveform_c", {{"samprate", 6e6}, {"freq", 1e5}, {"bufs", bufs}}); }

    void expectRunOrRefusal(std::vector<BufferCase> &cases)
    {
        for (BufferCase &c : cases)
        {
            SCOPED_TRACE(c.what);
            const json doc = c.doc.doc();
            const auto peak = graphInAChild(doc, c.refused.empty(), std::chrono::milliseconds(800), (size_t)2 << 30);
            if (c.refused.empty())
            {
                expectRanWithinItsCount(peak, doc["nodes"].size());
                continue;
            }
            ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
            const std::string error = peak.report.error;
            const std::string refusal = "graph lists nodes whose blocks take more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) +
                                        " MB a flowgraph's blocks may take: its first ";
            EXPECT_EQ(error.substr(0, refusal.size()), refusal) << error;
            EXPECT_NE(error.find(c.refused + " alone takes "), std::string::npos) << error;
            EXPECT_NE(error.find(" for its \"" + c.setting + "\""), std::string::npos) << error;
            EXPECT_EQ(peak.report.loaded, 0u);
            EXPECT_LT(peak.grew_kib, 64 << 10) << "grew by " << peak.grew_kib << " KiB";
        }
    }
} // namespace

TEST(LinkMemory, ARepeatedBufferIsCountedAtItsFactor)
{
    WalkedCatalogue types;
    std::vector<BufferCase> cases;
    for (double bufs : {1e6, 5e6})
    {
        Document doc(types);
        doc.then(doc.then(tone(doc, bufs), "repeat_cc", {{"interpolation", 20}}), "const_disp_c");
        cases.push_back({"bufs " + std::to_string((int)bufs) + " repeated 20 times", doc, bufs > 1e6 ? "node 1 (repeat_cc)" : "", "interpolation"});
    }
    expectRunOrRefusal(cases);

    // The larger tone, 2.5 GB before: counted whole, it fits.
    Document doc(types);
    doc.then(doc.then(tone(doc, 2e6), "repeat_cc", {{"interpolation", 20}}), "const_disp_c");
    WalkedCatalogue fg;
    fg.setJSON(doc.doc());
    EXPECT_GT(fg.blocksBytes(), (size_t)2 * 2000000 * 20 * sizeof(complex_t));
    EXPECT_LE(fg.blocksBytes(), Flowgraph::MAX_BLOCKS_BYTES);
}

TEST(LinkMemory, AResampledBufferIsCountedAtItsRatio)
{
    WalkedCatalogue types;
    std::vector<BufferCase> cases;
    for (double bufs : {1e5, 1e6, 5e6})
    {
        // Each output buffer has room for twice the ratio of its input.
        Document doc(types);
        doc.then(doc.then(tone(doc, bufs), "rational_resampler_cc", {{"interpolation", 20}}), "const_disp_c");
        cases.push_back({"bufs " + std::to_string((int)bufs) + " resampled by 20", doc, bufs > 1e6 ? "node 1 (rational_resampler_cc)" : "", "interpolation"});
    }
    expectRunOrRefusal(cases);
}

TEST(LinkMemory, AFannedOutBufferIsCountedOnEveryBranch)
{
    // The run puts a splitter of its own behind an output feeding several inputs.
    WalkedCatalogue types;
    std::vector<BufferCase> cases;
    for (int displays : {3, 12})
    {
        Document doc(types);
        const size_t source = tone(doc, 5e6);
        for (int i = 0; i < displays; i++)
            doc.link(source, 0, doc.add("const_disp_c"), 0);
        cases.push_back({"bufs 5000000 fanned out to " + std::to_string(displays) + " displays", doc, displays > 3 ? "node 0 (waveform_c)" : "", "bufs"});
    }
    expectRunOrRefusal(cases);
}

TEST(LinkMemory, ABufferThroughMultipliersIsCountedOnEveryLink)
{
    WalkedCatalogue types;
    std::vector<BufferCase> cases;
    for (int multipliers : {4, 12})
    {
        Document doc(types);
        size_t last = tone(doc, 5e6);
        for (int i = 0; i < multipliers; i++)
            last = doc.then(last, "multiply_constc", {{"const", 0.9}});
        doc.then(last, "const_disp_c");
        cases.push_back({"bufs 5000000 through " + std::to_string(multipliers) + " multipliers", doc, multipliers > 4 ? "node 0 (waveform_c)" : "", "bufs"});
    }
    expectRunOrRefusal(cases);
}

// A setting typed into a running node went straight to its block: a clock recovery given a
// bank of 1,000,000 × 1,000 taps while running designed it (3.9 GB), and its stop did not end
// in a minute. The options editor's call is checked as a loaded setting is, against the
// flowgraph's other blocks as they run: refused, the block keeping its values; a change within
// the bound is taken as before.
TEST(LinkMemory, ASettingChangedOnARunningNodeIsCheckedAsALoadedOne)
{
    WalkedCatalogue types;
    Document doc(types);
    const size_t recovery = doc.then(doc.add("waveform_c", {{"samprate", 1e6}, {"freq", 1e3}}), "clock_recovery_mm_cc", {{"omega", 4}});
    doc.then(recovery, "const_disp_c");
    WalkedCatalogue fg;
    fg.setJSON(doc.doc());
    auto &block = *fg.nodes[recovery]->internal->blk;
    struct Report
    {
        int refused_code, taken_code;
        double nfilt, ntaps, taken_nfilt;
        double stop_seconds;
        char said[300];
        char error[300];
    };
    malloc_trim(0);
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        test_support::LogCapture log;
        test_support::limitAddressSpace((size_t)2 << 30);
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            fg.run();
            ended = true;
        });
        test_support::waitUntil([&] { return block.running() || ended; }, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // What the options editor hands the block when a field is left (its whole-setting call).
        report.refused_code = block.set_cfg(json{{"nfilt", 1000000}, {"ntaps", 1000}});
        report.nfilt = block.get_cfg("nfilt").get<double>();
        report.ntaps = block.get_cfg("ntaps").get<double>();
        for (auto &m : log.messages())
            if (m.text.find("nfilt") != std::string::npos)
                std::snprintf(report.said, sizeof(report.said), "%s", m.text.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        report.taken_code = block.set_cfg(json{{"nfilt", 256}});
        report.taken_nfilt = block.get_cfg("nfilt").get<double>();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto from = std::chrono::steady_clock::now();
        fg.stop();
        runner.join();
        report.stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        std::snprintf(report.error, sizeof(report.error), "%s", fg.getLastError().c_str());
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(peak.report.refused_code, 3);
    EXPECT_EQ(peak.report.nfilt, 128);
    EXPECT_EQ(peak.report.ntaps, 8);
    const std::string said = peak.report.said;
    EXPECT_NE(said.find("clock_recovery_mm_cc (node 1)"), std::string::npos) << said;
    EXPECT_NE(said.find(" more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) + " MB a flowgraph's blocks may take"), std::string::npos) << said;
    EXPECT_EQ(peak.report.taken_code, 0);
    EXPECT_EQ(peak.report.taken_nfilt, 256);
    EXPECT_EQ(std::string(peak.report.error), "");
    EXPECT_LT(peak.report.stop_seconds, 5.0);
    EXPECT_LT(peak.grew_kib, 64 << 10) << "grew by " << peak.grew_kib << " KiB";
}
