// Raw sample files: what the sink writes is what the source plays, byte for byte.

#include "blocks_fixture.h"
#include "dsp/io/file_sink.h"
#include "dsp/io/file_source.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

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
        BlockIO out = source.get_output(0, 4);
        source.start();
        std::string bytes;
        std::vector<uint32_t> sizes;
        while (true)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            bool end = b.is_terminator();
            if (!end)
            {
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
    source.last_size = 37;
    FileSinkBlock<float> sink;
    sink.set_cfg("file", path);
    sink.link(&source, 0, 0, 4);
    sink.start();
    source.start();
    sink.stop();
    source.stop();
    EXPECT_TRUE(sink.block_error.empty());
    ASSERT_EQ(std::filesystem::file_size(path), 437u * 4);

    std::string bytes = test_support::readFile(path);
    for (int i = 0; i < 437; i++)
        ASSERT_EQ(reinterpret_cast<const float *>(bytes.data())[i], (float)i);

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
    EXPECT_EQ(playRaw<short>(dir.file("odd.s16"), 8).first, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(playRaw<unsigned char>(dir.file("odd.s16"), 8).first.size(), 5u);
    test_support::writeFile(dir.file("empty"), "");
    EXPECT_TRUE(playRaw<complex_t>(dir.file("empty"), 8).second.empty());

    // A second start keeps what the first wrote and writes beside it.
    CountingSource shorter(1, 3);
    sink.link(&shorter, 0, 0, 4);
    sink.start();
    shorter.start();
    sink.stop();
    shorter.stop();
    EXPECT_EQ(std::filesystem::file_size(path), 437u * 4);
    EXPECT_EQ(std::filesystem::file_size(dir.file("counted_2.f32")), 12u);
}

TEST(RawFileBlocks, ErrorsAndSettings)
{
    test_support::TempDir dir;
    FileSourceBlock<float> source;
    source.set_cfg("file", dir.file("missing"));
    BlockIO out = source.get_output(0, 2);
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
    sink.stop();
    counting.stop();

    EXPECT_THROW(sink.set_cfg("file", 5), nlohmann::json::type_error);
    EXPECT_EQ(sink.get_cfg("file"), dir.file("no/such/folder"));
    EXPECT_EQ(test_support::error_of([&] { sink.get_cfg("samplerate"); }), "samplerate");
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
        test_support::ScopedFileSizeLimit full(16384);
        sink.start();
        source.start();
        sink.stop();
        source.stop();
    }
    EXPECT_EQ(log.count("Error writing to file sink!"), 1) << log.all();
    EXPECT_TRUE(log.contains("Error writing to file sink! Recording may be truncated (disk full?): " + path + ": File too large")) << log.all();
}
