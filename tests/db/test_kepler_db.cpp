/*
 * Checks the table of orbital element sets: which sets are accepted, how a row is keyed and read
 * back, which epoch a lookup picks and how the list of all satellites is built from the table. The
 * fixture opens a fresh file without scheduling an update; tests then write with putKepler() and
 * read with getKepler() or all_tles. Where an answer needs a second opinion, or a row has to get
 * past the handler's checks, SQL goes to the same file through the command-line tool. A test that
 * reopens the file closes the database first.
 */
#include "db/kepler/kepler_db.h"
#include "fixtures/core_services.h"
#include "support/kepler_database.h"
#include "support/kepler_samples.h"
#include "support/log_capture.h"
#include "support/sqlite_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    struct KeplerFixture : ::testing::Test, KeplerDatabase
    {
        TempDir dir;
        FreshCoreServices services;
        // Built from dir, so it has to stay declared after it.
        std::string path = dir.file("main.db");

        void TearDown() override { closeDatabase(); }

        // No scheduling: these tests look at the table only.
        void SetUp() override { openDatabase(path, false); }

        // Works on the file from outside the handler's connection, so it sees only what has been
        // committed.
        std::string sqlite(const std::string &sql)
        {
            return sqliteShell(path, sql);
        }
    };

    // Doubles are compared exactly, so a value rounded on its way into or out of the table fails.
    // The checks do not stop at the first difference, which lets one run show each field that was
    // lost.
    void expectSameSet(const KeplerData &a, const KeplerData &b)
    {
        EXPECT_EQ(a.satellite_number, b.satellite_number);
        EXPECT_EQ(a.element_number, b.element_number);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.designator, b.designator);
        EXPECT_EQ(a.epoch, b.epoch);
        EXPECT_EQ(a.inclination, b.inclination);
        EXPECT_EQ(a.right_ascension, b.right_ascension);
        EXPECT_EQ(a.eccentricity, b.eccentricity);
        EXPECT_EQ(a.argument_of_perigee, b.argument_of_perigee);
        EXPECT_EQ(a.mean_anomaly, b.mean_anomaly);
        EXPECT_EQ(a.mean_motion, b.mean_motion);
        EXPECT_EQ(a.derivative_mean_motion, b.derivative_mean_motion);
        EXPECT_EQ(a.second_derivative_mean_motion, b.second_derivative_mean_motion);
        EXPECT_EQ(a.bstar_drag_term, b.bstar_drag_term);
        EXPECT_EQ(a.revolutions_at_epoch, b.revolutions_at_epoch);
    }
} // namespace

// The row id joins satellite number and epoch, so its digits decide whether two sets share a row.
// 0.5 is exact in binary and ends in zeros, while 0.1 shows the digits of the double nearest to
// it. Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so a short rendering would merge
// epochs that differ.
TEST(KeplerRows, RowIdKeepsThirtyDecimalsOfTheStoredDouble)
{
    KeplerData kd = keplerSample(5, 0.5);
    EXPECT_EQ(keplerRowId(kd), "5_0.500000000000000000000000000000");
    kd.epoch = 0.1;
    EXPECT_EQ(keplerRowId(kd), "5_0.100000000000000005551115123126");
    // The precision applies to floating-point types only; an integer gets no decimals.
    EXPECT_EQ(to_string_with_precision<long>(-42L, 30), "-42");
}

TEST(KeplerRows, InvalidSetsAreNamed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *what;
        // A plain function pointer, which only lambdas without captures convert to; the NaN is
        // therefore passed in as the second argument.
        void (*spoil)(KeplerData &, double);
    } cases[] = {
        {"B* of 1", [](KeplerData &k, double) { k.bstar_drag_term = 1.0; }},
        {"B* of -3", [](KeplerData &k, double) { k.bstar_drag_term = -3.0; }},
        {"second derivative of 2", [](KeplerData &k, double) { k.second_derivative_mean_motion = 2.0; }},
        {"epoch 0 (never set)", [](KeplerData &k, double) { k.epoch = 0; }},
        {"epoch not a number", [](KeplerData &k, double n) { k.epoch = n; }},
        {"eccentricity 1", [](KeplerData &k, double) { k.eccentricity = 1.0; }},
        {"negative eccentricity", [](KeplerData &k, double) { k.eccentricity = -0.1; }},
        {"infinite mean motion", [](KeplerData &k, double) { k.mean_motion = INFINITY; }},
        {"inclination not a number", [](KeplerData &k, double n) { k.inclination = n; }},
    };
    // The unspoiled sample must pass, otherwise the refusals below would not prove that the one
    // changed field caused them.
    EXPECT_EQ(invalidKeplerReason(keplerSample(25544, 1.7e9)), "");
    for (auto &c : cases)
    {
        KeplerData kd = keplerSample(25544, 1.7e9);
        c.spoil(kd, nan);
        // Only asks for some reason, so the wording can change without touching this test.
        EXPECT_NE(invalidKeplerReason(kd), "") << c.what;
    }
}

TEST_F(KeplerFixture, StoreKeepsOneRowPerEpochAndReadsBackExactly)
{
    KeplerData a = keplerSample(25544, 1700000000.123456, "ISS (ZARYA)");
    ASSERT_TRUE(keplers->putKepler(a));
    // Number and epoch stay the same, and with them the row id, so the next store overwrites the
    // row instead of adding one.
    a.mean_motion = 15.5;
    ASSERT_TRUE(keplers->putKepler(a)); // same epoch: replaces
    EXPECT_EQ(database->get_table_size("kepler"), 1);
    KeplerData b = keplerSample(25544, 1700086400.5);
    ASSERT_TRUE(keplers->putKepler(b)); // new epoch: added
    EXPECT_EQ(database->get_table_size("kepler"), 2);

    KeplerData out;
    // Lookup times are whole seconds: 1700000000 is about 0.12 s from the first set and a day from
    // the second, so the nearest one is found without an exact match.
    ASSERT_TRUE(keplers->getKepler(out, 25544, 1700000000));
    expectSameSet(out, a);
    ASSERT_TRUE(keplers->getKepler(out, 25544, 1700086400));
    expectSameSet(out, b);
}

TEST_F(KeplerFixture, OutsideTextCannotChangeTheStatement)
{
    // Texts as a hostile or careless feed might deliver them.
    const char *texts[] = {
        "O'BRIEN'S SAT",
        "1998-067A', 'x'); DROP TABLE kepler; --",
        "'); DELETE FROM meta; --",
        "\"quoted\" ; name",
        "ÜMLAUT ✓",
    };
    // One of the texts names the meta table, so this entry shows whether that table was left
    // alone.
    database->set_meta("canary", "alive");
    int norad = 40000;
    for (const char *t : texts)
    {
        // Each text gets its own number, 40001 to 40005, so no row replaces another and the final
        // count equals the number of texts.
        KeplerData kd = keplerSample(++norad, 1.7e9, t);
        kd.designator = t;
        ASSERT_TRUE(keplers->putKepler(kd)) << t;
        KeplerData out;
        ASSERT_TRUE(keplers->getKepler(out, norad, -1));
        // Equality also shows that quotes come back as they went in, neither doubled nor dropped.
        EXPECT_EQ(out.name, t);
        EXPECT_EQ(out.designator, t);
    }
    EXPECT_EQ(database->get_table_size("kepler"), (int)std::size(texts));
    EXPECT_EQ(database->get_meta("canary", ""), "alive");
    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM kepler;"), std::to_string(std::size(texts)) + "\n");
}

TEST_F(KeplerFixture, NearestEpochLookup)
{
    const double t0 = 1.7e9, day = 86400;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(keplers->putKepler(keplerSample(7, t0 + i * day)));
    // The nearest epoch wins, on either side of the time asked for. At 0.4 days the first set is
    // 34560 s away and the second 51840 s, so the first is taken; at 1.5 days the second and third
    // are both 43200 s away and the newer one is taken.
    struct Case
    {
        long time;
        double expected_epoch;
    } cases[] = {
        {(long)(t0 - 10 * day), t0},          // before every set
        {(long)(t0 + 0.4 * day), t0},         // after, nearer the first
        {(long)(t0 + 0.6 * day), t0 + day},   // before, nearer the second
        {(long)(t0 + 2 * day), t0 + 2 * day}, // exactly the newest
        {(long)(t0 + 1.5 * day), t0 + 2 * day}, // equally near: the newer one
    };
    for (auto &c : cases)
    {
        KeplerData out;
        ASSERT_TRUE(keplers->getKepler(out, 7, c.time));
        EXPECT_EQ(out.epoch, c.expected_epoch) << c.time;
    }

    // -1 means now: the newest stored set, unless a set lies nearer in the future.
    KeplerData out;
    // The three stored epochs are all in the past here, so the newest is also the nearest to now.
    ASSERT_TRUE(keplers->getKepler(out, 7, -1));
    EXPECT_EQ(out.epoch, t0 + 2 * day);
    // An hour ahead is nearer to now than the newest past set. Being a whole number of seconds, it
    // can be compared exactly.
    double soon = (double)std::time(nullptr) + 3600;
    ASSERT_TRUE(keplers->putKepler(keplerSample(7, soon)));
    ASSERT_TRUE(keplers->getKepler(out, 7, -1));
    EXPECT_EQ(out.epoch, soon);

    // A lookup that finds nothing returns false and leaves the caller's object as it was, so
    // earlier contents must not be taken for a result.
    KeplerData untouched = keplerSample(1, 12345.0, "UNTOUCHED");
    EXPECT_FALSE(keplers->getKepler(untouched, 99999, -1));
    EXPECT_EQ(untouched.name, "UNTOUCHED");
    EXPECT_EQ(untouched.epoch, 12345.0);
}

TEST_F(KeplerFixture, NewestSetPerSatelliteAgreesWithSqliteTool)
{
    EXPECT_TRUE(keplers->getAllNewestKepler().empty());
    const double t0 = 1.6e9;
    int rows = 0;
    // Satellites get between one and four sets: number 1 gets 2, number 3 gets 4, number 4 gets 1.
    // Twenty of them make 50 rows, and the newest has to be picked from groups of different size.
    for (int sat = 1; sat <= 20; sat++)
        for (int k = 0; k < sat % 4 + 1; k++, rows++)
            ASSERT_TRUE(keplers->putKepler(keplerSample(sat, t0 + sat * 1000 + k * 3600.25)));
    ASSERT_EQ(database->get_table_size("kepler"), rows);

    auto newest = keplers->getAllNewestKepler();
    ASSERT_EQ(newest.size(), 20u);
    std::string ours;
    // Sorted here so that the comparison does not depend on the order in which the handler returns
    // the sets.
    std::sort(newest.begin(), newest.end(), [](auto &a, auto &b) { return a.satellite_number < b.satellite_number; });
    // Epochs are multiples of a quarter second, so three decimals show them in full and both sides
    // print the same text.
    for (auto &kd : newest)
        ours += std::to_string(kd.satellite_number) + "|" + to_string_with_precision<double>(kd.epoch, 3) + "\n";
    // The same question asked independently, through the command-line tool.
    std::string theirs = sqlite("SELECT satellite_number, printf('%.3f', max(epoch)) FROM kepler GROUP BY satellite_number ORDER BY satellite_number;");
    EXPECT_EQ(ours, theirs);
}

TEST_F(KeplerFixture, MalformedSetIsRefusedAndTheRestStored)
{
    LogCapture log;
    KeplerData bad = keplerSample(3, 1.7e9, "BAD BSTAR");
    bad.bstar_drag_term = 1.5;
    KeplerData no_epoch = keplerSample(4, 0, "NO EPOCH");
    // The two bad sets stand between good ones in one transaction. A refusal must neither end it
    // nor roll it back, or satellites 1 and 2 would not both be there after tr_end().
    database->tr_begin();
    EXPECT_TRUE(keplers->putKepler(keplerSample(1, 1.7e9)));
    EXPECT_FALSE(keplers->putKepler(bad));
    EXPECT_FALSE(keplers->putKepler(no_epoch));
    EXPECT_TRUE(keplers->putKepler(keplerSample(2, 1.7e9)));
    database->tr_end();
    EXPECT_EQ(database->get_table_size("kepler"), 2);
    EXPECT_EQ(log.count("Skipping invalid element set of 3", slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(log.count("Skipping invalid element set of 4", slog::LOG_ERROR), 1) << log.all();
}

TEST_F(KeplerFixture, ExistingFileKeepsItsRowsAcrossRestart)
{
    ASSERT_TRUE(keplers->putKepler(keplerSample(11, 1.7e9)));
    database->set_user("language", "de");
    closeDatabase();

    SetUp(); // a second start on the same file
    EXPECT_EQ(database->get_table_size("kepler"), 1);
    EXPECT_EQ(database->get_user("language", ""), "de");
    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    std::string tables = sqlite("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;");
    // Lists every table in the file, so a table added to what this fixture opens has to be added
    // here too.
    EXPECT_EQ(tables, "kepler\nmeta\nuser\n");
}

TEST_F(KeplerFixture, StoredSetThatCannotBeWrittenAsTwoLinesDoesNotStopStartUp)
{
    ASSERT_TRUE(keplers->putKepler(keplerSample(1, 1.7e9, "GOOD ONE")));
    ASSERT_TRUE(keplers->putKepler(keplerSample(2, 1.7e9, "GOOD TWO")));
    // A row written by an older or foreign program, past our own checks.
    EXPECT_EQ(sqlite("UPDATE kepler SET bstar_drag_term = 1.5 WHERE satellite_number = 2;"), "");
    closeDatabase();

    // In place before the reopening and before the first use of all_tles, so the message is caught
    // whichever of the two writes it.
    LogCapture log;
    ASSERT_NO_THROW(SetUp());
    ASSERT_EQ(keplers->all_tles.size(), 1u);
    EXPECT_EQ(keplers->all_tles[0].norad, 1);
    EXPECT_EQ(log.count("Skipping element set of 2", slog::LOG_ERROR), 1) << log.all();
    // The row is still in the table but cannot be given as two lines, so asking for it yields
    // nothing, just as for a number that was never stored.
    EXPECT_FALSE(keplers->get_from_norad(2).has_value());
    auto one = keplers->get_from_norad(1);
    ASSERT_TRUE(one.has_value());
    // A line of a two-line set is 69 characters long, the last being its checksum.
    EXPECT_EQ(one->line1.size(), 69u);
    EXPECT_TRUE(tleLineValid(one->line1, 1));
    EXPECT_TRUE(tleLineValid(one->line2, 2));
    EXPECT_FALSE(keplers->get_from_norad(424242).has_value());
}

// Opening the database reads no set into memory: the list of all satellites is read when
// something first lists them, so it holds what the table holds then, sets another program
// added after the opening included.
TEST_F(KeplerFixture, TheListOfAllSatellitesIsReadWhenFirstNeeded)
{
    // The fixture has already opened the database, so these rows, 25338 to 25340, arrive behind
    // the handler's back.
    ASSERT_EQ(sqlite(fillKeplerTableSql(25338, 3)), "");
    ASSERT_EQ(keplers->all_tles.size(), 3u);
    EXPECT_EQ(keplers->all_tles[0].norad, 25338);
    EXPECT_EQ(keplers->all_tles[2].name, "SAT 25340");
}

// A database filled beyond the satellites it may hold (by an earlier version) still opens,
// says so once, lists the lowest numbers up to the bound and finds every satellite by its
// number; one just within the bound says nothing and lists every satellite.
TEST_F(KeplerFixture, ADatabaseBeyondItsSatellitesOpensAndSaysWhatItHolds)
{
    // Taken from the constant the program uses, so the texts and counts below follow when the
    // bound is changed.
    const int bound = (int)element_bounds::SATELLITES;
    const std::string warning = "The Kepler database holds element sets of more than " + std::to_string(bound) + " satellites, more than it may hold";
    const std::string list_cut = "only the " + std::to_string(bound) + " lowest numbers are listed";
    struct Case
    {
        const char *what;
        int added; // satellites added before opening again
        int held;  // what the table then holds
    } cases[] = {
        {"as many satellites as it may hold", bound, bound},
        {"one more", 1, bound + 1},
    };
    // The file is carried over from case to case: the first fills numbers 1 to bound, the second
    // adds only bound + 1.
    int next = 1;
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        // Closes what SetUp() or the previous case opened, so that the rows are added between two
        // openings.
        closeDatabase();
        ASSERT_EQ(sqlite(fillKeplerTableSql(next, c.added)), "");
        next += c.added;
        // Must precede openDatabase(), because the warning about the number of satellites is
        // written while opening.
        LogCapture log;
        openDatabase(path, false);
        const bool over = c.held > bound;
        EXPECT_EQ(log.count(warning, slog::LOG_WARN), over ? 1 : 0) << log.all();
        EXPECT_EQ(log.count(list_cut), 0) << "nothing is listed yet";
        // First use of the list, which reads the table and reports the cut. The snapshot keeps one
        // list, so the size and both ends are checked on the same one.
        auto list = keplers->all_tles.snapshot();
        EXPECT_EQ(log.count(list_cut, slog::LOG_WARN), over ? 1 : 0) << log.all();
        ASSERT_EQ(list->size(), (size_t)bound);
        EXPECT_EQ(list->front().norad, 1);
        EXPECT_EQ(list->back().norad, bound);
        KeplerData kd;
        // Numbers start at 1 without gaps, so the count held is also the highest number. In the
        // second case that is the satellite left off the list, which must still be found directly.
        EXPECT_TRUE(keplers->getKepler(kd, c.held, -1));
    }
}
