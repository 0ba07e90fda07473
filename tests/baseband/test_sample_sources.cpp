#include "baseband_helpers.h"
#include "common/audio/audio_sink.h"
#include "common/dsp_source_sink/dsp_sample_sink.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "common/dsp_source_sink/file_source.h"
#include "common/dsp/io/ziq.h"
#include "core/event_bus.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/other_users.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace baseband_test;
using test_support::TempDir;

namespace
{
    // A plugin's registration for one test: its handler goes with the object.
    template <typename Event>
    struct PluginTypes
    {
        uint64_t id;
        explicit PluginTypes(std::function<void(Event)> handler) : id(corvane::eventBus->register_handler<Event>(handler)) {}
        ~PluginTypes() { corvane::eventBus->unregister_handler(id); }
    };

    // Reads `wanted` samples from a source's stream (or fewer when it ends).
    std::vector<complex_t> take(dsp::stream<complex_t> &s, size_t wanted)
    {
        std::vector<complex_t> got;
        while (got.size() < wanted)
        {
            int n = s.read();
            if (n < 0)
                break;
            got.insert(got.end(), s.readBuffer, s.readBuffer + n);
            s.flush();
        }
        return got;
    }

    std::shared_ptr<dsp::FileSource> fileSource(const std::string &path, uint64_t rate, const char *format = "cf32")
    {
        auto src = std::dynamic_pointer_cast<dsp::FileSource>(dsp::getSourceFromDescriptor({"file", "File Source", "0", false}));
        src->set_settings({{"file_path", path}, {"baseband_type", format}});
        src->set_samplerate(rate);
        return src;
    }
} // namespace

TEST(SampleSources, RegistryListsTheFileSourceAndPluginTypes)
{
    dsp::registerAllSources();
    dsp::registerAllSources();
    auto only = dsp::getAllAvailableSources(false);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].type, "file");
    EXPECT_EQ(only[0].name, "File Source");
    EXPECT_EQ(only[0].id, "0");
    EXPECT_FALSE(only[0].flag);

    PluginTypes<dsp::RegisterDSPSampleSourcesEvent> plugin([](dsp::RegisterDSPSampleSourcesEvent e) {
        e.registry["aaa_broken"] = {nullptr, []() -> std::vector<dsp::SourceDescriptor> { throw std::runtime_error("USB gone"); }};
        e.registry["remote"] = {nullptr, [] { return std::vector<dsp::SourceDescriptor>{{"remote", "Remote", "r", false}}; }};
        e.registry["remotes"] = {nullptr, [] { return std::vector<dsp::SourceDescriptor>{{"remotes", "Remotes", "1", false}, {"remotes", "Remotes", "2", false}}; }};
        e.registry["Remote"] = {nullptr, [] { return std::vector<dsp::SourceDescriptor>{{"Remote", "Upper", "u", false}}; }};
    });
    dsp::registerAllSources();
    test_support::LogCapture log;
    auto all = dsp::getAllAvailableSources(false);
    std::vector<std::string> ids;
    for (auto &d : all)
        ids.push_back(d.type + ":" + d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Remote:u", "file:0", "remote:r", "remotes:1", "remotes:2"}));
    EXPECT_TRUE(log.hasLine("Error trying to list aaa_broken sources! USB gone", slog::LOG_ERROR));
    auto no_remote = dsp::getAllAvailableSources(true);
    EXPECT_EQ(no_remote.size(), all.size() - 1) << "only the exact key \"remote\" is skipped";

    try
    {
        dsp::getSourceFromDescriptor({"nobody", "x", "0", false});
        ADD_FAILURE();
    }
    catch (std::runtime_error &e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Could not find a handler for device x => ", 0), 0u) << e.what();
    }
    for (const char *key : {"aaa_broken", "remote", "remotes", "Remote"})
        dsp::dsp_sources_registry.erase(key);
}

TEST(SampleSources, SinkRegistryComesOnlyFromPlugins)
{
    dsp::registerAllSinks();
    EXPECT_TRUE(dsp::getAllAvailableSinks().empty());
    EXPECT_THROW(dsp::getSinkFromDescriptor({"tx", "Transmitter", "0"}), std::runtime_error);
    {
        PluginTypes<dsp::RegisterDSPSampleSinksEvent> plugin([](dsp::RegisterDSPSampleSinksEvent e) {
            e.registry["a_tx"] = {[](dsp::SinkDescriptor d) { return std::make_shared<dsp::DSPSampleSink>(d); },
                                  [] { return std::vector<dsp::SinkDescriptor>{{"a_tx", "TX", "7"}}; }};
            e.registry["b_broken"] = {nullptr, []() -> std::vector<dsp::SinkDescriptor> { throw std::runtime_error("gone"); }};
        });
        dsp::registerAllSinks();
    }
    // Unlike sources, a failing sink lister fails the whole listing.
    EXPECT_THROW(dsp::getAllAvailableSinks(), std::runtime_error);
    EXPECT_NE(dsp::getSinkFromDescriptor({"a_tx", "TX", "7"}), nullptr);
    dsp::dsp_sinks_registry.clear();
}

TEST(FileSource, SettingsAndStartChecks)
{
    TempDir dir;
    dsp::registerAllSources();
    auto src = std::dynamic_pointer_cast<dsp::FileSource>(dsp::getSourceFromDescriptor({"file", "File Source", "0", false}));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->get_settings(), nlohmann::json({{"baseband_type", "cf32"}, {"buffer_size", 8192}, {"file_path", ""}, {"iq_swap", false}}));
    EXPECT_EQ(src->get_samplerate(), 0u);
    EXPECT_EQ(src->get_frequency(), 0u);

    // Types outside the accepted ones leave fields alone; other keys stay.
    src->set_settings({{"iq_swap", 1}, {"buffer_size", 9000.7}, {"file_path", 5}, {"baseband_type", "s16"}, {"gain", 3}});
    auto s = src->get_settings();
    EXPECT_EQ(s["iq_swap"], false);
    EXPECT_EQ(s["buffer_size"], 9000);
    EXPECT_EQ(s["file_path"], "");
    EXPECT_EQ(s["baseband_type"], "cs16");
    EXPECT_EQ(s["gain"], 3);
    EXPECT_THROW(src->set_settings({{"baseband_type", "wav16"}, {"iq_swap", true}}), std::runtime_error);
    EXPECT_EQ(src->get_settings()["iq_swap"], true) << "keys before the bad format are applied";

    auto message = [&]() -> std::string {
        try
        {
            src->start();
        }
        catch (std::exception &e)
        {
            return e.what();
        }
        return "";
    };
    src->set_settings({{"file_path", ""}, {"baseband_type", "cf32"}});
    EXPECT_EQ(message().rfind("Invalid file path  => ", 0), 0u);
    src->set_settings({{"file_path", dir.path}});
    EXPECT_EQ(message().rfind("Invalid file path " + dir.path, 0), 0u);
    writeText(dir.file("x.cf32"), std::string(800, '\0'));
    src->set_settings({{"file_path", dir.file("x.cf32")}});
    EXPECT_EQ(message().rfind("Invalid samplerate 0", 0), 0u);

    // The block size follows the rate: 5 ms, at least 8193, at most a stream buffer.
    struct Case
    {
        uint64_t rate;
        int block;
    };
    for (Case c : {Case{2400000, 12000}, Case{1000000, 8193}, Case{1638799, 8193}, Case{1638800, 8194}, Case{250000000, 1000000}})
    {
        src->set_samplerate(c.rate);
        src->set_fast(true);
        src->start();
        EXPECT_EQ(src->get_settings()["buffer_size"], c.block) << c.rate;
        src->stop();
    }
    src->stop(); // stopping twice does nothing
}

TEST(FileSource, LoopsSwapsAndTakesNewBlockSizesSafely)
{
    TempDir dir;
    auto samples = ramp(100);
    writeBytes(dir.file("loop.cf32"), samples.data(), samples.size() * 8);
    dsp::registerAllSources();
    auto src = fileSource(dir.file("loop.cf32"), 1000000);
    src->set_fast(true);
    src->set_iq_swap(true);
    src->start();
    auto got = take(*src->output_stream, 1000);
    ASSERT_GE(got.size(), 1000u);
    for (size_t i = 0; i < 1000; i++)
        ASSERT_EQ(got[i], complex_t(samples[i % 100].imag, samples[i % 100].real)) << i;

    // A block size given while playing is bounded before it is used.
    for (int size : {0, -5, 2000000000, 7})
    {
        src->set_settings({{"buffer_size", size}});
        EXPECT_FALSE(take(*src->output_stream, 300).empty()) << size;
    }
    src->stop();
    // After stop the consumer drains and then sees the end.
    auto rest = take(*src->output_stream, 1u << 30);
    EXPECT_LT(rest.size(), 1u << 30);
}

TEST(FileSource, PacesToTheSampleRate)
{
    TempDir dir;
    auto samples = ramp(50000);
    writeBytes(dir.file("paced.cf32"), samples.data(), samples.size() * 8);
    dsp::registerAllSources();
    const uint64_t rate = 2000000;
    auto src = fileSource(dir.file("paced.cf32"), rate);
    src->start();
    auto &out = *src->output_stream;
    take(out, rate / 10); // settle
    auto t0 = std::chrono::steady_clock::now();
    size_t n = take(out, rate).size();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    src->stop();
    // Faster means pacing is off. Slower is what load does: a late source paces again from
    // where it is instead of catching up in a burst, so on a crowded machine it loses up to
    // a wake-up's delay on each 4 ms block for good; the lower bound only catches a source
    // that stalls.
    const double measured = (double)n / seconds;
    EXPECT_LT(measured, rate * 1.01) << n << " samples in " << seconds << " s";
    EXPECT_GT(measured, rate * 0.1) << n << " samples in " << seconds << " s";
}

// A file shorter than a block (one sample, a WAV of one sample, a file cut to one sample
// while it plays) costs what a real recording costs: each block is filled going round the
// file, rather than sent a few samples at a time, each block paced alone (a whole core).
// Every file still plays its samples in their order, round after round.
TEST(FileSource, AShortFileCostsWhatARealRecordingCosts)
{
    TempDir dir;
    dsp::registerAllSources();
    constexpr uint64_t RATE = 1000000; // blocks of 8193 samples
    constexpr size_t TAKEN = 200000;   // a fifth of a second of signal
    auto cs16 = [&](const std::string &name, size_t n) {
        std::vector<int16_t> values(2 * n);
        for (size_t i = 0; i < values.size(); i++)
            values[i] = (int16_t)(((int64_t)i * 7919 + 3) % 60000 - 30000);
        writeBytes(dir.file(name), values.data(), values.size() * 2);
        std::vector<complex_t> samples(n);
        for (size_t i = 0; i < n; i++)
            samples[i] = complex_t(values[2 * i] / 32767.0f, values[2 * i + 1] / 32767.0f);
        return samples;
    };
    const std::vector<complex_t> real = cs16("real.cs16", 20000), one = cs16("one.cs16", 1), five = cs16("five.cs16", 5);
    // Python's wave module writes the WAV: 44 bytes of header and one sample.
    ASSERT_EQ(test_support::runProgram({"/usr/bin/python3", "-c",
                                        "import sys, wave\nw = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(1000000)\n"
                                        "w.writeframes(open(sys.argv[2], 'rb').read()); w.close()",
                                        dir.file("one.wav"), dir.file("one.cs16")})
                  .status,
              0);
    ASSERT_EQ(fileSize(dir.file("one.wav")), 48u);
    cs16("cut.cs16", 20000);

    // Processor time of the whole process (the source's thread and this consumer) while
    // `TAKEN` samples are played, and what they were.
    auto play = [&](const std::string &path, const char *format, const std::function<void()> &before = nullptr) {
        auto src = fileSource(path, RATE, format);
        src->start();
        if (before)
            before();
        timespec t0{}, t1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        std::vector<complex_t> got = take(*src->output_stream, TAKEN);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        src->stop();
        return std::make_pair((double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9, got);
    };
    auto inOrder = [](const std::vector<complex_t> &got, const std::vector<complex_t> &file) -> ::testing::AssertionResult {
        // Within a rounding of the integer conversion: neighbouring values lie 3e-5 apart.
        auto near = [](float a, float b) { return std::fabs(a - b) < 1e-6f; };
        for (size_t i = 0; i < got.size(); i++)
            if (!near(got[i].real, file[i % file.size()].real) || !near(got[i].imag, file[i % file.size()].imag))
                return ::testing::AssertionFailure() << "sample " << i << " is not sample " << i % file.size() << " of the file";
        return ::testing::AssertionSuccess();
    };

    const auto [real_cpu, real_got] = play(dir.file("real.cs16"), "cs16");
    ASSERT_GE(real_got.size(), TAKEN);
    EXPECT_TRUE(inOrder(real_got, real)) << "a real recording plays as it did";

    struct Case
    {
        const char *name;
        std::string path;
        const char *format;
        std::vector<complex_t> file; // what it plays round after round
        std::function<void()> before; // done once it plays
    };
    const Case cases[] = {
        {"one cs16 sample", dir.file("one.cs16"), "cs16", one, nullptr},
        {"a WAV of one sample", dir.file("one.wav"), "wav", one, nullptr},
        {"five cs16 samples", dir.file("five.cs16"), "cs16", five, nullptr},
        {"cut to one sample while it plays", dir.file("cut.cs16"), "cs16", real, [&] { std::filesystem::resize_file(dir.file("cut.cs16"), 4); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto [cpu, got] = play(c.path, c.format, c.before);
        ASSERT_GE(got.size(), TAKEN);
        if (c.before)
            // What was read before the cut goes out first; then the one sample left.
            EXPECT_TRUE(inOrder(std::vector<complex_t>(got.end() - TAKEN / 2, got.end()), one));
        else
            EXPECT_TRUE(inOrder(got, c.file));
        // Sent a few samples a block, these took 0.8 to 4 s of processor time; filled,
        // about what the real recording takes (tens of milliseconds).
        EXPECT_LT(cpu, 10 * real_cpu + 0.1) << "a real recording took " << real_cpu << " s";
    }
}

// The station and the recorder's playback loop over a file. A ZIQ recording cut short (or
// never ended) plays what it holds and is warned about once; a damaged frame is said to be
// damaged once, and the frames after it still play. However often it goes round.
TEST(FileSource, ARecordingCutShortOrDamagedIsSaidOnce)
{
    TempDir dir;
    auto samples = ramp(20000);
    auto compressed = [&](const std::vector<complex_t> &part) {
        const std::string path = dir.file("part.ziq");
        {
            std::ofstream out(path, std::ios::binary);
            ziq::ziq_writer writer({true, 16, 1000000, ""}, out);
            std::vector<complex_t> copy = part;
            writer.write(copy.data(), (int)copy.size());
        }
        return test_support::readFile(path);
    };
    const std::string whole = compressed(samples);
    const std::string first = compressed(std::vector<complex_t>(samples.begin(), samples.begin() + 12000));
    const std::string second = compressed(std::vector<complex_t>(samples.begin() + 12000, samples.end())).substr(22);
    const size_t cut = whole.size() * 2 / 3;
    std::string bad_checksum = first;
    bad_checksum.back() ^= 0x01;

    struct Case
    {
        const char *name;
        std::string bytes;
        std::string warning; // after "The recording <path> "
        std::string damage;  // after "The recording <path> is damaged: "
        bool every_sample;   // each round plays every sample
    };
    const Case cases[] = {
        {"cut short", whole.substr(0, cut), "stops at byte " + std::to_string(cut) + " without the end of its compressed stream: its last samples may be missing", "", false},
        {"the first of two frames failing its checksum", bad_checksum + second, "",
         "the checksum of the compressed frame from byte 22 to byte " + std::to_string(first.size()) + " failed", true},
    };
    dsp::registerAllSources();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("rec.ziq");
        writeText(path, c.bytes);
        test_support::LogCapture log;
        auto src = fileSource(path, 1000000, "ziq");
        src->set_fast(true);
        src->start();
        const std::vector<complex_t> got = take(*src->output_stream, 3 * samples.size());
        src->stop();
        ASSERT_GE(got.size(), 3 * samples.size()) << "it goes round";
        for (size_t i = 0; c.every_sample && i < 2 * samples.size(); i++)
            ASSERT_NEAR(got[i].real, samples[i % samples.size()].real, 1e-4f) << i;
        EXPECT_EQ(log.count("The recording " + path + " " + c.warning, slog::LOG_WARN), c.warning.empty() ? 0 : 1) << log.all();
        EXPECT_EQ(log.count("The recording " + path + " is damaged: " + c.damage, slog::LOG_ERROR), c.damage.empty() ? 0 : 1) << log.all();
    }
}

TEST(FileSource, ChoosingAFileTakesItsParameters)
{
    TempDir dir;
    const std::string name = dir.file("2024-05-01_10-20-30_6000000SPS_1698000000Hz.cs8");
    writeText(name, std::string(64, '\0'));
    dsp::FileSource src({"file", "File Source", "0", false});
    src.select_file(name);
    EXPECT_EQ(src.get_samplerate(), 6000000u);
    EXPECT_EQ(src.get_frequency(), 1698000000u);
    EXPECT_EQ(std::string(src.get_baseband_type()), "cs8");
    EXPECT_EQ(src.get_settings()["file_path"], name);

    src.select_file(dir.file("missing_2.4M.cs16"));
    EXPECT_EQ(src.get_samplerate(), 6000000u) << "a path that does not exist changes only the path";
    EXPECT_EQ(src.get_settings()["file_path"], dir.file("missing_2.4M.cs16"));
}

TEST(FileSource, DestroyingWhileTheConsumerIsGoneDoesNotHang)
{
    TempDir dir;
    auto samples = ramp(1000);
    writeBytes(dir.file("x.cf32"), samples.data(), samples.size() * 8);
    dsp::registerAllSources();
    auto src = fileSource(dir.file("x.cf32"), 1000000);
    src->set_fast(true);
    src->start();
    auto stream = src->output_stream; // the consumer keeps the stream and never reads it
    // Destroyed once the source waits for a buffer the consumer will never give back.
    EXPECT_TRUE(test_support::waitUntil([&] {
        std::lock_guard<std::mutex> lock(stream->mutex);
        return stream->freeQueue.empty();
    }));
    EXPECT_TRUE(test_support::finishesWithin([s = std::move(src)]() mutable { s.reset(); }));

    // At 100 samples per second one block lasts 82 s: stopping cuts the wait short.
    auto longer = ramp(20000);
    writeBytes(dir.file("long.cf32"), longer.data(), longer.size() * 8);
    auto slow = fileSource(dir.file("long.cf32"), 100);
    slow->start();
    EXPECT_EQ(take(*slow->output_stream, 1).size(), 8193u);
    EXPECT_TRUE(test_support::finishesWithin([s = std::move(slow)]() mutable {
        s->stop();
        s.reset();
    }));
}

// A named pipe nobody writes into yet: start() does not wait for its writer (the work thread
// does, saying so), and a stop, a teardown, or a start on another file meanwhile are not held
// by that wait, nor by a writer gone silent. A writer that comes is played, each sample once;
// when it leaves, the end is said once and nothing more is sent.
TEST(FileSource, ANamedPipeIsWaitedOnWhereAStopReachesIt)
{
    TempDir dir;
    dsp::registerAllSources();
    const std::string pipe = dir.file("pipe.cf32");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    auto samples = ramp(3000);
    writeBytes(dir.file("file.cf32"), samples.data(), samples.size() * 8);
    const std::string waits = "Waiting for a program to write into the named pipe " + pipe + "...";

    test_support::LogCapture log;
    auto src = fileSource(pipe, 1000000);
    src->set_fast(true);
    EXPECT_TRUE(test_support::finishesWithin([src] { src->start(); })) << "start waited for the writer";
    EXPECT_TRUE(test_support::waitUntil([&] { return log.contains(waits); })) << log.all();
    // Stopped while it waits, then started on a file: the file plays from its first sample.
    EXPECT_TRUE(test_support::finishesWithin([src, file = dir.file("file.cf32")] {
        src->stop();
        src->set_settings({{"file_path", file}});
        src->start();
    }));
    auto played = take(*src->output_stream, samples.size());
    ASSERT_GE(played.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_EQ(played[i], samples[i]) << i;
    src->stop();

    // Played again from the pipe, whose writer comes late and leaves.
    src->set_settings({{"file_path", pipe}});
    src->start();
    EXPECT_TRUE(test_support::waitUntil([&] { return log.count(waits) == 2; })) << log.all();
    std::thread writer([&] {
        std::ofstream into(pipe, std::ios::binary);
        into.write((const char *)samples.data(), (std::streamsize)(samples.size() * 8));
    });
    auto got = take(*src->output_stream, samples.size());
    writer.join();
    ASSERT_EQ(got.size(), samples.size());
    EXPECT_TRUE(got == samples);
    EXPECT_TRUE(test_support::waitUntil([&] { return log.contains(pipe + " has ended: no more samples come through it"); })) << log.all();

    // A writer that sends less than a sample and goes silent, holding the pipe: the teardown
    // does not wait for it.
    src->stop();
    src->start();
    EXPECT_TRUE(test_support::waitUntil([&] { return log.count(waits) == 3; })) << log.all();
    const int silent = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(::write(silent, "RIFF", 4), 4);
    EXPECT_TRUE(test_support::finishesWithin([s = std::move(src)]() mutable { s.reset(); }));
    ::close(silent);
    EXPECT_EQ(log.count(pipe + " has ended"), 1) << log.all();
    EXPECT_FALSE(log.contains("Unusable")) << log.all();
}

// A device that sends nothing yet (a terminal, a serial line: here a pseudo-terminal nobody
// types into) is no plain file either: start() does not wait for its first bytes, and a stop,
// a start again and a teardown are not held by that wait. What it then sends is played.
TEST(FileSource, ADeviceThatSendsNothingIsWaitedOnWhereAStopReachesIt)
{
    dsp::registerAllSources();
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string device = ::ptsname(terminal);
    {
        // Raw: the bytes typed reach the reader as they are, and nothing is echoed back.
        const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(line, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(line, TCSANOW, &raw), 0);
        ::close(line);
    }

    auto src = fileSource(device, 1000000);
    src->set_fast(true);
    EXPECT_TRUE(test_support::finishesWithin([src] { src->start(); })) << "start waited for the device's first bytes";
    EXPECT_TRUE(test_support::finishesWithin([src] {
        src->stop();
        src->start();
    }));
    // A read fills a whole block before it is played; a terminal holds a few KiB of input,
    // so the block is typed from beside the reader as it takes them.
    // Typed without blocking, so that the typist stops once the test took what it checks.
    auto samples = ramp(20000);
    std::atomic<bool> typing{true};
    ASSERT_EQ(::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK), 0);
    std::thread typist([&] {
        const char *bytes = (const char *)samples.data();
        size_t left = samples.size() * 8;
        while (left > 0 && typing)
        {
            const ssize_t put = ::write(terminal, bytes, left);
            if (put > 0)
            {
                bytes += put;
                left -= (size_t)put;
            }
            else if (put < 0 && errno != EAGAIN)
                return;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto played = take(*src->output_stream, 100);
    typing = false;
    typist.join();
    ASSERT_GE(played.size(), 100u);
    for (size_t i = 0; i < 100; i++)
        ASSERT_EQ(played[i], samples[i]) << "at " << i;
    EXPECT_TRUE(test_support::finishesWithin([s = std::move(src)]() mutable { s.reset(); }));
    ::close(terminal);
}

// What cannot be opened at all is refused when playback starts, as a plain file is, though a
// named pipe or a device is opened later, by the work thread. A named pipe is not opened to
// find out: a writer already waiting would be let in, then left with nobody reading.
TEST(FileSource, AStreamThatCannotBeOpenedIsRefusedAtTheStart)
{
    if (const std::string why = test_support::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    dsp::registerAllSources();
    const std::string pipe = dir.file("theirs.cf32");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    // As another user than the pipe's, who may not read it.
    test_support::ChildRun run = test_support::inAChildAs(test_support::USER_A, [&](std::string &told) {
        auto src = fileSource(pipe, 1000000);
        try
        {
            src->start();
            told += "started\n";
        }
        catch (std::exception &e)
        {
            told += std::string("refused: ") + e.what() + "\n";
        }
        return 0;
    });
    ASSERT_EQ(run.status, 0) << run.told;
    EXPECT_NE(run.told.find("refused: Could not open baseband file " + pipe + ": Permission denied"), std::string::npos) << run.told;
}

// A file that holds no whole sample is refused at the start, naming it and why, whatever its
// format; one sample is enough to play.
TEST(FileSource, AFileWithoutASampleIsRefusedAtTheStart)
{
    TempDir dir;
    dsp::registerAllSources();
    auto ziq = [&](const std::string &name, int count) {
        std::ofstream out(dir.file(name), std::ios::binary);
        ziq::ziq_writer writer({true, 16, 1000000, ""}, out);
        std::vector<complex_t> some = ramp((size_t)count);
        if (count > 0)
            writer.write(some.data(), count);
        return dir.file(name);
    };
    struct Case
    {
        std::string file, format, refusal; // empty: played
    };
    writeText(dir.file("empty.cf32"), "");
    writeText(dir.file("seven.cf32"), std::string(7, '\1'));
    writeText(dir.file("eight.cf32"), std::string(8, '\1'));
    writeText(dir.file("one.cs8"), std::string(1, '\1'));
    const Case cases[] = {
        {dir.file("empty.cf32"), "cf32", "it is empty"},
        {dir.file("seven.cf32"), "cf32", "it ends inside its first sample (7 of the 8 bytes a cf32 sample takes)"},
        {dir.file("one.cs8"), "cs8", "it ends inside its first sample (1 of the 2 bytes a cs8 sample takes)"},
        {ziq("header.ziq", 0), "ziq", "its ZIQ header is followed by none"},
        {dir.file("eight.cf32"), "cf32", ""},
        {ziq("one.ziq", 1), "ziq", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        auto src = fileSource(c.file, 1000000, c.format.c_str());
        src->set_fast(true);
        std::string refused;
        try
        {
            src->start();
        }
        catch (std::exception &e)
        {
            refused = e.what();
        }
        dsp::BasebandType type;
        type.from_string(c.format);
        EXPECT_EQ(dsp::FileSource::whyUnplayable(c.file, type), c.refusal.empty() ? "" : c.file + " holds no samples: " + c.refusal);
        if (!c.refusal.empty())
        {
            EXPECT_EQ(refused.rfind(c.file + " holds no samples: " + c.refusal, 0), 0u) << refused;
            continue;
        }
        ASSERT_EQ(refused, "");
        // Looked at first, and still played from its first sample.
        auto got = take(*src->output_stream, 3);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got[0], got[1]) << "a file of one sample plays it over and over";
        src->stop();
    }

    // A ZIQ file is named as the others are: one that is no ZIQ file (empty here), and one
    // whose first frame is damaged before it gave a sample.
    writeText(dir.file("empty.ziq"), "");
    std::string damaged = test_support::readFile(ziq("damaged.ziq", 1000));
    ASSERT_GT(damaged.size(), 26u);
    for (size_t at = 22; at < 26; at++) // the first frame's magic number, right after the header
        damaged[at] = (char)~damaged[at];
    writeText(dir.file("damaged.ziq"), damaged);
    const Case ziq_files[] = {
        {dir.file("empty.ziq"), "ziq", "Unusable ZIQ header in " + dir.file("empty.ziq") + ": This file is not a valid ZIQ file!"},
        {dir.file("damaged.ziq"), "ziq", dir.file("damaged.ziq") + " holds no samples: it is damaged before its first sample: ZIQ decompression failed"},
    };
    for (const Case &c : ziq_files)
    {
        SCOPED_TRACE(c.file);
        auto src = fileSource(c.file, 1000000, "ziq");
        std::string refused;
        try
        {
            src->start();
        }
        catch (std::exception &e)
        {
            refused = e.what();
        }
        EXPECT_EQ(refused.rfind(c.refusal, 0), 0u) << refused;
        EXPECT_EQ(dsp::FileSource::whyUnplayable(c.file, dsp::BasebandType(dsp::BasebandType::ZIQ)).rfind(c.refusal, 0), 0u);
    }
}

TEST(AudioSinks, DefaultSinkAndResampling)
{
    audio::registerSinks();
    EXPECT_FALSE(audio::has_sink());
    auto dummy = audio::get_default_sink();
    int16_t silence[4] = {};
    dummy->push_samples(silence, 4); // accepts everything

    struct Marked : audio::DummyAudioSink
    {
        std::string name;
        explicit Marked(std::string n) : name(std::move(n)) {}
    };
    {
        PluginTypes<audio::RegisterAudioSinkEvent> plugin([](audio::RegisterAudioSinkEvent e) {
            e.registry["rtaudio"] = [] { return std::make_shared<Marked>("rt"); };
            e.registry["portaudio"] = [] { return std::make_shared<Marked>("pa"); };
        });
        audio::registerSinks();
    }
    EXPECT_TRUE(audio::has_sink());
    EXPECT_EQ(std::static_pointer_cast<Marked>(audio::get_default_sink())->name, "pa");
    audio::sink_registry.erase("portaudio");
    EXPECT_EQ(std::static_pointer_cast<Marked>(audio::get_default_sink())->name, "rt");
    audio::sink_registry.clear();

    const int16_t in[8] = {0, 100, 1000, 1100, 2000, 2100, 3000, 3100}; // 4 stereo frames
    int16_t out[16] = {};
    EXPECT_EQ(audio::AudioSink::resample_s16(in, out, 48000, 48000, 8, 2), 8);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), std::vector<int16_t>(in, in + 8));
    EXPECT_EQ(audio::AudioSink::resample_s16(in, nullptr, 48000, 96000, 8, 2), 16) << "a null output asks for the size";
    EXPECT_EQ(audio::AudioSink::resample_s16(in, out, 48000, 96000, 8, 2), 16);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{0, 100, 500, 600, 1000, 1100, 1500, 1600}));
    EXPECT_EQ(out[14], 3000) << "the last frame is not interpolated from beyond the input";
    EXPECT_EQ(audio::AudioSink::resample_s16(in, out, 48000, 24000, 8, 2), 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{0, 100, 2000, 2100}));
    // Refused, not divided by: no channels, no rate, no input.
    EXPECT_EQ(audio::AudioSink::resample_s16(in, out, 48000, 48000, 8, 0), 0);
    EXPECT_EQ(audio::AudioSink::resample_s16(in, out, 0, 48000, 8, 2), 0);
    EXPECT_EQ(audio::AudioSink::resample_s16(nullptr, out, 48000, 48000, 8, 2), 0);
}

TEST(SampleSources, BaseSourceKeepsSettingsFrequencyAndFreshStreams)
{
    struct Bare : dsp::DSPSampleSource
    {
        using DSPSampleSource::DSPSampleSource;
        void open() override {}
        void stop() override {}
        void close() override {}
        void drawControlUI() override {}
        void set_samplerate(uint64_t) override {}
        uint64_t get_samplerate() override { return 0; }
    };
    auto src = std::make_shared<Bare>(dsp::SourceDescriptor{"bare", "Bare", "7", true});
    EXPECT_TRUE(src->get_settings().is_null());
    EXPECT_EQ(src->get_frequency(), 0u);
    src->set_frequency(137100000);
    src->set_settings({{"gain", 12}});
    EXPECT_EQ(src->get_frequency(), 137100000u);
    EXPECT_EQ(src->get_settings(), nlohmann::json({{"gain", 12}}));

    src->start();
    auto first = src->output_stream;
    src->start();
    EXPECT_NE(src->output_stream, first) << "each start makes a fresh stream";
    EXPECT_EQ(first.use_count(), 1) << "the consumer of the first keeps it alive alone";
}
