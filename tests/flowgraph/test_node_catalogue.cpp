// The node catalogue: every built-in (id, menu) pair, the registry's order and first-wins
// rule, plugin registration through the event bus, and documents that hold one node of every
// type. Also the display nodes it registers: the FFT node's scale and saved settings, the IQ
// source's progress, and drawing each of them in a bare UI context.

#include "dsp/catalogue/display_nodes.h"
#include "dsp/catalogue/node_catalogue.h"

#include "core/event_bus.h"
#include "imgui_harness.h"
#include "node_run_harness.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <malloc.h>
#include <thread>

using corvane::ndsp::flowgraph::Flowgraph;
using corvane::ndsp::flowgraph::NodeInternal;
using corvane::ndsp::flowgraph::NodeMissing;
using corvane::ndsp::flowgraph::NodeTestFFT;
using corvane::ndsp::flowgraph::NodeTestIQSource;
using nlohmann::json;

namespace
{
    // Every built-in type: its id as flowgraph files store it, and its add-node menu entry.
    const std::vector<std::pair<std::string, std::string>> BUILT_IN = {
        {"iq_source_cc", "IO/IQ Source"},
        {"samplerate_meter_cc", "Utils/Samplerate Meter CC"},
        {"samplerate_meter_ff", "Utils/Samplerate Meter FF"},
        {"iq_sink_c", "IO/IQ Sink"},
        {"fft_pan_cc", "FFT/FFT Pan"},
        {"const_disp_c", "View/Constellation Display"},
        {"hist_disp_c", "View/Histogram Display"},
        {"time_disp_f", "View/Time Display"},
        {"level_helper_disp_f", "View/Level Helper Display"},
        {"agc_bias", "AGC/Agc Bias"},
        {"agc_cc", "AGC/Agc CC"},
        {"agc_ff", "AGC/Agc FF"},
        {"agc_fast_cc", "AGC/Agc Fast CC"},
        {"agc_fast_ff", "AGC/Agc Fast FF"},
        {"multiply_f", "Utils/Multiply FF"},
        {"multiply_c", "Utils/Multiply CC"},
        {"multiply_constf", "Utils/Multiply Const FF"},
        {"multiply_constc", "Utils/Multiply Const CC"},
        {"subtract_f", "Utils/Subtract FF"},
        {"subtract_c", "Utils/Subtract CC"},
        {"add_f", "Utils/Add FF"},
        {"add_c", "Utils/Add CC"},
        {"costas_cc", "PLL/Costas Loop"},
        {"costas_fast_cc", "PLL/Costas Loop Fast"},
        {"pll_carrier_tracking_cc", "PLL/PLL Carrier Tracking"},
        {"simple_zc_recovery_f", "Timing/Simple Zero-Crossing Clock Recovery FF"},
        {"simple_gardner_recovery_c", "Timing/Simple Gardner Clock Recovery CC"},
        {"clock_recovery_mm_cc", "Timing/Clock Recovery MM CC"},
        {"clock_recovery_mm_ff", "Timing/Clock Recovery MM FF"},
        {"clock_recovery_gardner_cc", "Timing/Clock Recovery Gardner CC"},
        {"clock_recovery_gardner_ff", "Timing/Clock Recovery Gardner FF"},
        {"fast_clock_recovery_mm_cc", "Timing/Clock Recovery Fast MM CC"},
        {"fast_clock_recovery_mm_ff", "Timing/Clock Recovery Fast MM FF"},
        {"rational_resampler_cc", "Resampling/Rational Resampler CC"},
        {"rational_resampler_ff", "Resampling/Rational Resampler FF"},
        {"fir_cc", "Filter/FIR CCF"},
        {"fir_ff", "Filter/FIR FFF"},
        {"firc_cc", "Filter/FIR CCC"},
        {"decimating_fir_cc", "Filter/Decimating FIR CCF"},
        {"decimating_fir_ff", "Filter/Decimating FIR FFF"},
        {"decimating_firc_cc", "Filter/Decimating FIR CCC"},
        {"fft_filter__cc", "Filter/FFT CCF"},
        {"fft_filter_c_cc", "Filter/FFT CCC"},
        {"rrcfir_cc", "Filter/RRC FIR CC"},
        {"rrcfft_filter__cc", "Filter/RRC FFT CC"},
        {"lpffir_cc", "Filter/LPF FIR CC"},
        {"lpffir_ff", "Filter/LPF FIR FF"},
        {"gaussianfir_cc", "Filter/Gaussian FIR CC"},
        {"gaussianfir_ff", "Filter/Gaussian FIR FF"},
        {"hpffir_cc", "Filter/HPF FIR CC"},
        {"hpffir_ff", "Filter/HPF FIR FF"},
        {"hpffft_filter__cc", "Filter/HPF FFT CC"},
        {"notch_bankfft_filter_c_cc", "Filter/Notch Bank"},
        {"cyclostationary_analysis_cf", "Utils/Cyclostationary Analysis"},
        {"delay_one_imag_cc", "Utils/Delay One Imag"},
        {"correct_iq_cc", "Utils/Correct IQ"},
        {"freq_shift_cc", "Utils/Frequency Shift"},
        {"quadrature_demod_cf", "Utils/Quadrature Demod"},
        {"hilbert_fc", "Utils/Hilbert Transform"},
        {"vco_fc", "Utils/VCO"},
        {"vco_dev_fc", "Utils/VCO Dev"},
        {"splitter_cc", "Utils/Splitter CC"},
        {"splitter_ff", "Utils/Splitter FF"},
        {"ddc_c", "DDC/DDC"},
        {"switch_cc", "Utils/Switch CC"},
        {"switch_ff", "Utils/Switch FF"},
        {"selector_cc", "Utils/Selector CC"},
        {"selector_ff", "Utils/Selector FF"},
        {"throttle_cc", "Utils/Throttle CC"},
        {"throttle_ff", "Utils/Throttle FF"},
        {"blanker_cc", "Utils/Blanker CC"},
        {"blanker_ff", "Utils/Blanker FF"},
        {"exponantiate_cc", "Utils/Exponentiate CC"},
        {"nng_sink_c", "IO/NNG Sink C"},
        {"nng_source_c", "IO/NNG Source C"},
        {"waveform_f", "IO/Waveform F"},
        {"waveform_c", "IO/Waveform C"},
        {"file_source_c", "IO/File Source C"},
        {"file_source_f", "IO/File Source F"},
        {"file_source_s", "IO/File Source S"},
        {"file_source_h", "IO/File Source H"},
        {"file_source_b", "IO/File Source B"},
        {"file_sink_c", "IO/File Sink C"},
        {"file_sink_f", "IO/File Sink F"},
        {"file_sink_s", "IO/File Sink S"},
        {"file_sink_h", "IO/File Sink H"},
        {"file_sink_b", "IO/File Sink B"},
        {"uchar_to_float_bf", "Conv/UChar To Float"},
        {"char_to_float_hf", "Conv/Char To Float"},
        {"short_to_float_hf", "Conv/Short To Float"},
        {"float_to_char_fh", "Conv/Float To Char"},
        {"ifloat_to_complex_fc", "Conv/IFloat To Complex"},
        {"complex_to_ifloat_cf", "Conv/Complex To IFloat"},
        {"real_to_complex_fc", "Conv/Real To Complex"},
        {"complex_conjugate_cc", "Conv/Complex Conjugate"},
        {"complex_to_float_cf", "Conv/Complex To Float"},
        {"float_to_complex_fc", "Conv/Float To Complex"},
        {"complex_to_imag_cf", "Conv/Complex To Imag"},
        {"complex_to_real_cf", "Conv/Complex To Real"},
        {"complex_to_mag_cf", "Conv/Complex To Mag"},
        {"complex_to_mag_squared_cf", "Conv/Complex To Mag\xC2\xB2"},
        {"psk_demod_cc", "Modem/PSK Demod"},
        {"psk_demod_fast_cc", "Modem/PSK Demod Fast"},
        {"psk_demod_superfast_cc", "Modem/PSK Demod SuperFast"},
        {"audio_demod_cc", "Modem/Audio Demod"},
        {"psk_snr_estimator_c", "Utils/PSK SNR Estimator"},
        {"binary_slicer_fh", "Digital/Binary Slicer"},
        {"differential_decoder_hh", "Digital/Differential Decoder"},
        {"cadu_deframer_hh", "Digital/CADU Deframer"},
        {"cadu_derand_hh", "Digital/CADU Derand"},
        {"gfsk_mod_cc", "Mod/GFSK Mod"},
        {"bit_to_float_hf", "Utils/Bit To Float"},
        {"unpack_bits_hh", "Utils/Unpack Bits"},
        {"repeat_ff", "Utils/Repeat FF"},
        {"repeat_cc", "Utils/Repeat CC"},
        {"zero_fill_ff", "Utils/Zero Fill FF"},
        {"zero_fill_cc", "Utils/Zero Fill CC"},
        {"reshape_buffer_cc", "Utils/Reshape Buffer CC"},
        {"udp_source_c", "IO/UDP Source C"},
        {"udp_source_f", "IO/UDP Source F"},
        {"udp_source_s", "IO/UDP Source S"},
        {"udp_source_h", "IO/UDP Source H"},
        {"udp_source_b", "IO/UDP Source B"},
        {"bits_repack_hh", "Digital/Bits Repack"},
        {"fft_ddc_c", "DDC/FFT DDC"},
    };

    struct CatalogueFlowgraph : Flowgraph
    {
        CatalogueFlowgraph() { corvane::ndsp::flowgraph::registerNodesInFlowgraph(*this); }
    };

    // What loading a flowgraph file of each of `docs`, written at the path beside it, leaves in
    // a child of its own: the nodes loaded, or the error without its source position; and what
    // the child grew by. With `address_limit`, a child may take no more. The children run a
    // few at a time: each spends seconds building blocks up to the bound.
    struct LoadReport
    {
        size_t loaded;
        char error[256];
    };
    auto loadedInChildren(const std::vector<std::pair<json, std::string>> &docs, size_t address_limit = 0)
    {
        std::vector<std::unique_ptr<CatalogueFlowgraph>> graphs;
        std::vector<std::function<void(LoadReport &)>> loads;
        for (auto &[doc, path] : docs)
        {
            const std::vector<uint8_t> cbor = json::to_cbor(doc);
            std::ofstream(path, std::ios::binary).write((const char *)cbor.data(), (std::streamsize)cbor.size());
            graphs.push_back(std::make_unique<CatalogueFlowgraph>());
            loads.push_back([&fg = *graphs.back(), path = path, address_limit](LoadReport &report) {
                if (address_limit > 0)
                    test_support::limitAddressSpace(address_limit);
                try
                {
                    corvane::ndsp::flowgraph::loadFlowgraphFile(fg, path);
                    report.loaded = fg.nodes.size();
                }
                catch (std::exception &e)
                {
                    snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(e.what()).c_str());
                }
            });
        }
        return test_support::peaksOfChildren<LoadReport>(loads);
    }
} // namespace

TEST(NodeCatalogue, EveryBuiltInIdUnderItsMenuName)
{
    CatalogueFlowgraph fg;
    std::map<std::string, std::string> expected(BUILT_IN.begin(), BUILT_IN.end());
    ASSERT_EQ(expected.size(), BUILT_IN.size()) << "an id is listed twice";
    std::map<std::string, std::string> got;
    for (auto &[id, reg] : fg.node_internal_registry)
        got[id] = reg.menu_name;
    EXPECT_EQ(got, expected);

    // Each factory makes a node whose block carries the registered id, and a new block each time.
    for (auto &[id, reg] : fg.node_internal_registry)
    {
        auto a = reg.factory(&fg), b = reg.factory(&fg);
        EXPECT_EQ(a->blk->block_id, id);
        EXPECT_NE(a->blk, b->blk) << id;
        EXPECT_FALSE(a->is_errored()) << id;
        EXPECT_EQ(a->flowgraph, &fg);
    }

    // Filter designs come with taps designed from their defaults: a fresh node filters.
    for (const char *design : {"rrcfir_cc", "rrcfft_filter__cc", "lpffir_cc", "lpffir_ff", "gaussianfir_cc", "gaussianfir_ff", "hpffir_cc", "hpffir_ff", "hpffft_filter__cc"})
    {
        auto node = fg.node_internal_registry.at(design).factory(&fg);
        EXPECT_FALSE(node->blk->get_cfg("taps").empty()) << design;
    }

    // The add-node menu walks the registry in id order, whatever the registration order.
    std::vector<std::string> order;
    for (auto &[id, reg] : fg.node_internal_registry)
        order.push_back(reg.menu_name);
    auto at = [&](const std::string &m) { return std::find(order.begin(), order.end(), m) - order.begin(); };
    EXPECT_LT(at("Utils/Add FF"), at("Utils/Multiply FF"));
    EXPECT_LT(at("AGC/Agc Bias"), at("IO/IQ Source"));
}

TEST(NodeCatalogue, PluginsAddTypesButCannotReplaceBuiltInOnes)
{
    using corvane::ndsp::flowgraph::RegisterNodesEvent;
    using corvane::ndsp::flowgraph::registerNodeSimple;
    struct PluginBlock : corvane::ndsp::flowgraph::DummyBlock
    {
        PluginBlock() : DummyBlock(1, 1) { block_id = "plugin_thing_cc"; }
    };
    struct FakeAgc : corvane::ndsp::flowgraph::DummyBlock
    {
        FakeAgc() : DummyBlock(1, 1) { block_id = "agc_cc"; }
    };
    EXPECT_STREQ(typeid(RegisterNodesEvent).name(), "N7corvane4ndsp9flowgraph18RegisterNodesEventE");

    int calls = 0;
    uint64_t handler = corvane::eventBus->register_handler<RegisterNodesEvent>([&](RegisterNodesEvent evt) {
        calls++;
        registerNodeSimple<PluginBlock>(evt.flowgraph, "Plugin/Thing");
        registerNodeSimple<FakeAgc>(evt.flowgraph, "Plugin/Not The AGC");
    });
    CatalogueFlowgraph fg;
    corvane::eventBus->unregister_handler(handler);

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fg.node_internal_registry.at("plugin_thing_cc").menu_name, "Plugin/Thing");
    EXPECT_EQ(fg.node_internal_registry.at("agc_cc").menu_name, "AGC/Agc CC");
    EXPECT_FALSE(std::dynamic_pointer_cast<FakeAgc>(fg.node_internal_registry.at("agc_cc").factory(&fg)->blk));
    EXPECT_EQ(fg.node_internal_registry.size(), BUILT_IN.size() + 1);
}

// One node of every type saved to a file and loaded into a freshly filled flowgraph comes back
// with every type; an id that is not registered, or a near miss of an irregular one, loads as
// a missing node that keeps what the file said and stops the flowgraph from running.
TEST(NodeCatalogue, OneNodeOfEveryTypeSavesAndReloads)
{
    CatalogueFlowgraph fg;
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        for (auto &[id, reg] : fg.node_internal_registry)
            fg.addNode(id, reg.factory(&fg));
    }
    json doc = fg.getJSON();
    const json unknown_cfg = {{"gain", 3}, {"note", "kept"}};
    json missing_nodes = json::array();
    for (std::string id : {"no_such_block_cc", "fft_filter_cc", "level_helper_disp_c", "short_to_float_sf"})
    {
        json n = doc["nodes"][0];
        n["id"] = (int)doc["nodes"].size();
        n["int_id"] = id;
        n["int_cfg"] = unknown_cfg;
        for (auto &io : n["io"])
            io["id"] = io["id"].get<int>() + 100000 + 1000 * (int)missing_nodes.size();
        missing_nodes.push_back(n["id"]);
        doc["nodes"].push_back(n);
    }

    test_support::TempDir dir;
    std::string path = dir.file("every_type.flowgraph");
    {
        Flowgraph with_missing;
        corvane::ndsp::flowgraph::registerNodesInFlowgraph(with_missing);
        with_missing.setJSON(doc);
        corvane::ndsp::flowgraph::saveFlowgraphFile(with_missing, path);
    }

    // An independent CBOR decoder sees every id.
    int status = -1;
    std::string ids = test_support::runCommand(
        "/usr/bin/python3 -c 'import cbor2, sys; print(\"\\n\".join(sorted(n[\"int_id\"] for n in cbor2.load(open(sys.argv[1], \"rb\"))[\"nodes\"] if n)))' " +
            test_support::shellQuote(path),
        &status);
    ASSERT_EQ(status, 0) << ids;
    std::set<std::string> listed;
    for (size_t pos = 0, next; pos < ids.size(); pos = next + 1)
    {
        next = ids.find('\n', pos);
        if (next == std::string::npos)
            next = ids.size();
        if (next > pos)
            listed.insert(ids.substr(pos, next - pos));
    }
    EXPECT_EQ(listed.size(), BUILT_IN.size() + 4);
    for (auto &[id, menu] : BUILT_IN)
        EXPECT_TRUE(listed.count(id)) << id;

    CatalogueFlowgraph loaded;
    corvane::ndsp::flowgraph::loadFlowgraphFile(loaded, path);
    ASSERT_EQ(loaded.nodes.size(), BUILT_IN.size() + 4);
    std::set<std::string> types;
    for (auto &node : loaded.nodes)
    {
        bool missing = std::find(missing_nodes.begin(), missing_nodes.end(), node->id) != missing_nodes.end();
        EXPECT_EQ(node->internal->is_errored(), missing) << node->int_id;
        EXPECT_EQ((bool)std::dynamic_pointer_cast<NodeMissing>(node->internal), missing) << node->int_id;
        if (missing)
            EXPECT_EQ(node->internal->getP(), unknown_cfg);
        else
        {
            EXPECT_EQ(node->internal->blk->block_id, node->int_id);
            types.insert(node->int_id);
        }
    }
    EXPECT_EQ(types.size(), BUILT_IN.size());
    // Saving again writes the file's nodes back unchanged, the missing ones included.
    EXPECT_EQ(loaded.getJSON()["nodes"], doc["nodes"]);

    // With only the missing nodes enabled, the flowgraph refuses to run.
    for (auto &node : loaded.nodes)
        node->disabled = !node->internal->is_errored();
    loaded.run();
    EXPECT_EQ(test_support::without_position(loaded.getLastError()), "A node has an error. Abort.");
}

TEST(DisplayNodes, FFTNodeKeepsItsScaleAndTheBlockSettings)
{
    CatalogueFlowgraph fg;
    auto node = std::make_shared<NodeTestFFT>(&fg);
    json saved = node->getP();
    EXPECT_EQ(saved, json({{"size", 65536}, {"samplerate", 10000000}, {"rate", 20}, {"avg_num", 10.0}, {"fft_min", -150.0}, {"fft_max", 150.0}}));
    EXPECT_EQ(node->points(), 8192);

    node->setP({{"size", 8192}, {"samplerate", 2400000}, {"rate", 60}, {"avg_num", 3}, {"fft_min", -90.5}, {"fft_max", 10}});
    saved = node->getP();
    auto again = std::make_shared<NodeTestFFT>(&fg);
    again->setP(saved);
    EXPECT_EQ(again->getP(), saved);
    EXPECT_EQ(again->getP()["fft_min"], -90.5);
    EXPECT_EQ(again->getP()["size"], 8192);

    // Absent keys leave the scale as it was; a pair with min above max snaps back to the last
    // valid one.
    auto fresh = std::make_shared<NodeTestFFT>(&fg);
    fresh->setP({{"fft_max", 20}});
    EXPECT_EQ(fresh->scale_min, -150.0f);
    EXPECT_EQ(fresh->scale_max, 20.0f);
    fresh->setP({{"fft_min", 50}});
    EXPECT_EQ(fresh->scale_min, -150.0f);
    EXPECT_EQ(fresh->scale_max, 20.0f);
    fresh->setP({{"fft_min", "loud"}, {"size", 0}}); // neither applies
    EXPECT_EQ(fresh->scale_min, -150.0f);
    EXPECT_EQ(fresh->getP()["size"], 65536);

    // The first spectrum sets the number of points shown.
    fresh->fft_block->set_fft_settings(1024, 48000, 100);
    fresh->fft_block->on_fft(fresh->fft_block->output_buffer(), 1024);
    EXPECT_EQ(fresh->points(), 1024);
    EXPECT_EQ(fresh->shown_spectrum().size(), 1024u);
}

TEST(DisplayNodes, SamplerateMeterShowsTheMeasuredRate)
{
    using corvane::ndsp::flowgraph::NodeSamplerateMeter;
    CatalogueFlowgraph fg;
    NodeSamplerateMeter<complex_t> node(&fg);
    auto block = std::static_pointer_cast<corvane::ndsp::SamplerateMeterBlock<complex_t>>(node.blk);
    const std::pair<double, const char *> cases[] = {{2.4e6, "2.4000 MSPS"}, {48000, "48.0000 kSPS"}, {0.5, "500.0000 mSPS"}, {0, "0.0000 nSPS"}};
    for (auto &[rate, text] : cases)
    {
        block->measured_samplerate = rate;
        EXPECT_EQ(node.rate_text(), text) << rate;
    }
    NodeSamplerateMeter<float> real(&fg);
    EXPECT_EQ(real.blk->block_id, "samplerate_meter_ff");
}

// A flowgraph file sets the window of the time and level displays: a size of gigabytes is
// refused with a clear error when it is set, and skipped when a node is loaded.
TEST(DisplayNodes, WindowSizeFromAFileIsBounded)
{
    CatalogueFlowgraph fg;
    for (std::string id : {"time_disp_f", "level_helper_disp_f"})
    {
        SCOPED_TRACE(id);
        auto node = fg.node_internal_registry.at(id).factory(&fg);
        node->setP({{"size", 2000000000}});
        EXPECT_EQ(node->getP()["size"], 1024);
        node->setP({{"size", 1 << 20}});
        EXPECT_EQ(node->getP()["size"], 1 << 20);
        std::string error = test_support::error_of([&] { node->blk->set_cfg("size", (1 << 20) + 1); });
        EXPECT_NE(error.find("size must be at most 1048576, got 1048577"), std::string::npos) << error;
        EXPECT_EQ(node->getP()["size"], 1 << 20);
    }
}

TEST(DisplayNodes, DrawInABareContext)
{
    flowgraph_test::ImGuiHarness ui;
    CatalogueFlowgraph fg;
    auto iq = std::make_shared<NodeTestIQSource>(&fg);
    EXPECT_EQ(iq->progress(), 0.0f); // no file open yet
    auto source = std::static_pointer_cast<corvane::ndsp::IQSourceBlock>(iq->blk);
    source->total_size = 1000;
    source->current_position = 250;
    EXPECT_FLOAT_EQ(iq->progress(), 0.25f);

    auto fft = std::make_shared<NodeTestFFT>(&fg);
    fft->scale_min = 100;
    fft->scale_max = 50; // as if dragged past the other slider
    // The PSK chains refuse their own "snr" statistic when the editor hands the shown values
    // back, and that refusal reads as a change of ports: their bodies ask for new pins on
    // every frame. No other body does.
    const std::set<std::string> refuse_stats = {"psk_demod_cc", "psk_demod_fast_cc", "psk_demod_superfast_cc"};
    for (auto &[id, reg] : fg.node_internal_registry)
    {
        auto body = reg.factory(&fg);
        EXPECT_EQ(ui.frame([&] { return body->render(); }), refuse_stats.count(id) > 0) << id;
    }
    EXPECT_FALSE(ui.frame([&] { return fft->render(); }));
    EXPECT_EQ(fft->scale_min, -150.0f);
    EXPECT_EQ(fft->scale_max, 150.0f);
    EXPECT_FALSE(ui.frame([&] { return iq->render(); }));
}

// Every node builds a block, and an FFT display's takes megabytes: a file of a few hundred of
// them, kilobytes long, took gigabytes, and nodes refused for a fault of their own took
// theirs before they were refused. A node is checked before its block is built, and a file is
// refused, naming it, when it lists more nodes than a flowgraph may hold (before any block is
// built) or when its blocks take more than a flowgraph's may (as they reach it).
TEST(NodeCatalogue, FilesOfMoreNodesThanAFlowgraphHoldsAreRefusedBeforeTheyTakeGigabytes)
{
    test_support::TempDir dir;
    auto fftNode = [](size_t i, bool with_ports, int size) {
        json node = {{"id", i}, {"int_id", "fft_pan_cc"}};
        if (size > 0)
            node["int_cfg"] = {{"size", size}, {"samplerate", 100000000}};
        if (with_ports)
            node["io"] = json::array({{{"id", i}, {"name", "in"}, {"is_out", false}}});
        return node;
    };
    const std::string blocks_refused =
        " lists nodes whose blocks take more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) + " MB a flowgraph's blocks may take: its first ";
    // A file refused at the bound has built the blocks up to it.
    const long up_to_the_bound = (long)(Flowgraph::MAX_BLOCKS_BYTES >> 10) + (128 << 10);
    struct Case
    {
        const char *what;
        size_t nodes;
        bool with_ports;
        int size; // 0: as the node is made
        size_t loaded;
        std::string error; // after the path, up to the count of nodes built
        long max_kib;
    };
    const Case cases[] = {
        {"300 FFT displays", 300, true, 0, 0, blocks_refused, up_to_the_bound},
        {"40 FFT displays of the largest size", 40, true, 1000000, 0, blocks_refused, up_to_the_bound},
        {"1,025 nodes", 1025, true, 0, 0, " lists 1025 nodes, more than the 1024 a flowgraph may hold", 40 << 10},
        // Each refused for want of its ports, none kept: no block is built for them.
        {"1,000 FFT displays without ports", 1000, false, 0, 0, "", 40 << 10},
        {"four FFT displays", 4, true, 65536, 4, "", 80 << 10},
    };
    std::vector<std::pair<json, std::string>> docs;
    for (const Case &c : cases)
    {
        json doc = {{"nodes", json::array()}, {"links", json::array()}};
        for (size_t i = 0; i < c.nodes; i++)
            doc["nodes"].push_back(fftNode(i, c.with_ports, c.size));
        docs.emplace_back(std::move(doc), dir.file(std::to_string(docs.size()) + ".corvane_dsp_flowgraph"));
    }
    const auto peaks = loadedInChildren(docs);
    for (size_t at = 0; at < std::size(cases); at++)
    {
        const Case &c = cases[at];
        SCOPED_TRACE(c.what);
        const std::string &path = docs[at].second;
        const auto &peak = peaks[at];
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(peak.report.loaded, c.loaded);
        const std::string error = peak.report.error;
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error.substr(0, path.size() + c.error.size()), path + c.error);
        EXPECT_LT(peak.grew_kib, c.max_kib) << "grew by " << peak.grew_kib << " KiB";
    }

    // At the bound, in the last place of the list, a node loads.
    json doc = {{"nodes", json::array()}, {"links", json::array()}};
    for (size_t i = 0; i < 1023; i++)
        doc["nodes"].push_back(nullptr);
    doc["nodes"].push_back(fftNode(1023, true, 0));
    CatalogueFlowgraph fg;
    fg.setJSON(doc);
    ASSERT_EQ(fg.nodes.size(), 1u);
    EXPECT_EQ(fg.nodes[0]->id, 1023);
    doc["nodes"].push_back(nullptr);
    EXPECT_EQ(test_support::error_of([&] { fg.setJSON(doc); }), "Flowgraph document lists 1025 nodes, more than the 1024 a flowgraph may hold");
    EXPECT_EQ(fg.nodes.size(), 1u);
}

namespace
{
    json nodeOf(const std::string &type, size_t place, json settings, int inputs = 1)
    {
        json node = {{"id", place}, {"int_id", type}, {"io", json::array()}};
        for (int p = 0; p < inputs; p++)
            node["io"].push_back({{"id", place * 4 + p}, {"name", "in"}, {"is_out", false}});
        if (!settings.is_null())
            node["int_cfg"] = std::move(settings);
        return node;
    }
} // namespace

// What a flowgraph's blocks take was read from the whole process's heap before and after each
// node: another thread allocating meanwhile got a small flowgraph refused, one freeing hid
// what a block took. Each node now reports what its block holds from its settings.
TEST(NodeCatalogue, ASmallFlowgraphLoadsWhateverElseTheProcessAllocates)
{
    json doc = {{"nodes", json::array()}, {"links", json::array()}};
    for (size_t i = 0; i < 8; i++)
        doc["nodes"].push_back(nodeOf("fft_pan_cc", i, {{"size", 65536}, {"samplerate", 100000000}}));

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread other([&] {
        const size_t bytes = (size_t)300 << 20;
        while (!stop)
        {
            // Short rounds: the heap is 300 MB larger for about half of any stretch of time.
            char *block = (char *)malloc(bytes);
            if (!block)
                break;
            for (size_t at = 0; at < bytes; at += 1 << 20)
                ((volatile char *)block)[at] = (char)at;
            free(block);
            rounds++;
        }
    });
    while (rounds == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string error;
    size_t loaded = 0;
    // The count read from the heap refused this at the first or second attempt as a rule.
    for (int attempt = 0; attempt < 5 && error.empty(); attempt++)
    {
        CatalogueFlowgraph fg;
        error = test_support::error_of([&] { fg.setJSON(doc); });
        loaded = fg.nodes.size();
    }
    stop = true;
    other.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(loaded, 8u);
}

// Settings asking for more than a flowgraph's blocks may take are refused from the settings,
// before the block is configured: the notch bank designs its taps on every setting written,
// and a sample rate of 1e9 took 650 MB, of 1e12 gigabytes. Its settings are applied one key
// after another, so a transition width narrow against the current sample rate counts even
// when the document's own sample rate, applied later, is low.
TEST(NodeCatalogue, SettingsAskingForMoreThanTheBoundAreRefusedBeforeTheyAreApplied)
{
    test_support::TempDir dir;
    json five_hundred_notches = {{"samplerate", 1e8}, {"notch_cnt", 500}};
    // Copies refused as they reach the bound have built the blocks up to it.
    const long up_to_the_bound = (long)(Flowgraph::MAX_BLOCKS_BYTES >> 10) + (128 << 10);
    struct Case
    {
        const char *what;
        std::string type;
        json settings;
        size_t copies;
        bool refused;
        long max_kib;
    };
    const Case cases[] = {
        {"a notch bank at 1e9 samples per second", "notch_bankfft_filter_c_cc", {{"samplerate", 1e9}}, 1, true, 40 << 10},
        {"a notch bank at 1e12 samples per second", "notch_bankfft_filter_c_cc", {{"samplerate", 1e12}}, 1, true, 40 << 10},
        {"500 notches at 1e8 samples per second", "notch_bankfft_filter_c_cc", five_hundred_notches, 1, true, 40 << 10},
        {"a narrow transition before a low sample rate", "notch_bankfft_filter_c_cc", {{"notch_1_tr", 0.01}, {"samplerate", 1}}, 1, true, 40 << 10},
        {"50 FFT displays of a million points", "fft_pan_cc", {{"size", 1000000}, {"samplerate", 100000000}}, 50, true, up_to_the_bound},
        {"a notch bank at 1e7 samples per second", "notch_bankfft_filter_c_cc", {{"samplerate", 1e7}, {"notch_3_freq", 101.1e6}}, 1, false, 40 << 10},
        // Their taps reach the filters as they are now, no longer as JSON some sixteen times
        // their size: forty are past the bound where ten were.
        {"forty PSK demodulators of a million filter taps", "psk_demod_cc", {{"rrc_ntaps", 1000000}}, 40, true, up_to_the_bound},
        {"fifty down-converters of 4,096 outputs", "ddc_c", {{"noutputs", 4096}}, 50, true, 400 << 10},
        {"ten root-raised-cosine filters of 10,000 taps", "rrcfir_cc", {{"ntaps", 10000}}, 10, false, 40 << 10},
        {"ten PSK demodulators of 10,000 filter taps", "psk_demod_cc", {{"rrc_ntaps", 10000}}, 10, false, 40 << 10},
        {"a hundred time displays of a million values", "time_disp_f", {{"size", 1 << 20}}, 100, true, up_to_the_bound},
        {"a hundred GFSK modulators of their longest pulse", "gfsk_mod_cc", {{"ntaps", 65536}, {"interpolation", 1024}}, 100, true, up_to_the_bound},
    };
    std::vector<std::pair<json, std::string>> docs;
    for (const Case &c : cases)
    {
        json doc = {{"nodes", json::array()}, {"links", json::array()}};
        for (size_t i = 0; i < c.copies; i++)
            doc["nodes"].push_back(nodeOf(c.type, i, c.settings));
        docs.emplace_back(std::move(doc), dir.file(std::to_string(docs.size()) + ".corvane_dsp_flowgraph"));
    }
    // Should a refusal fail, its child fails at a gigabyte, not at the machine's end.
    const auto peaks = loadedInChildren(docs, (size_t)1 << 30);
    for (size_t at = 0; at < std::size(cases); at++)
    {
        const Case &c = cases[at];
        SCOPED_TRACE(c.what);
        const std::string &path = docs[at].second;
        const auto &peak = peaks[at];
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string error = peak.report.error;
        if (c.refused)
        {
            const std::string refusal = path + " lists nodes whose blocks take more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) +
                                        " MB a flowgraph's blocks may take: its first ";
            EXPECT_EQ(error.substr(0, refusal.size()), refusal);
            EXPECT_EQ(peak.report.loaded, 0u);
        }
        else
        {
            EXPECT_EQ(error, "");
            EXPECT_EQ(peak.report.loaded, c.copies);
        }
        EXPECT_LT(peak.grew_kib, c.max_kib) << "grew by " << peak.grew_kib << " KiB";
    }
}

// What a node reports must not fall short of what configuring its block takes (the most the
// process holds meanwhile), nor be so far above what its block takes configured and running
// that real flowgraphs are refused. A node reporting more than a flowgraph's blocks may take
// is refused whatever it would take, and is not run.
TEST(NodeCatalogue, WhatANodeReportsCoversWhatItsBlockTakes)
{
    struct Case
    {
        const char *type;
        json settings;
    };
    std::vector<float> taps(200000, 0.5f);
    const Case cases[] = {
        {"fft_pan_cc", nullptr},
        {"fft_pan_cc", {{"size", 65536}, {"samplerate", 100000000}}},
        {"fft_pan_cc", {{"size", 1000000}, {"samplerate", 100000000}}},
        {"notch_bankfft_filter_c_cc", {{"samplerate", 1e8}}},
        {"notch_bankfft_filter_c_cc", {{"samplerate", 2e7}, {"notch_cnt", 100}}},
        {"rrcfft_filter__cc", {{"ntaps", 1000000}}},
        {"lpffir_cc", {{"samplerate", 2e9}, {"transition_width", 5000}}},
        {"fir_cc", {{"taps", taps}}},
        {"fft_filter_c_cc", {{"taps", json(20000, {{"real", 0.5}, {"imag", 0.25}})}}},
        {"psk_demod_cc", nullptr},
        {"const_disp_c", nullptr},
        {"psk_demod_cc", {{"rrc_ntaps", 1000000}}},
        {"psk_demod_superfast_cc", {{"rrc_ntaps", 1000000}}},
        {"ddc_c", {{"noutputs", 4096}}},
        {"fft_ddc_c", {{"noutputs", 4096}}},
        {"splitter_cc", {{"noutputs", 4096}}},
        {"time_disp_f", {{"size", 1 << 20}}},
        {"gfsk_mod_cc", {{"ntaps", 65536}, {"interpolation", 1024}}},
    };
    CatalogueFlowgraph fg;
    struct Report
    {
        size_t reported;
    };
    std::vector<std::function<void(Report &)>> configurings;
    for (const Case &c : cases)
    {
        ASSERT_TRUE(fg.node_internal_registry.count(c.type)) << c.type;
        configurings.push_back([&fg, &c](Report &report) {
            test_support::limitAddressSpace((size_t)1 << 30);
            auto node = fg.node_internal_registry.at(c.type).factory(&fg);
            report.reported = node->memory(c.settings).peak();
            if (!c.settings.is_null())
                node->setP(c.settings);
        });
    }
    // Heap pages freed earlier in this process but still resident would take a block's growth
    // unseen: they go back to the system first.
    malloc_trim(0);
    const auto configured = test_support::peaksOfChildren<Report>(configurings);

    // The first use of a block's code and libraries makes some megabytes resident that are no
    // block's.
    const long code_kib = 6 << 10;
    std::vector<flowgraph_test::NodeRunRequest> runs;
    std::vector<size_t> run_cases;
    for (size_t at = 0; at < std::size(cases); at++)
    {
        const Case &c = cases[at];
        SCOPED_TRACE(std::string(c.type) + " " + c.settings.dump().substr(0, 60));
        const auto &peak = configured[at];
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const long reported_kib = (long)(peak.report.reported >> 10);
        EXPECT_GE(reported_kib + code_kib, peak.grew_kib);
        if (peak.report.reported <= Flowgraph::MAX_BLOCKS_BYTES)
        {
            // Run until its outputs took two buffers: a node stopped short of that, its machine
            // busy, holds less than it will. The longest filters get no further in this time.
            runs.push_back({c.type, c.settings, 2, std::chrono::milliseconds(6000)});
            run_cases.push_back(at);
        }
    }
    const auto ran = flowgraph_test::runNodesInChildren(fg, runs);
    for (size_t r = 0; r < runs.size(); r++)
    {
        const Case &c = cases[run_cases[r]];
        SCOPED_TRACE(std::string(c.type) + " " + c.settings.dump().substr(0, 60));
        const auto &run = ran[r];
        ASSERT_GE(run.peak_kib, 0) << run.error;
        // As fed by the run: a block whose buffers are a multiple of its input's holds that
        // multiple of the feed's.
        const long fed_kib = (long)(fg.node_internal_registry.at(c.type).factory(&fg)->memory(c.settings, flowgraph_test::FeedSource::FEED_SAMPLES).peak() >> 10);
        EXPECT_LE(fed_kib, 3 * run.peak_kib + code_kib) << "ran at " << run.peak_kib << " KiB";
    }
}
