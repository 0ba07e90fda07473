// VFOs on one splitter, as the recorder and the station run them: a live VFO whose
// pipeline failed and reads no more costs neither a recording VFO beside it a sample, nor
// its own stop.

#include "buffer_sizes.h"
#include "pipeline/pipeline_fixture.h"
#include "support/files.h"
#include "support/timing.h"

#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/splitter/splitter.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"
#include "pipeline/live_vfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace test_pipeline;
using test_support::TempDir;

TEST(LiveVfo, AVfoWhosePipelineFailedHoldsNeitherTheOthersNorItsStop)
{
    ensureTestModulesRegistered();
    ScopedBufferSizes sizes{16384};
    TempDir dir;
    const uint64_t rate = 100000;
    auto input = std::make_shared<dsp::stream<complex_t>>();
    dsp::SplitterBlock splitter(input);
    splitter.set_main_enabled(false);
    splitter.start();

    corvane::pipeline::VfoInfo dead;
    dead.id = "dead";
    dead.selected_pipeline = makeTestPipeline();
    dead.selected_pipeline.steps[1].parameters["fail_after"] = 0; // gives up on its first samples
    dead.output_dir = dir.file("dead");
    std::filesystem::create_directories(dead.output_dir);
    nlohmann::json params;
    corvane::pipeline::addLiveParameters(params, rate, 0);
    corvane::pipeline::startLiveVfo(splitter, dead, rate, 0, params);

    corvane::pipeline::VfoInfo rec;
    rec.id = "rec";
    corvane::pipeline::startRecordVfo(splitter, rec, rate, 0, dsp::BasebandType(dsp::BasebandType::CF_32), 1, dir.file("rec"));

    // Dozens of buffers: far more than the dead VFO's stream holds.
    const int buffers = 40, per_buffer = 1000;
    auto dead_stream = splitter.get_vfo_output("dead");
    auto feeder = std::async(std::launch::async, [&] {
        for (int b = 0; b < buffers; b++)
            input->commit(per_buffer);
    });
    const bool fed = feeder.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!fed)
        dead_stream->stopWriter(); // lets the splitter go: the test fails instead of hanging
    EXPECT_TRUE(fed) << "the splitter waits for a pipeline that failed";
    feeder.wait();

    // Everything sent reaches the recording VFO's file.
    const uint64_t all = (uint64_t)buffers * per_buffer * sizeof(complex_t);
    EXPECT_TRUE(test_support::waitUntil([&] { return rec.file_sink->total_written == all; })) << rec.file_sink->total_written;
    auto stopping = std::async(std::launch::async, [&] { corvane::pipeline::stopVfo(splitter, dead); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the failed VFO does not stop";
    stopping.get();
    corvane::pipeline::stopVfo(splitter, rec);
    EXPECT_FALSE(splitter.get_vfo_output("dead"));
    EXPECT_FALSE(splitter.get_vfo_output("rec"));
    EXPECT_EQ(std::filesystem::file_size(rec.record_file), all) << rec.record_file;

    input->stopWriter();
    splitter.stop();
}
