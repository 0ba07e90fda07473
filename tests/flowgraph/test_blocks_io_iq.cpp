// IQ recordings: format names, the recorder's bytes against numpy's rounding, and playback.

#include "common/dsp/buffer_size.h"
#include "core/config.h"
#include "dsp/io/iq_sink.h"
#include "dsp/io/iq_source.h"
#include "dsp/io/iq_types.h"
#include "imgui_harness.h"
#include "support/error_text.h"
#include "support/fifo_reader.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane::ndsp;

namespace
{
    const std::string FIXTURES = std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/iq_formats/";

    std::vector<complex_t> readComplex(const std::string &path)
    {
        std::string bytes = test_support::readFile(path);
        std::vector<complex_t> out(bytes.size() / sizeof(complex_t));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(complex_t));
        return out;
    }

    // Drives a recorder by hand: buffers of at most `per_buffer` samples, then a terminator.
    void record(IQSinkBlock &sink, const std::vector<complex_t> &samples, uint32_t per_buffer)
    {
        auto stream = std::make_shared<DSPStream>(4);
        sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
        sink.start();
        for (size_t done = 0; done < samples.size(); done += per_buffer)
        {
            uint32_t n = (uint32_t)std::min<size_t>(per_buffer, samples.size() - done);
            DSPBuffer b = stream->alloc((size_t)per_buffer * sizeof(complex_t));
            std::memcpy(b.data, samples.data() + done, n * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = per_buffer;
            b.size = n;
            stream->filled_queue.wait_enqueue(b);
        }
        stream->send_terminator();
        sink.stop();
    }

    struct Played
    {
        std::vector<uint32_t> sizes;
        std::vector<uint64_t> positions;
        std::vector<complex_t> samples;
        int terminators = 0;
    };

    // Runs a source to its terminator and collects what it sent.
    // With depth 1 the source cannot read ahead of the buffer in hand.
    Played play(IQSourceBlock &source, int depth = 4)
    {
        Played p;
        BlockIO out = source.get_output(0, depth);
        source.start();
        while (true)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            if (b.is_terminator())
            {
                p.terminators++;
                out.stream->free_queue.wait_enqueue(b);
                break;
            }
            p.sizes.push_back(b.size);
            p.samples.insert(p.samples.end(), b.samples<complex_t>(), b.samples<complex_t>() + b.size);
            p.positions.push_back(source.current_position.load());
            out.stream->free_queue.wait_enqueue(b);
        }
        source.stop(true);
        return p;
    }

    void setMillis(bool on)
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["recorder_baseband_filename_millis_precision"]["value"] = on;
    }
} // namespace

TEST(IQType, NamesAliasesAndRejections)
{
    struct Case
    {
        const char *text;
        int code;
    } accepted[] = {{"cf32", 0}, {"f32", 0}, {"cs32", 1}, {"s32", 1}, {"cs16", 2}, {"s16", 2}, {"cs8", 3}, {"s8", 3}, {"cu8", 4}, {"u8", 4}, {"wav16", 5}};
    for (const auto &c : accepted)
    {
        IQType t;
        t.from_string(c.text);
        EXPECT_EQ(t.type, c.code) << c.text;
    }
    const char *names[] = {"cf32", "cs32", "cs16", "cs8", "cu8", "wav16"};
    const int bytes[] = {8, 8, 4, 2, 2, 4};
    for (int code = 0; code < 6; code++)
    {
        EXPECT_EQ((std::string)IQType(code), names[code]);
        EXPECT_EQ(IQType(code).bytes_per_sample(), bytes[code]);
    }

    for (std::string bad : {"CF32", "Cs16", "w16", "wav", "ziq", "", "cs16 "})
    {
        IQType t(IQType::CS_8);
        try
        {
            t.from_string(bad);
            ADD_FAILURE() << "accepted " << bad;
        }
        catch (const corvane::corvane_exception_t &e)
        {
            EXPECT_EQ(test_support::without_position(e.what()), "Unknown baseband type " + bad);
        }
        EXPECT_EQ(t.type, IQType::CS_8) << "a refused name changed the format";
    }
    EXPECT_THROW((void)(std::string)IQType(6), corvane::corvane_exception_t);
    EXPECT_THROW((void)(std::string)IQType(-1), corvane::corvane_exception_t);

    // The combo's table: five playback formats, each at its own position.
    ASSERT_EQ(play_fwd_lut.size(), 5u);
    EXPECT_EQ(play_rev_lut.at(IQType::CU_8), 4u);
    EXPECT_EQ(play_rev_lut.count(IQType::WAV_16), 0u);
    EXPECT_EQ(reverse_lut({IQType::CS_8, IQType::CF_32, IQType::CS_8}).at(IQType::CS_8), 2u);
}

// Every integer format, byte for byte against numpy (ties to even, saturation), with
// buffers both smaller and larger than the recorder's conversion buffer.
TEST(IQSinkBlock, WritesEveryFormatAsNumpyDoes)
{
    test_support::TempDir dir;
    std::vector<complex_t> input = readComplex(FIXTURES + "input.cf32");
    ASSERT_EQ(input.size(), 128u);

    for (std::string format : {"cf32", "cs32", "cs16", "cs8", "cu8"})
        for (uint32_t per_buffer : {7u, 128u})
        {
            SCOPED_TRACE(format + " buffers of " + std::to_string(per_buffer));
            IQSinkBlock sink;
            std::string path = dir.file("rec." + format);
            sink.set_cfg("file", path);
            sink.set_cfg("type", format);
            sink.set_cfg("buffer_size", 16); // smaller than an input buffer: written in pieces
            record(sink, input, per_buffer);

            std::string expected = test_support::readFile(FIXTURES + (format == "cf32" ? "input.cf32" : "expected." + format));
            std::string got = test_support::readFile(path);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(sink.bytes_written.load(), expected.size());
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != expected[i])
                {
                    ADD_FAILURE() << "first difference at byte " << i;
                    break;
                }
        }
}

TEST(IQSinkBlock, WavRecordingPlaysBackAndSoxReadsIt)
{
    test_support::TempDir dir;
    std::vector<complex_t> input = readComplex(FIXTURES + "input.cf32");
    IQSinkBlock sink;
    std::string path = dir.file("rec.wav");
    sink.set_cfg("file", path);
    sink.set_cfg("type", "wav16");
    sink.set_cfg("samplerate", 48000.0);
    record(sink, input, 50);
    EXPECT_EQ(sink.bytes_written.load(), input.size() * 4);

    // The samples behind the header are the cs16 ones.
    std::string file = test_support::readFile(path);
    std::string cs16 = test_support::readFile(FIXTURES + "expected.cs16");
    ASSERT_GT(file.size(), cs16.size());
    EXPECT_EQ(file.substr(file.size() - cs16.size()), cs16);

    IQSourceBlock source;
    source.set_cfg("file", path);
    source.set_cfg("type", "wav");
    Played p = play(source);
    ASSERT_EQ(p.samples.size(), input.size());
    EXPECT_NEAR(p.samples[0].real, 0.5f, 1.0f / 32767);

    if (std::system("command -v soxi >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soxi not installed";
    std::string out = dir.file("soxi.txt");
    ASSERT_EQ(std::system(("soxi -r " + path + " > " + out + " && soxi -c " + path + " >> " + out + " && soxi -s " + path + " >> " + out).c_str()), 0);
    EXPECT_EQ(test_support::readFile(out), "48000\n2\n128\n");
}

// A recording that never reaches its end (the process killed) plays what was written up to
// the header's last update, as another program reads it: the header is brought up to date
// at the first buffer and about once a second after.
TEST(IQSinkBlock, AWavRecordingKilledMidWayPlaysWhatWasWritten)
{
    test_support::TempDir dir;
    const std::string path = dir.file("killed.wav");
    constexpr uint32_t PER_BUFFER = 1000;
    // The recorder, in a process of its own that never gets to stop the recording: it says
    // how many samples the header counts once that is every sample it was given.
    const std::string answer = test_support::answerThenKill([&](auto tell) {
        IQSinkBlock sink;
        sink.set_cfg("file", path);
        sink.set_cfg("type", "wav16");
        sink.set_cfg("samplerate", 48000.0);
        auto stream = std::make_shared<DSPStream>(4);
        sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
        sink.start();
        uint64_t sent = 0;
        // Sample n is (n mod 30000, -(n mod 30000)) / 32767: exact in 16 bits.
        auto push = [&] {
            DSPBuffer b = stream->alloc(PER_BUFFER * sizeof(complex_t));
            complex_t *v = (complex_t *)b.data;
            for (uint32_t i = 0; i < PER_BUFFER; i++, sent++)
                v[i] = complex_t((float)(sent % 30000) / 32767.0f, -(float)(sent % 30000) / 32767.0f);
            b.type = SAMPLES;
            b.max_size = PER_BUFFER;
            b.size = PER_BUFFER;
            stream->filled_queue.wait_enqueue(b);
        };
        auto stated = [&] {
            std::string header = test_support::readFile(path);
            uint32_t size = 0;
            if (header.size() >= 80)
                std::memcpy(&size, header.data() + 76, 4);
            return (uint64_t)size;
        };
        // Waits (within a bound only a broken recorder reaches) for what the header states.
        auto until = [&](auto done) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (!done() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        push();
        bool counted = until([&] { return stated() == sent * 4; });
        // Then on until a later update counts every buffer sent, the last one included.
        for (int i = 0; counted && i < 500; i++)
        {
            push();
            if (until([&] { return sink.bytes_written.load() == sent * 4; }) && stated() == sent * 4)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        counted = counted && stated() == sent * 4 && sent > PER_BUFFER;
        tell(std::to_string(counted ? sent : 0));
    });
    ASSERT_FALSE(answer.empty()) << "the recorder never got going";
    const uint64_t frames = std::stoull(answer);
    ASSERT_GT(frames, 0u) << "the header never counted the samples written";

    const std::string script = "import sys, wave, struct\n"
                               "w = wave.open(sys.argv[1])\n"
                               "n = w.getnframes()\n"
                               "v = struct.unpack('<%dh' % (2 * n), w.readframes(n))\n"
                               "bad = [i for i in range(n) if v[2 * i] != i % 30000 or v[2 * i + 1] != -(i % 30000)]\n"
                               "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), n, 'first wrong %d' % bad[0] if bad else 'all right')\n";
    std::string seen = test_support::runCommand("/usr/bin/python3 -c " + test_support::shellQuote(script) + " " + test_support::shellQuote(path));
    EXPECT_EQ(seen, "48000 2 2 " + std::to_string(frames) + " all right\n");
    EXPECT_GE(test_support::fileSize(path), 80 + frames * 4);
}

TEST(IQSinkBlock, NamesFilesAndHandlesStartAndEnd)
{
    test_support::TempDir dir;
    setMillis(false);
    {
        // Autogen: folder, time/rate/frequency name, format extension.
        IQSinkBlock sink;
        sink.set_cfg("file", dir.path);
        sink.set_cfg("autogen", true);
        sink.set_cfg("type", "cs16");
        sink.set_cfg("timestamp", 1.25);
        record(sink, {complex_t(0.1f, 0.2f), complex_t(0.3f, 0.4f)}, 2);
        std::string expected = dir.path + "/1970-01-01_00-00-01_1000000SPS_100000000Hz.cs16";
        EXPECT_EQ(sink.get_output_path(), expected);
        EXPECT_EQ(std::filesystem::file_size(expected), 8u);
        EXPECT_EQ(sink.bytes_written.load(), 8u);

        // Started again in that second: a file of its own, the count back at 0, the first
        // recording kept. A terminator first leaves it empty.
        record(sink, {}, 1);
        const std::string second = dir.path + "/1970-01-01_00-00-01_1000000SPS_100000000Hz_2.cs16";
        EXPECT_EQ(sink.get_output_path(), second);
        EXPECT_EQ(std::filesystem::file_size(second), 0u);
        EXPECT_EQ(std::filesystem::file_size(expected), 8u);
        EXPECT_EQ(sink.bytes_written.load(), 0u);
    }
    {
        // Without autogen the path stays as given; a folder that does not exist throws at
        // start() and leaves the block stopped.
        IQSinkBlock sink;
        sink.set_cfg("file", dir.path + "/missing/rec");
        auto stream = std::make_shared<DSPStream>(2);
        sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
        try
        {
            sink.start();
            ADD_FAILURE() << "no error for an unwritable path";
        }
        catch (const corvane::corvane_exception_t &e)
        {
            EXPECT_EQ(test_support::without_position(e.what()), "Couldn't open IQ file for writing at " + dir.path + "/missing/rec: No such file or directory");
        }
        EXPECT_FALSE(sink.running());

        // Refused settings keep their old value; every key is read-only while running.
        EXPECT_THROW(sink.set_cfg("type", "wav"), corvane::corvane_exception_t);
        EXPECT_THROW(sink.set_cfg("samplerate", "fast"), nlohmann::json::type_error);
        EXPECT_THROW(sink.get_cfg("nothing"), corvane::corvane_exception_t);
        EXPECT_EQ(sink.get_cfg("type"), "cf32");
        EXPECT_EQ(sink.get_cfg("samplerate"), 1e6);
        EXPECT_EQ(sink.set_cfg(nlohmann::json{{"type", "bogus"}, {"frequency", 5.0}}), 3);
        EXPECT_EQ(sink.get_cfg("frequency"), 5.0);

        sink.set_cfg("file", dir.file("busy.cf32"));
        sink.start();
        EXPECT_TRUE(sink.get_cfg_list()["file"]["disable"].get<bool>());
        EXPECT_THROW(sink.start(), corvane::corvane_exception_t);
        stream->send_terminator();
        sink.stop();
        EXPECT_FALSE(sink.get_cfg_list()["file"]["disable"].get<bool>());

        // A conversion buffer that cannot be sized is refused before anything is opened.
        sink.set_cfg("type", "cs8");
        sink.set_cfg("buffer_size", 0);
        EXPECT_THROW(sink.start(), std::runtime_error);
        EXPECT_FALSE(sink.running());
    }
}

// A recording started on a name that is taken records beside what is there and says where;
// nothing there (an earlier recording, a file a link leads to) is emptied.
TEST(IQSinkBlock, KeepsWhatIsUnderItsName)
{
    test_support::TempDir dir;
    setMillis(false);
    const std::string autogen_name = dir.path + "/1970-01-01_00-00-01_2000000SPS_137100000Hz";
    test_support::writeFile(dir.file("earlier.cs16"), "an earlier recording");
    test_support::writeFile(dir.file("elsewhere"), "what a link leads to");
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("linked.cf32"));
    test_support::writeFile(autogen_name + ".cs8", "the recording of that second");

    struct Case
    {
        std::string what, file;
        bool autogen;
        std::string made, kept; // kept: what was there, whose contents must stay
        std::string warning;
    } cases[] = {
        {"an earlier recording of that name", dir.file("earlier.cs16"), false, dir.file("earlier_2.cs16"), dir.file("earlier.cs16"),
         "holds an earlier recording, which is kept"},
        {"a link under that name", dir.file("linked.cf32"), false, dir.file("linked_2.cf32"), dir.file("elsewhere"),
         dir.file("linked.cf32") + " is a link to " + dir.file("elsewhere") + ", not a file, and is kept: the recording goes to " + dir.file("linked_2.cf32")},
        {"a start in the same second", dir.path, true, autogen_name + "_2.cs8", autogen_name + ".cs8", "holds an earlier recording, which is kept"},
        {"and another", dir.path, true, autogen_name + "_3.cs8", autogen_name + ".cs8", "holds an earlier recording, which is kept"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string before = test_support::readFile(c.kept);
        test_support::LogCapture log;
        IQSinkBlock sink;
        sink.set_cfg("file", c.file);
        if (c.autogen)
        {
            sink.set_cfg("autogen", true);
            sink.set_cfg("samplerate", 2e6);
            sink.set_cfg("frequency", 137.1e6);
            sink.set_cfg("timestamp", 1.5);
        }
        sink.set_cfg("type", c.autogen ? "cs8" : std::filesystem::path(c.file).extension().string().substr(1));
        record(sink, {complex_t(0.5f, -0.5f)}, 1);
        EXPECT_EQ(sink.get_output_path(), c.made);
        EXPECT_EQ(test_support::fileSize(c.made), sink.bytes_written.load());
        EXPECT_GT(sink.bytes_written.load(), 0u);
        EXPECT_EQ(test_support::readFile(c.kept), before);
        EXPECT_TRUE(log.hasLine("Recording IQ to " + c.made, slog::LOG_INFO)) << log.all();
        EXPECT_EQ(log.count(c.warning, slog::LOG_WARN), 1) << log.all();
    }
}

// A WAV recording streamed into a named pipe, to a program that plays it as it comes: the
// header cannot be rewritten there, so it must never be tried (a refused seek would fail the
// write after it), and its sizes must let the reader take every sample to the stream's end.
TEST(IQSinkBlock, AWavRecordingIntoANamedPipeLosesNoSample)
{
    test_support::TempDir dir;
    const std::string pipe = dir.file("stream.wav");
    test_support::FifoReader reader(pipe, {"/usr/bin/python3", "-c", test_support::WAV_STREAM_CHECK, pipe, FIXTURES + "expected.cs16"});
    ASSERT_TRUE(reader.ready());
    std::vector<complex_t> input = readComplex(FIXTURES + "input.cf32");
    test_support::LogCapture log;
    IQSinkBlock sink;
    sink.set_cfg("file", pipe);
    sink.set_cfg("type", "wav16");
    sink.set_cfg("samplerate", 48000.0);
    // Buffers of 7 on a stream 4 deep: the recorder takes them in several rounds, each
    // followed by its header update.
    record(sink, input, 7);
    EXPECT_EQ(sink.get_output_path(), pipe);
    EXPECT_EQ(sink.bytes_written.load(), input.size() * 4);
    EXPECT_EQ(reader.finish(), "48000 2 2 128 same");
    EXPECT_EQ(log.count("Error writing"), 0) << log.all();
}

// A write the disk refuses names the folder the recorder was given and the recording it made
// there, with the system's reason.
TEST(IQSinkBlock, AFullDiskIsSaidNamingTheRecording)
{
    test_support::TempDir dir;
    setMillis(false);
    IQSinkBlock sink;
    sink.set_cfg("file", dir.path);
    sink.set_cfg("autogen", true);
    sink.set_cfg("type", "cf32");
    sink.set_cfg("timestamp", 1.25);
    test_support::LogCapture log;
    {
        test_support::ScopedFileSizeLimit full(16384);
        record(sink, std::vector<complex_t>(10000, complex_t(0.5f, -0.5f)), 1000); // 8000 bytes a buffer
    }
    const std::string made = dir.path + "/1970-01-01_00-00-01_1000000SPS_100000000Hz.cf32";
    EXPECT_EQ(sink.get_output_path(), made);
    EXPECT_TRUE(log.contains("Error writing 8000 bytes to " + dir.path + " (" + made + "): File too large")) << log.all();
}

TEST(IQSourceBlock, BufferSizesPositionsAndEnd)
{
    test_support::TempDir dir;
    std::vector<complex_t> ten(10);
    for (int i = 0; i < 10; i++)
        ten[i] = complex_t((float)i, -(float)i);
    test_support::writeFile(dir.file("ten.cf32"), std::string((const char *)ten.data(), 80));
    test_support::writeFile(dir.file("eight.cf32"), std::string((const char *)ten.data(), 64));
    test_support::writeFile(dir.file("empty.cf32"), "");

    struct Case
    {
        std::string file;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"ten.cf32", {4, 4, 2}},
        {"eight.cf32", {4, 4, 0}}, // the read that finds the end sends an empty buffer
        {"empty.cf32", {0}},
    };
    for (const auto &c : cases)
    {
        IQSourceBlock source;
        source.set_cfg("file", dir.file(c.file));
        source.set_cfg("buffer_size", 4);
        Played p = play(source, 1);
        EXPECT_EQ(p.sizes, c.sizes) << c.file;
        EXPECT_EQ(p.terminators, 1);
        EXPECT_TRUE(source.block_error.empty());
        if (c.file == "ten.cf32")
        {
            EXPECT_EQ(source.total_size.load(), 80u);
            EXPECT_EQ(p.positions[0], 32u);
            EXPECT_EQ(p.positions[1], 64u);
            ASSERT_EQ(p.samples.size(), 10u);
            EXPECT_EQ(p.samples[9].imag, -9.0f);
        }
    }

    // A recording that cannot be played: its error text, said once (not by the reader and
    // again by the block in the same words, nor in the reader's words after the block's), and
    // the first buffer is the terminator.
    std::filesystem::create_directory(dir.file("folder.cf32"));
    // A RIFF WAVE whose only chunk is its samples: no format chunk.
    test_support::writeFile(dir.file("headless.wav"), std::string("RIFF\x1e\x00\x00\x00WAVEdata\x04\x00\x00\x00" "abcd", 24));
    struct Unplayable
    {
        std::string file;
        int buffer_size;
        std::string error; // the start of block_error
    } unplayable[] = {
        {"nope.cf32", 4, "Invalid file " + dir.file("nope.cf32")},
        {"folder.cf32", 4, dir.file("folder.cf32") + " is a directory, not a recording"},
        {"headless.wav", 4, "Unusable WAV header in " + dir.file("headless.wav")},
        {"ten.cf32", 0, "Invalid buffer size 0"},
    };
    for (const Unplayable &c : unplayable)
    {
        SCOPED_TRACE(c.file);
        IQSourceBlock source;
        source.set_cfg("file", dir.file(c.file));
        if (c.file == "headless.wav")
            source.set_cfg("type", "wav");
        source.set_cfg("buffer_size", c.buffer_size);
        test_support::LogCapture log;
        Played p = play(source);
        EXPECT_EQ(source.block_error.rfind(c.error, 0), 0u) << source.block_error;
        if (c.file == "nope.cf32")
            EXPECT_EQ(source.block_error, c.error) << "a missing file is named, and nothing more";
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
        EXPECT_TRUE(p.sizes.empty());
        EXPECT_EQ(p.terminators, 1);
    }

    // A proper stop while playing a long file ends the stream with a terminator.
    test_support::writeFile(dir.file("long.cf32"), std::string(8 * 100000, '\0'));
    IQSourceBlock source;
    source.set_cfg("file", dir.file("long.cf32"));
    source.set_cfg("buffer_size", 16);
    BlockIO out = source.get_output(0, 2);
    source.start();
    DSPBuffer b;
    out.stream->filled_queue.wait_dequeue(b);
    out.stream->free_queue.wait_enqueue(b);
    std::thread stopper([&] { source.stop(true); });
    int terminators = 0;
    while (terminators == 0)
    {
        out.stream->filled_queue.wait_dequeue(b);
        terminators += b.is_terminator();
        out.stream->free_queue.wait_enqueue(b);
    }
    stopper.join();
}

// A named pipe: the source's start waits for its writer, saying so, and plays what it sends,
// also right after a run ended by a proper stop (that stop was the last start's, not this
// one's); a proper stop ends a wait nobody answers.
TEST(IQSourceBlock, ANamedPipeIsWaitedOnUntilAProperStop)
{
    test_support::TempDir dir;
    std::vector<complex_t> ten(10);
    for (int i = 0; i < 10; i++)
        ten[i] = complex_t((float)i, -(float)i);
    test_support::writeFile(dir.file("ten.cf32"), std::string((const char *)ten.data(), 80));
    const std::string pipe = dir.file("pipe.cf32");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string waits = "Waiting for a program to write into the named pipe " + pipe + "...";
    test_support::LogCapture log;

    IQSourceBlock source;
    source.set_cfg("buffer_size", 4);
    source.set_cfg("file", dir.file("ten.cf32"));
    EXPECT_TRUE(play(source).samples == ten); // ended by a proper stop

    source.set_cfg("file", pipe);
    std::thread writer([&] {
        int fd = -1;
        // Refused (ENXIO) until the source has the pipe open to read.
        if (test_support::waitUntil([&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        {
            EXPECT_EQ(::write(fd, ten.data(), 80), 80);
            ::close(fd);
        }
    });
    Played p = play(source);
    writer.join();
    EXPECT_EQ(p.sizes, (std::vector<uint32_t>{4, 4, 2}));
    EXPECT_TRUE(p.samples == ten);
    EXPECT_EQ(p.terminators, 1);

    const int said = log.count(waits);
    source.get_output(0, 4);
    std::thread starting([&] { source.start(); });
    EXPECT_TRUE(test_support::waitUntil([&] { return log.count(waits) > said; })) << log.all();
    EXPECT_TRUE(test_support::finishesWithin([&] { source.stop(true); }));
    starting.join();
}

TEST(IQSourceBlock, DecodesFormatsAndSwaps)
{
    test_support::TempDir dir;
    struct Case
    {
        std::string type;
        std::string bytes;
        bool swap;
        std::vector<complex_t> expected;
    } cases[] = {
        {"cu8", std::string("\xff\x00\x7f\x7f", 4), false, {complex_t(128.0f / 127.0f, -1.0f), complex_t(0, 0)}},
        {"cs16", std::string("\xff\x7f\x01\x80\x00", 5), false, {complex_t(1.0f, -1.0f)}}, // odd byte dropped
        {"cs8", std::string("\x7f\x81", 2), true, {complex_t(-1.0f, 1.0f)}},
        {"wav", std::string("\xff\x7f\x00\x00", 4), false, {complex_t(1.0f, 0)}}, // headerless: from byte 0
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.type);
        test_support::writeFile(dir.file("in.raw"), c.bytes);
        IQSourceBlock source;
        source.set_cfg("file", dir.file("in.raw"));
        source.set_cfg("type", c.type);
        source.set_cfg("iq_swap", c.swap);
        Played p = play(source);
        ASSERT_EQ(p.samples.size(), c.expected.size());
        for (size_t i = 0; i < p.samples.size(); i++)
        {
            EXPECT_NEAR(p.samples[i].real, c.expected[i].real, 1e-6f);
            EXPECT_NEAR(p.samples[i].imag, c.expected[i].imag, 1e-6f);
        }
    }

    IQSourceBlock source;
    EXPECT_THROW(source.set_cfg("type", "wav16"), corvane::corvane_exception_t);
    EXPECT_EQ(source.get_cfg("type"), "cf32");
    source.set_cfg("type", "w16");
    EXPECT_EQ(source.get_cfg("type"), "wav");
}

// The recorder and the player agree in every format: within one step of the format's scale.
TEST(IQSourceBlock, PlaysWhatTheRecorderWrote)
{
    test_support::TempDir dir;
    std::vector<complex_t> input = readComplex(FIXTURES + "input.cf32");
    struct Case
    {
        std::string format;
        float step;
        float lowest, highest; // where saturated values read back
    } cases[] = {{"cf32", 0, -1e9f, 1e9f},
                 {"cs32", 1e-7f, -1.0f, 1.0f},
                 {"cs16", 1.0f / 32767, -32768.0f / 32767, 1.0f},
                 {"cs8", 1.0f / 127, -128.0f / 127, 1.0f},
                 {"cu8", 1.0f / 127, -1.0f, 128.0f / 127}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.format);
        IQSinkBlock sink;
        sink.set_cfg("file", dir.file("rt." + c.format));
        sink.set_cfg("type", c.format);
        record(sink, input, 32);
        IQSourceBlock source;
        source.set_cfg("file", dir.file("rt." + c.format));
        source.set_cfg("type", c.format);
        source.set_cfg("buffer_size", 100);
        Played p = play(source);
        ASSERT_EQ(p.samples.size(), input.size());
        for (size_t i = 0; i < input.size(); i++)
        {
            float re = std::clamp(input[i].real, c.lowest, c.highest), im = std::clamp(input[i].imag, c.lowest, c.highest);
            EXPECT_NEAR(p.samples[i].real, re, c.step * 0.5f + 1e-6f) << i;
            EXPECT_NEAR(p.samples[i].imag, im, c.step * 0.5f + 1e-6f) << i;
        }
    }
}

// The format combo in a bare ImGui context: opened, it offers the five playback formats;
// picking the third stores cs16.
TEST(IQType, FormatComboPicksAFormat)
{
    flowgraph_test::ImGuiHarness ui;
    IQType format(IQType::CU_8);
    auto body = [&] { return format.draw_combo("Format") ? nlohmann::json(true) : nlohmann::json(); };
    ui.frame(body);
    ImVec2 combo_min = ui.last_min, combo_max = ui.last_max;
    nlohmann::json picked;
    ui.click(ImVec2((combo_min.x + combo_max.x) / 2, (combo_min.y + combo_max.y) / 2), body, picked);
    EXPECT_TRUE(picked.is_null()) << "opening is not picking";
    EXPECT_EQ(format.type, IQType::CU_8);

    // The popup opens under the combo, one row per format.
    const ImGuiStyle &style = ImGui::GetStyle();
    float row = ImGui::GetFontSize() + style.ItemSpacing.y;
    ImVec2 third(combo_min.x + 10, combo_max.y + style.WindowPadding.y + 2 * row + row / 2);
    ui.click(third, body, picked);
    EXPECT_EQ(picked, true);
    EXPECT_EQ(format.type, IQType::CS_16);
}

// A buffer size above the legacy stream length is read in several reader calls, not
// past the reader's conversion buffers.
TEST(IQSourceBlock, BufferLargerThanTheReaderTakesAtOnce)
{
    test_support::TempDir dir;
    const uint32_t n = (uint32_t)dsp::STREAM_BUFFER_SIZE + 5;
    std::string bytes(2 * (size_t)n, '\0');
    bytes[2 * (size_t)(n - 1)] = 127; // last sample (1, 0)
    test_support::writeFile(dir.file("long.cs8"), bytes);

    IQSourceBlock source;
    source.set_cfg("file", dir.file("long.cs8"));
    source.set_cfg("type", "cs8");
    source.set_cfg("buffer_size", dsp::STREAM_BUFFER_SIZE + 100);
    Played p = play(source);
    ASSERT_EQ(p.sizes, std::vector<uint32_t>{n});
    EXPECT_EQ(p.samples.back().real, 1.0f);

    IQSourceBlock negative;
    negative.set_cfg("file", dir.file("long.cs8"));
    negative.set_cfg("buffer_size", -4);
    Played none = play(negative);
    EXPECT_EQ(negative.block_error, "Invalid buffer size -4");
    EXPECT_TRUE(none.sizes.empty());
}
