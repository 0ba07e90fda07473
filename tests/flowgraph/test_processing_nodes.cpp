// The node types of the processing flowgraph, run in graphs: image nodes against ImageMagick and
// numpy on the committed fixtures, product nodes on the products fixtures (numpy references),
// the dataset source in a stand-in explorer tree, and the registry the editor lists.

#include "core/event_bus.h"
#include "explorer/tree_events.h"
#include "handlers/dataset/dataset_products.h"
#include "handlers/dataset/flowgraph/image_nodes.h"
#include "handlers/dataset/flowgraph/processing_nodes.h"
#include "handlers/dataset/flowgraph/product_nodes.h"
#include "handlers/image/image_handler.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "imgui_harness.h"
#include "processing_fixture.h"
#include "products/product.h"
#include "products/products_fixture.h"
#include "projection/projection.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include "projection/reprojector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace processing_test;
using corvane::Flowgraph;
namespace im = corvane::image;

namespace
{
    class TreeNode : public corvane::handlers::Handler
    {
    public:
        std::string id;
        explicit TreeNode(std::string id = "dummy_handler") : id(std::move(id)) {}
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getID() override { return id; }
    };

    // A dataset's "Products" node as the flowgraph sees it.
    class ProductsNode : public TreeNode, public corvane::handlers::DatasetProductsProvider
    {
    public:
        // Filled by the test. getDatasetProducts returns a copy of the list, but the entries are
        // shared pointers, so a consumer gets the very objects held here.
        std::vector<std::shared_ptr<corvane::products::Product>> products;
        ProductsNode() : TreeNode("dataset_product_handler") {}
        std::vector<std::shared_ptr<corvane::products::Product>> getDatasetProducts() override { return products; }
    };

    // Answers where a handler hangs, as the explorer does, for a tree of plain nodes.
    class StandInExplorer
    {
        // Kept for the destructor, which ends the registration. The registered function captures
        // this, so the object must stay at its address and must not be copied while it is
        // registered.
        uint64_t id;

    public:
        std::vector<std::shared_ptr<corvane::handlers::Handler>> roots;
        StandInExplorer()
        {
            id = corvane::eventBus->register_handler<corvane::explorer::GetParentOfHandlerEvent>(
                [this](corvane::explorer::GetParentOfHandlerEvent evt)
                {
                    // Null is the answer unless a match turns up, which covers a handler that
                    // hangs nowhere. A root itself also gets null, since the walk compares
                    // children and not the node it starts from.
                    evt.parent = nullptr;
                    // A lambda cannot name itself, so the recursion goes through a std::function
                    // captured by reference, which works because the walk ends before this
                    // function returns. It goes depth first and does not stop at a match.
                    std::function<void(std::shared_ptr<corvane::handlers::Handler>)> visit = [&](std::shared_ptr<corvane::handlers::Handler> node)
                    {
                        for (auto &child : node->getAllSubHandlers())
                        {
                            if (child.get() == evt.handler.get())
                                evt.parent = node;
                            visit(child);
                        }
                    };
                    for (auto &r : roots)
                        visit(r);
                });
        }
        ~StandInExplorer() { corvane::eventBus->unregister_handler(id); }
    };

    // A flowgraph with the processing node types and the probes registered, plus helpers to feed
    // and run it. The owner is the handler the nodes belong to in the tree. It is a plain pointer,
    // so it has to outlive the runs; without one, the handler sink fails.
    struct Graph
    {
        Flowgraph g;
        corvane::handlers::Handler *owner;
        explicit Graph(corvane::handlers::Handler *owner = nullptr) : owner(owner)
        {
            corvane::registerProcessingNodeTypes(g, owner);
            registerProbes(g);
        }
        std::shared_ptr<Flowgraph::Node> source(const std::string &file)
        {
            auto n = add(g, "image_source");
            payload<corvane::ImageSource_Node>(n)->path = file;
            return n;
        }
        // The image an "img" probe received in the last run.
        static std::shared_ptr<im::Image> received(const std::shared_ptr<Flowgraph::Node> &probe)
        {
            // The cast is unchecked, so the probe must be one whose first input carries an image.
            // A probe that has received nothing gives null instead of an access past the end.
            auto p = payload<Probe>(probe);
            return p->received.empty() ? nullptr : std::static_pointer_cast<im::Image>(p->received[0]);
        }
        // Runs and returns what was logged at error level.
        std::string run()
        {
            // What comes back is the error lines alone, each closed by a line end, so an empty
            // string means a run without errors. Warnings have to be checked with a capture of the
            // caller's own.
            test_support::LogCapture log;
            g.run();
            std::string errors;
            for (auto &m : log.messages())
                if (m.level == slog::LOG_ERROR)
                    errors += m.text + "\n";
            return errors;
        }
    };

    // One image node between an image source and a probe: what reaches the probe.
    std::shared_ptr<im::Image> through(const std::string &type, const std::string &file, const std::function<void(NodeInternal &)> &set = {})
    {
        // The graph lives for this call alone; the image survives it through the shared pointer.
        // Errors of the run are not returned, so a caller that expects one holds a log capture
        // around the call. If nothing reaches the probe, the result is null.
        Graph t;
        auto src = t.source(fixture(file)), node = add(t.g, type), out = add(t.g, "img_sink");
        // The default is an empty std::function, and calling that would throw.
        if (set)
            set(*node->internal);
        link(t.g, src, 0, node, 0);
        link(t.g, node, 0, out, 0);
        t.g.run();
        return Graph::received(out);
    }

    // An image an "img" probe hands out, kept by the test.
    std::shared_ptr<Flowgraph::Node> imageProbeSource(Flowgraph &g, std::shared_ptr<im::Image> img)
    {
        // Registers a node type whose payload hands out img itself, not a copy. emplace keeps an
        // entry that is already there, so a second call on the same graph would still hand out the
        // first image: use it once per graph.
        g.node_internal_registry.emplace("held_image", Flowgraph::NodeInternalReg{"held_image", [img]
                                                                                  {
                                                                                      auto p = std::make_shared<Probe>("held_image", std::vector<std::string>{},
                                                                                                                       std::vector<std::string>{"img"});
                                                                                      p->work = [img](Probe &self) { self.outputs[0].ptr = img; };
                                                                                      return p;
                                                                                  }});
        return add(g, "held_image");
    }
} // namespace

// One source feeds a probe and a sink, so reading and writing are checked separately. The probe's
// samples are compared with the committed reference, and the written file is decoded by PIL
// instead of by our own reader.
TEST(ProcessingImageNodes, SourceReadsWhatImageMagickReadsAndSinkWritesWhatPilReads)
{
    test_support::TempDir dir;
    Graph t;
    auto src = t.source(fixture("rgba8.png")), probe = add(t.g, "img_sink"), sink = add(t.g, "image_sink");
    payload<corvane::ImageSink_Node>(sink)->path = dir.file("out.png");
    link(t.g, src, 0, probe, 0);
    link(t.g, src, 0, sink, 0);
    EXPECT_EQ(t.run(), "");
    EXPECT_EQ(interleaved(*Graph::received(probe)), reference("rgba8.rgba"));

    auto r = test_support::runProgram({"/usr/bin/python3", "-c",
                                       "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                                       dir.file("out.png")});
    ASSERT_EQ(r.status, 0);
    std::vector<int> pil;
    // The loop variable is unsigned because a plain char may be signed, and the byte 0xFF would
    // then arrive as -1 instead of 255.
    for (unsigned char c : r.output)
        pil.push_back(c);
    EXPECT_EQ(pil, reference("rgba8.rgba")) << "PIL reads back the samples we wrote";
}

TEST(ProcessingImageNodes, SourceAndSinkFailuresEndTheRunNamingTheNode)
{
    test_support::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which writes the text out and
    // closes the file before a run reads it.
    std::ofstream(dir.file("notes.png")) << "not an image at all";
    struct Case
    {
        std::string name;
        std::optional<std::string> source; // none: an empty image handed out instead of a file read
        std::string sink;
        std::vector<std::string> errors; // logged at error level, in this order
    };
    const std::string no_such_dir = dir.file("no/such/dir/out.png");
    // The error that ends a run is logged with the node's title in front. Two of the cases expect
    // another line ahead of it, about the file itself. The unwritable case also shows that the
    // writer opens a .part file beside the target: that is the name the message complains about.
    const std::vector<Case> cases = {
        {"empty source path", "", dir.file("out.png"), {"Error running flowgraph : Image Source : its Path is empty!"}},
        {"missing file",
         dir.file("missing.png"),
         dir.file("out.png"),
         {"File " + dir.file("missing.png") + " does not exist!", "Error running flowgraph : Image Source : no image could be read from " + dir.file("missing.png")}},
        {"not an image", dir.file("notes.png"), dir.file("out.png"), {"Error running flowgraph : Image Source : no image could be read from " + dir.file("notes.png")}},
        {"empty sink path", fixture("rgb8.png"), "", {"Error running flowgraph : Image Sink : its Path is empty!"}},
        {"empty image", std::nullopt, dir.file("out.png"), {"Error running flowgraph : Image Sink : the image to save to " + dir.file("out.png") + " is empty!"}},
        {"unwritable",
         fixture("rgb8.png"),
         no_such_dir,
         {"Could not open PNG for writing : " + no_such_dir + ": cannot write " + no_such_dir + ".part: No such file or directory",
          "Error running flowgraph : Image Sink : could not write " + no_such_dir + ": cannot write " + no_such_dir + ".part: No such file or directory"}},
    };
    for (const Case &c : cases)
    {
        Graph t;
        std::shared_ptr<Flowgraph::Node> src;
        // An empty string and no value differ here: the first is a source with an empty path, the
        // second replaces the source by a node that hands out an image without samples.
        if (c.source)
            src = t.source(*c.source);
        else
            src = imageProbeSource(t.g, std::make_shared<im::Image>());
        auto sink = add(t.g, "image_sink");
        payload<corvane::ImageSink_Node>(sink)->path = c.sink;
        link(t.g, src, 0, sink, 0);
        test_support::LogCapture log;
        t.g.run();
        std::vector<std::string> errors;
        for (auto &m : log.messages())
            if (m.level == slog::LOG_ERROR)
                errors.push_back(m.text);
        ASSERT_EQ(errors.size(), c.errors.size()) << c.name << "\n" << log.all();
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test; the expected text may be followed by more detail.
        for (size_t k = 0; k < errors.size(); k++)
            EXPECT_EQ(errors[k].rfind(c.errors[k], 0), 0u) << c.name << ": " << errors[k];
        // A failed run is not followed by the line of a finished one.
        EXPECT_FALSE(log.contains("steps to run!")) << c.name;
    }
}

TEST(ProcessingImageNodes, SetAlphaAgainstImageMagickAndNumpy)
{
    // Returns the setter that through() applies before the run. The cast is unchecked, so the
    // result may be passed only together with the type image_set_alpha.
    auto set_alpha = [](float a) { return [a](NodeInternal &n) { static_cast<corvane::ImageSetAlpha_Node &>(n).alpha = a; }; };
    auto half = through("image_set_alpha", "rgba8.png", set_alpha(0.5f));
    EXPECT_EQ(interleaved(*half), reference("alpha_half.rgba")) << "floor(a * 0.5), as ImageMagick's -fx";
    // Channel 3 is alpha. 255 * 0.5 is 127.5 and 3 * 0.5 is 1.5; both are cut down, where rounding
    // would give 128 and 2.
    EXPECT_EQ(half->get(3, 0), 127) << "255 becomes 127";
    EXPECT_EQ(half->get(3, 1), 1) << "3 becomes 1";

    auto ga16 = through("image_set_alpha", "ga16.png", set_alpha(0.3f));
    EXPECT_EQ(ga16->depth(), 16);
    EXPECT_EQ(interleaved(*ga16), reference("ga16_alpha.u16", 16));

    EXPECT_EQ(interleaved(*through("image_set_alpha", "rgba8.png", set_alpha(1.0f))), reference("rgba8.rgba"));

    // Without an alpha channel the image passes unchanged, with an error.
    test_support::LogCapture log;
    auto rgb = through("image_set_alpha", "rgb8.png", set_alpha(0.5f));
    EXPECT_TRUE(log.hasLine("Image must have alpha!", slog::LOG_ERROR));
    im::Image original;
    im::load_img(original, fixture("rgb8.png"));
    EXPECT_EQ(interleaved(*rgb), interleaved(original));
}

TEST(ProcessingImageNodes, EqualizeAgainstNumpy)
{
    // Tied to image_equalize by the unchecked cast. The setting picks the numpy reference to
    // compare with, each for true and all for false; the gray image uses the default, which is
    // false. One step of difference is allowed.
    auto each = [](bool v) { return [v](NodeInternal &n) { static_cast<corvane::ImageEqualize_Node &>(n).per_channel = v; }; };
    EXPECT_LE(worstDifference(interleaved(*through("image_equalize", "gray_a.png")), reference("equalize_gray.gray")), 1);
    EXPECT_LE(worstDifference(interleaved(*through("image_equalize", "rgb8.png", each(true))), reference("equalize_rgb_each.rgb")), 1);
    EXPECT_LE(worstDifference(interleaved(*through("image_equalize", "rgb8.png", each(false))), reference("equalize_rgb_all.rgb")), 1);
}

TEST(ProcessingImageNodes, OverlayAgainstImageMagick)
{
    Graph t;
    auto base = t.source(fixture("rgb8.png")), top = t.source(fixture("rgba8.png")), over = add(t.g, "image_overlay"), out = add(t.g, "img_sink");
    // Input 0 is the image drawn onto and input 1 the one drawn over it, so swapping these two
    // links would change the result.
    link(t.g, base, 0, over, 0);
    link(t.g, top, 0, over, 1);
    link(t.g, over, 0, out, 0);
    EXPECT_EQ(t.run(), "");
    EXPECT_LE(worstDifference(interleaved(*Graph::received(out)), reference("over.rgb")), 1) << "ImageMagick rounds, we truncate";

    // Drawing a 2-channel image onto a colour one is refused by the drawing itself.
    payload<corvane::ImageSource_Node>(top)->path = fixture("ga16.png");
    // The same graph runs again and the source reads the new path. The message comes from the
    // drawing code and carries no node title, unlike the errors of the source and the sink.
    EXPECT_NE(t.run().find("Error running flowgraph : draw_image_alpha bit depth must be the same!"), std::string::npos);
}

// Covers a node whose inputs are not fixed by its type: channels make the inputs, tokens name them
// in the expression, and both have to survive saving along with the ports.
TEST(ProcessingImageNodes, ExpressionAgainstImageMagick)
{
    Graph t;
    auto a = t.source(fixture("gray_a.png")), b = t.source(fixture("gray_b.png")), expr = add(t.g, "image_equation"), out = add(t.g, "img_sink");
    auto e = payload<corvane::ImageExpression_Node>(expr);
    EXPECT_TRUE(e->inputs.empty());
    for (int k = 0; k < 3; k++)
        e->addChannel();
    ASSERT_EQ(e->channels.size(), 3u);
    EXPECT_EQ(e->channels[2].input_name, "Img3");
    EXPECT_EQ(e->channels[2].tokens, "chimg3");
    EXPECT_EQ(e->inputs[1].name, "Img2");
    ASSERT_EQ(expr->io.size(), 4u) << "the output, then one input port per channel";
    EXPECT_EQ(expr->io[3].name, "Img3");
    EXPECT_FALSE(expr->io[3].is_out);
    // link() counts inputs apart from outputs, so input 0 is io[1] here, because the node's single
    // output sits at io[0]. The first image feeds two inputs at once.
    link(t.g, a, 0, expr, 0);
    link(t.g, b, 0, expr, 1);
    link(t.g, a, 0, expr, 2);
    link(t.g, expr, 0, out, 0);

    e->expression = "(chimg1 + chimg2) / 2";
    EXPECT_EQ(t.run(), "");
    EXPECT_LE(worstDifference(interleaved(*Graph::received(out)), reference("mean.gray")), 1);

    // A renamed token is what the expression sees the first input as.
    e->channels[0].tokens = "first";
    e->expression = "first, chimg2, 1 - first";
    test_support::LogCapture log;
    EXPECT_EQ(t.run(), "");
    EXPECT_LE(worstDifference(interleaved(*Graph::received(out)), reference("three.rgb")), 1);
    // Graph::run() returns errors alone, so the warning has to be found through this outer
    // capture, which stays open while run() uses its own.
    EXPECT_TRUE(log.hasLine("first", slog::LOG_WARN));

    e->expression = "unknown_token * 2";
    EXPECT_NE(t.run().find("Error running flowgraph : "), std::string::npos);

    // Saved and loaded: the same expression, channels and ports.
    Flowgraph again;
    corvane::registerProcessingNodeTypes(again, nullptr);
    // The saved graph contains a probe, and a document that names an unregistered type is refused,
    // so the probes must be registered here as well.
    registerProbes(again);
    again.setJSON(t.g.getJSON());
    // Place 2 is the expression node, the third one added. The type itself brings no inputs, so
    // loading has to rebuild them from the stored channels.
    auto e2 = payload<corvane::ImageExpression_Node>(again.nodes[2]);
    EXPECT_EQ(e2->expression, "unknown_token * 2");
    ASSERT_EQ(e2->channels.size(), 3u);
    EXPECT_EQ(e2->channels[0].tokens, "first");
    EXPECT_EQ(e2->inputs.size(), 3u);
    EXPECT_EQ(again.nodes[2]->io.size(), 4u);
    EXPECT_EQ(again.getJSON(), t.g.getJSON());
}

// While in_run is set, addChannel must return false and change neither the inputs nor the ports.
// Here the flag is set by hand, without a run.
TEST(ProcessingImageNodes, ChannelsCannotBeAddedWhileARunUsesTheNode)
{
    Graph t;
    auto expr = add(t.g, "image_equation");
    auto e = payload<corvane::ImageExpression_Node>(expr);
    e->in_run = true;
    EXPECT_FALSE(e->addChannel());
    EXPECT_TRUE(e->inputs.empty());
    EXPECT_TRUE(expr->io.size() == 1);
    e->in_run = false;
    EXPECT_TRUE(e->addChannel());
}

// Equalizing changes the image it is given, so as soon as another node shares that image it has to
// take a copy first; alone, it may work on the original. The loop runs both situations.
TEST(ProcessingImageNodes, InPlaceNodesChangeACopyOfASharedImage)
{
    for (bool fan_out : {false, true})
    {
        Graph t;
        // Loaded anew on each pass, since the pass without a second consumer changes the image
        // itself. The samples are copied before the run for the same reason.
        auto held = std::make_shared<im::Image>();
        im::load_img(*held, fixture("gray_a.png"));
        const std::vector<int> original = interleaved(*held);
        auto src = imageProbeSource(t.g, held), eq = add(t.g, "image_equalize"), after_eq = add(t.g, "img_sink"), beside = add(t.g, "img_sink");
        // The side consumer comes first in the list, so without the copy it would see the
        // equalised image or not depending on the order of the nodes.
        t.g.nodes = {src, beside, eq, after_eq};
        link(t.g, src, 0, eq, 0);
        link(t.g, eq, 0, after_eq, 0);
        if (fan_out)
            link(t.g, src, 0, beside, 0);
        EXPECT_EQ(t.run(), "");
        EXPECT_LE(worstDifference(interleaved(*Graph::received(after_eq)), reference("equalize_gray.gray")), 1);
        if (fan_out)
        {
            EXPECT_EQ(interleaved(*held), original) << "the shared image is left as it was";
            EXPECT_EQ(Graph::received(beside), held);
            EXPECT_NE(Graph::received(after_eq), held);
        }
        else
            EXPECT_EQ(Graph::received(after_eq), held) << "a lone consumer works in place, without a copy";
    }
}

// Each run adds a viewer, so two runs leave two of them below the owner. The owner is created
// before the graph and therefore destroyed after it, as the graph keeps a plain pointer to it.
TEST(ProcessingImageNodes, HandlerSinkHangsAViewerBelowItsOwnerPerRun)
{
    auto owner = std::make_shared<TreeNode>("processing_flowgraph_handler");
    Graph t(owner.get());
    auto src = t.source(fixture("rgb8.png")), sink = add(t.g, "image_handler_sink");
    link(t.g, src, 0, sink, 0);
    EXPECT_EQ(t.run(), "");
    EXPECT_EQ(t.run(), "");
    auto viewers = owner->getAllSubHandlers();
    ASSERT_EQ(viewers.size(), 2u);
    auto viewer = std::dynamic_pointer_cast<corvane::handlers::ImageHandler>(viewers[0]);
    ASSERT_TRUE(viewer);
    im::Image original;
    im::load_img(original, fixture("rgb8.png"));
    EXPECT_EQ(interleaved(*viewer->getSourceImage()), interleaved(original));

    Graph orphan;
    auto s2 = orphan.source(fixture("rgb8.png")), k2 = add(orphan.g, "image_handler_sink");
    link(orphan.g, s2, 0, k2, 0);
    EXPECT_NE(orphan.run().find("Image Handler Sink has no handler to show its image under!"), std::string::npos);
}

TEST(ProcessingImageNodes, ProjectionOfAnImageAndReprojection)
{
    Graph t;
    // The arguments are depth, width, height and channels: 8 bits, 16 by 12, one channel.
    auto img = std::make_shared<im::Image>(8, 16, 12, 1);
    // The description names no size: the node gives it the image's.
    im::set_metadata_proj_cfg(*img, {{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 50.0}, {"scalar_x", 0.25}, {"scalar_y", -0.25}});
    auto src = imageProbeSource(t.g, img), get = add(t.g, "image_get_proj");
    t.g.node_internal_registry.emplace("proj_sink", Flowgraph::NodeInternalReg{"proj_sink", []
                                                                               { return std::make_shared<Probe>("proj_sink", std::vector<std::string>{"proj"}, std::vector<std::string>{}); }});
    auto out = add(t.g, "proj_sink");
    link(t.g, src, 0, get, 0);
    link(t.g, get, 0, out, 0);
    EXPECT_EQ(t.run(), "");
    auto proj = std::static_pointer_cast<corvane::projection::Projection>(payload<Probe>(out)->received[0]);
    geodetic::geodetic_coords_t pos;
    // inverse returns true when it fails. Column 4 gives -10 + 4 * 0.25 = -9 degrees of longitude
    // and row 2 gives 50 - 2 * 0.25 = 49.5 of latitude.
    ASSERT_FALSE(proj->inverse(4, 2, pos, nullptr, false));
    EXPECT_NEAR(pos.lon, -9.0, 1e-9);
    EXPECT_NEAR(pos.lat, 49.5, 1e-9);

    // Reprojected onto its own grid: the projection library's own result for the same
    // operation (which its tests check), as 16-bit RGBA with the target's description.
    for (int i = 0; i < 16 * 12; i++)
        img->set(0, i, (i * 7) % 256);
    // The pattern was written into the held image after the first run. The second run hands out
    // the same object, so the nodes see the new samples without a new source.
    auto reproj = add(t.g, "image_reproj");
    link(t.g, src, 0, reproj, 0);
    link(t.g, get, 0, reproj, 1);
    t.g.node_internal_registry.emplace("img_probe", Flowgraph::NodeInternalReg{"img_probe", []
                                                                               { return std::make_shared<Probe>("img_probe", std::vector<std::string>{"img"}, std::vector<std::string>{}); }});
    auto shown = add(t.g, "img_probe");
    link(t.g, reproj, 0, shown, 0);
    EXPECT_EQ(t.run(), "");
    auto result = std::static_pointer_cast<im::Image>(payload<Probe>(shown)->received[0]);
    ASSERT_EQ(result->width(), 16u);
    ASSERT_EQ(result->height(), 12u);
    ASSERT_EQ(result->channels(), 4);
    ASSERT_EQ(result->depth(), 16);
    // The comparison calls the library with a copy of the image, and the size is added to the
    // target by hand, because the image's own description still lacks it.
    im::Image direct_source = *img;
    nlohmann::json target = im::get_metadata_proj_cfg(*img);
    target["width"] = 16;
    target["height"] = 12;
    im::Image direct = corvane::projection::reprojectImage(direct_source, target);
    int same_as_source = 0;
    for (int i = 0; i < 16 * 12; i++)
    {
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(result->get(c, i), direct.get(c, i)) << i;
        // An 8-bit sample v is v * 257 on the 16-bit scale, as 255 * 257 is 65535. The allowance
        // of 256 is just under one 8-bit step, so a pixel counts only if it has kept its value.
        same_as_source += std::abs((int)result->get(0, i) - ((i * 7) % 256) * 257) <= 256;
    }
    // 192 * 8 / 10 is 153 in integers, so at least 154 of the 192 pixels must have kept their
    // value; the others may differ.
    EXPECT_GT(same_as_source, 16 * 12 * 8 / 10); // mostly the identity
    EXPECT_EQ(im::get_metadata_proj_cfg(*result)["type"], "equirec");
    // The source went to two nodes: its description got the size on a copy only.
    EXPECT_FALSE(im::get_metadata_proj_cfg(*img).contains("width"));
    EXPECT_FALSE(payload<corvane::ImageReproj_Node>(reproj)->is_processing);
    EXPECT_GT(payload<corvane::ImageReproj_Node>(reproj)->progress, 0.5f); // reported while it ran
}

// Nodes that show a progress bar while they work take it down when their work fails.
TEST(ProcessingNodes, AFailedRunTakesTheProgressBarsDown)
{
    corvane::products::registerProducts();
    {
        // A reprojection onto a target that cannot be set up.
        Graph t;
        auto img = std::make_shared<im::Image>(8, 16, 12, 1);
        im::set_metadata_proj_cfg(*img, {{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 50.0}, {"scalar_x", 0.25}, {"scalar_y", -0.25}});
        auto src = imageProbeSource(t.g, img);
        t.g.node_internal_registry.emplace("bad_target", Flowgraph::NodeInternalReg{"bad_target", []
                                                                                   {
                                                                                       auto p = std::make_shared<Probe>("bad_target", std::vector<std::string>{},
                                                                                                                        std::vector<std::string>{"proj"});
                                                                                       // A default-constructed projection has no usable
                                                                                       // size, which shows as -1x-1 in the message. The
                                                                                       // reprojection fails on it, and is_processing must
                                                                                       // be false by the time the run has ended.
                                                                                       p->work = [](Probe &self) { self.outputs[0].ptr = std::make_shared<corvane::projection::Projection>(); };
                                                                                       return p;
                                                                                   }});
        auto target = add(t.g, "bad_target"), reproj = add(t.g, "image_reproj");
        link(t.g, src, 0, reproj, 0);
        link(t.g, target, 0, reproj, 1);
        const std::string errors = t.run();
        EXPECT_NE(errors.find("Error running flowgraph : Reprojection target size -1x-1 is invalid!"), std::string::npos) << errors;
        EXPECT_FALSE(payload<corvane::ImageReproj_Node>(reproj)->is_processing);
    }
    {
        // A composite whose expression does not parse.
        Graph t;
        auto src = add(t.g, "image_product_source"), expr = add(t.g, "image_product_expression");
        payload<corvane::ImageProductSource_Node>(src)->path = products_test::fixture("pass/imager");
        // The open parenthesis makes the parsing fail. Of the message, the test fixes the graph's
        // prefix alone.
        payload<corvane::ImageProductExpression_Node>(expr)->expression = "ch1 * foo(";
        link(t.g, src, 0, expr, 0);
        EXPECT_NE(t.run().find("Error running flowgraph : "), std::string::npos);
        EXPECT_FALSE(payload<corvane::ImageProductExpression_Node>(expr)->is_processing);
    }
}

TEST(ProcessingProductNodes, ProductExpressionAgainstNumpy)
{
    corvane::products::registerProducts();
    Graph t;
    auto src = add(t.g, "image_product_source"), expr = add(t.g, "image_product_expression"), out = add(t.g, "img_sink");
    payload<corvane::ImageProductSource_Node>(src)->path = products_test::fixture("pass/imager");
    payload<corvane::ImageProductExpression_Node>(expr)->expression = "ch1, ch2, ch3";
    link(t.g, src, 0, expr, 0);
    link(t.g, expr, 0, out, 0);
    EXPECT_EQ(t.run(), "");
    auto img = Graph::received(out);
    ASSERT_TRUE(img);
    EXPECT_LE(products_test::worstDifference(*img, products_test::expectedPlanes("RGB_123")), 1);
    EXPECT_FLOAT_EQ(payload<corvane::ImageProductExpression_Node>(expr)->progress, 1.0f) << "finished with the last row";
    EXPECT_FALSE(payload<corvane::ImageProductExpression_Node>(expr)->is_processing);

    struct Case
    {
        std::string path, expression, error;
    };
    // Three ways to fail on the graph that just worked: a product of another kind, five output
    // channels where four are allowed, and a path with no product. The nodes take their settings
    // when they run, so changing the payloads is enough.
    const std::vector<Case> cases = {
        {"pass/points", "ch1", "Must be an image product!"},
        {"pass/imager", "ch1, ch2, ch3, ch4, ch1", "Can't have more than 4 output channels!"},
        {"pass/nothing_here", "ch1", "Bad file : "},
    };
    for (auto &c : cases)
    {
        payload<corvane::ImageProductSource_Node>(src)->path = products_test::fixture(c.path);
        payload<corvane::ImageProductExpression_Node>(expr)->expression = c.expression;
        std::string errors = t.run();
        EXPECT_NE(errors.find("Error running flowgraph : " + c.error), std::string::npos) << c.path << ": " << errors;
    }
}

TEST(ProcessingProductNodes, DatasetSourcePicksByInstrumentAndPlace)
{
    corvane::products::registerProducts();
    // Must exist before the runs: the dataset source depends on the parent of its handler, and
    // this object answers that question. The tree below is root, then the products node, then the
    // flowgraph's handler.
    StandInExplorer explorer;
    auto root = std::make_shared<TreeNode>();
    auto products_node = std::make_shared<ProductsNode>();
    auto handler = std::make_shared<TreeNode>("processing_flowgraph_handler");
    explorer.roots = {root};
    root->addSubHandler(products_node);
    products_node->addSubHandler(handler);
    // Three passes of one instrument among others, in dataset order.
    for (int k = 0; k < 3; k++)
    {
        // Each pass loads its own object and marks it with k. The list becomes imager, points,
        // imager, points, imager, points, so the imager products sit at places 0, 2 and 4.
        auto p = corvane::products::loadProduct(products_test::fixture("pass/imager"));
        p->contents["product_id"] = k;
        products_node->products.push_back(p);
        products_node->products.push_back(corvane::products::loadProduct(products_test::fixture("pass/points")));
    }

    Graph t(handler.get());
    auto ds = add(t.g, "dataset_product_source");
    // Products go on into a probe that takes them.
    t.g.node_internal_registry.emplace("product_sink", Flowgraph::NodeInternalReg{"product_sink", []
                                                                                   { return std::make_shared<Probe>("product_sink", std::vector<std::string>{"product"}, std::vector<std::string>{}); }});
    auto got = add(t.g, "product_sink");
    link(t.g, ds, 0, got, 0);
    auto source = payload<corvane::DatasetProductSource_Node>(ds);
    source->id = "testimager";

    struct Case
    {
        std::string id;
        int index;
        int product_id; // -1: nothing delivered, the consumer does not run
    };
    // The index counts the products with a matching id and not the places in the dataset: index 2
    // picks the third imager product, at place 4. An index of 3 or -1 and an id in another letter
    // case match nothing, and that is no error.
    const std::vector<Case> cases = {{"testimager", 0, 0}, {"testimager", 1, 1}, {"testimager", 2, 2}, {"testimager", 3, -1}, {"testimager", -1, -1}, {"TestImager", 0, -1}};
    for (auto &c : cases)
    {
        source->id = c.id;
        source->index = c.index;
        // The counter is reset so that it shows whether the probe ran this time, as one graph
        // serves the whole table.
        payload<Probe>(got)->runs = 0;
        EXPECT_EQ(t.run(), "") << c.id << " " << c.index;
        if (c.product_id < 0)
            EXPECT_EQ(payload<Probe>(got)->runs, 0) << c.id << " " << c.index;
        else
        {
            ASSERT_EQ(payload<Probe>(got)->runs, 1) << c.id << " " << c.index;
            auto p = std::static_pointer_cast<corvane::products::Product>(payload<Probe>(got)->received[0]);
            EXPECT_EQ(p->contents["product_id"], c.product_id);
            // Place 2 * product_id holds the imager product marked with that number: 1 is at place
            // 2. The pointers must be equal, so a copy with the same contents would not pass.
            EXPECT_EQ(p, products_node->products[2 * c.product_id]) << "the dataset's own product";
        }
    }

    // Anywhere else in the tree, or in none, the run fails.
    source->index = 0;
    source->id = "testimager";
    products_node->delSubHandler(handler, true);
    // Below the root the handler has a parent, but one that offers no products.
    root->addSubHandler(handler);
    EXPECT_NE(t.run().find("Error running flowgraph : Must be below a dataset product handler!"), std::string::npos);
    // Now the handler hangs nowhere and the explorer's answer is null, which has to end in the
    // same error and not in an access through the null pointer.
    root->delSubHandler(handler, true);
    EXPECT_NE(t.run().find("Error running flowgraph : Must be below a dataset product handler!"), std::string::npos);
}

TEST(ProcessingNodeTypes, RegistryListsTwelveTypesUnderTheirTitles)
{
    Flowgraph g;
    corvane::registerProcessingNodeTypes(g, nullptr);
    struct Row
    {
        std::string id, menu, title;
        std::vector<std::pair<std::string, std::string>> in, out;
    };
    using P = std::vector<std::pair<std::string, std::string>>;
    // In ascending order of id, because the registry is walked in step with this table and hands
    // out its entries sorted by key. The menu text and the node's title are separate; they differ
    // for image_equation, image_reproj and image_set_alpha.
    const std::vector<Row> rows = {
        {"dataset_product_source", "Dataset Product Source", "Dataset Product Source", {}, P{{"Product", "product"}}},
        {"image_equalize", "Equalize Image", "Equalize Image", P{{"Image", "img"}}, P{{"Image", "img"}}},
        {"image_equation", "Image Equation", "Image Expression", {}, P{{"Image", "img"}}},
        {"image_get_proj", "Image Get Projection", "Image Get Projection", P{{"Image", "img"}}, P{{"Projection", "proj"}}},
        {"image_handler_sink", "Image Handler Sink", "Image Handler Sink", P{{"Image", "img"}}, {}},
        {"image_overlay", "Overlay Image", "Overlay Image", P{{"Image 1", "img"}, {"Image 2", "img"}}, P{{"Image", "img"}}},
        {"image_product_expression", "Image Product Expression", "Image Product Expression", P{{"Product", "product"}}, P{{"Image", "img"}}},
        {"image_product_source", "Image Product Source", "Image Product Source", {}, P{{"Product", "product"}}},
        {"image_reproj", "Reproject Image", "Reproj Image", P{{"Image", "img"}, {"Projection", "proj"}}, P{{"Image", "img"}}},
        {"image_set_alpha", "Image Set Alpha", "Set Alpha Image", P{{"Image", "img"}}, P{{"Image", "img"}}},
        {"image_sink", "Image Sink", "Image Sink", P{{"Image", "img"}}, {}},
        {"image_source", "Image Source", "Image Source", {}, P{{"Image", "img"}}},
    };
    ASSERT_EQ(g.node_internal_registry.size(), rows.size());
    auto it = g.node_internal_registry.begin();
    for (auto &r : rows)
    {
        EXPECT_EQ(it->first, r.id);
        EXPECT_EQ(it->second.title, r.menu) << r.id;
        auto p = it->second.make();
        // p is still held while make() runs again, so the second payload cannot reuse its address
        // and an equal pointer would mean a shared object.
        EXPECT_NE(p, it->second.make()) << r.id << ": a new payload every time";
        EXPECT_EQ(p->title, r.title) << r.id;
        P in, out;
        for (auto &i : p->inputs)
            in.push_back({i.name, i.type});
        for (auto &o : p->outputs)
            out.push_back({o.name, o.type});
        EXPECT_EQ(in, r.in) << r.id;
        EXPECT_EQ(out, r.out) << r.id;
        ++it;
    }

    // Settings as stored, for every type.
    Flowgraph h;
    corvane::registerProcessingNodeTypes(h, nullptr);
    // Defaults are compared as text, so key order and number form count too: 1.0 may not become 1.
    // A node without settings gives null.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"dataset_product_source", R"({"id":"","index":0})"},
        {"image_equalize", R"({"per_channel":false})"},
        {"image_equation", R"({"channels":[],"expression":""})"},
        {"image_handler_sink", "null"},
        {"image_set_alpha", R"({"alpha":1.0})"},
        {"image_source", R"({"path":""})"},
    };
    for (auto &[type, text] : settings)
        EXPECT_EQ(add(h, type)->internal->to_json().dump(), text) << type;
}

TEST(ProcessingImageNodes, AddButtonGivesAnInputExceptDuringARun)
{
    flowgraph_test::ImGuiHarness ui;
    Graph t;
    auto expr = add(t.g, "image_equation");
    auto e = payload<corvane::ImageExpression_Node>(expr);
    // The comma operator draws the node and then yields an empty JSON value as the callback's
    // result.
    auto draw = [&] { return (e->render(), nlohmann::json()); };
    nlohmann::json ignored;
    ui.frame(draw); // the last item drawn is the button
    ImVec2 button((ui.last_min.x + ui.last_max.x) / 2, (ui.last_min.y + ui.last_max.y) / 2);
    ui.click(button, draw, ignored);
    ASSERT_EQ(e->channels.size(), 1u);
    EXPECT_EQ(expr->io.back().name, "Img1");

    e->in_run = true;
    // The new channel adds to what is drawn, so the button's place is measured again before the
    // click.
    ui.frame(draw);
    button = ImVec2((ui.last_min.x + ui.last_max.x) / 2, (ui.last_min.y + ui.last_max.y) / 2);
    ui.click(button, draw, ignored);
    EXPECT_EQ(e->channels.size(), 1u) << "greyed out while a run reads the inputs";
    e->in_run = false;
    // The refused click added nothing, so the button is still where it was measured.
    ui.click(button, draw, ignored);
    EXPECT_EQ(e->channels.size(), 2u);
}
