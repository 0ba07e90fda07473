// The flowgraph model and its document: ids, nodes, links, saving and loading.

#include "support/error_text.h"
#include "flowgraph_fixture.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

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
