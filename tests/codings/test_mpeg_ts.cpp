#include "common/mpeg_ts/mpe_ipv4.h"
#include "common/mpeg_ts/ts_demux.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr int TS = 188;

    std::string data_path(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/codings/mpeg_ts/" + name; }

    std::vector<uint8_t> read_ts() { return test_support::readFileBytes(data_path("sample.ts")); }

    // What ffprobe read from the fixture (see make_sample.sh).
    struct Probe
    {
        std::map<std::string, int> values;
        std::vector<int> video_packet_sizes;
    };

    Probe read_probe()
    {
        Probe p;
        std::ifstream f(data_path("probe.txt"));
        std::string key;
        for (const char *k : {"pmt_pid", "video_pid", "video_packets"})
        {
            int v;
            f >> key >> v;
            EXPECT_EQ(key, k);
            p.values[key] = v;
        }
        int size;
        while (f >> size)
            p.video_packet_sizes.push_back(size);
        return p;
    }

    // CRC-32/MPEG-2 bit by bit (poly 0x04C11DB7, init all ones, no reflection, no final XOR).
    uint32_t crc32_mpeg2(const uint8_t *data, size_t len)
    {
        uint32_t reg = 0xFFFFFFFF;
        for (size_t i = 0; i < len; i++)
            for (int b = 7; b >= 0; b--)
            {
                bool in = ((data[i] >> b) & 1) ^ (reg >> 31);
                reg <<= 1;
                if (in)
                    reg ^= 0x04C11DB7;
            }
        return reg;
    }

    std::vector<std::vector<uint8_t>> demux_all(std::vector<uint8_t> &ts, int pid)
    {
        mpeg_ts::TSDemux demux;
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = 0; i + TS <= ts.size(); i += TS)
            for (auto &u : demux.demux(ts.data() + i, pid))
                units.push_back(u);
        return units;
    }

    int section_length(const std::vector<uint8_t> &s) { return ((s[1] & 0x0F) << 8) | s[2]; }

    // A section's bytes with their CRC, or empty when the unit does not hold a whole one.
    std::vector<uint8_t> whole_section(const std::vector<uint8_t> &unit)
    {
        if (unit.size() < 3 || (size_t)section_length(unit) + 3 > unit.size())
            return {};
        return std::vector<uint8_t>(unit.begin(), unit.begin() + section_length(unit) + 3);
    }

    std::vector<uint8_t> make_packet(int pid, bool unit_start, int afc, int cc, std::vector<uint8_t> payload, uint8_t fill)
    {
        std::vector<uint8_t> p(TS, fill);
        p[0] = 0x47;
        p[1] = (uint8_t)((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = pid & 0xFF;
        p[3] = (uint8_t)((afc << 4) | (cc & 0xF));
        if (!payload.empty())
            std::memcpy(p.data() + 4, payload.data(), std::min<size_t>(payload.size(), TS - 4));
        return p;
    }
} // namespace

TEST(MpegTs, Crc32Reference)
{
    const char *check = "123456789";
    EXPECT_EQ(crc32_mpeg2((const uint8_t *)check, 9), 0x0376E6E7u);
}

// The program tables ffmpeg wrote come out as whole sections with valid CRC-32s, and lead
// to the PIDs ffprobe found; the video PES packets carry the payload sizes ffprobe read.
TEST(MpegTs, DemuxesFfmpegStream)
{
    std::vector<uint8_t> ts = read_ts();
    Probe probe = read_probe();
    ASSERT_EQ(ts.size() % TS, 0u);

    auto pats = demux_all(ts, 0);
    ASSERT_GE(pats.size(), 10u);
    int pmt_pid = -1;
    for (auto &unit : pats)
    {
        auto s = whole_section(unit);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], 0x00); // program_association_section
        EXPECT_EQ(crc32_mpeg2(s.data(), s.size()), 0u);
        // Program loop: from byte 8 to the CRC, 4 bytes per program.
        for (size_t i = 8; i + 4 <= s.size() - 4; i += 4)
        {
            int program = (s[i] << 8) | s[i + 1];
            if (program != 0)
                pmt_pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
        }
    }
    ASSERT_EQ(pmt_pid, probe.values["pmt_pid"]);

    auto pmts = demux_all(ts, pmt_pid);
    ASSERT_GE(pmts.size(), 10u);
    int video_pid = -1;
    for (auto &unit : pmts)
    {
        auto s = whole_section(unit);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], 0x02); // TS_program_map_section
        EXPECT_EQ(crc32_mpeg2(s.data(), s.size()), 0u);
        size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
        while (i + 5 <= s.size() - 4)
        {
            if (s[i] == 0x02) // MPEG-2 video
                video_pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
            i += 5 + (((s[i + 3] & 0x0F) << 8) | s[i + 4]);
        }
    }
    ASSERT_EQ(video_pid, probe.values["video_pid"]);

    auto pes = demux_all(ts, video_pid);
    // Each unit is completed by the next one's start: all but the last come out.
    ASSERT_EQ((int)pes.size(), probe.values["video_packets"] - 1);
    for (size_t k = 0; k < pes.size(); k++)
    {
        const auto &u = pes[k];
        ASSERT_GE(u.size(), 9u);
        EXPECT_EQ(u[0], 0);
        EXPECT_EQ(u[1], 0);
        EXPECT_EQ(u[2], 1);
        EXPECT_EQ(u[3], 0xE0);
        int payload = (int)u.size() - 9 - u[8];
        EXPECT_EQ(payload, probe.video_packet_sizes[k]) << "PES packet " << k;
    }

    // PID -1 takes everything: the unit starts of all PIDs interleave into one stream.
    auto every = demux_all(ts, -1);
    EXPECT_GT(every.size(), pats.size() + pmts.size());
}

TEST(MpegTs, UnitAcrossPacketsAndIgnoredPackets)
{
    const int pid = 0x123;
    std::vector<uint8_t> start = {0x00}; // pointer 0
    for (int i = 0; i < 183; i++)
        start.push_back((uint8_t)(i + 16));
    auto p1 = make_packet(pid, true, 1, 0, start, 0);
    auto p2 = make_packet(pid, false, 1, 1, {}, 0xA1);
    auto p3 = make_packet(pid, false, 1, 2, {}, 0xA2);
    // The next unit starts 5 bytes in: those 5 bytes end the first unit.
    auto p4 = make_packet(pid, true, 1, 3, {5, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0x42}, 0x43);

    mpeg_ts::TSDemux demux;
    EXPECT_TRUE(demux.demux(p1.data(), pid).empty());
    auto other = make_packet(0x124, true, 1, 0, {0, 9, 9, 9}, 9);
    EXPECT_TRUE(demux.demux(other.data(), pid).empty()); // another PID: ignored
    auto adaptation_only = make_packet(pid, false, 2, 1, {183}, 0xEE);
    EXPECT_TRUE(demux.demux(adaptation_only.data(), pid).empty());
    EXPECT_TRUE(demux.demux(p2.data(), pid).empty());
    // A unit start whose pointer runs past the packet is ignored.
    auto far_pointer = make_packet(pid, true, 1, 2, {184}, 0xEE);
    EXPECT_TRUE(demux.demux(far_pointer.data(), pid).empty());
    // An adaptation field filling the packet leaves no pointer field to read.
    auto full_adaptation = make_packet(pid, true, 3, 2, {183}, 0);
    EXPECT_TRUE(demux.demux(full_adaptation.data(), pid).empty());
    EXPECT_TRUE(demux.demux(p3.data(), pid).empty());
    auto done = demux.demux(p4.data(), pid);
    ASSERT_EQ(done.size(), 1u);

    std::vector<uint8_t> expected(start.begin() + 1, start.end());
    expected.insert(expected.end(), 184, 0xA1);
    expected.insert(expected.end(), 184, 0xA2);
    for (uint8_t b : {0xB0, 0xB1, 0xB2, 0xB3, 0xB4})
        expected.push_back(b);
    EXPECT_EQ(done[0], expected);
    ASSERT_FALSE(demux.unit.empty());
    EXPECT_EQ(demux.unit[0], 0x42);
    EXPECT_EQ(demux.unit.size(), 188u - 10u);

    // With an adaptation field the pointer counts from after it.
    auto with_af = make_packet(pid, true, 3, 4, {10}, 0x55); // adaptation field of 10 bytes
    with_af[15] = 2;                                         // pointer field: 2 bytes end the unit
    with_af[18] = 0x99;                                      // first byte of the next unit
    done = demux.demux(with_af.data(), pid);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].back(), 0x55);
    EXPECT_EQ(done[0].size(), 178u + 2u);
    EXPECT_EQ(demux.unit[0], 0x99);
}

TEST(MpegTs, UnitSizeIsBounded)
{
    const int pid = 0x200;
    mpeg_ts::TSDemux demux(1000);
    auto start = make_packet(pid, true, 1, 0, {0}, 0x11);
    auto more = make_packet(pid, false, 1, 1, {}, 0x22);
    demux.demux(start.data(), pid);
    for (int i = 0; i < 100; i++)
    {
        EXPECT_TRUE(demux.demux(more.data(), pid).empty());
        EXPECT_LE(demux.unit.size(), 1000u);
    }
    // The oversized unit is dropped: the next start completes nothing.
    EXPECT_TRUE(demux.demux(start.data(), pid).empty());
    EXPECT_TRUE(demux.in_progress);
}

TEST(MpegTs, HeaderParsers)
{
    uint8_t ip[20] = {0x45, 0x00, 0x00, 0x54, 0x12, 0x34, 0x40, 0x00, 0x40, 0x01, 0xAB, 0xCD, 192, 0, 2, 1, 198, 51, 100, 7};
    mpeg_ts::IPv4Header h;
    h.parse(ip);
    EXPECT_EQ(h.version, 4);
    EXPECT_EQ(h.ihl, 5);
    EXPECT_EQ(h.total_length, 84);
    EXPECT_EQ(h.identification, 0x1234);
    EXPECT_EQ(h.flags, 2); // don't fragment
    EXPECT_EQ(h.fragment_offset, 0);
    EXPECT_EQ(h.ttl, 64);
    EXPECT_EQ(h.protocol, 1);
    EXPECT_EQ(h.header_checksum, 0xABCD);
    EXPECT_EQ(h.source_address[0], 192);
    EXPECT_EQ(h.destination_address[3], 7);

    uint8_t mpe[12] = {0x3E, 0xB0, 0x20, 0x66, 0x55, 0x3B, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
    mpeg_ts::MPEHeader m;
    m.parse(mpe);
    EXPECT_EQ(m.table_id, 0x3E);
    EXPECT_EQ(m.section_syntax_indicator, 1);
    EXPECT_EQ(m.private_indicator, 0);
    EXPECT_EQ(m.section_length, 32);
    EXPECT_EQ(m.mac_address_6, 0x66);
    EXPECT_EQ(m.mac_address_5, 0x55);
    EXPECT_EQ(m.payload_scrambling_control, 3);
    EXPECT_EQ(m.address_scrambling_control, 2);
    EXPECT_EQ(m.llc_snap_flag, 1);
    EXPECT_EQ(m.current_next_indicator, 1);
    EXPECT_EQ(m.mac_address_1, 0x11);

    uint8_t pkt[4] = {0x47, 0xE1, 0x01, 0xD7};
    mpeg_ts::TSHeader t;
    t.parse(pkt);
    EXPECT_EQ(t.sync_byte, 0x47);
    EXPECT_EQ(t.transport_error_indicator, 1);
    EXPECT_EQ(t.payload_unit_start_indicator, 1);
    EXPECT_EQ(t.transport_priority, 1);
    EXPECT_EQ(t.pid, 0x101);
    EXPECT_EQ(t.transport_scrambling_control, 3);
    EXPECT_EQ(t.adaptation_field_control, 1);
    EXPECT_EQ(t.continuity_counter, 7);
}
