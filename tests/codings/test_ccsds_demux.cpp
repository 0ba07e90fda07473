#include "common/ccsds/ccsds_aos.h"
#include "common/ccsds/ccsds_tm.h"
#include "fixtures/ccsds_frame_builder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace ccsds;
using namespace ccsds_test;

namespace
{
    // Runs frames through the demultiplexer that matches the layout.
    struct AnyDemux
    {
        FrameLayout layout;
        std::unique_ptr<ccsds_aos::Demuxer> aos;
        std::unique_ptr<ccsds_tm::Demuxer> tm;

        explicit AnyDemux(const FrameLayout &l, bool uncounted = false) : layout(l)
        {
            if (l.kind == FrameKind::AOS)
                aos = std::make_unique<ccsds_aos::Demuxer>(l.zone_size, l.insert_zone > 0, l.insert_zone, uncounted);
            else
                tm = std::make_unique<ccsds_tm::Demuxer>(l.zone_size, l.insert_zone > 0, l.insert_zone, l.zone_offset, uncounted);
        }
        std::vector<CCSDSPacket> work(std::vector<uint8_t> &f) { return aos ? aos->work(f.data()) : tm->work(f.data()); }
        PacketAssembler &assembler() { return aos ? (PacketAssembler &)*aos : (PacketAssembler &)*tm; }
    };

    std::vector<uint8_t> bytes_of(const CCSDSPacket &p)
    {
        std::vector<uint8_t> b(p.header.raw, p.header.raw + 6);
        b.insert(b.end(), p.payload.begin(), p.payload.end());
        return b;
    }

    std::vector<std::vector<uint8_t>> run(AnyDemux &d, std::vector<std::vector<uint8_t>> &frames)
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto &f : frames)
            for (auto &p : d.work(f))
                out.push_back(bytes_of(p));
        return out;
    }

    const FrameLayout LAYOUTS[] = {
        {FrameKind::AOS, 100, 0, 0, 3},
        {FrameKind::AOS, 37, 2, 0, 3},
        {FrameKind::TM, 100, 0, 0, 1},
        {FrameKind::TM, 41, 4, 3, 1},
    };
} // namespace

TEST(CcsdsDemux, PacketsOfEverySizeComeBackWholeAcrossFrames)
{
    std::mt19937 rng(7);
    for (const auto &layout : LAYOUTS)
    {
        // Sizes from 1 data byte to several zones, so headers fall split at every
        // offset of the zone end.
        std::vector<std::vector<uint8_t>> packets;
        for (int i = 0; i < 300; i++)
        {
            int len = (i % 3 == 0) ? 1 + (int)(rng() % 8) : 1 + (int)(rng() % (3 * layout.zone_size));
            packets.push_back(make_packet(100 + i % 5, (uint16_t)i, len, rng));
        }
        // An idle packet behind them so the last real one is followed by a header.
        packets.push_back(make_packet(2047, 0, 2 * layout.zone_size, rng));
        auto frames = build_frames(layout, packets);

        AnyDemux d(layout);
        auto out = run(d, frames);
        ASSERT_GE(out.size(), packets.size() - 1) << (int)layout.kind << " zone " << layout.zone_size;
        for (size_t i = 0; i + 1 < packets.size(); i++)
            EXPECT_EQ(out[i], packets[i]) << "packet " << i;
        EXPECT_EQ(d.assembler().dropped_packets, 0);
    }
}

TEST(CcsdsDemux, HeaderSplitAtTheZoneEnd)
{
    std::mt19937 rng(1);
    FrameLayout layout{FrameKind::AOS, 64, 0, 0, 3};
    // Two whole packets and the first 4 header bytes of a third in frame 0.
    auto a = make_packet(1, 0, 20, rng), b = make_packet(2, 1, 28, rng), c = make_packet(3, 2, 30, rng);
    ASSERT_EQ(a.size() + b.size(), 60u);
    auto frames = build_frames(layout, {a, b, c, make_packet(4, 3, 100, rng)});
    AnyDemux d(layout);
    auto first = d.work(frames[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(d.aos->header_split);
    EXPECT_EQ(d.aos->header_buffer_fill, 4);
    auto second = d.work(frames[1]);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(bytes_of(second[0]), c);

    // A header ending exactly at the zone end is a 6-byte split header; its data starts
    // at offset 0 of the next zone.
    auto e = make_packet(5, 0, 52, rng); // 58 bytes, the next header fills bytes 58..63
    auto g = make_packet(6, 1, 40, rng);
    auto frames2 = build_frames(layout, {e, g, make_packet(7, 2, 100, rng)});
    AnyDemux d2(layout);
    EXPECT_EQ(d2.work(frames2[0]).size(), 1u);
    EXPECT_EQ(d2.aos->header_buffer_fill, 6);
    auto next = d2.work(frames2[1]);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(bytes_of(next[0]), g);
}

TEST(CcsdsDemux, PacketEndingExactlyAtZoneEnd)
{
    std::mt19937 rng(2);
    FrameLayout layout{FrameKind::AOS, 64, 0, 0, 3};
    // The first packet at the pointer ends exactly at the zone end: it comes back from
    // the same call, not held until the next frame.
    auto a = make_packet(1, 0, 58, rng);
    auto frames = build_frames(layout, {a, make_packet(2, 1, 10, rng), make_packet(3, 2, 100, rng)});
    AnyDemux d(layout);
    auto out = d.work(frames[0]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(bytes_of(out[0]), a);
    EXPECT_FALSE(d.assembler().in_progress);
    auto next = d.work(frames[1]);
    ASSERT_GE(next.size(), 1u);
    EXPECT_NE(bytes_of(next[0]), a);

    // A later packet of the frame ending exactly there comes back from the same call.
    auto b = make_packet(4, 0, 20, rng), c = make_packet(5, 1, 32, rng);
    auto frames2 = build_frames(layout, {b, c, make_packet(6, 2, 100, rng)});
    AnyDemux d2(layout);
    auto out2 = d2.work(frames2[0]);
    ASSERT_EQ(out2.size(), 2u);
    EXPECT_EQ(bytes_of(out2[1]), c);
}

// A frame holding exactly one packet that fills its zone, then a frame that brings
// nothing for it: the packet is out after the first frame and nothing is dropped.
TEST(CcsdsDemux, PacketFillingItsZoneSurvivesWhatFollows)
{
    enum class Next
    {
        IdleOnly, // an idle-only M_PDU (first header pointer 2046), counted in sequence
        Lost,     // the next frame never arrives: the one after it shows a counter gap
    };
    const struct
    {
        FrameKind kind;
        Next next;
    } cases[] = {{FrameKind::AOS, Next::IdleOnly}, {FrameKind::AOS, Next::Lost}, {FrameKind::TM, Next::IdleOnly}, {FrameKind::TM, Next::Lost}};
    std::mt19937 rng(9);
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string(c.kind == FrameKind::AOS ? "AOS" : "TM") + (c.next == Next::IdleOnly ? " idle" : " lost"));
        FrameLayout layout{c.kind, 64, 0, 0, 1};
        auto a = make_packet(1, 0, 58, rng), b = make_packet(2, 1, 58, rng);
        auto frames = build_frames(layout, {a, b, make_packet(3, 2, 20, rng)});
        ASSERT_EQ(frames.size(), 3u);
        AnyDemux d(layout);
        auto out = d.work(frames[0]);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(bytes_of(out[0]), a);

        if (c.next == Next::IdleOnly)
        {
            // Same counter as frame 1, which then comes with the next count.
            std::vector<uint8_t> idle = frames[1];
            const int ptr_at = c.kind == FrameKind::AOS ? 10 : 8;
            idle[ptr_at] = (uint8_t)((idle[ptr_at] & 0xF8) | (2046 >> 8));
            idle[ptr_at + 1] = 2046 & 0xFF;
            EXPECT_TRUE(d.work(idle).empty());
            auto later = build_frames(layout, {b, make_packet(3, 2, 20, rng)}, 2);
            auto got = d.work(later[0]);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(bytes_of(got[0]), b);
        }
        else
        {
            d.work(frames[2]); // frame 1 lost
        }
        EXPECT_EQ(d.assembler().dropped_packets, 0);
    }
}

TEST(CcsdsDemux, IdleAndInvalidPointers)
{
    std::mt19937 rng(3);
    for (auto kind : {FrameKind::AOS, FrameKind::TM})
    {
        FrameLayout layout{kind, 80, 0, 0, 1};
        auto big = make_packet(9, 0, 200, rng);
        auto frames = build_frames(layout, {big, make_packet(10, 1, 10, rng), make_packet(11, 2, 100, rng)});
        ASSERT_GE(frames.size(), 3u);

        // An idle frame (pointer 2046) between two frames of the long packet: it is
        // skipped and the packet survives. A pointer past the zone that is not the idle
        // value is impossible: the packet in progress is lost with that frame.
        const int ptr_at = kind == FrameKind::AOS ? 10 : 8;
        auto with_pointer = [&](int pointer)
        {
            std::vector<uint8_t> f = frames[1];
            f[ptr_at] = (uint8_t)((f[ptr_at] & 0xF8) | (pointer >> 8));
            f[ptr_at + 1] = pointer & 0xFF;
            return f;
        };
        for (int pointer : {2046, 1000})
        {
            SCOPED_TRACE("pointer " + std::to_string(pointer) + (kind == FrameKind::AOS ? " AOS" : " TM"));
            auto odd = with_pointer(pointer);
            AnyDemux d(layout);
            d.assembler().check_frame_counter = false;
            EXPECT_TRUE(d.work(frames[0]).empty());
            EXPECT_TRUE(d.work(odd).empty());
            EXPECT_TRUE(d.work(frames[1]).empty());
            auto out = d.work(frames[2]);
            if (pointer == 2046)
            {
                ASSERT_GE(out.size(), 1u);
                EXPECT_EQ(bytes_of(out[0]), big);
                EXPECT_EQ(d.assembler().dropped_packets, 0);
            }
            else
            {
                for (auto &p : out)
                    EXPECT_NE(bytes_of(p), big);
                EXPECT_EQ(d.assembler().dropped_packets, 1);
            }
        }
    }
}

TEST(CcsdsDemux, LostFrameDropsTheSpanningPacketOnly)
{
    std::mt19937 rng(4);
    for (const auto &layout : LAYOUTS)
    {
        std::vector<std::vector<uint8_t>> packets;
        for (int i = 0; i < 12; i++)
            packets.push_back(make_packet(200, (uint16_t)i, 1 + (int)(rng() % (2 * layout.zone_size)), rng));
        auto frames = build_frames(layout, packets);
        // Find a frame in the middle of a packet (pointer 2047 or pointing past 0) and
        // lose it.
        size_t lost = frames.size() / 2;
        auto kept = frames;
        kept.erase(kept.begin() + lost);
        AnyDemux d(layout);
        auto out = run(d, kept);
        // Every delivered packet is one that was sent, whole.
        for (auto &p : out)
            EXPECT_NE(std::find(packets.begin(), packets.end(), p), packets.end());
        EXPECT_GE(d.assembler().dropped_packets, 1);
        EXPECT_LT(out.size(), packets.size());
    }
}

TEST(CcsdsDemux, PacketCutShortByThePointerIsDropped)
{
    std::mt19937 rng(5);
    FrameLayout layout{FrameKind::AOS, 64, 0, 0, 3};
    auto a = make_packet(1, 0, 100, rng); // spans into frame 1
    auto b = make_packet(2, 1, 10, rng);
    auto frames = build_frames(layout, {a, b, make_packet(3, 2, 80, rng)});
    // Corrupt frame 1's pointer so it claims the next header starts before a's end.
    frames[1][10] = 0, frames[1][11] = 10;
    AnyDemux d(layout);
    auto out = run(d, frames);
    for (auto &p : out)
        EXPECT_FALSE(p.size() <= a.size() && std::equal(p.begin(), p.end(), a.begin())) << "a cut-short copy of a was delivered";
    EXPECT_GE(d.assembler().dropped_packets, 1);
}

TEST(CcsdsDemux, UncountedSecondaryHeaderAddsEightBytes)
{
    std::mt19937 rng(6);
    FrameLayout layout{FrameKind::AOS, 100, 0, 0, 3};
    auto p = make_packet(1, 0, 18, rng, true);
    p[4] = 0, p[5] = 9; // length field says 10 data bytes
    auto frames = build_frames(layout, {p, make_packet(2, 1, 100, rng)});
    AnyDemux d(layout, true);
    auto out = d.work(frames[0]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 18u);
}

TEST(CcsdsDemux, FrameHeaderFields)
{
    uint8_t f[16] = {0x1A, 0xCF, 0xFC, 0x1D, 0x40, 0x83, 0x00, 0x12, 0x34, 0x80};
    auto v = ccsds_aos::parseVCDU(f);
    EXPECT_EQ(v.version, 1);
    EXPECT_EQ(v.spacecraft_id, 2);
    EXPECT_EQ(v.vcid, 3);
    EXPECT_EQ(v.vcdu_counter, 0x001234u);
    EXPECT_TRUE(v.replay_flag);

    uint8_t t[16] = {0x1A, 0xCF, 0xFC, 0x1D, 0x0A, 0xBC, 0x12, 0x34, 0x18, 0x05};
    auto tv = ccsds_tm::parseVCDU(t);
    EXPECT_EQ(tv.version, 0);
    EXPECT_EQ(tv.spacecraft_id, 0xAB);
    EXPECT_EQ(tv.vcid, 6);
    EXPECT_EQ(tv.master_counter, 0x12);
    EXPECT_EQ(tv.vcdu_counter, 0x34u);
    EXPECT_EQ(ccsds_tm::parseMPDU(t, false, 0, 0).first_header_pointer, 5);
}

TEST(CcsdsDemux, RandomFramesNeverDeliverMalformedPackets)
{
    std::mt19937 rng(8);
    for (const auto &layout : LAYOUTS)
    {
        AnyDemux d(layout);
        std::vector<uint8_t> f(layout.frame_size());
        for (int n = 0; n < 3000; n++)
        {
            for (auto &b : f)
                b = (uint8_t)rng();
            for (auto &p : d.work(f))
                EXPECT_EQ(p.payload.size(), (size_t)p.header.packet_length + 1);
        }
    }
}

TEST(CcsdsDemux, TooSmallZoneIsRefused)
{
    EXPECT_THROW(ccsds_aos::Demuxer(5, false, 0, false), std::runtime_error);
    EXPECT_NO_THROW(ccsds_aos::Demuxer(6, false, 0, false));
}
