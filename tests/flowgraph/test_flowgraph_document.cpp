// The flowgraph model and its document: ids, nodes, links, saving and loading.

#include "support/error_text.h"
#include "flowgraph_fixture.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "support/child_peak.h"
#include "utils/json.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace flowgraph_test;
using corvane::ndsp::flowgraph::DummyBlock;
using corvane::ndsp::flowgraph::NodeMissing;
using nlohmann::json;

using test_support::error_of;

namespace
{
    // source -> copy (x2, at 10,20) -> sink, plus a disabled probe with a node variable.
    void buildChain(Flowgraph &fg)
    {
        registerTestNodes(fg);
        auto src = add(fg, "counting_source_f");
        auto copy = add(fg, "copy_ff");
        auto sink = add(fg, "recording_sink_f");
        auto probe = add(fg, "probe_ff");
        copy->internal->setP(json{{"gain", 2.0}});
        copy->pos_x = 10;
        copy->pos_y = 20.5f;
        probe->disabled = true;
        probe->vars["samplerate"] = "rate/4";
        connect(fg, src, 0, copy, 0);
        connect(fg, copy, 0, sink, 0, true);
        fg.vars["rate"] = 2e6;
    }

} // namespace

TEST(FlowgraphModel, IdsAreTheLowestFree)
{
    Flowgraph fg;
    registerTestNodes(fg);
    json doc = json::parse(R"({"links": [], "nodes": [
        {"id": 0, "int_id": "copy_ff", "io": [{"id": 0, "name": "in", "is_out": false}, {"id": 1, "name": "out", "is_out": true}]},
        {"id": 1, "int_id": "copy_ff", "io": [{"id": 2, "name": "in", "is_out": false}, {"id": 3, "name": "out", "is_out": true}]},
        null, null, null,
        {"id": 5, "int_id": "elsewhere", "io": [{"id": 4, "name": "a", "is_out": false}, {"id": 5, "name": "b", "is_out": false},
            {"id": 6, "name": "c", "is_out": false}, {"id": 7, "name": "d", "is_out": true}, {"id": 8, "name": "e", "is_out": true},
            {"id": 9, "name": "f", "is_out": true}, {"id": 20, "name": "g", "is_out": true}]}
    ]})");
    fg.setJSON(doc);
    ASSERT_EQ(fg.nodes.size(), 3u);
    EXPECT_EQ(fg.getNewNodeID(), 2);
    auto added = add(fg, "add_ff"); // two inputs, one output
    EXPECT_EQ(added->id, 2);
    EXPECT_EQ(added->title, "add_ff");
    ASSERT_EQ(added->io.size(), 3u);
    EXPECT_EQ(added->io[0].id, 10);
    EXPECT_EQ(added->io[1].id, 11);
    EXPECT_EQ(added->io[2].id, 12);
    EXPECT_TRUE(added->io[2].is_out);
    EXPECT_EQ(fg.getNewLinkID(), 0);
    fg.links.push_back({0, 1, 2});
    EXPECT_EQ(fg.getNewLinkID(), 1);
}

TEST(FlowgraphModel, SaveLoadSaveGivesTheSameDocument)
{
    Flowgraph fg;
    buildChain(fg);
    json first = fg.getJSON();
    EXPECT_EQ(first["nodes"][1]["int_cfg"]["gain"], 2.0);
    EXPECT_EQ(first["nodes"][1]["pos_y"], 20.5);
    EXPECT_EQ(first["nodes"][3]["vars"]["samplerate"], "rate/4");
    EXPECT_EQ(first["nodes"][3]["disabled"], true);
    EXPECT_EQ(first["vars"]["rate"], 2e6);
    ASSERT_EQ(first["links"].size(), 2u);

    Flowgraph again;
    registerTestNodes(again);
    again.setJSON(first);
    EXPECT_EQ(again.getJSON(), first);
    EXPECT_EQ(blockOf<CopyBlock>(again.nodes[1]).gain, 2.0f);
    EXPECT_EQ(again.nodes[1]->io[0].type, corvane::ndsp::FLOAT);

    // The file is CBOR; an independent decoder reads the same document, and jq finds every
    // node at the index of its id.
    test_support::TempDir dir;
    std::string path = dir.file("chain.flowgraph");
    corvane::ndsp::flowgraph::saveFlowgraphFile(again, path);
    int status = -1;
    std::string decoded = test_support::runCommand(
        "/usr/bin/python3 -c 'import cbor2, json, sys; print(json.dumps(cbor2.load(open(sys.argv[1], \"rb\"))))' " + test_support::shellQuote(path), &status);
    ASSERT_EQ(status, 0) << decoded;
    EXPECT_EQ(json::parse(decoded), first);

    std::ofstream(dir.file("chain.json")) << first.dump();
    std::string checked = test_support::runCommand(
        "jq -e '[.nodes | to_entries[] | select(.value != null) | .key == .value.id] | all' " + test_support::shellQuote(dir.file("chain.json")), &status);
    EXPECT_EQ(status, 0) << checked;

    Flowgraph from_file;
    registerTestNodes(from_file);
    corvane::ndsp::flowgraph::loadFlowgraphFile(from_file, path);
    EXPECT_EQ(from_file.getJSON(), first);
}

TEST(FlowgraphModel, NodesSitAtTheIndexOfTheirId)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto a = add(fg, "copy_ff");
    auto b = add(fg, "copy_ff");
    b->id = 3;
    json doc = fg.getJSON();
    ASSERT_EQ(doc["nodes"].size(), 4u);
    EXPECT_TRUE(doc["nodes"][1].is_null() && doc["nodes"][2].is_null());
    EXPECT_EQ(doc["nodes"][3]["id"], 3);

    Flowgraph back;
    registerTestNodes(back);
    back.setJSON(doc);
    ASSERT_EQ(back.nodes.size(), 2u);
    EXPECT_EQ(back.nodes[0]->id, 0);
    EXPECT_EQ(back.nodes[1]->id, 3);

    Flowgraph empty;
    empty.vars["x"] = 1;
    json e = empty.getJSON();
    EXPECT_FALSE(e.contains("nodes"));
    EXPECT_EQ(e["links"], json::array());
    back.setJSON(e);
    EXPECT_TRUE(back.nodes.empty());
    EXPECT_EQ(back.vars, (std::map<std::string, double>{{"x", 1}}));
    back.setJSON(json{{"links", json::array()}}); // no "vars": they stay
    EXPECT_EQ(back.vars.size(), 1u);
    back.setJSON(json{{"links", json::array()}, {"vars", json::object()}});
    EXPECT_TRUE(back.vars.empty());
}

TEST(FlowgraphModel, UnknownNodeTypesAreKeptAsPlaceholders)
{
    test_support::LogCapture log;
    Flowgraph fg;
    registerTestNodes(fg);
    json doc = json::parse(R"({"vars": {}, "nodes": [
        {"id": 0, "int_id": "fancy_block_cc", "int_cfg": {"taps": [1, 2], "name": "%s%n"}, "pos_x": 3, "pos_y": 4, "disabled": false,
         "vars": {"taps": "1"}, "io": [{"id": 0, "name": "in", "is_out": false}, {"id": 1, "name": "a", "is_out": true}, {"id": 2, "name": "b", "is_out": true}]},
        {"id": 1, "int_id": "recording_sink_f", "io": [{"id": 3, "name": "in", "is_out": false}]},
        {"id": 2, "int_id": "%s%s%s%n", "io": []}
    ], "links": [{"id": 0, "start": 1, "end": 3}]})");
    fg.setJSON(doc);
    EXPECT_TRUE(log.hasLine("Could not find node with ID : fancy_block_cc", slog::LOG_ERROR));
    EXPECT_TRUE(log.hasLine("Could not find node with ID : %s%s%s%n", slog::LOG_ERROR));
    ASSERT_EQ(fg.nodes.size(), 3u);
    auto &missing = fg.nodes[0];
    EXPECT_EQ(missing->title, "dummy");
    EXPECT_TRUE(missing->internal->is_errored());
    auto ports = missing->internal->blk;
    EXPECT_EQ(ports->get_inputs().size(), 1u);
    ASSERT_EQ(ports->get_outputs().size(), 2u);
    EXPECT_EQ(ports->get_outputs()[1].name, "out");
    EXPECT_EQ(fg.links.size(), 1u);

    json saved = fg.getJSON();
    EXPECT_EQ(saved["nodes"][0], doc["nodes"][0]);
    EXPECT_TRUE(saved["nodes"][2]["int_cfg"].is_null());
}

// One bad element costs that element, with a message naming it; the rest loads.
TEST(FlowgraphModel, BadElementsAreDroppedOneByOne)
{
    const std::string good_node = R"({"id": 0, "int_id": "copy_ff", "io": [{"id": 0, "name": "in", "is_out": false}, {"id": 1, "name": "out", "is_out": true}]})";
    const std::string sink_node = R"({"id": 1, "int_id": "recording_sink_f", "io": [{"id": 2, "name": "in", "is_out": false}]})";
    struct Case
    {
        const char *name;
        std::string nodes; // after the good copy node (index 0) and the sink (index 1)
        std::string links;
        size_t nodes_loaded;
        size_t links_loaded;
        std::string logged;
    };
    std::vector<Case> cases = {
        {"not an object", "5", "", 2, 1, "Node is missing int_id!"},
        {"no int_id", R"({"id": 2, "io": []})", "", 2, 1, "Node is missing int_id!"},
        {"int_id not a string", R"({"id": 2, "int_id": 7, "io": []})", "", 2, 1, "Node at index 2 has an int_id that is not a string!"},
        {"no id", R"({"int_id": "copy_ff", "io": []})", "", 2, 1, "Error adding node with ID : copy_ff, Error : its \"id\""},
        {"id not its place", R"({"id": 2000000000, "int_id": "copy_ff", "io": []})", "", 2, 1, "Error adding node with ID : copy_ff, Error : its \"id\""},
        {"negative id", R"({"id": -1, "int_id": "copy_ff", "io": []})", "", 2, 1, "Error adding node with ID : copy_ff"},
        {"no io", R"({"id": 2, "int_id": "copy_ff"})", "", 2, 1, "Error adding node with ID : copy_ff, Error : [json.exception.out_of_range.403]"},
        {"io not an array", R"({"id": 2, "int_id": "copy_ff", "io": {"id": 9}})", "", 2, 1, "Error adding node with ID : copy_ff"},
        {"port without is_out", R"({"id": 2, "int_id": "elsewhere", "io": [{"id": 9, "name": "x"}]})", "", 2, 1, "Error adding missing node with ID : elsewhere"},
        {"port id a fraction", R"({"id": 2, "int_id": "copy_ff", "io": [{"id": 9.5, "name": "x", "is_out": false}]})", "", 2, 1, "Error adding node with ID : copy_ff, Error : id 9.5 is not an integer"},
        {"vars not strings", R"({"id": 2, "int_id": "copy_ff", "io": [], "vars": {"gain": 2}})", "", 2, 1, "Error adding node with ID : copy_ff, Error : [json.exception.type_error.302]"},
        {"pos_x a string", R"({"id": 2, "int_id": "copy_ff", "io": [], "pos_x": "left"})", "", 2, 1, "Error adding node with ID : copy_ff, Error : [json.exception.type_error.302] type must be number, but is string"},
        // Farther away the editor can neither draw the node nor scale its position.
        {"pos_x beyond a billion", R"({"id": 2, "int_id": "copy_ff", "io": [], "pos_x": 3e38})", "", 2, 1, "Error adding node with ID : copy_ff, Error : pos_x is not a number within a billion of the origin"},
        {"pos_y beyond a billion", R"({"id": 2, "int_id": "copy_ff", "io": [], "pos_y": -1e10})", "", 2, 1, "Error adding node with ID : copy_ff, Error : pos_y is not a number within a billion of the origin"},
        {"pos_x a billion away", R"({"id": 2, "int_id": "copy_ff", "io": [], "pos_x": -1e9})", "", 3, 1, ""},
        {"port id already used", R"({"id": 2, "int_id": "copy_ff", "io": [{"id": 1, "name": "in", "is_out": false}]})", "", 2, 1, "port id 1 is negative or already used"},
        {"negative port id", R"({"id": 2, "int_id": "copy_ff", "io": [{"id": -1, "name": "in", "is_out": false}]})", "", 2, 1, "port id -1 is negative or already used"},
        {"refused setting", R"({"id": 2, "int_id": "copy_ff", "io": [], "int_cfg": {"gain": "loud", "colour": 1}})", "", 3, 1, ""},
        {"dangling link", "", R"(, {"id": 1, "start": 1, "end": 77})", 2, 1, "Dropped link 1 (1 -> 77) : a port it joins does not exist"},
        {"link without end", "", R"(, {"id": 1, "start": 1})", 2, 1, "Error reading link : [json.exception.out_of_range.403]"},
        {"link id repeated", "", R"(, {"id": 0, "start": 2, "end": 1})", 2, 1, "Dropped link 0 (2 -> 1) : its id is already used"},
        {"same ports again", "", R"(, {"id": 1, "start": 2, "end": 1})", 2, 1, "Dropped link 1 (2 -> 1) : the same ports are already linked"},
        {"second link into an input", R"({"id": 2, "int_id": "counting_source_f", "io": [{"id": 3, "name": "out", "is_out": true}]})",
         R"(, {"id": 1, "start": 3, "end": 2})", 3, 1, "Dropped link 1 (3 -> 2) : an input it joins is already linked"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        std::string text = "{\"nodes\": [" + good_node + ", " + sink_node + (c.nodes.empty() ? "" : ", " + c.nodes) +
                           "], \"links\": [{\"id\": 0, \"start\": 1, \"end\": 2}" + c.links + "]}";
        Flowgraph fg;
        registerTestNodes(fg);
        ASSERT_NO_THROW(fg.setJSON(json::parse(text)));
        EXPECT_EQ(fg.nodes.size(), c.nodes_loaded);
        EXPECT_EQ(fg.links.size(), c.links_loaded);
        if (!c.logged.empty())
        {
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
        EXPECT_EQ(fg.nodes[0]->int_id, "copy_ff");
    }
}

// A document unusable as a whole changes nothing, so an open flowgraph is not lost to a bad file.
TEST(FlowgraphModel, UnusableDocumentsLeaveTheFlowgraphAsItWas)
{
    Flowgraph fg;
    buildChain(fg);
    json before = fg.getJSON();
    std::vector<std::string> docs = {
        "null",
        "[1, 2]",
        R"({"nodes": []})",
        R"({"nodes": [], "links": {}})",
        R"({"nodes": {}, "links": []})",
        R"({"links": [], "vars": {"a": "one"}})",
        R"({"links": [], "vars": [1]})",
    };
    for (auto &d : docs)
    {
        SCOPED_TRACE(d);
        EXPECT_NE(error_of([&]() { fg.setJSON(json::parse(d)); }), "");
        EXPECT_EQ(fg.getJSON(), before);
        EXPECT_TRUE(fg.flow_mtx.try_lock());
        fg.flow_mtx.unlock();
    }
    std::vector<uint8_t> junk = {0xa1, 0x65, 'n', 'o', 'd', 'e', 's', 0x9f};
    EXPECT_NE(error_of([&]() { corvane::ndsp::flowgraph::loadFlowgraphCBOR(fg, junk.data(), junk.size()); }), "");
    EXPECT_NE(error_of([&]() { corvane::ndsp::flowgraph::loadFlowgraphFile(fg, "/nonexistent/x.flowgraph"); }), "");
    EXPECT_EQ(fg.getJSON(), before);
}

TEST(FlowgraphModel, UpdateIOKeepsSurvivingPortsAndTheirLinks)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto src = add(fg, "counting_source_f");  // port 0
    auto split = add(fg, "splitter_ff");      // in 1, no outputs
    auto sink_a = add(fg, "recording_sink_f"); // 2
    auto sink_b = add(fg, "recording_sink_f"); // 3
    connect(fg, src, 0, split, 0);
    split->internal->setP(json{{"noutputs", 2}});
    split->updateIO();
    ASSERT_EQ(split->io.size(), 3u);
    EXPECT_EQ(split->io[0].id, 1); // the input keeps its id and its link
    EXPECT_EQ(split->io[1].id, 4);
    EXPECT_EQ(split->io[2].id, 5);
    connect(fg, split, 0, sink_a, 0);
    connect(fg, split, 1, sink_b, 0);

    // A lower id freed elsewhere must not pull ports (and links) around.
    fg.nodes.erase(fg.nodes.begin()); // the source, port 0, with its link
    fg.links.erase(fg.links.begin());
    split->internal->setP(json{{"noutputs", 3}});
    split->updateIO();
    EXPECT_EQ(split->io[0].id, 1);
    EXPECT_EQ(split->io[1].id, 4);
    EXPECT_EQ(split->io[2].id, 5);
    EXPECT_EQ(split->io[3].id, 0); // the new port takes the lowest free id
    EXPECT_EQ(fg.links.size(), 2u);

    split->internal->setP(json{{"noutputs", 1}});
    split->updateIO();
    ASSERT_EQ(split->io.size(), 2u);
    ASSERT_EQ(fg.links.size(), 1u); // the link from the vanished out2 went with it
    EXPECT_EQ(fg.links[0].start, 4);
}

TEST(FlowgraphModel, NodeBodyAppliesEditsAndReportsPortChanges)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto split = add(fg, "splitter_ff");
    split->internal->setP(json{{"noutputs", 2}});
    EXPECT_EQ(split->internal->getP(), (json{{"noutputs", 2}}));
    EXPECT_EQ(split->internal->optdisp->opts.size(), 1u);
    EXPECT_EQ(split->internal->optdisp->opts[0].int_val, 2);
    EXPECT_TRUE(split->internal->optdisp->show_stats);

    NodeMissing missing(&fg, std::make_shared<DummyBlock>(1, 1));
    EXPECT_FALSE(missing.render());
    missing.setP(json{{"k", 1}});
    EXPECT_EQ(missing.getP(), (json{{"k", 1}}));
    DummyBlock d(0, 0);
    EXPECT_EQ(d.set_cfg("anything", 5), 0);
    EXPECT_TRUE(d.get_cfg("anything").is_null());
}

// Saving a flowgraph replaces the file whole: a save that fails (a full disk, here a file
// size limit, see support/full_disk.h) names the file and the reason and leaves the earlier
// file as it was, and a link at the file's name is replaced, not followed.
TEST(FlowgraphModel, AFailedSaveLeavesTheEarlierFile)
{
    test_support::TempDir dir;
    const std::string path = dir.file("chain.flowgraph"), victim = dir.file("victim");
    Flowgraph small;
    buildChain(small);
    corvane::ndsp::flowgraph::saveFlowgraphFile(small, path);
    const std::string before = test_support::readFile(path);

    Flowgraph big;
    buildChain(big);
    for (int i = 0; i < 400; i++)
        add(big, "copy_ff");
    std::string error;
    {
        test_support::ScopedFileSizeLimit full(8192);
        error = error_of([&] { corvane::ndsp::flowgraph::saveFlowgraphFile(big, path); });
    }
    EXPECT_NE(error.find("Could not write " + path + ": File too large"), std::string::npos) << error;
    EXPECT_EQ(test_support::readFile(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1) << "no partial file left";

    test_support::writeFile(victim, "the user's own bytes");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    corvane::ndsp::flowgraph::saveFlowgraphFile(big, path);
    EXPECT_EQ(test_support::readFile(victim), "the user's own bytes");
    Flowgraph loaded;
    registerTestNodes(loaded);
    corvane::ndsp::flowgraph::loadFlowgraphFile(loaded, path);
    EXPECT_EQ(loaded.getJSON(), big.getJSON());
}

namespace
{
    // The CBOR of a flowgraph document holding one "copy_ff" node of id 0 whose ports are
    // `ports` (port i an input for i = 0, an output after), whose settings hold `padding` empty
    // maps under "pad" (in a list announcing its length, or one ended by a mark), and, with
    // `neighbour`, a second "copy_ff" node of id 1 beside it with ports 1000000 and 1000001.
    // Written byte by byte: a document of millions of values would take the test what it takes
    // the reader.
    std::vector<uint8_t> paddedDocument(size_t ports, size_t padding, bool neighbour, bool announced = true)
    {
        std::vector<uint8_t> out;
        auto head = [&](uint8_t major, uint64_t n) {
            if (n < 24)
                out.push_back((uint8_t)(major << 5 | n));
            else
            {
                out.push_back((uint8_t)(major << 5 | 26));
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.push_back((uint8_t)(n >> shift));
            }
        };
        auto text = [&](const std::string &s) {
            head(3, s.size());
            out.insert(out.end(), s.begin(), s.end());
        };
        auto port = [&](uint64_t id, bool is_out) {
            head(5, 3);
            text("id");
            head(0, id);
            text("is_out");
            out.push_back(is_out ? 0xf5 : 0xf4);
            text("name");
            text(is_out ? "out" : "in");
        };
        head(5, 2);
        text("links");
        head(4, 0);
        text("nodes");
        head(4, neighbour ? 2 : 1);
        head(5, 4);
        text("id");
        head(0, 0);
        text("int_cfg");
        head(5, 1);
        text("pad");
        if (announced)
            head(4, padding);
        else
            out.push_back(0x9f);
        out.insert(out.end(), padding, 0xa0);
        if (!announced)
            out.push_back(0xff);
        text("int_id");
        text("copy_ff");
        text("io");
        head(4, ports);
        for (size_t i = 0; i < ports; i++)
            port(i, i > 0);
        if (neighbour)
        {
            const std::vector<uint8_t> other = json::to_cbor(json{{"id", 1}, {"int_id", "copy_ff"},
                {"io", {{{"id", 1000000}, {"name", "in"}, {"is_out", false}}, {{"id", 1000001}, {"name", "out"}, {"is_out", true}}}}});
            out.insert(out.end(), other.begin(), other.end());
        }
        return out;
    }
} // namespace

// Flowgraph files of both editors are read through one reader, held to what a flowgraph file
// may hold and take as a local product is. One node whose settings held 9.5 million empty maps
// (9.5 MB) took 3 GB and 23 s to load; one listing 400,000 ports took 278 MB and 32 s, and kept
// them all for the editor to draw every frame. A document that would take more than a
// flowgraph's may is refused as it passes the bound (or at once, from the length its list
// announces), a file longer than one may be unread, a pipe without waiting for a writer, each
// naming the file; a node listing more ports than any block has is refused alone, before
// anything is built of it. Each file is loaded in a child, whose peak is checked.
TEST(FlowgraphFile, AFileIsHeldToWhatAFlowgraphFileMayHoldAndTake)
{
    test_support::TempDir dir;
    auto written = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream(dir.file(name), std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return dir.file(name);
    };
    const std::string padded = written("padded", paddedDocument(2, 9500000, false));
    const std::string unannounced = written("unannounced", paddedDocument(2, 9500000, false, false));
    const std::string ports = written("ports", paddedDocument(400000, 0, true));
    const std::string too_long = written("too_long", {});
    std::filesystem::resize_file(too_long, FLOWGRAPH_FILE_BYTES + 1);
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    struct Case
    {
        std::string what, path;
        bool processing;     // read by the processing flowgraph's loader
        std::string refusal; // the error's start; empty: read
        size_t nodes;        // loaded
        long most_kib;
    };
    const std::string memory = " needs more than " + std::to_string(FLOWGRAPH_DOCUMENT_MEMORY) + " bytes of memory";
    const std::string longer = "Could not read " + too_long + ": it holds " + std::to_string(FLOWGRAPH_FILE_BYTES + 1) + " bytes, more than the " +
                               std::to_string(FLOWGRAPH_FILE_BYTES) + " bytes a document of its kind may hold";
    const std::vector<Case> cases = {
        {"settings of 9.5 million empty maps", padded, false, padded + memory, 0, 400 << 10},
        {"settings of 9.5 million empty maps in a list of no announced length", unannounced, false, unannounced + memory, 0, 400 << 10},
        {"a node listing 400,000 ports beside one listing two", ports, false, "", 1, 400 << 10},
        {"a file longer than a flowgraph file may be", too_long, false, longer, 0, 16 << 10},
        {"a file longer than a flowgraph file may be", too_long, true, longer, 0, 16 << 10},
        {"a named pipe nobody writes to", pipe, false, "Could not read " + pipe + ": it is a named pipe, not a file", 0, 16 << 10},
        {"a named pipe nobody writes to", pipe, true, "Could not read " + pipe + ": it is a named pipe, not a file", 0, 16 << 10},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what + (c.processing ? " read as a processing flowgraph" : ""));
        struct Report
        {
            size_t nodes;
            char error[512];
            bool ports_refused;
        };
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            alarm(60); // a reader waiting on the pipe ends the child instead of the test
            test_support::LogCapture log;
            std::string error;
            if (c.processing)
            {
                corvane::Flowgraph graph;
                error = error_of([&] { corvane::loadProcessingFlowgraphFile(graph, c.path); });
                report.nodes = graph.nodes.size();
            }
            else
            {
                Flowgraph fg;
                registerTestNodes(fg);
                error = error_of([&] { corvane::ndsp::flowgraph::loadFlowgraphFile(fg, c.path); });
                report.nodes = fg.nodes.size();
            }
            snprintf(report.error, sizeof(report.error), "%s", error.c_str());
            report.ports_refused = log.contains("Error adding node with ID : copy_ff, Error : it lists 400000 ports, more than the 4097 a node may have");
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string error = peak.report.error;
        EXPECT_EQ(error.substr(0, c.refusal.size()), c.refusal) << error;
        EXPECT_EQ(error.empty(), c.refusal.empty()) << error;
        EXPECT_EQ(peak.report.nodes, c.nodes);
        if (c.path == ports)
            EXPECT_TRUE(peak.report.ports_refused);
        EXPECT_LT(peak.grew_kib, c.most_kib) << "grew by " << peak.grew_kib << " KiB";
    }
}

// A node has the ports its block has: ports a document lists beyond them stand for nothing,
// and are dropped, with the links to them, said once for the node. A node of an unknown type
// keeps what it lists, for its file to be written back as it was.
TEST(FlowgraphFile, ANodeKeepsOnlyThePortsItsBlockHas)
{
    test_support::LogCapture log;
    Flowgraph fg;
    registerTestNodes(fg);
    fg.setJSON(json::parse(R"({"nodes": [
        {"id": 0, "int_id": "counting_source_f", "io": [{"id": 0, "name": "out", "is_out": true}, {"id": 1, "name": "out2", "is_out": true}]},
        {"id": 1, "int_id": "copy_ff", "io": [{"id": 2, "name": "in", "is_out": false}, {"id": 3, "name": "in2", "is_out": false},
            {"id": 4, "name": "out", "is_out": true}, {"id": 5, "name": "in3", "is_out": false}, {"id": 6, "name": "out2", "is_out": true}]},
        {"id": 2, "int_id": "elsewhere", "io": [{"id": 7, "name": "a", "is_out": false}, {"id": 8, "name": "b", "is_out": false}]}
    ], "links": [{"id": 0, "start": 0, "end": 2}, {"id": 1, "start": 1, "end": 3}, {"id": 2, "start": 6, "end": 7}, {"id": 3, "start": 4, "end": 8}]})"));
    ASSERT_EQ(fg.nodes.size(), 3u);
    auto ids = [](const std::shared_ptr<Flowgraph::Node> &n) {
        std::vector<int> kept;
        for (auto &p : n->io)
            kept.push_back(p.id);
        return kept;
    };
    EXPECT_EQ(ids(fg.nodes[0]), (std::vector<int>{0}));
    EXPECT_EQ(ids(fg.nodes[1]), (std::vector<int>{2, 4}));
    EXPECT_EQ(ids(fg.nodes[2]), (std::vector<int>{7, 8}));
    EXPECT_EQ(fg.nodes[1]->io[1].type, corvane::ndsp::FLOAT);
    ASSERT_EQ(fg.links.size(), 2u);
    EXPECT_EQ(fg.links[0].id, 0);
    EXPECT_EQ(fg.links[1].id, 3);
    EXPECT_TRUE(log.hasLine("Node 0 (counting_source_f) lists 0 input and 2 output ports, its block has 0 and 1: the others are dropped", slog::LOG_ERROR))
        << log.all();
    EXPECT_TRUE(log.hasLine("Node 1 (copy_ff) lists 3 input and 2 output ports, its block has 1 and 1: the others are dropped", slog::LOG_ERROR)) << log.all();
    EXPECT_EQ(log.count("the others are dropped", slog::LOG_ERROR), 2);
}

// Nodes of an unknown type keep every port they list, each counted with the graph's blocks at
// what the editor holds for it: 150 of 4,097 ports each loaded with 614,550 ports (399 MB, 18
// s, and gigabytes once drawn). A graph of a few such nodes still loads. Links that cannot be
// kept are said a few at a time: half a million of them made as many error lines.
TEST(FlowgraphFile, PortsOfUnknownNodesAndDroppedLinksAreCountedAcrossTheGraph)
{
    auto unknownNodes = [](size_t nodes, size_t ports_each) {
        json list = json::array();
        int port = 0;
        for (size_t n = 0; n < nodes; n++)
        {
            json io = json::array();
            for (size_t p = 0; p < ports_each; p++)
                io.push_back({{"id", port++}, {"name", "p"}, {"is_out", p % 2 == 0}});
            list.push_back({{"id", n}, {"int_id", "elsewhere"}, {"io", io}});
        }
        return list;
    };
    {
        test_support::LogCapture log;
        Flowgraph fg;
        registerTestNodes(fg);
        json links = json::array();
        for (int l = 0; l < 1000; l++)
            links.push_back({{"id", l}, {"start", 1000000 + l}, {"end", 2000000 + l}});
        fg.setJSON({{"nodes", unknownNodes(4, Flowgraph::MAX_NODE_PORTS)}, {"links", links}}, "few.json");
        EXPECT_EQ(fg.nodes.size(), 4u);
        EXPECT_EQ(fg.links.size(), 0u);
        EXPECT_EQ(log.count("Dropped link", slog::LOG_ERROR), (int)Flowgraph::DROPPED_LINKS_SAID) << log.all();
        EXPECT_TRUE(log.hasLine("Dropped " + std::to_string(1000 - Flowgraph::DROPPED_LINKS_SAID) + " more links of few.json that could not be kept",
                                slog::LOG_ERROR))
            << log.all();
    }
    Flowgraph fg;
    registerTestNodes(fg);
    try
    {
        const size_t past_the_bound = Flowgraph::MAX_BLOCKS_BYTES / (Flowgraph::MAX_NODE_PORTS * Flowgraph::MISSING_NODE_PORT_BYTES) + 2;
        fg.setJSON({{"nodes", unknownNodes(past_the_bound, Flowgraph::MAX_NODE_PORTS)}, {"links", json::array()}}, "many.json");
        FAIL() << past_the_bound << " nodes of 4,097 ports each were loaded";
    }
    catch (const std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("many.json lists nodes whose blocks take more than the " + std::to_string(Flowgraph::MAX_BLOCKS_BYTES >> 20) + " MB"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fg.nodes.empty());
}
