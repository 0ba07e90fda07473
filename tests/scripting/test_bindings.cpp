// Every binding group through a committed script that calls each function with good and bad
// arguments and checks the answers itself (see scripts/check.as).

#include "image/image.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "products/image_product.h"
#include "projection/reprojector.h"
#include "scripting_support.h"
#include "support/full_disk.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using scripting_test::runScript;
using scripting_test::ScriptFolder;

namespace
{
    // A product whose channels are stored at another depth than they declare, and whose
    // second and third channels share a name.
    void writeDepthsProduct(const std::string &dir)
    {
        corvane::products::ImageProduct product;
        product.instrument_name = "depths";
        auto channel = [&](int abs_index, const std::string &name, int stored, int declared, const std::string &file) {
            corvane::products::ImageProduct::ImageHolder holder;
            holder.abs_index = abs_index;
            holder.channel_name = name;
            holder.filename = file;
            holder.bit_depth = declared;
            holder.image.init(stored, 8, 6, 1);
            for (size_t i = 0; i < holder.image.size(); i++)
                holder.image.set(i, (int)((i * 2654435761u) % (stored > 8 ? 65536 : 256)));
            product.images.push_back(holder);
        };
        channel(0, "a", 8, 10, "a.png");
        channel(1, "b", 16, 8, "b.png");
        channel(2, "b", 16, 16, "c.png");
        std::filesystem::create_directories(dir);
        product.save(dir);
    }
} // namespace

TEST(ScriptBindings, EachGroupWithGoodAndBadArguments)
{
    struct Case
    {
        const char *script;
        std::function<void(const ScriptFolder &)> prepare;
    };
    const std::vector<Case> cases = {
        {"json.as",
         [](const ScriptFolder &f) {
             test_support::writeFile(f.work + "/doc.json", "{\"z\": 1, \"a\": 2, \"b\": [true, null]}");
             test_support::writeFile(f.work + "/broken.json", "{\"z\": ");
         }},
        {"logger_system.as", nullptr},
        {"geodetic.as", nullptr},
        {"image.as", nullptr},
        {"projection.as", nullptr},
        {"products.as", [](const ScriptFolder &f) { writeDepthsProduct(f.work + "/depths"); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.script);
        ScriptFolder folder;
        if (c.prepare)
            c.prepare(folder);
        auto run = runScript(folder.script(c.script));
        EXPECT_TRUE(run.ok) << run.error << "\n" << run.log;
        EXPECT_EQ(run.failures(), "");
        EXPECT_TRUE(run.completed()) << run.log;
        EXPECT_EQ(run.log.find("WARN"), std::string::npos) << "the script builds without warnings:\n" << run.log;
    }
}

// A save that fails (a full disk) is an exception the script catches, and the file it was to
// replace stays as it was. A folder where a partial file goes is somebody's own: the image is
// saved beside it, and the folder stays as it was.
TEST(ScriptBindings, FailedSavesReachTheScriptAndKeepTheEarlierFile)
{
    ScriptFolder folder;
    const std::string kept = folder.work + "/kept.png", beside = folder.work + "/beside.png";
    test_support::writeFile(kept, "an earlier image");
    test_support::writeFile(beside + ".part/inside", "the user's");
    scripting_test::ScriptRun run;
    {
        test_support::ScopedFileSizeLimit full(12 * 1024);
        run = runScript(folder.script("save.as"));
    }
    EXPECT_TRUE(run.ok) << run.error << "\n" << run.log;
    EXPECT_EQ(run.failures(), "");
    EXPECT_TRUE(run.completed()) << run.log;
    EXPECT_EQ(test_support::readFile(kept), "an earlier image");
    EXPECT_FALSE(std::filesystem::exists(kept + ".part"));
    EXPECT_NE(run.log.find("cannot write " + kept + ".part: File too large"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("cannot write " + folder.work + "/big.j2k.part: File too large"), std::string::npos) << run.log;
    EXPECT_EQ(test_support::readFile(beside + ".part/inside"), "the user's");
    corvane::image::Image saved;
    corvane::image::load_img(saved, beside);
    EXPECT_EQ(saved.width(), 16u);
    EXPECT_FALSE(std::filesystem::exists(folder.work + "/big.j2k"));
    EXPECT_FALSE(std::filesystem::exists(folder.work + "/big.j2k.part"));
    EXPECT_TRUE(std::filesystem::exists(folder.work + "/fits.png"));
}

TEST(ScriptBindings, LoggerWritesScriptTextVerbatimAtEachLevel)
{
    ScriptFolder folder;
    test_support::LogCapture log;
    corvane::ScriptCmdHandler().runAngelScript(folder.script("logger_system.as"), false, false);
    const std::vector<std::pair<std::string, slog::LogLevel>> levels = {{"trace", slog::LOG_TRACE}, {"debug", slog::LOG_DEBUG},
                                                                        {"info", slog::LOG_INFO},   {"warn", slog::LOG_WARN},
                                                                        {"error", slog::LOG_ERROR}, {"critical", slog::LOG_CRIT}};
    for (auto &[name, level] : levels)
        EXPECT_TRUE(log.hasLine("[AngelScript] " + name + " 100% %s %d", level)) << name;
}

// The same reprojection made by a script, into a description and into a projection, and
// made directly: every sample of the three results is the same.
TEST(ScriptBindings, ReprojectionMatchesTheDirectCall)
{
    ScriptFolder folder;
    auto run = runScript(folder.script("reproject.as"));
    ASSERT_TRUE(run.ok) << run.error << "\n" << run.log;
    EXPECT_EQ(run.failures(), "");
    EXPECT_TRUE(run.completed()) << run.log;

    corvane::image::Image grey(8, 400, 200, 1);
    for (size_t y = 0; y < 200; y++)
        for (size_t x = 0; x < 400; x++)
            grey.set(0, x, y, (int)((x / 2 + y) % 256));
    corvane::image::set_metadata_proj_cfg(grey, {{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 60.0}, {"scalar_x", 0.1}, {"scalar_y", -0.1}});
    const nlohmann::json target = {{"type", "stereo"}, {"center_lon", 10.0}, {"center_lat", 50.0}, {"scale", 8000.0}, {"width", 300}, {"height", 300}};
    corvane::image::Image direct = corvane::projection::reprojectImage(grey, target);
    ASSERT_EQ(direct.depth(), 16);

    size_t covered = 0;
    for (size_t i = 0; i < direct.width() * direct.height(); i++)
        covered += direct.get(3, i) != 0;
    ASSERT_GT(covered, 1000u) << "a target that shows little";
    for (const char *name : {"by_description.png", "by_projection.png"})
    {
        SCOPED_TRACE(name);
        corvane::image::Image scripted;
        corvane::image::load_img(scripted, folder.work + "/" + name);
        ASSERT_EQ(scripted.width(), direct.width());
        ASSERT_EQ(scripted.height(), direct.height());
        ASSERT_EQ(scripted.channels(), direct.channels());
        ASSERT_EQ(scripted.depth(), direct.depth());
        size_t differing = 0;
        for (size_t i = 0; i < direct.size(); i++)
            differing += scripted.get(i) != direct.get(i);
        EXPECT_EQ(differing, 0u);
    }
}

// A script loads a product by its folder's URL as the process command does, and by its file's
// URL, from a real web server on loopback: the channels arrive as from the folder.
TEST(ScriptBindings, ProductsLoadByTheirFolderOverHttpAsFromDisk)
{
    ScriptFolder folder;
    test_support::LoopbackServer server(test_support::fileServerArgs(std::filesystem::path(scripting_test::productFixture()).parent_path().string()));
    ASSERT_GT(server.port, 0);
    test_support::writeFile(folder.script("over_http.as"), R"(#include "check.as"
#include "paths.as"
void main()
{
    products::ImageProduct local;
    local.load(FIXTURE);
    array<string> urls = {")" + server.url("/imager") + R"(", ")" + server.url("/imager/product.cbor") + R"("};
    for (uint i = 0; i < urls.length(); i++)
    {
        products::ImageProduct remote;
        remote.load(urls[i]);
        check(remote.instrument_name == local.instrument_name, "instrument by " + urls[i]);
        check(remote.get_raw_channel_val(0, 5, 7) == local.get_raw_channel_val(0, 5, 7), "a sample by " + urls[i]);
        check(remote.get_raw_channel_val(3, 2, 1) == local.get_raw_channel_val(3, 2, 1), "another sample by " + urls[i]);
    }
    done();
}
)");
    auto run = runScript(folder.script("over_http.as"));
    EXPECT_TRUE(run.ok) << run.error << "\n" << run.log;
    EXPECT_EQ(run.failures(), "");
    EXPECT_TRUE(run.completed()) << run.log;
}
