/*
 * Hand-built packets drive a processor that puts files back together: a header opens a file under
 * an id, data packets fill its blocks, and an end packet releases it. Each call to work takes one
 * packet and returns the files it completed, while files holds those still open. A file is
 * released even when blocks are missing, with the gaps marked in received. Clocked replaces the
 * time source, so a test ages files by changing now.
 */
#include "common/fazzt/fazzt_processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    constexpr int BLOCK = 64;

    void put_le(std::vector<uint8_t> &p, size_t at, uint64_t v, int bytes)
    {
        // Bytes past the end are dropped, which lets header_packet build a header whose name
        // leaves no room for the size: 1300 characters would put that field at 1440 in a packet of
        // 1431 bytes.
        for (int i = 0; i < bytes && at + i < p.size(); i++)
            p[at + i] = (uint8_t)(v >> (8 * i));
    }

    std::vector<uint8_t> header_packet(int id, const std::string &name, uint32_t size, int blocks)
    {
        std::vector<uint8_t> p(1431, 0);
        p[1] = 3;
        put_le(p, 2, p.size(), 2);
        put_le(p, 4, (uint32_t)id, 4);
        put_le(p, 72, blocks, 2);
        for (size_t i = 0; i < name.size(); i++)
            p[84 + i] = (uint8_t)name[i];
        // The size field moves with the length of the name: the 9 characters of image.jpg put it
        // at offset 149.
        put_le(p, name.size() + 140, size, 4);
        return p;
    }

    std::vector<uint8_t> data_packet(int id, int block, uint8_t fill, int bytes = BLOCK)
    {
        // The payload starts at 16. Filling the whole packet first leaves the fill value in header
        // bytes 10 to 15, which the fields below do not overwrite.
        std::vector<uint8_t> p(16 + bytes, fill);
        p[0] = 0;
        p[1] = 1;
        put_le(p, 2, p.size(), 2);
        put_le(p, 4, (uint32_t)id, 4);
        put_le(p, 8, block, 2);
        return p;
    }

    std::vector<uint8_t> end_packet(int id)
    {
        std::vector<uint8_t> p(8, 0);
        p[1] = 0xFF;
        put_le(p, 2, p.size(), 2);
        put_le(p, 4, (uint32_t)id, 4);
        return p;
    }

    struct Clocked : fazzt::FazztProcessor
    {
        time_t now = 1000;
        // The arguments are the block size, the largest file size, the timeout and the number of
        // open files kept.
        Clocked() : fazzt::FazztProcessor(BLOCK, 10 * BLOCK, 60, 4)
        {
            // The lambda captures this, so a Clocked must not be copied: the copy would keep
            // reading the first object's now.
            clock = [this] { return now; };
        }
    };
} // namespace

TEST(Fazzt, FileWithMissingBlock)
{
    Clocked p;
    const uint32_t size = 2 * BLOCK + 10;
    EXPECT_TRUE(p.work(header_packet(7, "image.jpg", size, 3)).empty());
    EXPECT_TRUE(p.work(data_packet(7, 0, 0x11)).empty());
    EXPECT_TRUE(p.work(data_packet(7, 2, 0x33)).empty());
    // auto takes a copy, so done and the reference f stay valid after a later packet empties
    // completed.
    auto done = p.work(end_packet(7));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(p.completed.size(), 1u);
    const auto &f = done[0];
    EXPECT_EQ(f.name, "image.jpg");
    ASSERT_EQ(f.data.size(), size);
    EXPECT_EQ(f.received, (std::vector<bool>{true, false, true}));
    // Block 1 never arrived and reads as zeros at 64 to 127; the third block is cut to the 10
    // bytes the size leaves.
    for (uint32_t i = 0; i < size; i++)
        ASSERT_EQ(f.data[i], i < BLOCK ? 0x11 : i < 2 * BLOCK ? 0 : 0x33) << i;
    EXPECT_TRUE(p.files.empty());
    // The released list is emptied by the next packet.
    p.work(end_packet(7));
    EXPECT_TRUE(p.completed.empty());
}

TEST(Fazzt, RejectedHeaders)
{
    struct Case
    {
        const char *what;
        std::string name;
        uint32_t size;
        int blocks;
    };
    // Each row should fail for its own reason only. 641 bytes come with the 11 blocks they need,
    // so just the size limit applies, while 129 bytes need 3 blocks and get 2.
    const Case cases[] = {
        {"name of 4 characters", "a.gz", 10, 1},
        {"larger than the limit", "big.bin", 10 * BLOCK + 1, 11},
        {"blocks cannot hold the size", "short.bin", 2 * BLOCK + 1, 2},
        {"parent directory", "dir/..", 10, 1},
        {"only a separator", "abcd/", 10, 1},
        {"only control characters", "\x01\x02\x03\x04\x05", 10, 1},
    };
    for (const auto &c : cases)
    {
        Clocked p;
        p.work(header_packet(9, c.name, c.size, c.blocks));
        EXPECT_TRUE(p.files.empty()) << c.what;
        // Data and an end packet after a refused header must not open or release a file under that
        // id.
        p.work(data_packet(9, 0, 0x55));
        EXPECT_TRUE(p.work(end_packet(9)).empty()) << c.what;
    }

    // A name without a terminator inside the header, and one leaving no room for the size.
    Clocked p;
    auto unterminated = header_packet(3, "x.bin", 10, 1);
    std::fill(unterminated.begin() + 84, unterminated.end(), 'a');
    p.work(unterminated);
    p.work(header_packet(4, std::string(1300, 'n'), 10, 1));
    auto truncated = header_packet(5, "trunc.bin", 10, 1);
    truncated.resize(84);
    // The length field is rewritten to the shortened size, so the packet is refused for its
    // missing name and not for a wrong length.
    put_le(truncated, 2, truncated.size(), 2);
    p.work(truncated);
    EXPECT_TRUE(p.files.empty());
    // A name that just leaves room for the size is taken.
    p.work(header_packet(6, std::string(1431 - 144, 'n'), 10, 1));
    // With 1287 characters the size field takes offsets 1427 to 1430, the last four bytes of the
    // packet.
    EXPECT_EQ(p.files.size(), 1u);
}

TEST(Fazzt, NamesReducedToSafeBaseName)
{
    struct Case
    {
        std::string raw, safe;
    };
    // Only the part after the last slash or backslash is kept, control characters including 0x7F
    // are removed, and a remaining "." or ".." becomes empty. One literal is split after \x01
    // because the hex escape would otherwise take in the following c.
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"..\\..\\windows\\boot.ini", "boot.ini"},
        {"/abs/path/file.txt", "file.txt"},
        {"a\nb\x01" "c\x7f.txt", "abc.txt"},
        {"plain-name.dat", "plain-name.dat"},
        {"..", ""},
        {".", ""},
        {"x/.", ""},
        {"a..b", "a..b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fazzt::FazztProcessor::safe_file_name(c.raw), c.safe) << c.raw;

    Clocked p;
    p.work(header_packet(1, "../../../../tmp/evil.sh", 10, 1));
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files.begin()->second.name, "evil.sh");
}

TEST(Fazzt, DataOutsideTheFileIsIgnored)
{
    Clocked p;
    p.work(header_packet(2, "file.bin", BLOCK, 1));
    // The file has just block 0, so index 1 is the first one outside it, and 65535 is the largest
    // the 16-bit field can carry.
    p.work(data_packet(2, 1, 0x77));
    p.work(data_packet(2, 65535, 0x77));
    p.work(data_packet(2, 0, 0x22, 3 * BLOCK)); // longer than a block: only a block is taken
    auto done = p.work(end_packet(2));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].received, std::vector<bool>{true});
    EXPECT_EQ(done[0].data, std::vector<uint8_t>(BLOCK, 0x22));

    // Unknown ids and packets shorter than their declared length change nothing.
    Clocked q;
    q.work(data_packet(5, 0, 1));
    EXPECT_TRUE(q.work(end_packet(5)).empty());
    q.work(header_packet(5, "file.bin", 10, 1));
    auto cut = data_packet(5, 0, 0x44);
    // Declaring one byte more than the packet holds makes it count as cut short, so block 0 stays
    // unreceived.
    put_le(cut, 2, cut.size() + 1, 2);
    q.work(cut);
    EXPECT_EQ(q.files.at(5).received, std::vector<bool>{false});
}

TEST(Fazzt, RepeatedHeaderKeepsBlocks)
{
    Clocked p;
    p.work(header_packet(3, "first.bin", 2 * BLOCK, 2));
    p.work(data_packet(3, 0, 0x10));
    // Moving the clock makes the two headers distinguishable: created must stay at 1000 and not
    // become 1010.
    p.now += 10;
    p.work(header_packet(3, "second.bin", 3 * BLOCK, 3)); // grows: the new block fits
    p.work(data_packet(3, 2, 0x30));
    EXPECT_EQ(p.files.at(3).created, 1000);
    auto done = p.work(end_packet(3));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].name, "second.bin");
    EXPECT_EQ(done[0].received, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(done[0].data[0], 0x10);
    EXPECT_EQ(done[0].data[2 * BLOCK], 0x30);
}

TEST(Fazzt, MemoryStaysBounded)
{
    Clocked p;
    // A huge block count for a small file: storage follows the size.
    p.work(header_packet(1, "small.bin", 10, 65535));
    ASSERT_EQ(p.files.size(), 1u);
    // 10 bytes need one block, so the announced 65535 is reduced to 1. Block 5000 below is then
    // outside the file although the header announced it.
    EXPECT_EQ(p.files.at(1).block_count, 1);
    EXPECT_EQ(p.files.at(1).data.size(), (size_t)BLOCK);
    p.work(data_packet(1, 5000, 0x99));
    EXPECT_EQ(p.files.at(1).received, std::vector<bool>{false});

    // Many announced files: only max_files are kept, the newest ones.
    for (int id = 100; id < 200; id++)
    {
        // Each file gets its own time, so which one is oldest is never a tie. The limit is reached
        // within a few ticks, long before the timeout of 60 could remove anything.
        p.now++;
        p.work(header_packet(id, "many.bin", 10 * BLOCK, 10));
        ASSERT_LE(p.files.size(), p.max_files);
    }
    EXPECT_EQ(p.files.count(199), 1u);
    EXPECT_EQ(p.files.count(100), 0u);
}

TEST(Fazzt, StaleFilesAreDropped)
{
    Clocked p;
    p.work(header_packet(8, "slow.bin", 10, 1));
    p.now += 60;
    // No file has id 999; the packet is sent only because stale files are dropped during work.
    p.work(end_packet(999));
    EXPECT_EQ(p.files.size(), 1u); // exactly the timeout: not yet
    p.now += 1;
    p.work(end_packet(999));
    EXPECT_TRUE(p.files.empty());
    // A stale file is discarded, not delivered, so its late end packet finds nothing to release.
    EXPECT_TRUE(p.work(end_packet(8)).empty());
}
