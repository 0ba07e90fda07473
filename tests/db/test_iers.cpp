#include "db/iers/iers_db.h"
#include "core/net/http.h"
#include "utils/json.h"
#include "fixtures/core_services.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace corvane;
using tessary_test::FreshCoreServices;
using test_support::LogCapture;
using test_support::TempDir;

namespace
{
    using test_support::readFile;

    const std::string SYSTEM_LEAP_LIST = "/usr/share/zoneinfo/leap-seconds.list";
    const std::string EOP_SAMPLE = std::string(TESSARY_TEST_DATA_DIR) + "/db/eop_rapid_sample.json";

    // The Earth-orientation series as the data centre sends it: a day for each of `days` from
    // 1973-01-02 on, each with its date and every member of both bulletins (the pole, UT1-UTC,
    // the length of the day, the nutation, with their errors), some 900 bytes of text a day.
    std::string eopSeries(int days)
    {
        std::string text = "{\"EOP\":{\"creationDate\":\"2026-12-17\",\"data\":{\"timeSeries\":[";
        char day[1024];
        for (int i = 0; i < days; i++)
        {
            const double x = 0.1 + 1e-5 * (i % 997), y = 0.3 - 1e-5 * (i % 991), ut1 = 0.5 - 1e-6 * (i % 983);
            std::snprintf(day, sizeof day,
                          "%s{\"time\":{\"dateYear\":\"%d\",\"dateMonth\":\"%d\",\"dateDay\":\"%d\",\"MJD\":\"%d.00\"},"
                          "\"dataEOP\":{\"pole\":[{\"X\":\"%.6f\",\"sigmaX\":\"0.000091\",\"Y\":\"%.6f\",\"sigmaY\":\"0.000073\",\"flag\":\"I\","
                          "\"source\":\"BulletinA\"},{\"X\":\"%.6f\",\"Y\":\"%.6f\",\"source\":\"BulletinB\"}],"
                          "\"UT\":[{\"UT1-UTC\":\"%.7f\",\"sigma\":\"0.0000131\",\"flag\":\"I\",\"source\":\"BulletinA\"},"
                          "{\"UT1-UTC\":\"%.7f\",\"source\":\"BulletinB\"}],"
                          "\"LOD\":[{\"value\":\"1.0526\",\"sigma\":\"0.0150\",\"source\":\"BulletinA\"}],"
                          "\"nutation\":[{\"dX\":\"0.318\",\"sigmadX\":\"0.128\",\"dY\":\"-0.135\",\"sigmadY\":\"0.160\",\"flag\":\"I\","
                          "\"source\":\"BulletinA\"},{\"dX\":\"0.304\",\"dY\":\"-0.120\",\"source\":\"BulletinB\"}]}}",
                          i ? "," : "", 1973 + i / 365, 1 + (i / 30) % 12, 1 + i % 28, 41684 + i, x, y, x + 1e-6, y - 1e-6, ut1, ut1 + 1e-7);
            text += day;
        }
        return text + "]}}}";
    }

    struct IersFixture : ::testing::Test
    {
        TempDir dir;
        FreshCoreServices services;
        std::shared_ptr<DBHandler> database = std::make_shared<DBHandler>(dir.file("main.db"));
        std::shared_ptr<IersDBHandler> handler = std::make_shared<IersDBHandler>(database);
        void SetUp() override
        {
            database->init();
            handler->init();
        }
    };
} // namespace

TEST(IersParsing, MjdToUnix)
{
    // 1970-01-01, 1973-01-02, the 2017 leap-second day (same instant as NTP 3692217600 in
    // the published leap-second list), and the truncation of a fraction of a second.
    const std::pair<double, int64_t> cases[] = {
        {40587.0, 0}, {41684.0, 94780800}, {57754.0, 1483228800}, {40588.0, 86400}, {40588.00001, 86400}, {40586.99999, 0}, {40586.0, -86400}};
    for (auto &[mjd, unix_time] : cases)
        EXPECT_EQ(iers::mjdToUnix(mjd), unix_time) << mjd;
}

TEST(IersParsing, SystemLeapSecondList)
{
    std::string body = readFile(SYSTEM_LEAP_LIST);
    ASSERT_FALSE(body.empty()) << "tzdata's leap-second list is missing";
    auto rows = iers::parseLeapSecondsList(body);
    ASSERT_EQ(rows.size(), 28u);
    EXPECT_EQ(rows.front().time, 63072000); // 1972-01-01
    EXPECT_EQ(rows.front().leap_seconds, 10);
    EXPECT_EQ(rows.back().time, 1483228800); // 2017-01-01
    EXPECT_EQ(rows.back().leap_seconds, 37);
    for (size_t i = 1; i < rows.size(); i++)
    {
        EXPECT_GT(rows[i].time, rows[i - 1].time);
        EXPECT_EQ(rows[i].leap_seconds, rows[i - 1].leap_seconds + 1);
    }
}

TEST(IersParsing, LeapSecondLineForms)
{
    const std::pair<std::string, size_t> cases[] = {
        {"2272060800 10 # 1 Jan 1972\n", 1},
        {"2272060800      10      # 1 Jan 1972", 1},
        {"2272060800\t10\t# 1 Jan 1972\n", 0},       // tabs do not separate
        {"#2272060800 10 # 1 Jan 1972\n", 0},        // comment whatever follows
        {"#@ 3960057600\n#$ 3929093563\n\n", 0},     // expiry and hash lines, empty line
        {"2272060800 10 # 1 Jan\n", 0},              // five words
        {"2272060800 10 # 1 Jan 1972 extra\n", 0},   // seven words
    };
    for (auto &[text, n] : cases)
        EXPECT_EQ(iers::parseLeapSecondsList(text).size(), n) << text;

    EXPECT_ANY_THROW(iers::parseLeapSecondsList("abc 10 # 1 Jan 1972\n"));
    EXPECT_ANY_THROW(iers::parseLeapSecondsList("2272060800 ten # 1 Jan 1972\n"));
    EXPECT_ANY_THROW(iers::parseLeapSecondsList("-5 10 # 1 Jan 1972\n"));
}

TEST(IersParsing, EopDocumentKeepsOnlyWellFormedBulletinA)
{
    LogCapture log;
    auto rows = iers::parseEopDocument(readFile(EOP_SAMPLE));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].time, 94780800);
    EXPECT_DOUBLE_EQ((*rows)[0].a_pole_x, 0.120733);
    EXPECT_DOUBLE_EQ((*rows)[0].a_pole_y, 0.136966);
    EXPECT_DOUBLE_EQ((*rows)[0].ut1_utc, 0.8084178);
    EXPECT_EQ((*rows)[1].time, 1483228800);
    EXPECT_EQ((*rows)[2].time, 1483315200);
    EXPECT_EQ((*rows)[3].time, 86400);
    // Other sources and a missing pole are skipped silently; a numeric X and a missing MJD
    // are reported at debug level.
    EXPECT_EQ(log.count("Skipping malformed IERS entry: ", slog::LOG_DEBUG), 2) << log.all();
}

TEST(IersParsing, EopDocumentShapes)
{
    const std::pair<std::string, int> cases[] = {
        {"not json", -1},
        {"[1,2]", -1}, // subscript of an array by name
        {"{\"EOP\": \"text\"}", -1},
        {"{}", 0},
        {"null", 0},
        {"{\"EOP\": {\"data\": {\"timeSeries\": null}}}", 0},
        {"{\"EOP\": {\"data\": {\"timeSeries\": [null, 5, \"x\", []]}}}", 0},
    };
    for (auto &[text, n] : cases)
    {
        LogCapture log;
        auto rows = iers::parseEopDocument(text);
        if (n < 0)
        {
            EXPECT_FALSE(rows.has_value()) << text;
            EXPECT_EQ(log.count("Error parsing IERS data! ", slog::LOG_ERROR), 1) << text;
        }
        else
        {
            ASSERT_TRUE(rows.has_value()) << text;
            EXPECT_EQ(rows->size(), (size_t)n) << text;
        }
    }
}

// Downloaded text costs about its own size while it is read: an Earth-orientation document of
// millions of unclosed brackets is refused at its first level too many, and a leap-second line
// of millions of words is no entry (an entry has six), neither built in full. Measured as the
// peak memory of a child process reading it, beyond what it held before.
TEST(IersParsing, HostileTextCostsAboutItsSizeWhileRead)
{
    struct Report
    {
        bool parsed;
        size_t rows;
        int errors;
    };
    const size_t bytes = 8 << 20;
    const long margin_kib = 16 << 10;

    const std::string brackets(bytes, '[');
    const auto eop = test_support::peakOfChild<Report>([&](Report &report) {
        LogCapture log;
        auto rows = iers::parseEopDocument(brackets);
        report.parsed = rows.has_value();
        report.errors = log.count("Error parsing IERS data! the reply is nested deeper than 512 levels", slog::LOG_ERROR);
    });
    ASSERT_GE(eop.grew_kib, 0) << "the child did not end normally";
    EXPECT_FALSE(eop.report.parsed);
    EXPECT_EQ(eop.report.errors, 1);
    EXPECT_LT(eop.grew_kib, margin_kib);

    std::string list;
    while (list.size() < bytes)
        list += "1 ";
    list += "\n2272060800 10 # 1 Jan 1972\n";
    const auto leaps = test_support::peakOfChild<Report>([&](Report &report) {
        report.rows = iers::parseLeapSecondsList(list).size();
        report.parsed = true;
    });
    ASSERT_GE(leaps.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(leaps.report.parsed);
    EXPECT_EQ(leaps.report.rows, 1u);
    // The line itself is read out once, the words only looked at.
    EXPECT_LT(leaps.grew_kib, (long)(2 * (bytes >> 10)) + margin_kib);
}

// A reply is held to what its document may take in memory: the download's bound of empty
// objects (64 MiB, which built whole took 2.18 GB) is refused as its document reaches that
// limit and freed, in a child process whose peak memory is measured, its address space held
// to 1 GiB more than it maps so that a reader without the limit fails at once. The whole
// series the data centre sends, a day for every day since 1973, is read as before.
TEST(IersParsing, AReplyIsHeldToWhatItsDocumentMayTake)
{
    const size_t limit = receivedJsonMemory(download_bounds::IERS_BULLETIN.bytes);
    std::string objects = "[{}";
    objects.reserve(download_bounds::IERS_BULLETIN.bytes);
    while (objects.size() + 4 <= download_bounds::IERS_BULLETIN.bytes)
        objects += ",{}";
    objects += "]";
    struct Report
    {
        bool parsed;
        int refusals;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        test_support::limitAddressSpace(size_t(1) << 30);
        LogCapture log;
        report.parsed = iers::parseEopDocument(objects).has_value();
        report.refusals = log.count("Error parsing IERS data! the reply needs more than " + std::to_string(limit) + " bytes of memory", slog::LOG_ERROR);
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_FALSE(peak.report.parsed);
    EXPECT_EQ(peak.report.refusals, 1);
    // The reply itself was held before; beside the limit, what the refusal and the log cost.
    EXPECT_LT(peak.grew_kib, (long)(limit >> 10) + (64 << 10));

    const int days = 20000;
    LogCapture log;
    const auto rows = iers::parseEopDocument(eopSeries(days));
    ASSERT_TRUE(rows.has_value()) << log.all();
    EXPECT_EQ(rows->size(), (size_t)days);
    EXPECT_EQ(rows->back().time, iers::mjdToUnix(41684 + days - 1));
}

TEST_F(IersFixture, LookupsPickNearestDayAndLeapSecondInForce)
{
    EXPECT_EQ(database->get_table_size("iers"), 0);
    IERSInfo empty = handler->getBestIERSInfo(1.6e9);
    EXPECT_EQ(empty.a_pole_x, 0);
    EXPECT_EQ(empty.ut1_utc, 0);
    EXPECT_EQ(empty.leap_seconds, 0);

    ASSERT_TRUE(handler->storeEopRows(*iers::parseEopDocument(readFile(EOP_SAMPLE))));
    ASSERT_TRUE(handler->storeLeapSeconds(iers::parseLeapSecondsList(readFile(SYSTEM_LEAP_LIST))));
    EXPECT_EQ(database->get_table_size("iers"), 4);
    EXPECT_EQ(database->get_table_size("leap_seconds"), 28);

    const double day = 1483228800.0;
    struct Case
    {
        double time;
        double x_mas, ut1;
        int leap;
    } cases[] = {
        {day + 3600, 76.870, 0.5876120, 37},            // nearer the first day
        {day + 50000, 75.130, 0.5866960, 37},           // nearer the second
        {day, 76.870, 0.5876120, 37},                   // exactly the change: the new count
        {day - 1, 76.870, 0.5876120, 36},               // one second before it
        {2e9, 75.130, 0.5866960, 37},                   // after the last row
        {94780800.0 - 1e6, 120.733, 0.8084178, 11},     // 1972, between two changes
        {1000.0, 10.0, -0.1, 0},                        // before the first change
    };
    for (auto &c : cases)
    {
        IERSInfo info = handler->getBestIERSInfo(c.time);
        EXPECT_NEAR(info.a_pole_x, c.x_mas, 1e-9) << c.time;
        EXPECT_NEAR(info.ut1_utc, c.ut1, 1e-12) << c.time;
        EXPECT_EQ(info.leap_seconds, c.leap) << c.time;
    }

    // A second update of the same days replaces their values (one row per day).
    ASSERT_TRUE(handler->storeEopRows({{(int64_t)day, 0.5, 0.25, -0.125}}));
    EXPECT_EQ(database->get_table_size("iers"), 4);
    IERSInfo info = handler->getBestIERSInfo(day);
    EXPECT_DOUBLE_EQ(info.a_pole_x, 500.0);
    EXPECT_DOUBLE_EQ(info.a_pole_y, 250.0);
    EXPECT_DOUBLE_EQ(info.ut1_utc, -0.125);
}

