// Raw sample files: what the sink writes is what the source plays, byte for byte.

#include "blocks_fixture.h"
#include "dsp/io/file_sink.h"
#include "dsp/io/file_source.h"
#include "dsp/io/iq_source.h"
#include "support/error_text.h"
#include "support/failing_reads.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace corvane::ndsp;
using flowgraph_test::CountingSource;
using flowgraph_test::RecordingSink;

namespace
{
    // Plays `path` through a source of T and returns the bytes and buffer sizes it sent.
    template <typename T>
    std::pair<std::string, std::vector<uint32_t>> playRaw(const std::string &path, int buffer_size)
    {
        FileSourceBlock<T> source;
        source.set_cfg("file", path);
        source.set_cfg("buffer_size", buffer_size);
        // The output ring holds 4 buffers, so playing a longer file depends on the loop below
        // handing each buffer back.
        BlockIO out = source.get_output(0, 4);
        source.start();
        std::string bytes;
        std::vector<uint32_t> sizes;
        while (true)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            // Noted before the buffer goes back, because after the enqueue its contents belong to
            // the source again.
            bool end = b.is_terminator();
            if (!end)
            {
                // size counts samples, not bytes, so three shorts append six bytes.
                bytes.append(static_cast<const char *>(b.data), b.size * sizeof(T));
                sizes.push_back(b.size);
            }
            out.stream->free_queue.wait_enqueue(b);
            if (end)
                break;
        }
        source.stop(true);
        return {bytes, sizes};
    }
} // namespace

// The sample type alone picks both the one-letter suffix of the id and the type of the port.
TEST(RawFileBlocks, IdsAndPortsOfEveryInstance)
{
    EXPECT_EQ(FileSinkBlock<complex_t>().block_id, "file_sink_c");
    EXPECT_EQ(FileSinkBlock<float>().block_id, "file_sink_f");
    EXPECT_EQ(FileSinkBlock<short>().block_id, "file_sink_s");
    EXPECT_EQ(FileSinkBlock<signed char>().block_id, "file_sink_h");
    EXPECT_EQ(FileSinkBlock<unsigned char>().block_id, "file_sink_b");
    EXPECT_EQ(FileSourceBlock<complex_t>().block_id, "file_source_c");
    EXPECT_EQ(FileSourceBlock<unsigned char>().block_id, "file_source_b");
    EXPECT_EQ(FileSourceBlock<short>().get_outputs()[0].type, INT16);
    EXPECT_EQ(FileSinkBlock<signed char>().get_inputs()[0].type, INT8);
}

// A counted float stream recorded, then played back with buffer sizes that do and do not
// divide the file: nothing lost, nothing added, and the end is one terminator.
TEST(RawFileBlocks, RecordAndPlayBack)
{
    test_support::TempDir dir;
    std::string path = dir.file("counted.f32");
    CountingSource source(5, 100);
    // Four buffers of 100 and a last one of 37 make 437 samples, a count that 200 does not divide.
    source.last_size = 37;
    FileSinkBlock<float> sink;
    sink.set_cfg("file", path);
    sink.link(&source, 0, 0, 4);
    sink.start();
    source.start();
    // The sink is stopped first: this waits until it has taken the stream to its end, so the file
    // is complete when it is measured below.
    sink.stop();
    source.stop();
    EXPECT_TRUE(sink.block_error.empty());
    // Fatal on purpose, since the loop below reads 437 floats straight out of the file's bytes.
    ASSERT_EQ(std::filesystem::file_size(path), 437u * 4);

    std::string bytes = test_support::readFile(path);
    for (int i = 0; i < 437; i++)
        ASSERT_EQ(reinterpret_cast<const float *>(bytes.data())[i], (float)i);

    // 437 splits into 200 + 200 + 37. A size equal to the file must not add an empty buffer after
    // the full one, a larger size gives one short buffer, and size 1 sends 437 buffers through the
    // ring of 4.
    struct Case
    {
        int buffer_size;
        std::vector<uint32_t> sizes;
    } cases[] = {{200, {200, 200, 37}}, {437, {437}}, {1000, {437}}, {1, std::vector<uint32_t>(437, 1)}};
    for (const auto &c : cases)
    {
        auto [played, sizes] = playRaw<float>(path, c.buffer_size);
        EXPECT_EQ(sizes, c.sizes) << c.buffer_size;
        EXPECT_EQ(played, bytes) << c.buffer_size;
    }

    // A trailing partial sample is dropped; bytes files take every byte.
    test_support::writeFile(dir.file("odd.s16"), std::string("\x01\x02\x03\x04\x05", 5));
    // Five bytes hold two whole shorts, and the fifth byte never reaches the output.
    EXPECT_EQ(playRaw<short>(dir.file("odd.s16"), 8).first, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(playRaw<unsigned char>(dir.file("odd.s16"), 8).first.size(), 5u);
    test_support::writeFile(dir.file("empty"), "");
    // No sizes recorded means that not even an empty data buffer came before the terminator.
    EXPECT_TRUE(playRaw<complex_t>(dir.file("empty"), 8).second.empty());

    // A second start keeps what the first wrote and writes beside it.
    CountingSource shorter(1, 3);
    sink.link(&shorter, 0, 0, 4);
    sink.start();
    shorter.start();
    sink.stop();
    shorter.stop();
    EXPECT_EQ(std::filesystem::file_size(path), 437u * 4);
    // Three floats make 12 bytes. The number goes before the extension, so the new file keeps its
    // type.
    EXPECT_EQ(std::filesystem::file_size(dir.file("counted_2.f32")), 12u);
}

TEST(RawFileBlocks, ErrorsAndSettings)
{
    test_support::TempDir dir;
    FileSourceBlock<float> source;
    source.set_cfg("file", dir.file("missing"));
    BlockIO out = source.get_output(0, 2);
    // A missing file does not make start() throw. The stream still ends with a terminator, so a
    // reader downstream is not left waiting, and the reason is found in block_error.
    source.start();
    DSPBuffer b;
    out.stream->filled_queue.wait_dequeue(b);
    EXPECT_TRUE(b.is_terminator());
    out.stream->free_queue.wait_enqueue(b);
    source.stop(true);
    EXPECT_EQ(source.block_error, "Invalid file " + dir.file("missing"));

    // The sink reports an unwritable path and still consumes its input to the end.
    FileSinkBlock<float> sink;
    sink.set_cfg("file", dir.file("no/such/folder"));
    CountingSource counting(3, 10);
    sink.link(&counting, 0, 0, 2);
    sink.start();
    EXPECT_EQ(sink.block_error, "Could not open file sink for writing : " + dir.file("no/such/folder") + ": No such file or directory");
    counting.start();
    // Three buffers and a terminator do not fit in a link of 2, so a sink that stopped reading
    // after the failed open would hold up the source and this test.
    sink.stop();
    counting.stop();

    EXPECT_THROW(sink.set_cfg("file", 5), nlohmann::json::type_error);
    // The refused value leaves the earlier path in place.
    EXPECT_EQ(sink.get_cfg("file"), dir.file("no/such/folder"));
    EXPECT_EQ(test_support::error_of([&] { sink.get_cfg("samplerate"); }), "samplerate");
    // Fractions are cut off, not rounded: 4096.7 becomes 4096.
    source.set_cfg("buffer_size", 4096.7);
    EXPECT_EQ(source.get_cfg("buffer_size"), 4096);
    EXPECT_THROW(source.set_cfg("file", true), nlohmann::json::type_error);
    EXPECT_EQ(source.get_cfg_list().size(), 2u);
}

// A write the disk refuses is said once, naming the recording and the system's reason.
TEST(RawFileBlocks, AFullDiskIsSaidNamingTheRecording)
{
    test_support::TempDir dir;
    const std::string path = dir.file("full.f32");
    CountingSource source(20, 1024); // 80 KiB, written as it comes
    FileSinkBlock<float> sink;
    sink.set_cfg("file", path);
    sink.link(&source, 0, 0, 4);
    test_support::LogCapture log;
    {
        // 16384 bytes are 4096 floats, or four of the twenty buffers, so later writes are refused.
        // The limit has to cover the whole run, because the sink writes while the stream flows. It
        // is a limit on file size, hence the reason "File too large" below.
        test_support::ScopedFileSizeLimit full(16384);
        sink.start();
        source.start();
        sink.stop();
        source.stop();
    }
    EXPECT_EQ(log.count("Error writing to file sink!"), 1) << log.all();
    EXPECT_TRUE(log.contains("Error writing to file sink! Recording may be truncated (disk full?): " + path + ": File too large")) << log.all();
}

// A read that fails part-way (Input/output error, from the kernel) ends a file source as a
// failure naming the file and the reason, after the samples read before it, never as the end
// of the file: the raw source and the IQ source alike.
TEST(FileSources, AReadThatFailsFailsTheBlockNamingTheFile)
{
    if (!test_support::readsCanBeFailed())
        GTEST_SKIP() << "this kernel does not let a process filter its own reads (seccomp), which the failing disk is made of";
    test_support::TempDir dir;
    const std::string path = dir.file("rec.cf32");
    std::string bytes(1 << 21, '\0');
    // The pattern repeats every 253 bytes, an odd length, so a block of samples that is skipped or
    // repeated by a power of two shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 % 253);
    test_support::writeFile(path, bytes);
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<Block>()> make;
    };
    const Case cases[] = {
        {"raw", [&] {
             auto b = std::make_unique<FileSourceBlock<complex_t>>();
             b->set_cfg("file", path);
             return std::unique_ptr<Block>(std::move(b));
         }},
        {"IQ", [&] {
             auto b = std::make_unique<IQSourceBlock>();
             b->set_cfg("file", path);
             // With cf32 the samples leave as they are in the file, so both sources can be checked
             // against the same bytes.
             b->set_cfg("type", "cf32");
             return std::unique_ptr<Block>(std::move(b));
         }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // A seccomp filter cannot be taken off again, so each case runs in a child process.
        // Expectations failing there would not count here, so the child returns its findings as
        // text, and an empty text means success.
        const test_support::ChildReport report = test_support::reportOfChild([&]() -> std::string {
            std::unique_ptr<Block> source = c.make();
            BlockIO out = source->get_output(0, 4);
            source->start();
            std::string got;
            for (bool end = false; !end;)
            {
                DSPBuffer b;
                out.stream->filled_queue.wait_dequeue(b);
                end = b.is_terminator();
                if (!end)
                    got.append(static_cast<const char *>(b.data), b.size * sizeof(complex_t));
                out.stream->free_queue.wait_enqueue(b);
                // Reads begin to fail once exactly 8192 samples, 65536 of the 2097152 bytes, have
                // arrived. The buffer sizes must add up to that number; if they step over it, no
                // read fails and the check for every sample reports it.
                if (got.size() == 8192 * sizeof(complex_t) && !test_support::failReadsOf(test_support::descriptorOf(path)))
                    return "no filter";
            }
            source->stop(true);
            std::string found;
            const std::string failure = test_support::without_position(source->get_work_error());
            if (failure != "Could not read " + path + ": Input/output error")
                found += "failure \"" + failure + "\"; ";
            // The source may have read ahead into free buffers before the filter took hold, so the
            // exact length is not fixed: what came must be shorter than the file and match its
            // beginning.
            if (got.size() >= bytes.size())
                found += "every sample came; ";
            else if (got != bytes.substr(0, got.size()))
                found += "other samples than the file's; ";
            return found;
        });
        ASSERT_TRUE(report.ended) << report.said;
        EXPECT_EQ(report.said, "");
    }
}
