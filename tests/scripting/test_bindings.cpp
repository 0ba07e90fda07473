// Every binding group through a committed script that calls each function with good and bad
// arguments and checks the answers itself (see scripts/check.as).

#include "image/image.h"
#include "image/io/image_io.h"
#include "products/image_product.h"
#include "scripting_support.h"

#include <gtest/gtest.h>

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
