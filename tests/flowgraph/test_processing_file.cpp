// Processing flowgraph files: the document's form, round trips through JSON and CBOR (read by
// Python's cbor2, and CBOR written the way other writers may), and documents refused whole.

#include "handlers/dataset/flowgraph/image_nodes.h"
#include "handlers/dataset/flowgraph/processing_nodes.h"
#include "processing_fixture.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

using namespace processing_test;
using corvane::Flowgraph;
using test_support::error_of;

namespace
{
    // source -> equalize -> equalize -> sink, an expression of two channels beside it, and a
    // dataset source; positions that single floats hold but doubles print long.
    void buildSample(Flowgraph &g)
    {
        // A null owner is enough here, since the graphs of this file are stored and loaded but not
        // run.
        corvane::registerProcessingNodeTypes(g, nullptr);
        // Declarators in one statement are initialized from left to right, so the nodes get places
        // 0 to 5 in the order written. The refusal cases further down address nodes by these
        // places, and a node inserted here would shift them.
        auto src = add(g, "image_source"), eq1 = add(g, "image_equalize"), eq2 = add(g, "image_equalize"), sink = add(g, "image_sink");
        auto expr = add(g, "image_equation"), ds = add(g, "dataset_product_source");
        payload<corvane::ImageSource_Node>(src)->path = "/data/in.png";
        payload<corvane::ImageSink_Node>(sink)->path = "/data/out.png";
        payload<corvane::ImageEqualize_Node>(eq2)->per_channel = true;
        auto e = payload<corvane::ImageExpression_Node>(expr);
        // A new expression node has no inputs, and addChannel gives it one per call. Both calls
        // must precede the links below, which connect input 1, read as chimg2; input 0 stays
        // unconnected.
        e->addChannel();
        e->addChannel();
        e->expression = "chimg1 * 0.5 + chimg2";
        link(g, src, 0, eq1, 0);
        link(g, eq1, 0, eq2, 0);
        link(g, eq2, 0, sink, 0);
        link(g, src, 0, expr, 1);
        // k is converted to float, so the products stay in single precision: place 1 gets about
        // 100.4 and -12.7, place 2 about 200.7 and -25.4.
        for (size_t k = 0; k < g.nodes.size(); k++)
        {
            g.nodes[k]->pos[0] = 0.1f + 100.3f * k;
            g.nodes[k]->pos[1] = -12.7f * k;
        }
        (void)ds;
    }

    std::vector<int> nodeIds(Flowgraph &g)
    {
        std::vector<int> ids;
        for (auto &n : g.nodes)
            ids.push_back(n->id);
        return ids;
    }

    // Runs the CBOR helper script and parses the first line of its output as JSON; the second
    // line, when asked for, goes to status_line. A nonzero exit is recorded as a test failure, but
    // the function carries on. Empty output gives a null document.
    nlohmann::json pythonTool(const std::vector<std::string> &args, std::string *status_line = nullptr)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", fixture("cbor_tool.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = test_support::runProgram(argv);
        EXPECT_EQ(r.status, 0) << r.output;
        auto eol = r.output.find('\n');
        // The length is the distance between the two line ends less one: for {} followed by a line
        // "sorted 1", the ends are at 2 and 11, so 8 characters are taken from position 3. Without
        // a second line end the count becomes huge and substr stops at the end of the text.
        if (status_line != nullptr && eol != std::string::npos)
            *status_line = r.output.substr(eol + 1, r.output.find('\n', eol + 1) - eol - 1);
        return r.output.empty() ? nlohmann::json() : nlohmann::json::parse(r.output.substr(0, eol));
    }
} // namespace

TEST(ProcessingFile, EmptyGraphAndGapsLeftByDeletedNodes)
{
    Flowgraph g;
    registerProbes(g);
    // An empty graph writes its links list but no nodes key, and setJSON has to accept that form
    // again.
    EXPECT_EQ(g.getJSON(), nlohmann::json::parse(R"({"links": []})"));
    g.setJSON(g.getJSON());
    EXPECT_TRUE(g.nodes.empty());

    add(g, "src");
    add(g, "sink");
    add(g, "src");
    // The ids were 0, 1 and 2. The array keeps three places with null in the middle, so the last
    // node still sits at the place equal to its id, which the loader demands of an array.
    g.deleteNode(1);
    nlohmann::json doc = g.getJSON();
    ASSERT_EQ(doc["nodes"].size(), 3u);
    EXPECT_TRUE(doc["nodes"][1].is_null());
    EXPECT_EQ(doc["nodes"][2]["id"], 2);

    Flowgraph again;
    registerProbes(again);
    test_support::LogCapture log;
    again.setJSON(doc);
    EXPECT_EQ(nodeIds(again), (std::vector<int>{0, 2}));
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << "a gap is no error";
    EXPECT_EQ(again.getJSON(), doc);
}

// Writes the sample to a file, has a separate reader decode it, loads it back, then loads another
// encoding of the same data. Equal getJSON() results are the main measure, as they cover nodes,
// settings, ports and links together.
TEST(ProcessingFile, RoundTripThroughCborReadByCbor2)
{
    Flowgraph g;
    buildSample(g);
    nlohmann::json doc = g.getJSON();
    test_support::TempDir dir;
    const std::string file = dir.file("pass.corvane_processing_flowgraph");
    corvane::saveProcessingFlowgraphFile(g, file);

    // cbor2 reads what we wrote: the same document, keys in ascending order, and the positions
    // (single floats in the graph) as single floats.
    std::string status;
    nlohmann::json seen = pythonTool({"read", file}, &status);
    EXPECT_EQ(seen, doc);
    // Six nodes with two coordinates each make the 12 single floats.
    EXPECT_EQ(status, "sorted 1 float32 12");
    // The 24 characters compared end inside the settings, which shows id ahead of int_cfg in the
    // stored order.
    EXPECT_EQ(doc["nodes"][0].dump().substr(0, 24), R"({"id":0,"int_cfg":{"path)");

    Flowgraph loaded;
    corvane::registerProcessingNodeTypes(loaded, nullptr);
    corvane::loadProcessingFlowgraphFile(loaded, file);
    EXPECT_EQ(loaded.getJSON(), doc);
    ASSERT_EQ(loaded.nodes.size(), g.nodes.size());
    for (size_t k = 0; k < g.nodes.size(); k++)
    {
        EXPECT_EQ(loaded.nodes[k]->pos[0], g.nodes[k]->pos[0]);
        EXPECT_EQ(loaded.nodes[k]->pos[1], g.nodes[k]->pos[1]);
        EXPECT_EQ(loaded.nodes[k]->title, g.nodes[k]->title) << "titles come from the node types";
        EXPECT_FALSE(loaded.nodes[k]->pos_set);
    }
    EXPECT_EQ(loaded.nodes[4]->title, "Image Expression");

    // The same document as other CBOR writers may put it: indefinite lengths, keys in another
    // order, doubles.
    const std::string json_file = dir.file("doc.json"), variant_file = dir.file("variant.cbor");
    test_support::writeFile(json_file, doc.dump());
    pythonTool({"variant", json_file, variant_file});
    Flowgraph variant;
    corvane::registerProcessingNodeTypes(variant, nullptr);
    corvane::loadProcessingFlowgraphFile(variant, variant_file);
    EXPECT_EQ(variant.getJSON(), doc);
}

// Loads a document whose nodes are an object instead of an array. The rule that an id equals its
// place is not applied to that form: node a comes first and has id 4.
TEST(ProcessingFile, StoredDetailsAsTheyAre)
{
    Flowgraph g;
    corvane::registerProcessingNodeTypes(g, nullptr);
    // A link stored from the input to the output is turned around; a node without a position
    // sits at the origin; one without settings gets null (which an overlay takes).
    g.setJSON(nlohmann::json::parse(R"({
        "nodes": {"a": {"id": 4, "int_id": "image_overlay",
                        "io": [{"id": 10, "name": "Image 1", "is_out": false}, {"id": 11, "name": "Image 2", "is_out": false},
                               {"id": 12, "name": "Image", "is_out": true}]},
                  "b": {"id": 1, "int_id": "image_source", "int_cfg": {"path": "x.png"}, "pos_x": 5, "pos_y": -3.5,
                        "io": [{"id": 3, "name": "Image", "is_out": true}]}},
        "links": [{"id": 7, "start": 10, "end": 3}]})"));
    EXPECT_EQ(nodeIds(g), (std::vector<int>{4, 1})) << "object values in key order";
    EXPECT_EQ(g.nodes[0]->pos[0], 0.0f);
    EXPECT_EQ(g.nodes[1]->pos[1], -3.5f);
    ASSERT_EQ(g.links.size(), 1u);
    EXPECT_EQ(g.links[0].start, 3);
    EXPECT_EQ(g.links[0].end, 10);
    // The ports use ids 3, 10, 11 and 12 and the link uses 7, yet the next id is 0 for both kinds:
    // numbering does not continue from the highest id in use.
    EXPECT_EQ(g.getNewNodeIOID(nullptr), 0);
    EXPECT_EQ(g.getNewLinkID(), 0);
}

// Damages a good document in one way per case and expects setJSON to throw the matching message
// and to leave the graph that was open as it was.
TEST(ProcessingFile, BadDocumentsAreRefusedWholeKeepingTheOpenGraph)
{
    Flowgraph base;
    buildSample(base);
    // Kept const: the port lookup below takes ids from this copy, whatever a case has already
    // changed. Its second index counts a node's whole port list, so an equalizer has its input at
    // 0 and its output at 1.
    const nlohmann::json good = base.getJSON();
    // Node places in `good`: 0 source, 1 and 2 equalizers, 3 sink, 4 expression, 5 dataset source.
    auto port = [&](int node, int k) { return good["nodes"][node]["io"][k]["id"].get<int>(); };

    struct Case
    {
        std::string name;
        std::function<void(nlohmann::json &)> change;
        // A part of the expected message, looked up with find, so the text around it is left open.
        std::string reason;
    };
    // Some cases rest on the sample's layout. The cycle case links the second equalizer's output
    // back to the first one's input, closing 1 to 2 to 1. Reusing link id 0 collides with the
    // first link. The id 2147483648 is one above the largest 32-bit int, and the message must
    // quote it unwrapped. A position of 1e300 is a JSON number but does not fit a float, so it is
    // refused with the wording for a non-number.
    const std::vector<Case> cases = {
        {"unknown node type", [](auto &d) { d["nodes"][1]["int_id"] = "image_sharpen"; }, "unknown node type image_sharpen"},
        {"type id not text", [](auto &d) { d["nodes"][1]["int_id"] = 3; }, "int_id is not a string"},
        {"negative node id", [](auto &d) { d["nodes"][0]["id"] = -1; }, "id -1 is not a whole number from 0 to 1048576"},
        {"huge node id", [](auto &d) { d["nodes"][0]["id"] = 2147483648LL; }, "id 2147483648 is not a whole number"},
        {"huge port id", [](auto &d) { d["nodes"][0]["io"][0]["id"] = 9000000000LL; }, "port id 9000000000 is not a whole number"},
        {"fractional id", [](auto &d) { d["nodes"][0]["id"] = 0.5; }, "id 0.5 is not a whole number"},
        {"node id not its place", [](auto &d) { d["nodes"][2]["id"] = 7; }, "its id is not its place 2"},
        {"port id used twice", [&](auto &d) { d["nodes"][1]["io"][1]["id"] = port(0, 0); }, "is used twice"},
        {"ports unlike the type's", [](auto &d) { d["nodes"][1]["io"].erase(0); }, "the node has 0 input and 1 output ports"},
        {"port without a name", [](auto &d) { d["nodes"][1]["io"][0].erase("name"); }, "key 'name' not found"},
        {"settings without a key", [](auto &d) { d["nodes"][0]["int_cfg"] = nlohmann::json::object(); }, "type must be string, but is null"},
        {"index given as text", [](auto &d) { d["nodes"][5]["int_cfg"]["index"] = "2"; }, "type must be number, but is string"},
        {"channels not a list", [](auto &d) { d["nodes"][4]["int_cfg"]["channels"] = 4; }, "channels is not an array"},
        {"position not a number", [](auto &d) { d["nodes"][3]["pos_x"] = "left"; }, "pos_x is not a number"},
        {"position out of reach", [](auto &d) { d["nodes"][3]["pos_y"] = 1e300; }, "pos_y is not a number"},
        {"node not an object", [](auto &d) { d["nodes"][1] = 5; }, "not an object"},
        {"dangling link", [](auto &d) { d["links"][0]["end"] = 999; }, "it joins a port that does not exist"},
        {"link between two outputs", [&](auto &d) { d["links"][0]["end"] = port(2, 1); }, "two ports of the same direction"},
        {"cycle", [&](auto &d) { d["links"].push_back({{"id", 9}, {"start", port(2, 1)}, {"end", port(1, 0)}}); }, "it closes a cycle"},
        {"link to its own node", [&](auto &d) { d["links"].push_back({{"id", 9}, {"start", port(1, 1)}, {"end", port(1, 0)}}); }, "it closes a cycle through node 1"},
        {"link id used twice", [](auto &d) { d["links"][1]["id"] = 0; }, "its id is used by another link"},
        {"link id not a number", [](auto &d) { d["links"][1]["id"] = "one"; }, "id is not a number"},
        {"link without an end", [](auto &d) { d["links"][1].erase("end"); }, "key 'end' not found"},
        {"no links", [](auto &d) { d.erase("links"); }, "Flowgraph document has no list of links!"},
        {"links not a list", [](auto &d) { d["links"] = nlohmann::json::object(); }, "Flowgraph document has no list of links!"},
        {"nodes neither list nor object", [](auto &d) { d["nodes"] = "many"; }, "Flowgraph nodes are neither an array nor an object!"},
        {"document not an object", [](auto &d) { d = nlohmann::json::array(); }, "Flowgraph document is not an object!"},
    };
    for (auto &c : cases)
    {
        Flowgraph open;
        buildSample(open);
        nlohmann::json before = open.getJSON();
        nlohmann::json doc = good;
        c.change(doc);
        std::string error = error_of([&] { open.setJSON(doc); });
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(open.getJSON(), before) << c.name;
    }
}

TEST(ProcessingFile, FilesThatCannotBeReadOrDecoded)
{
    test_support::TempDir dir;
    Flowgraph g;
    buildSample(g);
    nlohmann::json before = g.getJSON();

    EXPECT_EQ(error_of([&] { corvane::loadProcessingFlowgraphFile(g, dir.file("missing")); }), "Could not open " + dir.file("missing"));
    // The first byte announces a map of two pairs and the next two hold the one-letter key x; the
    // file ends before its value.
    test_support::writeFile(dir.file("text"), "\xa2\x61x"); // a map cut short
    EXPECT_NE(error_of([&] { corvane::loadProcessingFlowgraphFile(g, dir.file("text")); }).find("Not a processing flowgraph file"), std::string::npos);
    // Deeply nested arrays: refused before they can exhaust the stack.
    std::string deep(300000, '\x81');
    // Each 0x81 byte opens an array of one element, and this integer fills the innermost one. The
    // data is therefore complete CBOR, refused for its depth alone: 300000 levels against a limit
    // of 512.
    deep += '\x01';
    test_support::writeFile(dir.file("deep"), deep);
    EXPECT_NE(error_of([&] { corvane::loadProcessingFlowgraphFile(g, dir.file("deep")); }).find("nested deeper than 512 levels"), std::string::npos);
    EXPECT_EQ(g.getJSON(), before);

    EXPECT_NE(error_of([&] { corvane::saveProcessingFlowgraphFile(g, dir.file("no/such/dir/x")); }), "");
}
