/*
 * Loads sample plugins through loadPlugin() and loadPluginsFrom(), then checks what reached the
 * caller, the log and the shared event bus. A plugin's registrations are seen by firing a
 * registration event with an empty container and reading what the handlers put in it. Refusals
 * come in two forms that the tests keep apart: a null pointer with a log line, or an exception
 * carrying the reason. The bus outlives each test, so module lists are compared with a baseline
 * taken just before loading, not with a fixed list.
 */
#include "core/event_bus.h"
#include "core/plugin.h"
#include "pipeline/module.h"
#include "products/product.h"

#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
    std::string plugin(const char *variant) { return std::string(TESSARY_TEST_PLUGIN_DIR) + "/sample_" + variant + ".so"; }

    // Each call starts from an empty registry, so two results differ only by handlers that came or
    // went between the calls.
    std::vector<std::string> moduleIdsAfterRegistration()
    {
        std::vector<corvane::pipeline::ModuleEntry> registry;
        corvane::eventBus->fire_event<corvane::pipeline::RegisterModulesEvent>({registry});
        std::vector<std::string> ids;
        for (auto &e : registry)
            ids.push_back(e.id);
        return ids;
    }
} // namespace

// The plugin is its own shared object with its own copy of the event types: what it
// registers on the core's bus answers events fired here, matched by type name.
TEST(PluginLoading, AGoodPluginIsInitialisedAndAnswersEventsFiredByTheCore)
{
    test_support::LogCapture log;
    auto before = moduleIdsAfterRegistration();
    std::shared_ptr<corvane::Plugin> p = loadPlugin(plugin("good"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getID(), "sample");
    EXPECT_TRUE(log.contains("Plugin sample loaded!")) << log.all();

    auto after = moduleIdsAfterRegistration();
    // Fatal on mismatch, because back() on an empty list would be undefined.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "sample_module");

    std::map<std::string, corvane::products::ProductLoader> loaders;
    corvane::eventBus->fire_event<corvane::products::RegisterProductsEvent>({loaders});
    EXPECT_EQ(loaders.count("sample_product"), 1u);
}

// An ABI version that differs or is absent gives a null pointer and a log line; the later failures
// in the table throw instead, so they need the try block.
TEST(PluginLoading, BadPluginFilesAreRefusedWithTheirReason)
{
    test_support::LogCapture log;
    uint64_t next_before = corvane::eventBus->peek_next_id();
    auto modules_before = moduleIdsAfterRegistration();

    EXPECT_EQ(loadPlugin(plugin("wrong_abi")), nullptr);
    EXPECT_TRUE(log.contains("Plugin ABI mismatch!"));
    EXPECT_EQ(loadPlugin(plugin("no_abi")), nullptr);
    EXPECT_TRUE(log.contains("Error loading ABI symbol from plugin! : ")) << log.all();

    struct Case
    {
        const char *variant, *message;
    } cases[] = {
        {"no_loader", "Not a valid plugin: "},
        {"null_loader", "loader() returned null!"},
        {"failing_init", "sample plugin refuses to start"},
        {"does_not_exist", "Error loading "},
    };
    for (auto &c : cases)
    {
        try
        {
            loadPlugin(plugin(c.variant));
            // Reached only when nothing was thrown; it does not stop the loop, so the remaining
            // variants still run.
            ADD_FAILURE() << c.variant << " loaded";
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.variant << ": " << e.what();
        }
    }
    // The plugin whose init() failed registered three handlers before failing: all gone.
    EXPECT_EQ(moduleIdsAfterRegistration(), modules_before);
    // Ids were handed out during the loads, so the unchanged module list means handlers were
    // removed, not that none were ever registered.
    EXPECT_GT(corvane::eventBus->peek_next_id(), next_before);
}

TEST(PluginLoading, DirectoriesAreWalkedWithDuplicatesSkippedAndFailuresListed)
{
    test_support::TempDir a, b;
    fs::create_directories(a.path + "/nested");
    // This copy holds second_good while its namesake in the other directory holds good, so the
    // skip goes by file name and not by content.
    fs::copy_file(plugin("second_good"), a.path + "/nested/sample_second_good.so");
    fs::copy_file(plugin("null_loader"), a.path + "/sample_null_loader.so");
    fs::create_symlink(plugin("good"), a.path + "/linked.so");
    // Same file name in the second directory: skipped as a duplicate.
    fs::copy_file(plugin("good"), b.path + "/sample_second_good.so");
    fs::copy_file(plugin("good"), b.path + "/sample_good.so.2");

    test_support::LogCapture log;
    std::map<std::string, std::shared_ptr<corvane::Plugin>> plugins;
    corvane::loadPluginsFrom({a.path, b.path}, plugins);

    std::vector<std::string> ids;
    for (auto &entry : plugins)
        ids.push_back(entry.first);
    // The keys are the plugins' own ids, not file names, and std::map yields them sorted, so the
    // order of loading does not matter here.
    EXPECT_EQ(ids, (std::vector<std::string>{"sample", "sample_two"}));
    EXPECT_TRUE(log.contains("Skipping duplicate plugin : sample_second_good")) << log.all();
    EXPECT_TRUE(log.contains("Loaded plugins (2) : ")) << log.all();
    EXPECT_TRUE(log.contains("The following plugins failed to load :")) << log.all();
    EXPECT_TRUE(log.contains(" - sample_null_loader")) << log.all();
    // The reason must appear exactly once, and the failing plugin must not keep the others from
    // loading.
    EXPECT_EQ(test_support::countOccurrences(log.all(), "loader() returned null!"), 1) << log.all();

    std::map<std::string, std::shared_ptr<corvane::Plugin>> none;
    // A capture of its own, so that lines logged by the first load cannot satisfy these checks.
    test_support::LogCapture empty_log;
    corvane::loadPluginsFrom({}, none);
    EXPECT_TRUE(empty_log.contains("No valid plugin directory found!"));
    EXPECT_TRUE(empty_log.contains("No Plugins loaded!"));
}

// Broken copies of a good plugin: dlopen() of a file whose loadable segments reach past its
// end raises SIGBUS, which nothing can catch, so such files are refused before dlopen()
// with a log line. The checks run in a child process so that a crash cannot take the test
// program down with it.
TEST(PluginLoading, TruncatedOrForeignFilesAreRefusedBeforeTheyAreOpened)
{
    // In this style the child runs the program again from the start of this test, so the set-up
    // before EXPECT_EXIT happens in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string good = test_support::readFile(plugin("good"));
    // Makes the 3000-byte case a real truncation and keeps every patched offset inside the file.
    ASSERT_GT(good.size(), 4000u);
    auto patched = [&](size_t offset, char value) {
        std::string copy = good;
        copy[offset] = value;
        return copy;
    };
    // The patched offsets are ELF header fields. Bytes 4 (word size) and 5 (byte order) hold 1 or
    // 2, so 3 minus the value gives the other valid one: 2 becomes 1. Byte 18 belongs to the
    // machine number, and byte 16 set to 2 marks an executable. The 64-byte case keeps a whole
    // 64-bit header but none of the program headers after it.
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"first 3000 bytes", good.substr(0, 3000), "a loadable segment lies beyond the end of the file"},
        {"header only", good.substr(0, 64), "program headers lie beyond the end of the file"},
        {"shorter than a header", good.substr(0, 10), "not an ELF file"},
        {"empty", "", "not an ELF file"},
        {"text", "not a library at all, just some words in a file", "not an ELF file"},
        {"other word size", patched(4, 3 - good[4]), "not for this machine"},
        {"other byte order", patched(5, 3 - good[5]), "not for this machine"},
        {"other machine", patched(18, (char)(good[18] ^ 0x40)), "not for this machine"},
        {"an executable", patched(16, 2), "not a shared object"},
    };
    test_support::TempDir dir;
    // The exit code is the number of failed cases, so only 0 passes; death by a signal such as
    // SIGBUS is no exit at all and fails too. The empty pattern accepts whatever was printed.
    EXPECT_EXIT(
        {
            int failures = 0;
            for (auto &c : cases)
            {
                std::string path = dir.file(std::string(c.name) + ".so");
                test_support::writeFile(path, c.bytes);
                test_support::LogCapture log;
                std::shared_ptr<corvane::Plugin> p;
                try
                {
                    // These files must be refused by a null return; an exception counts as a
                    // failure even if its text fits.
                    p = loadPlugin(path);
                }
                catch (std::exception &e)
                {
                    std::fprintf(stderr, "%s: threw %s\n", c.name, e.what());
                    failures++;
                    continue;
                }
                // Path and reason are matched together, so a file turned away by a different check
                // than the intended one still fails.
                if (p != nullptr || !log.contains("Refusing plugin " + path + ": " + c.reason))
                {
                    std::fprintf(stderr, "%s: not refused as expected\n%s", c.name, log.all().c_str());
                    failures++;
                }
            }
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}
