// The dBASE attribute reader: every table read value for value as dbfdump reads the raw
// bytes, deleted rows keeping their place beside the shapes, the lying header, tables with
// a back-link area, cut rows, text in another code page, and tables too large to hold.

#include "handlers/vector/dbf_file/dbf_file.h"
#include "handlers/vector/shapefile_handler.h"
#include "vector_tables.h"

#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using nlohmann::json;
using namespace projection_test;

namespace
{
    std::string fromHex(const std::string &hex)
    {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
        return out;
    }

    std::string latin1ToUtf8(const std::string &bytes)
    {
        std::string out;
        for (unsigned char c : bytes)
        {
            if (c < 0x80)
                out += (char)c;
            else
                out += (char)(0xC0 | (c >> 6)), out += (char)(0x80 | (c & 0x3F));
        }
        return out;
    }

    bool validUtf8(const std::string &s)
    {
        try
        {
            (void)json(s).dump();
            return true;
        }
        catch (const json::exception &)
        {
            return false;
        }
    }

    // A dBASE III table: fields of (name, length), rows of (flag, bytes per field).
    std::string table(const std::vector<std::pair<std::string, int>> &fields, const std::vector<std::pair<char, std::vector<std::string>>> &rows,
                      int extra_header_bytes = 0, bool end_marker = true)
    {
        int record_length = 1;
        for (auto &f : fields)
            record_length += f.second;
        const int header_length = 32 + 32 * (int)fields.size() + 1 + extra_header_bytes;
        std::string out(32, '\0');
        out[0] = 3;
        out[4] = (char)rows.size();
        out[8] = (char)(header_length & 0xFF), out[9] = (char)(header_length >> 8);
        out[10] = (char)record_length;
        for (auto &f : fields)
        {
            std::string d(32, '\0');
            d.replace(0, f.first.size(), f.first);
            d[11] = 'C';
            d[16] = (char)f.second;
            out += d;
        }
        out += '\x0D';
        out.append(extra_header_bytes, '\0');
        for (auto &r : rows)
        {
            out += r.first;
            for (size_t i = 0; i < fields.size(); i++)
            {
                std::string v = r.second[i];
                v.resize(fields[i].second, ' ');
                out += v;
            }
        }
        if (end_marker)
            out += '\x1A';
        return out;
    }
} // namespace

TEST(DbfFile, TablesReadValueForValue)
{
    const char *files[] = {"points", "points_latin1", "multipoints", "lines", "lines_deleted", "polygons", "lines_z", "truncated",
                           "types", "types_noeof_lastdeleted", "dupnames", "norecords", "nofields", "lying_header"};
    for (const char *name : files)
    {
        const json want = readJson(dataPath(std::string("shapefile/") + name + ".dbf.expected.json"));
        test_support::LogCapture log;
        const json got = dbf_file::readDbfFile(dataPath(std::string("shapefile/") + name + ".dbf"));
        if (want["expected_dbf_records"].is_null())
        {
            EXPECT_TRUE(got.is_null()) << name << got;
            continue;
        }
        ASSERT_TRUE(got.is_array()) << name;
        // Deleted rows stay as null placeholders; the live rows are the expected ones.
        const size_t deleted = want["deleted_records_skipped"].get<size_t>();
        json live = json::array();
        for (const json &row : got)
            if (!row.is_null())
                live.push_back(row);
        EXPECT_EQ(got.size() - live.size(), deleted) << name;
        const json &hex = want["expected_dbf_records_hex"];
        ASSERT_EQ(live.size(), hex.size()) << name;
        for (size_t i = 0; i < live.size(); i++)
        {
            EXPECT_EQ(live[i].size(), hex[i].size()) << name << " row " << i;
            for (auto &[field, bytes_hex] : hex[i].items())
            {
                const std::string bytes = fromHex(bytes_hex.get<std::string>());
                // Text in another code page comes out converted from ISO-8859-1.
                const std::string expected = validUtf8(bytes) ? bytes : latin1ToUtf8(bytes);
                EXPECT_EQ(live[i][field], expected) << name << " row " << i << " " << field;
            }
        }
        EXPECT_NO_THROW((void)got.dump()) << name;
        EXPECT_EQ(log.contains("does not match the file"), std::string(name) == "lying_header") << name << log.all();
    }

    // Deleted rows keep their place: the second row of these tables is deleted.
    for (const char *name : {"lines_deleted", "types", "types_noeof_lastdeleted"})
    {
        const json got = dbf_file::readDbfFile(dataPath(std::string("shapefile/") + name + ".dbf"));
        EXPECT_TRUE(got[1].is_null()) << name;
        EXPECT_TRUE(got[2].is_object()) << name;
    }
    const json last_deleted = dbf_file::readDbfFile(dataPath("shapefile/types_noeof_lastdeleted.dbf"));
    ASSERT_EQ(last_deleted.size(), 6u);
    EXPECT_TRUE(last_deleted[5].is_null());
}

TEST(DbfFile, BlanksNamesAndDuplicates)
{
    test_support::TempDir dir;
    const std::string path = dir.file("t.dbf");
    test_support::writeFile(path, table({{"NUM", 10}, {"NAME", 40}, {"EMPTY", 4}, {"A", 2}, {"A", 3}},
                                        {{' ', {"         3", "Alpha", "", "x", "yz"}}, {'*', {"9", "gone", "", "", ""}}, {' ', {"  -1.5", " lead", "", "p", "q"}}}));
    const json got = dbf_file::readDbfFile(path);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], json({{"NUM", "         3"}, {"NAME", "Alpha"}, {"EMPTY", " "}, {"A", "yz"}}));
    EXPECT_TRUE(got[1].is_null());
    EXPECT_EQ(got[2]["NUM"], "  -1.5");
    EXPECT_EQ(got[2]["NAME"], " lead");

    // Without the end marker every row is read; a row cut by the end of the file keeps what
    // is there.
    std::string cut = table({{"NAME", 8}}, {{' ', {"one"}}, {' ', {"two"}}}, 0, false);
    cut.resize(cut.size() - 5);
    test_support::writeFile(path, cut);
    EXPECT_EQ(dbf_file::readDbfFile(path), json({{{"NAME", "one"}}, {{"NAME", "two"}}}));

    // Rows of a table with no fields, or fields and no rows: no table.
    test_support::writeFile(path, table({}, {{' ', {}}, {' ', {}}}));
    EXPECT_TRUE(dbf_file::readDbfFile(path).is_null());
    test_support::writeFile(path, table({{"X", 3}}, {}));
    EXPECT_TRUE(dbf_file::readDbfFile(path).is_null());
    test_support::writeFile(path, "\x03\x7e");
    EXPECT_TRUE(dbf_file::readDbfFile(path).is_null());

    EXPECT_EQ(test_support::error_of([&] { dbf_file::readDbfFile(dir.file("missing.dbf")); }), "DBF File invalid!");
}

TEST(DbfFile, RecordsStartWhereAConsistentHeaderSays)
{
    // A FoxPro table keeps a 263-byte back-link area after the field list; its header
    // length says so, and its counts describe the file exactly.
    test_support::TempDir dir;
    const std::string path = dir.file("fox.dbf");
    test_support::writeFile(path, table({{"NAME", 6}, {"RANK", 2}}, {{' ', {"Paris", " 1"}}, {' ', {"Lyon", " 3"}}}, 263));
    EXPECT_EQ(dbf_file::readDbfFile(path), json({{{"NAME", "Paris"}, {"RANK", " 1"}}, {{"NAME", "Lyon"}, {"RANK", " 3"}}}));
}

TEST(DbfFile, TextInOtherCodePagesBecomesUtf8)
{
    test_support::TempDir dir;
    const std::string path = dir.file("latin.dbf");
    test_support::writeFile(path, table({{std::string("N\xC4ME"), 8}}, {{' ', {std::string("K\xF6ln")}}, {' ', {std::string("K\xC3\xB6ln")}}}));
    const json got = dbf_file::readDbfFile(path);
    EXPECT_EQ(got, json({{{"N\xC3\x84ME", "K\xC3\xB6ln"}}, {{"N\xC3\x84ME", "K\xC3\xB6ln"}}}));
    EXPECT_NO_THROW((void)got.dump());
}

namespace
{
    // A consistent table of `fields` blank fields of `length` bytes and `rows` live rows,
    // counts and lengths in its header as a dBASE writer puts them.
    std::string blankTable(size_t fields, size_t length, size_t rows)
    {
        const size_t header_length = 32 + 32 * fields + 1, record_length = 1 + fields * length;
        std::string out(32, '\0');
        out[0] = 3;
        for (int i = 0; i < 4; i++)
            out[4 + i] = (char)(rows >> (8 * i));
        out[8] = (char)(header_length & 0xFF), out[9] = (char)(header_length >> 8);
        out[10] = (char)(record_length & 0xFF), out[11] = (char)(record_length >> 8);
        for (size_t f = 0; f < fields; f++)
        {
            std::string d(32, '\0');
            const std::string name = "F" + std::to_string(f);
            d.replace(0, name.size(), name);
            d[11] = 'C';
            d[16] = (char)length;
            out += d;
        }
        out += '\x0D';
        out.append(rows * record_length, ' ');
        out += '\x1A';
        return out;
    }

    struct TableReport
    {
        bool refused;
        size_t rows;
        char error[256];
    };

    // Reads the table in a child: what it gave and the memory that took.
    test_support::ChildPeak<TableReport> readInChild(const std::string &path)
    {
        return test_support::peakOfChild<TableReport>([&](TableReport &report) {
            try
            {
                report.rows = dbf_file::readDbfFile(path).size();
            }
            catch (std::exception &e)
            {
                report.refused = true;
                snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(e.what()).c_str());
            }
        });
    }
} // namespace

// Every row and value is a JSON value of some hundred bytes however few bytes it takes in the
// file: a table of kilobytes whose fields are 0 bytes long made gigabytes. Tables of more
// values than real ones hold are refused before any row is built; wide and long tables of
// real sizes still read whole.
TEST(DbfFile, TablesOfMoreValuesThanRealOnesAreRefusedBeforeTheyAreBuilt)
{
    test_support::TempDir dir;
    struct Case
    {
        const char *what;
        size_t fields, length, rows;
        std::string error; // "" when the table reads whole
        long max_kib;
    };
    const Case cases[] = {
        {"1,000 empty fields, 10,000 rows (42 KB)", 1000, 0, 10000, " holds 10000 rows of 1000 fields, more than the 4000000 values (rows and their fields) a table may hold", 40 << 10},
        {"2,000 empty fields, 20,000 rows (84 KB)", 2000, 0, 20000, " holds 20000 rows of 2000 fields, more than the 4000000 values (rows and their fields) a table may hold", 40 << 10},
        {"one row past the bound", 2000, 1, 2000, " holds 2000 rows of 2000 fields, more than the 4000000 values (rows and their fields) a table may hold", 40 << 10},
        {"more fields than a header can place", 2047, 1, 1, " lists more than 2046 fields, the most a dBASE header can hold", 40 << 10},
        // As wide as a header can place, and as wide as dBASE's own limit with Natural Earth's
        // count of populated places.
        {"2,046 fields", 2046, 1, 10, "", 60 << 10},
        {"255 fields of 10 bytes, 2,000 rows", 255, 10, 2000, "", 200 << 10},
        {"one field, 200,000 rows", 1, 8, 200000, "", 150 << 10},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("table.dbf");
        test_support::writeFile(path, blankTable(c.fields, c.length, c.rows));
        const auto peak = readInChild(path);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(peak.report.refused, !c.error.empty()) << peak.report.error;
        if (c.error.empty())
            EXPECT_EQ(peak.report.rows, c.rows);
        else
            EXPECT_EQ(std::string(peak.report.error), "DBF " + path + c.error);
        EXPECT_LT(peak.grew_kib, c.max_kib) << "grew by " << peak.grew_kib << " KiB";
    }

    // The rows counted are those the file holds, whatever its header says.
    std::string lying = blankTable(1000, 0, 10000);
    lying[4] = 1, lying[5] = lying[6] = lying[7] = 0;
    const std::string path = dir.file("lying.dbf");
    test_support::writeFile(path, lying);
    EXPECT_EQ(test_support::error_of([&] { dbf_file::readDbfFile(path); }), "DBF " + path + " holds 10000 rows of 1000 fields, more than the 4000000 values (rows and their fields) a table may hold");
    // A header counting more rows than the file holds costs nothing: the rows are those there.
    std::string boastful = blankTable(3, 4, 10);
    boastful[4] = boastful[5] = boastful[6] = boastful[7] = '\xFF';
    test_support::writeFile(path, boastful);
    EXPECT_EQ(dbf_file::readDbfFile(path).size(), 10u);
}

// The explorer opens a shapefile with the table beside it: a table past the bound keeps the
// layer from opening, as an unreadable table does, at the cost of a refusal.
TEST(DbfFile, TheExplorerRefusesALayerWhoseTableIsPastTheBound)
{
    test_support::TempDir dir;
    test_support::writeFile(dir.file("places.shp"), test_support::readFile(dataPath("shapefile/points.shp")));
    test_support::writeFile(dir.file("places.dbf"), blankTable(1000, 0, 10000));
    const auto peak = test_support::peakOfChild<TableReport>([&](TableReport &report) {
        try
        {
            corvane::handlers::ShapefileHandler layer(dir.file("places.shp"));
            report.rows = layer.dbf_table.size();
        }
        catch (std::exception &e)
        {
            report.refused = true;
            snprintf(report.error, sizeof(report.error), "%s", test_support::without_position(e.what()).c_str());
        }
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.refused);
    EXPECT_EQ(std::string(peak.report.error), "DBF " + dir.file("places.dbf") + " holds 10000 rows of 1000 fields, more than the 4000000 values (rows and their fields) a table may hold");
    EXPECT_LT(peak.grew_kib, 40 << 10) << "grew by " << peak.grew_kib << " KiB";

    // A real-sized table beside it opens with the layer.
    test_support::writeFile(dir.file("places.dbf"), blankTable(138, 10, 6));
    corvane::handlers::ShapefileHandler layer(dir.file("places.shp"));
    EXPECT_TRUE(layer.has_dbf);
    EXPECT_EQ(layer.dbf_table.size(), 6u);
}

// A pipe beside a layer held its opening forever, and a device made descriptors without end:
// neither is a table.
TEST(DbfFile, PipesAndDevicesAreNoTables)
{
    test_support::TempDir dir;
    const std::string fifo = dir.file("pipe.dbf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/zero")})
    {
        SCOPED_TRACE(path);
        auto error = std::make_shared<std::string>();
        EXPECT_TRUE(test_support::finishesWithin([path, error] { *error = test_support::error_of([&] { dbf_file::readDbfFile(path); }); },
                                                 std::chrono::seconds(10)));
        EXPECT_EQ(*error, "DBF " + path + " cannot be read: it is not a regular file");
    }
}
