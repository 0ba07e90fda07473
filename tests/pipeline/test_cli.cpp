// The tessary program's pipeline and module commands, run as a user would: an installation
// with the test modules as a plugin and a test pipeline among the shipped resources.

#include "pipeline/pipeline_fixture.h"
#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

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

// A flag's value is taken as the kind its parameter declares, through every command that
// reads flags: a declared text keeps what was typed however much it looks like a number or
// a word of JSON, a declared number takes every decimal form, and a parameter that declares
// no kind (a flag, or the "samplerate" kind no reader knows) is read by how its text looks.
TEST_F(Cli, FlagValuesTakeTheKindTheirParameterDeclares)
{
    struct Case
    {
        const char *flag;
        const char *value;
        const char *reaches; // as JSON, in the parameters the module was given
        const char *legacy_reaches = nullptr; // where the legacy commands' own reading differs
    };
    const std::vector<Case> cases = {
        {"label", "127.1", R"("127.1")"}, {"label", "007", R"("007")"}, {"label", "1e3", R"("1e3")"},
        {"label", "true", R"("true")"},   {"label", "null", R"("null")"}, {"label", R"("quoted")", R"("quoted")"},
        {"gain", "007", "7"},             {"gain", "6e6", "6000000"},     {"gain", "0.25", "0.25"},
        {"gain", "+3", "3"},              {"rate", "6e6", "6000000"},
        // Undeclared, each command keeps its own reading: JSON for the commands, text for legacy.
        {"rate", "[1,2]", "[1,2]", R"("[1,2]")"},
    };
    // Cases of different flags share a run.
    std::vector<std::vector<const Case *>> runs;
    std::map<std::string, size_t> used;
    for (const Case &c : cases)
    {
        size_t run = used[c.flag]++;
        runs.resize(std::max(runs.size(), run + 1));
        runs[run].push_back(&c);
    }
    for (const bool legacy : {false, true})
    {
        std::vector<std::future<ProgramResult>> results;
        for (size_t i = 0; i < runs.size(); i++)
        {
            const std::string out = work.path + (legacy ? "/legacy" : "/pipeline") + std::to_string(i);
            std::vector<std::string> args = {"test_link", "baseband", input, out};
            args.insert(args.begin(), legacy ? "legacy" : "pipeline");
            for (const Case *c : runs[i])
                if (legacy)
                    args.insert(args.end(), {std::string("--") + c->flag, c->value});
                else
                    args.push_back(std::string("--") + c->flag + "=" + c->value);
            results.push_back(std::async(std::launch::async, [this, args] { return tessary(args); }));
        }
        for (size_t i = 0; i < runs.size(); i++)
        {
            ProgramResult r = results[i].get();
            ASSERT_EQ(r.status, 0) << r.output;
            const std::string out = work.path + (legacy ? "/legacy" : "/pipeline") + std::to_string(i);
            nlohmann::json given = nlohmann::json::parse(test_support::readFile(out + "/test_link.demod_params.json"));
            for (const Case *c : runs[i])
            {
                SCOPED_TRACE(std::string(legacy ? "legacy " : "pipeline ") + "--" + c->flag + " " + c->value);
                const char *reaches = legacy && c->legacy_reaches ? c->legacy_reaches : c->reaches;
                EXPECT_EQ(given[c->flag].dump(), reaches);
                EXPECT_EQ(given[c->flag].is_number_integer(), nlohmann::json::parse(reaches).is_number_integer());
            }
        }
    }

    // The module command, by the kinds of the module's own defaults: a text extension that
    // looks like a number, a whole number written with leading zeros.
    for (const char *extension : {"127.1", "1e3"})
    {
        SCOPED_TRACE(extension);
        ProgramResult r = tessary({"module", "test_byte_copy", input, work.path + "/copied", std::string("--extension=") + extension, "--block_size=0333"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(test_support::readFileBytes(work.path + "/copied" + extension), test_support::readFileBytes(input));
    }
}
