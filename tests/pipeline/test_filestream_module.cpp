// The file-or-stream module base: how a file input ends, what it reports, files that cannot
// be opened, and how its output file is written.

#include "pipeline/pipeline_fixture.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

using namespace test_pipeline;
using test_support::TempDir;

namespace
{
    // Reads in blocks and records what each step saw.
    struct BlockReader : ByteCopyModule
    {
        using ByteCopyModule::ByteCopyModule;
        std::vector<int64_t> counts;
        std::vector<bool> running_after;
        void process() override
        {
            std::vector<uint8_t> block(100);
            while (should_run())
            {
                counts.push_back(read_data(block.data(), block.size()));
                running_after.push_back(should_run());
            }
            cleanup();
        }
    };
} // namespace

// A file of exactly k blocks: after k reads the input may still deliver; the next read
// brings nothing and ends the loop with progress at 100 %.
TEST(FileStreamModule, FileOfWholeBlocksEndsOnTheReadThatFindsNothing)
{
    TempDir dir;
    std::vector<uint8_t> bytes(300, 7);
    std::ofstream(dir.path + "/in.bin", std::ios::binary).write((const char *)bytes.data(), 300);
    BlockReader module(dir.path + "/in.bin", dir.path + "/out", nlohmann::json::object());
    module.setInputType(MODULE_DATA_FILE);
    module.setOutputType(MODULE_DATA_FILE);
    test_support::LogCapture log;
    module.init();
    EXPECT_EQ(module.getOutput(), dir.path + "/out.copy");
    EXPECT_TRUE(log.contains("Using input file " + dir.path + "/in.bin"));
    EXPECT_DOUBLE_EQ(module.getModuleStats()["progress"].get<double>(), 0.0);
    module.process();
    EXPECT_EQ(module.counts, (std::vector<int64_t>{100, 100, 100, 0}));
    EXPECT_EQ(module.running_after, (std::vector<bool>{true, true, true, false}));
    EXPECT_DOUBLE_EQ(module.getModuleStats()["progress"].get<double>(), 100.0);
    // Several reads within one second log the statistics once.
    EXPECT_LE(log.count("\"progress\""), 2);
}

TEST(FileStreamModule, TypesAndOutputsFollowTheChoices)
{
    TempDir dir;
    ByteCopyModule streaming("", dir.path + "/hint", nlohmann::json::object());
    streaming.setInputType(MODULE_DATA_BYTE_STREAM);
    streaming.setOutputType(MODULE_DATA_BYTE_STREAM);
    streaming.init();
    EXPECT_EQ(streaming.getOutput(), dir.path + "/hint.copy"); // named, yet no file opened
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/hint.copy"));
    EXPECT_TRUE(streaming.getModuleStats().is_null());
    EXPECT_EQ(streaming.getModuleStats().dump(), "null");

    try
    {
        streaming.setInputType(MODULE_DATA_SAMPLE_STREAM);
        FAIL() << "accepted a sample stream";
    }
    catch (std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Module input type not supported! (test_byte_copy) : 2"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(streaming.input_is_stream);
    try
    {
        streaming.setOutputType(MODULE_DATA_SAMPLE_STREAM);
        FAIL() << "accepted a sample stream";
    }
    catch (std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Module output type not supported! (test_byte_copy wants 2 has 0 1 )"), std::string::npos) << e.what();
    }
}

// Rather than loop for ever on an input that never opened, or lose every byte written to
// an output that never opened, init() refuses.
TEST(FileStreamModule, FilesThatCannotBeOpenedAreRefused)
{
    TempDir dir;
    std::ofstream(dir.path + "/in.bin") << "x";
    struct Case
    {
        std::string input, hint, message;
    };
    for (const Case &c : {Case{dir.path + "/missing.bin", dir.path + "/out", "Could not open input file " + dir.path + "/missing.bin"},
                          Case{dir.path + "/in.bin", dir.path + "/no/such/dir/out", "Could not create " + dir.path + "/no/such/dir/out.copy: No such file or directory"}})
    {
        ByteCopyModule module(c.input, c.hint, nlohmann::json::object());
        module.setInputType(MODULE_DATA_FILE);
        module.setOutputType(MODULE_DATA_FILE);
        try
        {
            module.init();
            ADD_FAILURE() << "opened " << c.input << " and " << c.hint;
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Whatever is found where the partial output goes (a link planted to have a file of the user's
// overwritten, another run's partial file, a folder, a named pipe, a socket) is neither
// followed nor reused: the output goes through a partial file of its own and its name then
// holds a file, not a link. What was there stays as it was.
TEST(FileStreamModule, NothingFoundInThePartialFilesPlaceIsFollowedOrReused)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &partial, const std::string &victim)> plant;
    };
    TempDir dir;
    const std::string out = dir.path + "/out.copy", partial = out + ".part", victim = dir.path + "/victim";
    const std::vector<Case> cases = {
        {"a link to a file of the user's", [](const std::string &p, const std::string &v) { std::filesystem::create_symlink(v, p); }},
        {"another run's partial file", [](const std::string &p, const std::string &) { test_support::writeFile(p, "another run's frames"); }},
        {"a folder", [](const std::string &p, const std::string &) { test_support::writeFile(p + "/inside", "the user's"); }},
        {"a named pipe", [](const std::string &p, const std::string &) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a socket", [](const std::string &p, const std::string &) { ASSERT_TRUE(test_support::socketAt(p)); }},
    };
    test_support::writeFile(dir.path + "/in.bin", std::string(10000, 'f'));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(partial);
        std::filesystem::remove(out);
        test_support::writeFile(victim, "the user's own bytes");
        c.plant(partial, victim);
        ByteCopyModule module(dir.path + "/in.bin", dir.path + "/out", nlohmann::json::object());
        module.setInputType(MODULE_DATA_FILE);
        module.setOutputType(MODULE_DATA_FILE);
        std::string error;
        try
        {
            module.init();
            module.process();
        }
        catch (std::exception &e)
        {
            error = e.what();
        }
        EXPECT_EQ(test_support::without_position(error), "");
        EXPECT_EQ(test_support::readFile(victim), "the user's own bytes");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
        EXPECT_EQ(test_support::readFile(out), std::string(10000, 'f'));
        if (std::filesystem::is_directory(std::filesystem::symlink_status(partial)))
            EXPECT_EQ(test_support::readFile(partial + "/inside"), "the user's");
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(partial))) << "what was planted stays";
    }
}

// A full disk (a file size limit, see support/full_disk.h) ends the run naming the file and the
// system's reason; what was written stays under the partial name, and nothing under the name.
TEST(FileStreamModule, AFullDiskEndsTheRunKeepingWhatWasWritten)
{
    TempDir dir;
    test_support::writeFile(dir.path + "/in.bin", std::string(65536, 'f'));
    ByteCopyModule module(dir.path + "/in.bin", dir.path + "/out", nlohmann::json::object());
    module.setInputType(MODULE_DATA_FILE);
    module.setOutputType(MODULE_DATA_FILE);
    module.init();
    std::string error;
    {
        test_support::ScopedFileSizeLimit full(16384);
        try
        {
            module.process();
        }
        catch (std::exception &e)
        {
            error = e.what();
        }
    }
    const std::string out = dir.path + "/out.copy";
    EXPECT_EQ(test_support::without_position(error), "Could not write " + out + ": File too large (what was written is kept in " + out + ".part)");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(test_support::fileSize(out + ".part"), 16384u);
}
