#include "baseband_helpers.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"
#include "support/error_text.h"
#include "support/fifo_reader.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <grp.h>
#include <unistd.h>

using namespace baseband_test;
using dsp::BasebandType;
using test_support::TempDir;

namespace
{
    // Reads a stream to its end as the next block would: the count of every buffer, then -1.
    std::vector<int> drain(dsp::stream<complex_t> &s, std::vector<complex_t> *samples = nullptr)
    {
        std::vector<int> counts;
        while (true)
        {
            int n = s.read();
            if (n < 0)
                break;
            counts.push_back(n);
            if (samples)
                samples->insert(samples->end(), s.readBuffer, s.readBuffer + n);
            s.flush();
        }
        s.flush();
        return counts;
    }

    // Feeds `samples` into a sink's input in buffers of `chunk` and waits until it took them.
    void feed(dsp::stream<complex_t> &in, const std::vector<complex_t> &samples, int chunk)
    {
        for (size_t done = 0; done < samples.size(); done += chunk)
        {
            int n = (int)std::min<size_t>(chunk, samples.size() - done);
            std::memcpy(in.writeBuffer, samples.data() + done, (size_t)n * 8);
            in.commit(n);
        }
        // The sink holds at most one buffer; once all four are free again it has written them.
        EXPECT_TRUE(test_support::waitUntil([&] {
            std::lock_guard<std::mutex> lock(in.mutex);
            return in.readyQueue.empty() && !in.readerHolding;
        })) << "the sink did not take its input";
    }

    // A started sink on `in` that has recorded `samples` as plain cs16 in <dir>/plain.cs16:
    // the bytes its WAV recordings of them must hold behind their header.
    std::shared_ptr<dsp::FileSinkBlock> sinkAfterAPlainRecording(const TempDir &dir, std::shared_ptr<dsp::stream<complex_t>> in,
                                                                 const std::vector<complex_t> &samples, uint64_t samplerate, int chunk)
    {
        auto sink = std::make_shared<dsp::FileSinkBlock>(in);
        sink->start();
        sink->set_output_sample_type(BasebandType(BasebandType::CS_16));
        sink->start_recording(dir.file("plain"), samplerate);
        feed(*in, samples, chunk);
        sink->stop_recording();
        return sink;
    }
} // namespace

TEST(FileSourceBlock, PlaysAFileToItsEndInBuffers)
{
    TempDir dir;
    struct Case
    {
        int samples;
        std::vector<int> commits;
    };
    for (const Case &c : {Case{10, {4, 4, 2}}, Case{8, {4, 4, 0}}})
    {
        auto samples = ramp(c.samples);
        writeBytes(dir.file("in.cf32"), samples.data(), samples.size() * 8);
        auto block = std::make_shared<dsp::FileSourceBlock>(dir.file("in.cf32"), BasebandType(), 4, false);
        EXPECT_EQ(block->getFilesize(), (uint64_t)c.samples * 8);
        block->start();
        std::vector<complex_t> got;
        EXPECT_EQ(drain(*block->output_stream, &got), c.commits);
        EXPECT_TRUE(block->eof());
        EXPECT_EQ(block->getPosition(), block->getFilesize());
        block->stop();
        ASSERT_EQ(got.size(), samples.size());
        EXPECT_EQ(std::memcmp(got.data(), samples.data(), got.size() * 8), 0);
    }
}

TEST(FileSourceBlock, SwapsIAndQ)
{
    TempDir dir;
    std::vector<complex_t> one = {{0.25f, -0.5f}};
    writeBytes(dir.file("one.cf32"), one.data(), 8);
    auto block = std::make_shared<dsp::FileSourceBlock>(dir.file("one.cf32"), BasebandType(), 16, true);
    block->start();
    std::vector<complex_t> got;
    drain(*block->output_stream, &got);
    block->stop();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], complex_t(-0.5f, 0.25f));
}

TEST(FileSourceBlock, AFileThatCannotBePlayedEndsPlaybackAtOnce)
{
    TempDir dir;
    test_support::LogCapture log;
    auto block = std::make_shared<dsp::FileSourceBlock>(dir.file("missing.cs16"), BasebandType(BasebandType::CS_16), 1024);
    EXPECT_FALSE(block->error().empty());
    block->start();
    EXPECT_TRUE(drain(*block->output_stream).empty());
    EXPECT_TRUE(block->eof());
    block->stop();
}

TEST(FileSinkBlock, RawRecordingsMatchNumpyScaling)
{
    TempDir dir;
    auto samples = ramp(20000, 1.2f); // beyond full scale too: saturation
    writeBytes(dir.file("input.f32"), samples.data(), samples.size() * 8);
    auto in = std::make_shared<dsp::stream<complex_t>>();
    auto sink = std::make_shared<dsp::FileSinkBlock>(in);
    sink->start();
    for (const char *name : {"cf32", "cs32", "cs16", "cs8"})
    {
        BasebandType type;
        type.from_string(name);
        sink->set_output_sample_type(type);
        std::string path = sink->start_recording(dir.file("rec"), 1000000);
        EXPECT_EQ(path, dir.file("rec") + "." + name);
        feed(*in, samples, 3001);
        EXPECT_EQ(sink->total_written, samples.size() * type.bytes_per_sample());
        EXPECT_EQ(sink->total_written_raw, 0u);
        sink->stop_recording();
    }
    // numpy's own scaling and saturation; VOLK may round the other way by one step.
    const char *check = R"(
import sys, numpy as np
d = sys.argv[1]
x = np.fromfile(d + "/input.f32", dtype="<f4").astype(np.float64)
for name, dtype, scale in [("cf32", "<f4", None), ("cs32", "<i4", 2147483520.0), ("cs16", "<i2", 32767.0), ("cs8", "<i1", 127.0)]:
    got = np.fromfile(d + "/rec." + name, dtype=dtype)
    assert got.size == x.size, name
    if scale is None:
        assert np.array_equal(got, x.astype("<f4")), name
        continue
    info = np.iinfo(dtype)
    want = np.clip(np.rint(x * scale), info.min, info.max)
    err = np.max(np.abs(got.astype(np.float64) - want))
    tol = 1
    assert err <= tol, (name, err)
print("ok")
)";
    EXPECT_EQ(test_support::runProgram({"/usr/bin/python3", "-c", check, dir.path}).output, "ok\n");
    sink->stop();
}

TEST(FileSinkBlock, WavRecordingIsTheCs16DataBehindAHeaderOthersRead)
{
    TempDir dir;
    auto samples = ramp(12345);
    auto in = std::make_shared<dsp::stream<complex_t>>();
    auto sink = sinkAfterAPlainRecording(dir, in, samples, 2400000, 4000);
    sink->set_output_sample_type(BasebandType(BasebandType::WAV_16));
    EXPECT_EQ(sink->start_recording(dir.file("rec"), 2400000), dir.file("rec.wav"));
    feed(*in, samples, 4000);
    sink->stop_recording();

    // A new recording started without stopping the last one completes its header first.
    sink->start_recording(dir.file("first"), 48000);
    feed(*in, std::vector<complex_t>(samples.begin(), samples.begin() + 1000), 1000);
    sink->start_recording(dir.file("second"), 48000);
    sink->stop_recording();
    sink->stop();
    EXPECT_EQ(test_support::readFile(dir.file("first.wav")).substr(4, 4), le<uint32_t>(4000 + 72));
    EXPECT_EQ(wav::readLayout(dir.file("first.wav")).data_size, 4000u);

    wav::Layout layout = wav::readLayout(dir.file("rec.wav"));
    ASSERT_TRUE(layout.valid) << layout.error;
    EXPECT_EQ(layout.samplerate, 2400000u);
    EXPECT_EQ(layout.data_size, samples.size() * 4);
    std::string wav = test_support::readFile(dir.file("rec.wav"));
    EXPECT_TRUE(wav.substr(layout.data_offset) == test_support::readFile(dir.file("plain.cs16")));
    std::string frames = test_support::runCommand(
        "/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())' " +
        test_support::shellQuote(dir.file("rec.wav")));
    EXPECT_EQ(frames, "2400000 2 2 12345\n");
    for (const char *tool : {"soxi", "ffprobe", "sndfile-info"})
    {
        if (!have(tool))
            continue;
        Seen seen = readBy(tool, dir.file("rec.wav"));
        EXPECT_EQ(seen.rate, 2400000) << tool;
        EXPECT_EQ(seen.channels, 2) << tool;
        // ffprobe works the count out from the duration: a frame off at most.
        EXPECT_NEAR(seen.frames, 12345, std::string(tool) == "ffprobe" ? 1 : 0) << tool;
    }
}

TEST(FileSinkBlock, AWavRecordingKilledMidWayPlaysWhatWasWritten)
{
    TempDir dir;
    const std::string path = dir.file("killed.wav");
    const size_t first = 3000, second = 500;
    // The recorder, in a process of its own that never gets to stop the recording.
    const std::string verdict = test_support::answerThenKill([&](auto answer) {
        auto in = std::make_shared<dsp::stream<complex_t>>();
        dsp::FileSinkBlock sink(in);
        sink.start();
        sink.set_output_sample_type(BasebandType(BasebandType::WAV_16));
        sink.start_recording(dir.file("killed"), 48000);
        auto samples = ramp(first + second);
        // One buffer: its write brings the header up to date, as the first write of a
        // recording does.
        feed(*in, std::vector<complex_t>(samples.begin(), samples.begin() + first), first);
        for (int i = 0; i < 20000 && wav::readLayout(path).data_size != first * 4; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The header is brought up to date about once a second: the last buffer comes more
        // than a second after that update, so the sizes it leaves count every sample.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        feed(*in, std::vector<complex_t>(samples.begin() + first, samples.end()), 1000);
        for (int i = 0; i < 20000 && wav::readLayout(path).data_size != (first + second) * 4; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A header with a size of 0 would also read as "to the end" by our reader: ask for the stated size.
        answer(test_support::readFile(path).substr(76, 4) == le<uint32_t>((first + second) * 4) ? "y" : "n");
    });
    ASSERT_FALSE(verdict.empty()) << "the recorder never got going";
    EXPECT_EQ(verdict, "y") << "the header never counted the samples written";

    EXPECT_EQ(fileSize(path), 80 + (first + second) * 4);
    Seen python = readBy("python-wave", path);
    EXPECT_EQ(python.frames, (long)(first + second));
    EXPECT_EQ(python.rate, 48000);
    if (have("soxi"))
    {
        EXPECT_EQ(readBy("soxi", path).frames, (long)(first + second));
    }
}

TEST(FileSinkBlock, ZiqRecordingEndsItsCompressedStream)
{
    TempDir dir;
    auto samples = ramp(50000);
    auto in = std::make_shared<dsp::stream<complex_t>>();
    auto sink = std::make_shared<dsp::FileSinkBlock>(in);
    sink->start();
    sink->set_output_sample_type(BasebandType(BasebandType::ZIQ, 8));
    sink->set_output_sample_type(BasebandType(BasebandType::ZIQ, 16)); // the later choice counts
    EXPECT_EQ(sink->start_recording(dir.file("rec"), 6000000), dir.file("rec.ziq"));
    feed(*in, samples, 7000);
    EXPECT_EQ(sink->total_written_raw, samples.size() * 4);
    sink->stop_recording();
    sink->stop();

    EXPECT_EQ(ziq::getCfgFromFile(dir.file("rec.ziq")).bits_per_sample, 16);
    std::string payload = test_support::readFile(dir.file("rec.ziq")).substr(22);
    writeText(dir.file("payload.zst"), payload);
    EXPECT_EQ(test_support::runProgram({"zstd", "-q", "-t", dir.file("payload.zst")}).status, 0);

    std::ifstream file(dir.file("rec.ziq"), std::ios::binary);
    ziq::ziq_reader reader(file);
    std::vector<complex_t> back(samples.size() + 10);
    ASSERT_EQ(reader.read(back.data(), (int)back.size()), (int)samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_NEAR(back[i].real, samples[i].real, 0.5f / 32767 + 1e-7f) << i;
}

TEST(FileSinkBlock, IdleInputIsDroppedAndBadPathsAreRefused)
{
    TempDir dir;
    auto samples = ramp(1000);
    auto in = std::make_shared<dsp::stream<complex_t>>();
    auto sink = std::make_shared<dsp::FileSinkBlock>(in);
    sink->start();
    feed(*in, samples, 500); // nobody records: consumed and dropped

    sink->set_output_sample_type(BasebandType(BasebandType::CU_8));
    std::string path = sink->start_recording(dir.file("u8"), 1000);
    feed(*in, samples, 500);
    sink->stop_recording();
    EXPECT_EQ(test_support::readFile(path).size(), 0u) << "cu8 cannot be recorded";

    test_support::LogCapture log;
    EXPECT_THROW(sink->start_recording(dir.file("no/such/folder/x"), 1000), std::runtime_error);
    EXPECT_FALSE(sink->is_recording());
    feed(*in, samples, 500);
    sink->stop();
}

// A recording that cannot be created says why, in the log line users know and in the error
// the recorders show.
TEST(FileSinkBlock, ARecordingThatCannotBeCreatedGivesTheReason)
{
    TempDir dir;
    test_support::writeFile(dir.file("a_file"), "");
    // A folder nobody but root may write, in folders anyone may search.
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec | std::filesystem::perms::group_exec);
    std::filesystem::create_directory(dir.file("closed"));
    std::filesystem::permissions(dir.file("closed"), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec | std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_read | std::filesystem::perms::group_read);

    // The attempt, as a user: root writes anywhere, so where the tests run as root it is made
    // in a process that gives root up (as nobody). Nothing there runs a thread.
    // Gives the error, and whether the log line named the same reason.
    auto attempt = [](const std::string &name, const std::string &log_line) -> std::string {
        return test_support::answerThenKill(
            [&](auto tell) {
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    tell("could not give root up");
                test_support::LogCapture log;
                auto in = std::make_shared<dsp::stream<complex_t>>();
                dsp::FileSinkBlock sink(in);
                sink.set_output_sample_type(BasebandType(BasebandType::WAV_16));
                try
                {
                    sink.start_recording(name, 48000);
                    tell("created");
                }
                catch (std::exception &e)
                {
                    tell(test_support::without_position(e.what()) + (log.hasLine(log_line, slog::LOG_ERROR) ? "" : ", not logged as such"));
                }
            },
            10);
    };

    struct Case
    {
        std::string what, name, reason;
    } cases[] = {
        {"a folder that is not there", dir.file("missing/rec"), "No such file or directory"},
        {"a folder that is a file", dir.file("a_file/rec"), "Not a directory"},
        {"a folder it may not write", dir.file("closed/rec"), "Permission denied"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string asked = c.name + ".wav";
        EXPECT_EQ(attempt(c.name, "Could not create the baseband file " + asked + "! There may be a permission issue: " + c.reason),
                  "Could not create the baseband file " + asked + ": " + c.reason);
    }
}

// A WAV recording into a named pipe, read as it comes by a program that plays it: every
// sample gets through, none lost to a header update the pipe cannot take.
TEST(FileSinkBlock, AWavRecordingIntoANamedPipeLosesNoSample)
{
    TempDir dir;
    auto samples = ramp(12345);
    auto in = std::make_shared<dsp::stream<complex_t>>();
    auto sink = sinkAfterAPlainRecording(dir, in, samples, 48000, 1000);

    const std::string pipe = dir.file("stream.wav");
    test_support::FifoReader reader(pipe, {"/usr/bin/python3", "-c", test_support::WAV_STREAM_CHECK, pipe, dir.file("plain.cs16")});
    ASSERT_TRUE(reader.ready());
    sink->set_output_sample_type(BasebandType(BasebandType::WAV_16));
    EXPECT_EQ(sink->start_recording(dir.file("stream"), 48000), pipe);
    feed(*in, samples, 1000);
    sink->stop_recording();
    sink->stop();
    EXPECT_EQ(sink->failure(), "");
    EXPECT_EQ(reader.finish(), "48000 2 2 12345 same");
}
