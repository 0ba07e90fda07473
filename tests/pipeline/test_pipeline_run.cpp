// The offline run: step by step over files, or with the first two modules streaming through
// a byte ring on two threads, which must give the same bytes.

#include "pipeline/pipeline_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"

#include "core/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace test_pipeline;
using test_support::TempDir;

namespace
{
    class ScopedRingSize
    {
        int saved;

    public:
        explicit ScopedRingSize(int size) : saved(dsp::RING_BUF_SZ) { dsp::RING_BUF_SZ = size; }
        ~ScopedRingSize() { dsp::RING_BUF_SZ = saved; }
    };

    class PipelineRun : public ::testing::Test
    {
    protected:
        TempDir dir;
        std::string input = dir.path + "/input.cf32";
        std::vector<complex_t> samples = makeSamples(150001); // odd: the last block is short
        // A small ring, so the streaming run wraps round it and waits on it many times.
        ScopedRingSize ring{16384};

        void SetUp() override
        {
            ensureTestModulesRegistered();
            writeSamples(input, samples);
        }

        // Runs with a time limit, so a hang fails the test instead of stalling the program.
        void runWithin(Pipeline p, std::string out, nlohmann::json params, std::string level, std::string *final_file = nullptr)
        {
            std::filesystem::create_directories(out);
            auto run = std::async(std::launch::async, [=, in = input] { Pipeline copy = p; copy.run(in, out, params, level, false, nullptr, nullptr, final_file); });
            ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run hangs";
            run.get();
        }
    };
} // namespace

TEST_F(PipelineRun, StreamingStartGivesTheBytesOfTheFileToFileRun)
{
    const auto expected = expectedSoft(samples);
    struct Case
    {
        std::string name;
        nlohmann::json params;
        bool streams;
    };
    for (const Case &c : {Case{"streaming", nlohmann::json::object(), true},
                          Case{"disabled by the parameter's presence", {{"disable_multi_modules", false}}, false}})
    {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        EventCounter<events::PipelineDoneProcessingEvent> done;
        std::string out = dir.path + "/" + (c.streams ? "streamed" : "files");
        std::string final_file;
        runWithin(makeTestPipeline(), out, c.params, "baseband", &final_file);

        EXPECT_EQ(log.contains("Both 2 first modules can be run at once!"), c.streams) << log.all();
        // The soft symbols never reach a file when the first two modules stream.
        EXPECT_EQ(std::filesystem::exists(out + "/test_link.soft"), !c.streams);
        EXPECT_EQ(test_support::readFileBytes(out + "/test_link.copy"), expected);
        EXPECT_EQ(test_support::readFileBytes(out + "/test_link.copy2"), expected);
        EXPECT_EQ(final_file, out + "/test_link.copy2");
        ASSERT_EQ(done.seen->size(), 1u);
        EXPECT_EQ(done.seen->at(0).pipeline_id, "test_link");
        EXPECT_EQ(done.seen->at(0).output_directory, out);
        // The run's parameters win over the step's.
        auto params = nlohmann::json::parse(test_support::readFile(out + "/test_link.demod_params.json"));
        EXPECT_EQ(params["gain"], 100);
    }
}

// Another run commits a step's result under its name while this run writes it: this run's
// file takes the next free name and says so, the later steps read that file, and the run ends
// naming the file it really wrote, whether the first steps stream or run one after the other.
TEST_F(PipelineRun, AResultAnotherRunCommittedMeanwhileIsKeptAndTheRunGoesOnWithItsOwn)
{
    const auto expected = expectedSoft(samples);
    const std::string theirs = "another run's frames";
    struct Case
    {
        std::string name;
        nlohmann::json params;
        size_t step;       // the step whose result the other run takes
        std::string taken; // that result's name
        std::string final_file;
    };
    const std::vector<Case> cases = {
        {"the decoder, streaming", nlohmann::json::object(), 2, "test_link.copy", "test_link.copy2"},
        {"the decoder, step by step", {{"disable_multi_modules", true}}, 2, "test_link.copy", "test_link.copy2"},
        {"the last step", nlohmann::json::object(), 3, "test_link.copy2", "test_link_2.copy2"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path + "/out" + std::to_string(&c - cases.data());
        Pipeline p = makeTestPipeline();
        p.steps[c.step].parameters["taken_meanwhile"] = theirs;
        const std::string taken = out + "/" + c.taken;
        const std::string own = taken.substr(0, taken.rfind('.')) + "_2" + taken.substr(taken.rfind('.'));
        std::string final_file;
        test_support::LogCapture log;
        runWithin(p, out, c.params, "baseband", &final_file);

        EXPECT_TRUE(log.contains(taken + " was written by another run while this one ran, and is kept: this run's result is " + own)) << log.all();
        EXPECT_EQ(test_support::readFile(taken), theirs);
        EXPECT_EQ(test_support::readFileBytes(own), expected);
        // The next step read this run's file: what it wrote is this run's, not the other's.
        if (c.step + 1 < p.steps.size())
            EXPECT_TRUE(log.contains("Using input file " + own)) << log.all();
        EXPECT_EQ(final_file, out + "/" + c.final_file);
        EXPECT_EQ(test_support::readFileBytes(final_file), expected);
    }
}

TEST_F(PipelineRun, StartsAfterTheInputLevelAndHonoursInputOverrides)
{
    std::string out = dir.path + "/out";
    std::filesystem::create_directories(out);
    auto soft = expectedSoft(samples);
    std::ofstream(out + "/given.soft", std::ios::binary).write((const char *)soft.data(), (std::streamsize)soft.size());

    Pipeline p = makeTestPipeline();
    p.steps[3].input_override = "given.soft"; // the last step reads this file, not the frames
    std::string final_file;
    test_support::LogCapture log;
    runWithin(p, out, nlohmann::json::object(), "soft", &final_file);
    EXPECT_TRUE(log.contains("Data is already at level baseband, skipping"));
    EXPECT_TRUE(log.contains("Data is already at level soft, skipping"));
    EXPECT_FALSE(log.contains("Both 2 first modules"));
    EXPECT_EQ(test_support::readFileBytes(out + "/test_link.copy2"), soft);

    // Nothing left to do at the last level: no module, the event still fires.
    EventCounter<events::PipelineDoneProcessingEvent> done;
    final_file = "untouched";
    runWithin(p, out, nlohmann::json::object(), "frames2", &final_file);
    EXPECT_EQ(final_file, "");
    EXPECT_EQ(done.seen->size(), 1u);
}

// Every way a run can fail ends it with an error that names the cause: no hang, no event.
TEST_F(PipelineRun, FailuresEndTheRunWithAnError)
{
    struct Case
    {
        std::string name;
        std::function<void(Pipeline &, std::string &, std::string &, nlohmann::json &)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing input", [](Pipeline &, std::string &in, std::string &, nlohmann::json &) { in += ".gone"; }, "does not exist!"},
        {"unknown level", [](Pipeline &, std::string &, std::string &level, nlohmann::json &) { level = "bits"; }, "Pipeline test_link has no level bits!"},
        {"unregistered module", [](Pipeline &p, std::string &, std::string &, nlohmann::json &) { p.steps[3].module = "no_such_module"; }, "Module no_such_module is not registered. Cancelling pipeline."},
        {"unregistered streaming pair", [](Pipeline &p, std::string &, std::string &, nlohmann::json &) { p.steps[2].module = "nope"; }, "Module test_sample_demod or nope is not registered."},
        {"consumer fails while streaming", [](Pipeline &p, std::string &, std::string &, nlohmann::json &) { p.steps[2].parameters["fail"] = true; }, "decoder gave up"},
        {"producer fails while streaming", [](Pipeline &p, std::string &, std::string &, nlohmann::json &) { p.steps[1].parameters["fail_after"] = 50000; }, "demodulator gave up"},
        {"override outside the output directory", [](Pipeline &p, std::string &, std::string &, nlohmann::json &params) { p.steps[3].input_override = "../../etc/passwd"; params["disable_multi_modules"] = true; }, "outside the output directory"},
        {"producer fails step by step", [](Pipeline &p, std::string &, std::string &, nlohmann::json &params) { p.steps[1].parameters["fail_after"] = 50000; params["disable_multi_modules"] = true; }, "demodulator gave up"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path + "/fail");
        Pipeline p = makeTestPipeline();
        std::string in = input, level = "baseband";
        nlohmann::json params = nlohmann::json::object();
        c.change(p, in, level, params);
        EventCounter<events::PipelineDoneProcessingEvent> done;
        std::string out = dir.path + "/fail";
        std::filesystem::create_directories(out);
        auto run = std::async(std::launch::async, [&] { p.run(in, out, params, level); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run hangs";
        try
        {
            run.get();
            ADD_FAILURE() << "no error";
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(done.seen->empty());
        // A producer that failed leaves no result of the step after it, whether the two ran at
        // once or one after the other: what that step wrote stays under its partial name.
        if (c.message == "demodulator gave up")
            EXPECT_FALSE(std::filesystem::exists(out + "/test_link.copy"));
    }
}

// A dataset given at the last level with automatic products on: only the products module
// runs, on that very file.
TEST_F(PipelineRun, DatasetInputRunsOnlyTheProducts)
{
    struct ProductsModule : ProcessingModule
    {
        using ProcessingModule::ProcessingModule;
        void process() override { std::ofstream(input_file + ".done") << "products"; }
        void drawUI(bool) override {}
        std::string getIDM() override { return "products_processor"; }
    };
    if (!moduleExists("products_processor"))
        modules_registry.push_back({"products_processor", nullptr, [](std::string in, std::string hint, nlohmann::json params) {
                                        return std::make_shared<ProductsModule>(in, hint, params);
                                    }});
    corvane::corvane_cfg.main_cfg["corvane_general"]["auto_process_products"]["value"] = true;

    std::string out = dir.path + "/products";
    std::filesystem::create_directories(out);
    std::string dataset = out + "/dataset.json";
    std::ofstream(dataset) << "{}";
    EventCounter<events::PipelineDoneProcessingEvent> done;
    input = dataset;
    runWithin(makeTestPipeline(), out, nlohmann::json::object(), "frames2");
    EXPECT_EQ(test_support::readFile(dataset + ".done"), "products");
    EXPECT_EQ(done.seen->size(), 1u);
    corvane::corvane_cfg.main_cfg["corvane_general"].erase("auto_process_products");
}

TEST(PrepareParameters, RunValuesWinAndNullBecomesAnObject)
{
    test_support::LogCapture log;
    nlohmann::json step = {{"gain", 3}, {"keep", "x"}}, run = {{"gain", 5}, {"extra", true}};
    EXPECT_EQ(Pipeline::prepareParameters(step, run), (nlohmann::json{{"gain", 5}, {"keep", "x"}, {"extra", true}}));
    nlohmann::json none = nullptr;
    EXPECT_EQ(Pipeline::prepareParameters(none, run), run);
    EXPECT_TRUE(log.contains("   - gain : 5"));

    // Secrets reach the module but never the log.
    nlohmann::json secret = {{"server_password", "hunter2"}, {"api_token", "abc"}};
    EXPECT_EQ(Pipeline::prepareParameters(none, secret), secret);
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_FALSE(log.contains("abc\""));
    EXPECT_TRUE(log.contains("   - server_password : \"********\""));
}
