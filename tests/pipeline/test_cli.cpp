// The tessary program's pipeline and module commands, run as a user would: an installation
// with the test modules as a plugin and a test pipeline among the shipped resources.

#include "pipeline/pipeline_fixture.h"
#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace test_pipeline;
using test_support::ProgramResult;
using test_support::runProgram;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace
{
    const char *TEST_PIPELINES = R"({
        // Two links, so the help has a list to show.
        "test_link": {
            "name": "Test link",
            "parameters": {
                "gain": {"type": "float", "value": 100, "description": "Soft symbol scale"},
                "label": {"type": "string", "value": "none"},
                "flag": {"type": "bool", "value": false},
                "rate": {"type": "samplerate", "value": 6000000}
            },
            "work": {
                "baseband": {},
                "soft": {"module": "test_sample_demod", "parameters": {"gain": 100}},
                "frames": {"module": "test_byte_copy"},
                "frames2": {"module": "test_byte_copy", "parameters": {"extension": ".copy2"}}
            }
        },
        "other_link": {"name": "Other link", "parameters": {}, "work": {"soft": {}, "frames": {"module": "test_byte_copy"}}}
    })";

    int countOf(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
            n++;
        return n;
    }

    class Cli : public ::testing::Test
    {
    protected:
        TempDir home, install, work;
        std::string bin = install.path + "/bin";
        std::vector<complex_t> samples = makeSamples(20001, 9);
        std::string input = work.path + "/input.cf32";

        void SetUp() override
        {
            fs::create_directories(bin + "/plugins");
            fs::copy_file(TESSARY_CLI_BINARY, bin + "/tessary");
            fs::permissions(bin + "/tessary", fs::perms::owner_all);
            fs::copy_file(TESSARY_PIPELINE_TEST_PLUGIN, bin + "/plugins/pipeline_test_modules.so");
            // The shipped resources, with the test pipelines in place of the shipped ones.
            fs::create_directories(bin + "/resources/pipelines");
            for (auto &entry : fs::directory_iterator(fs::path(TESSARY_SOURCE_DIR) / "resources"))
                if (entry.path().filename() != "pipelines")
                    fs::create_directory_symlink(entry.path(), fs::path(bin) / "resources" / entry.path().filename());
            std::ofstream(bin + "/resources/pipelines/test.json") << TEST_PIPELINES;
            writeSamples(input, samples);
        }

        ProgramResult tessary(std::vector<std::string> args)
        {
            args.insert(args.begin(), bin + "/tessary");
            return runProgram(args, {{"HOME", home.path}});
        }
    };
} // namespace

TEST_F(Cli, HelpListsThePipelinesAndTheirParameters)
{
    ProgramResult r = tessary({"pipeline", "--help"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("test_link"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("other_link"), std::string::npos) << r.output;

    r = tessary({"pipeline", "test_link", "--help"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--gain"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Soft symbol scale"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("6000000"), std::string::npos) << r.output; // the shown default

    r = tessary({"module", "--help"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("test_byte_copy"), std::string::npos) << r.output;
}

// The run goes through the command into a folder it creates, and flag values reach the
// modules with their JSON types; unset flags do not.
TEST_F(Cli, PipelineRunsWithTypedFlags)
{
    std::string out = work.path + "/deep/er/out";
    ProgramResult r = tessary({"pipeline", "test_link", "baseband", input, out, "--gain", "50", "--label=hello world", "--flag", "--rate", "6e6"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test_support::readFileBytes(out + "/test_link.copy2"), expectedSoft(samples, 50));
    auto params = nlohmann::json::parse(test_support::readFile(out + "/test_link.demod_params.json"));
    EXPECT_EQ(params["gain"], 50);
    EXPECT_TRUE(params["gain"].is_number());
    EXPECT_EQ(params["label"], "hello world");
    EXPECT_EQ(params["flag"], true);
    EXPECT_EQ(params["rate"], 6000000);
    EXPECT_TRUE(params["rate"].is_number_integer());
}

// Each mistake ends the program with a non-zero status and one message that names it.
TEST_F(Cli, MistakesExitNonZeroWithOneMessage)
{
    std::ofstream(work.path + "/a_file") << "x";
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::string message;
        bool from_command; // reported by the front end, else by the argument parser
    };
    const std::vector<Case> cases = {
        {"no subcommand", {}, "A subcommand is required", false},
        {"unknown pipeline", {"pipeline", "no_such_link", "baseband", input, work.path + "/o"}, "no_such_link", false},
        {"unknown flag", {"pipeline", "test_link", "baseband", input, work.path + "/o", "--nope", "1"}, "--nope", false},
        {"missing positional", {"pipeline", "test_link", "baseband", input}, "output_folder", false},
        {"missing input", {"pipeline", "test_link", "baseband", work.path + "/none.cf32", work.path + "/o"}, "Input file " + work.path + "/none.cf32 does not exist!", true},
        {"unknown level", {"pipeline", "test_link", "bits", input, work.path + "/o_level"}, "Pipeline test_link has no level bits!", true},
        {"output folder is a file", {"pipeline", "test_link", "baseband", input, work.path + "/a_file"},
         "Output folder " + work.path + "/a_file is not a writable directory! (Not a directory)", true},
        {"output folder below a file", {"pipeline", "test_link", "baseband", input, work.path + "/a_file/sub"},
         "Error running command : Output folder " + work.path + "/a_file/sub is not a writable directory! (Not a directory)", true},
        {"products into a file", {"process", input, work.path + "/a_file"}, "Output folder " + work.path + "/a_file is not a writable directory! (Not a directory)", true},
        {"module fails", {"module", "test_sample_demod", work.path + "/none.cf32", work.path + "/m"}, "cannot read " + work.path + "/none.cf32", true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = tessary(c.args);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(countOf(r.output, "Error running command : "), c.from_command ? 1 : 0) << r.output;
    }
    EXPECT_FALSE(fs::exists(work.path + "/o")); // nothing was made for a run that could not start
}

TEST_F(Cli, ModuleRunsAloneFromFileToFile)
{
    ProgramResult r = tessary({"module", "test_byte_copy", input, work.path + "/copied", "--block_size=333"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test_support::readFileBytes(work.path + "/copied.copy"), test_support::readFileBytes(input));

    // "module" alone runs nothing and succeeds.
    r = tessary({"module"});
    EXPECT_EQ(r.status, 0) << r.output;
}
