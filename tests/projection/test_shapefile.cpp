// The shapefile reader: the files ogr2ogr wrote read record for record as shapelib reads
// them, the cut file keeps its complete records, and files whose counts lie give a clear
// error rather than a crash or a huge allocation.

#include "projection/shapefile.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/log_capture.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using nlohmann::json;
using namespace projection_test;

namespace
{
    // The returned object outlives the stream, which closes here, so the tests rely on the
    // constructor having read every record they check. Binary mode keeps a platform from
    // translating line-ending bytes inside the numbers.
    shapefile::Shapefile readFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return shapefile::Shapefile(in);
    }

    // Coordinates are compared exactly, with no tolerance, since reading a stored double should
    // not change it. The fatal size check guards the indexing below, but it leaves this helper
    // only: the calling test carries on with its next check.
    void expectPoints(const std::vector<shapefile::point_t> &got, const json &want, const std::string &where)
    {
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < got.size(); i++)
        {
            EXPECT_EQ(got[i].x, want[i][0].get<double>()) << where << " point " << i;
            EXPECT_EQ(got[i].y, want[i][1].get<double>()) << where << " point " << i;
        }
    }

    // A template, so that point, multipoint and parts records share one check; it needs just these
    // three fields. The expected content length leaves out the four-byte shape type: a plain point
    // record states 20 bytes of content, and 16 remain after the type.
    template <typename Record>
    void expectHeader(const Record &r, const json &want, const std::string &where)
    {
        EXPECT_EQ(r.record_number, want["record_number"].get<int>()) << where;
        EXPECT_EQ(r.content_length, want["content_length_after_type"].get<int>()) << where;
        EXPECT_EQ(r.shape_type, want["shape_type"].get<int>()) << where;
    }

    // Builders of small files, byte by byte.
    struct Bytes
    {
        // Each builder appends here and returns the object itself, so calls chain in file order
        // and big-endian and little-endian fields can be mixed as the format requires.
        std::string data;
        Bytes &be32(int32_t v)
        {
            // Most significant byte first: 9994 is 0x270A and becomes 00 00 27 0A. The cast to
            // unsigned makes the shift well defined for the negative lengths and counts some cases
            // write.
            for (int s = 24; s >= 0; s -= 8)
                data += (char)((uint32_t)v >> s);
            return *this;
        }
        Bytes &le32(int32_t v)
        {
            for (int s = 0; s < 32; s += 8)
                data += (char)((uint32_t)v >> s);
            return *this;
        }
        Bytes &f64(double v)
        {
            char b[8];
            // Copies the double in the byte order of the machine running the test, so the bytes
            // match the format's little-endian doubles on a little-endian host.
            std::memcpy(b, &v, 8);
            data.append(b, 8);
            return *this;
        }
    };

    // Builds the 100 fixed bytes in front of the records: seven big-endian integers, two
    // little-endian ones and eight doubles, 28 + 8 + 64. The default of 50 counts 16-bit words,
    // which is the header alone, whatever records a test appends.
    std::string fileHeader(int32_t length_words = 50)
    {
        Bytes b;
        b.be32(9994);
        for (int i = 0; i < 5; i++)
            b.be32(0);
        b.be32(length_words).le32(1000).le32(3);
        // The eight bounds get the distinct values 0 to 7.
        for (int i = 0; i < 8; i++)
            b.f64(i);
        return b.data;
    }

    // A polyline (3), polygon (5) or PolyLineZ-like record (13: the Z part is just bytes).
    std::string partsRecord(int32_t number, int32_t type, const std::vector<int32_t> &starts, int32_t num_points, int32_t stored_points = -1,
                            int extra_bytes = 0)
    {
        // A negative stored_points means that the record holds as many points as it claims.
        // Passing a different number makes the count lie: 1000 claimed with 3 stored gives a
        // record that is well framed but too short for its own count.
        if (stored_points < 0)
            stored_points = num_points;
        Bytes content;
        content.le32(type);
        for (int i = 0; i < 4; i++)
            content.f64(0);
        content.le32((int32_t)starts.size()).le32(num_points);
        for (int32_t s : starts)
            content.le32(s);
        // Point i is (i, -i), so a coordinate read back tells which point of the record it came
        // from, across part boundaries too.
        for (int32_t i = 0; i < stored_points; i++)
            content.f64(i).f64(-i);
        content.data.append(extra_bytes, '\0');
        Bytes record;
        // The length is stated in 16-bit words and includes the shape type, but not this
        // eight-byte record header. It is taken from the bytes really stored, so lying counts do
        // not upset the framing. An odd extra_bytes would lose its last byte in the division.
        record.be32(number).be32((int32_t)content.data.size() / 2);
        return record.data + content.data;
    }

    std::string pointRecord(int32_t number, double x, double y, int extra_bytes = 0)
    {
        Bytes b;
        // The 20 bytes are the type and two doubles. With 4 extra bytes the record states 12
        // words, and the reader sees 20 bytes after the type instead of 16.
        b.be32(number).be32((20 + extra_bytes) / 2).le32(1).f64(x).f64(y);
        b.data.append(extra_bytes, '\0');
        return b.data;
    }

    std::string nullRecord(int32_t number)
    {
        Bytes b;
        // Two words of content hold the shape type 0 and nothing else.
        b.be32(number).be32(2).le32(0);
        return b.data;
    }
} // namespace

TEST(Shapefile, FilesOfOtherToolsReadRecordForRecord)
{
    const char *files[] = {"points", "points_latin1", "multipoints", "lines", "lines_deleted", "polygons", "lines_z", "lying_header", "truncated"};
    for (const char *name : files)
    {
        const json want = readJson(dataPath(std::string("shapefile/") + name + ".shp.expected.json"));
        // Created anew for each file and before the read, so the check at the end of the loop sees
        // the messages of this file alone.
        test_support::LogCapture log;
        const shapefile::Shapefile shp = readFile(dataPath(std::string("shapefile/") + name + ".shp"));

        const json &h = want["header"];
        EXPECT_EQ(shp.header.file_code, h["file_code"].get<int>()) << name;
        EXPECT_EQ(shp.header.file_length, h["file_length_bytes"].get<int>()) << name;
        EXPECT_EQ(shp.header.file_version, h["file_version"].get<int>()) << name;
        EXPECT_EQ(shp.header.shape_type, h["shape_type"].get<int>()) << name;
        EXPECT_EQ(shp.header.x_min, h["bbox_xy"][0].get<double>()) << name;
        EXPECT_EQ(shp.header.y_max, h["bbox_xy"][3].get<double>()) << name;
        EXPECT_EQ(shp.header.z_max, h["z_range"][1].get<double>()) << name;
        EXPECT_EQ(shp.header.m_min, h["m_range"][0].get<double>()) << name;

        // The kept lists name records by number, not by position, so the expected records are
        // indexed by number first. If a number occurred twice, the later record would replace the
        // earlier.
        std::map<int, json> by_number;
        for (const json &r : want["records"])
            by_number[r["record_number"].get<int>()] = r;
        const json &kept = want["kept_record_numbers"];
        // These four checks are fatal because the loops below use the reader's indices on the kept
        // lists as well.
        ASSERT_EQ(shp.point_records.size(), kept["point_records"].size()) << name;
        ASSERT_EQ(shp.multipoint_records.size(), kept["multipoint_records"].size()) << name;
        ASSERT_EQ(shp.polyline_records.size(), kept["polyline_records"].size()) << name;
        ASSERT_EQ(shp.polygon_records.size(), kept["polygon_records"].size()) << name;
        for (size_t i = 0; i < shp.point_records.size(); i++)
        {
            const json &r = by_number[kept["point_records"][i].get<int>()];
            expectHeader(shp.point_records[i], r, name);
            EXPECT_EQ(shp.point_records[i].point.x, r["point"][0].get<double>()) << name;
            EXPECT_EQ(shp.point_records[i].point.y, r["point"][1].get<double>()) << name;
        }
        for (size_t i = 0; i < shp.multipoint_records.size(); i++)
        {
            const json &r = by_number[kept["multipoint_records"][i].get<int>()];
            const auto &m = shp.multipoint_records[i];
            expectHeader(m, r, name);
            EXPECT_EQ(m.num_points, r["num_points"].get<int>());
            EXPECT_EQ(std::vector<double>(m.bounding_box.begin(), m.bounding_box.end()), r["bounding_box"].get<std::vector<double>>());
            expectPoints(m.points, r["points"], name);
        }
        // Polylines and polygons have the same layout, and polygon records are passed as
        // PolyLineRecord too. A fatal failure in here ends the check of this record, not the test.
        auto checkParts = [&](const shapefile::PolyLineRecord &p, const json &r) {
            expectHeader(p, r, name);
            EXPECT_EQ(p.num_parts, r["num_parts"].get<int>()) << name;
            EXPECT_EQ(p.num_points, r["num_points"].get<int>()) << name;
            EXPECT_EQ(std::vector<double>(p.bounding_box.begin(), p.bounding_box.end()), r["bounding_box"].get<std::vector<double>>());
            ASSERT_EQ(p.parts.size(), r["parts"].size()) << name;
            for (size_t k = 0; k < p.parts.size(); k++)
                expectPoints(p.parts[k], r["parts"][k], std::string(name) + " part " + std::to_string(k));
        };
        for (size_t i = 0; i < shp.polyline_records.size(); i++)
            checkParts(shp.polyline_records[i], by_number[kept["polyline_records"][i].get<int>()]);
        for (size_t i = 0; i < shp.polygon_records.size(); i++)
            checkParts(shp.polygon_records[i], by_number[kept["polygon_records"][i].get<int>()]);

        // Only the cut file is worth a word in the log.
        EXPECT_EQ(log.contains("Shapefile ends inside record 2: 88 of its 376 bytes are there"), std::string(name) == "truncated") << log.all();
    }
}

TEST(Shapefile, RecordsOfEveryKindInFileOrder)
{
    // Three polylines, a PolyLineZ-like record (skipped whole), two polygons, a null shape,
    // a point; the header's file length in words becomes bytes.
    std::string file = fileHeader(50) + partsRecord(1, 3, {0}, 2) + partsRecord(2, 3, {0, 1}, 3) + partsRecord(3, 13, {0}, 4, 4, 48) +
                       partsRecord(4, 3, {0}, 1) + partsRecord(5, 5, {0, 5}, 9) + partsRecord(6, 5, {0, 0, 2}, 2) + nullRecord(7) +
                       pointRecord(8, 1.5, -2.5);
    std::istringstream in(file);
    const shapefile::Shapefile shp(in);
    // The stated 100 bytes cover just the header, yet the records after it are expected below: the
    // reader must not stop at the stated length.
    EXPECT_EQ(shp.header.file_length, 100);
    ASSERT_EQ(shp.polyline_records.size(), 3u);
    EXPECT_EQ(shp.polyline_records[1].record_number, 2);
    // Number 4 directly follows number 2 here, which shows that the type 13 record was stepped
    // over by its full length, including its 48 extra bytes.
    EXPECT_EQ(shp.polyline_records[2].record_number, 4);
    ASSERT_EQ(shp.polygon_records.size(), 2u);
    ASSERT_EQ(shp.point_records.size(), 1u);
    EXPECT_EQ(shp.point_records[0].point.x, 1.5);
    EXPECT_EQ(shp.point_records[0].point.y, -2.5);

    // Two rings of 5 and 4 points.
    const auto &rings = shp.polygon_records[0].parts;
    ASSERT_EQ(rings.size(), 2u);
    ASSERT_EQ(rings[0].size(), 5u);
    ASSERT_EQ(rings[1].size(), 4u);
    // A part runs up to the start of the next one, and the last part up to the point count. With
    // starts 0 and 5 and 9 points, the rings are points 0 to 4 and 5 to 8, so the last y is -8.
    EXPECT_EQ(rings[0][4].x, 4);
    EXPECT_EQ(rings[1][0].x, 5);
    EXPECT_EQ(rings[1][3].y, -8);
    // A part whose start equals the next one is empty.
    const auto &parts = shp.polygon_records[1].parts;
    // Starts 0, 0, 2 with 2 points give the spans 0 to 0, 0 to 2 and 2 to 2. A start equal to the
    // point count is therefore accepted, and empty parts keep their place in the list.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0].empty());
    EXPECT_EQ(parts[1].size(), 2u);
    EXPECT_TRUE(parts[2].empty());

    // Empty stream, header only: nothing.
    std::istringstream empty(""), header_only(fileHeader());
    EXPECT_TRUE(shapefile::Shapefile(empty).polyline_records.empty());
    EXPECT_EQ(shapefile::Shapefile(header_only).header.file_code, 9994);
}

TEST(Shapefile, LyingRecordsGiveClearErrors)
{
    using test_support::error_of;
    struct Case
    {
        std::string record;
        const char *error;
    } cases[] = {
        {pointRecord(1, 0, 0, 4), "Point record should be 16-bytes, but is 20!"},
        {partsRecord(2, 3, {0}, 1000, 3), "PolyLine record 2 claims 1 parts and 1000 points in 92 bytes"},
        {partsRecord(3, 5, {0, 7}, 5), "Polygon record 3: part 0 spans points 0 to 7, outside its 5 points or out of order"},
        {partsRecord(4, 3, {3, 1}, 5), "PolyLine record 4: part 0 spans points 3 to 1, outside its 5 points or out of order"},
        {partsRecord(5, 3, {-1}, 5), "PolyLine record 5: part 0 spans points -1 to 5, outside its 5 points or out of order"},
        {partsRecord(6, 3, std::vector<int32_t>(3, 0), -2, 0), "PolyLine record 6 claims 3 parts and -2 points in 52 bytes"},
        {Bytes().be32(7).be32(1).le32(3).data, "Shapefile record 7 has an impossible content length of 1 words"},
        {Bytes().be32(8).be32(-5).le32(3).data, "Shapefile record 8 has an impossible content length of -5 words"},
        {Bytes().be32(8).be32(0x7fffffff).le32(3).data, "Shapefile record 8 has an impossible content length of 2147483647 words"},
        {Bytes().be32(9).be32(10).le32(8).f64(0).f64(0).data, "MultiPoint record 9 is too short for its box and count: 16 bytes"},
    };
    for (const Case &c : cases)
    {
        // A good record goes first, so the reader must get past it and still refuse the bad one.
        // The constructor throws, so the good record is not handed out either.
        std::istringstream in(fileHeader() + pointRecord(100, 1, 2) + c.record);
        EXPECT_EQ(error_of([&] { shapefile::Shapefile shp(in); }), c.error);
    }

    // A record that claims 2 GB in a short file: the stream ends first, nothing huge is
    // allocated, and the records before it stay.
    test_support::LogCapture log;
    // 0x40000000 words are 2147483648 bytes, one more than a signed 32-bit integer holds; less the
    // type, 2147483644 remain. This length passes the check that refuses 0x7fffffff words, so it
    // is the end of the stream that stops the read.
    std::istringstream huge(fileHeader() + pointRecord(1, 1, 2) + Bytes().be32(2).be32(0x40000000).le32(3).data + std::string(100, 'x'));
    const shapefile::Shapefile shp(huge);
    EXPECT_EQ(shp.point_records.size(), 1u);
    EXPECT_TRUE(log.contains("Shapefile ends inside record 2: 100 of its 2147483644 bytes are there")) << log.all();

    // Cut inside a record header, inside a skipped record, inside the file header.
    for (const std::string &cut : {fileHeader() + pointRecord(1, 1, 2) + "\x00\x00\x00", fileHeader() + pointRecord(1, 1, 2) + partsRecord(2, 13, {0}, 4).substr(0, 30)})
    {
        std::istringstream in(cut);
        EXPECT_EQ(shapefile::Shapefile(in).point_records.size(), 1u);
    }
    std::istringstream short_header(fileHeader().substr(0, 60));
    // Ending 60 bytes into the 100-byte header gives an empty result without an exception, unlike
    // a stream that was never open.
    EXPECT_TRUE(shapefile::Shapefile(short_header).point_records.empty());

    // A stream that could not be opened.
    std::ifstream missing("/nonexistent/file.shp", std::ios::binary);
    EXPECT_EQ(error_of([&] { shapefile::Shapefile shp(missing); }), "Shapefile cannot be read: the file is not open or cannot be read");
}

TEST(Shapefile, ReadErrorStopsTheReader)
{
    // A stream buffer that fails after the first record, without ever reaching its end.
    struct FailingBuffer : std::streambuf
    {
        std::string data;
        size_t pos = 0;
        explicit FailingBuffer(std::string d) : data(std::move(d)) {}
        int_type underflow() override
        {
            // The first call hands out the whole string; the next one comes when that is used up
            // and throws. The istream catches the exception and sets its bad bit, which lets the
            // reader tell a read error from a normal end.
            if (pos >= data.size())
                throw std::ios_base::failure("device error");
            setg(data.data() + pos, data.data() + pos, data.data() + data.size());
            pos = data.size();
            // The conversion goes through unsigned char, so a 0xFF byte is not mistaken for the
            // end-of-file value.
            return traits_type::to_int_type(data[gptr() - data.data()]);
        }
    };
    FailingBuffer buffer(fileHeader() + pointRecord(1, 3, 4));
    std::istream in(&buffer);
    test_support::LogCapture log;
    const shapefile::Shapefile shp(in);
    // A read error after complete records is logged, not thrown, and the records already read are
    // kept.
    EXPECT_EQ(shp.point_records.size(), 1u);
    EXPECT_TRUE(log.contains("Shapefile could not be read to its end: read error after 1 records")) << log.all();
}
