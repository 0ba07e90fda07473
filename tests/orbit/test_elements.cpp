/*
 * Checks the conversions between KeplerData records, two-line element sets and CCSDS OMM text.
 * Sample records go through keplerToTle to become fixed-width lines, which a Python sgp4 script
 * and tleToKepler then read back, so writer and reader are also held against an independent
 * program. OMM documents go through parseCcsdsOmmFile, and single lines through ccsdsOmmToKepler,
 * with malformed input expected to give no record. The sample records are one shared constant list
 * that tests pick from by index, so its order matters. The C-style parser in predict is tested
 * directly at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exception.h"
#include "db/elements/kepler_utils.h"
#include "db/elements/tle.h"
#include "libs/predict/predict.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/omm_documents.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace
{
    using corvane::KeplerData;
    using corvane::TLE;

    std::string dataPath(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/orbit/" + name; }

    using test_support::readFile;

    // Elements as python3-sgp4 reads them from TLE text (tests/data/orbit/read_tle_elements.py).
    struct PythonElements
    {
        // Stays false for a set the script reports as an error or whose output line lacks a
        // number, so the other fields mean something only when this is true.
        bool ok = false;
        long satnum = 0;
        double epoch = 0, inc = 0, raan = 0, ecc = 0, argp = 0, ma = 0, n = 0, ndot = 0, nddot = 0, bstar = 0;
        long elnum = 0, revnum = 0;
    };

    // Imports sgp4 with the same interpreter that readWithPython starts, so a zero exit status
    // means both the interpreter and the module are there.
    bool pythonAvailable()
    {
        return test_support::runProgram({"/usr/bin/python3", "-c", "import sgp4"}).status == 0;
    }

    // Returns one entry per line of script output, failed sets included, so that entry i can be
    // compared with sets[i]. The caller must still check that the sizes agree, since a script that
    // stops early gives fewer entries.
    std::vector<PythonElements> readWithPython(const std::vector<TLE> &sets)
    {
        test_support::TempDir dir;
        const std::string path = dir.file("sets.tle");
        {
            // The inner block closes the stream, and so flushes it, before the script opens the
            // file.
            std::ofstream text(path);
            for (const auto &s : sets)
                text << s.line1 << "\n" << s.line2 << "\n";
        }
        std::istringstream lines(test_support::runProgramWith({"/usr/bin/python3", dataPath("read_tle_elements.py"), path}, {}).output);
        std::vector<PythonElements> out;
        std::string line;
        while (std::getline(lines, line))
        {
            PythonElements e;
            std::istringstream f(line);
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a prefix test.
            if (line.rfind("ERROR", 0) != 0)
            {
                // The order must match the columns the script prints. Reaching the end of the line
                // right after the last number sets only the end-of-file flag, so fail() reports
                // just a missing or unreadable value.
                f >> e.satnum >> e.epoch >> e.inc >> e.raan >> e.ecc >> e.argp >> e.ma >> e.n >> e.ndot >> e.nddot >> e.bstar >> e.elnum >> e.revnum;
                e.ok = !f.fail();
            }
            out.push_back(e);
        }
        return out;
    }

    // Most arguments are plain doubles, so two swapped values would compile without complaint;
    // keep to the order of the parameter list.
    KeplerData record(int norad, double epoch, double inc, double raan, double ecc, double argp, double ma, double n, double ndot,
                      double nddot, double bstar, long elnum, int rev, const std::string &designator)
    {
        KeplerData k;
        k.satellite_number = norad;
        k.element_number = elnum;
        k.name = "SAT " + std::to_string(norad);
        k.designator = designator;
        k.epoch = epoch;
        k.inclination = inc;
        k.right_ascension = raan;
        k.eccentricity = ecc;
        k.argument_of_perigee = argp;
        k.mean_anomaly = ma;
        k.mean_motion = n;
        k.derivative_mean_motion = ndot;
        k.second_derivative_mean_motion = nddot;
        k.bstar_drag_term = bstar;
        k.revolutions_at_epoch = rev;
        return k;
    }

    // The list is built on the first call and lives until the program ends, so references into it
    // stay valid. Tests use entries 0 to 3 by number for particular columns, so a new record
    // belongs at the end.
    const std::vector<KeplerData> &sampleRecords()
    {
        static const std::vector<KeplerData> records = {
            // ISS-like, 2024 epoch
            record(25544, 1704067200.0 + 0.5 * 86400.0 + 12.345, 51.6416, 247.4627, 0.0006703, 130.536, 325.0288, 15.72125391,
                   0.00016717, 0.0, 0.00010270, 999, 56353, "1998-067A"),
            // Molniya, negative drag terms, 1998 epoch (two-digit year 98)
            record(21897, 883612800.0 + 176.02341244 * 86400.0, 62.1749, 198.0096, 0.742169, 253.0462, 20.1561, 2.01269994,
                   -0.00001273, 0.0, -0.00013525, 304, 10488, "92011A"),
            // Geostationary, 2005 epoch, zero drag
            record(1234, 1104537600.0 + 100.25 * 86400.0, 0.0164, 266.5378, 0.0003319, 86.1794, 182.259, 1.00273847, 0.00000045,
                   0.0, 0.0, 829, 16981, "2001-039A"),
            // Catalogue number beyond five digits, second derivative set, B* needing the
            // normalised mantissa, a 2056 epoch (the last year of the pivot window)
            record(123456, 2713910400.0 + 3600.0, 97.5, 10.0, 0.00112, 0.5, 359.9, 14.9, -0.0000012, 0.000012345, 0.00012,
                   12, 7, "2056-001BCD"),
            // 1957, the first year of the window
            record(2, -386380800.0 + 86400.0 * 300.75, 65.1, 300.0, 0.05, 120.0, 240.0, 14.0, 0.0001, 0.0, 0.0004567, 1, 1, "57001B"),
        };
        return records;
    }

    TEST(OrbitElements, ColumnWritersFollowTheFixedWidthForm)
    {
        // strL cuts digits instead of rounding them: 51.6416 in eight columns ends as 51.64159,
        // and 0.0006703 without its point as 0006702. Whole lines from keplerToTle are expected to
        // show 51.6416 and 0006703 instead.
        EXPECT_EQ(corvane::strL(51.6416, 8, false), "51.64159");
        EXPECT_EQ(corvane::strL(0.0006703, 7, true), "0006702");
        EXPECT_EQ(corvane::strL(5.5, 12, false), "5.5000000000");
        // The zero before the point is dropped to gain a digit, and a minus sign uses up one of
        // the columns. Whole numbers are padded with blanks on the left.
        EXPECT_EQ(corvane::strL(0.5, 8, false), ".5000000");
        EXPECT_EQ(corvane::strL(-0.00001234, 10, false), "-.00001234");
        EXPECT_EQ(corvane::strL(0.00001234, 10, false), ".000012340");
        EXPECT_EQ(corvane::strL(1234, 5, false), " 1234");
        EXPECT_EQ(corvane::strL(5L, 2, false), " 5");

        EXPECT_EQ(corvane::strLE(0.0, 8), "000000-0");
        // The field is a sign column, five digits with an implied point before them, and a power
        // of ten: 0.00012345 is 0.12345e-3, hence 12345-3, and -0.000011606 is -0.11606e-4.
        EXPECT_EQ(corvane::strLE(0.00012345, 8), " 12345-3");
        EXPECT_EQ(corvane::strLE(-0.000011606, 8), "-11606-4");
        // Values whose shortest form would leave blanks in the mantissa get the normalised
        // five-digit mantissa every reader takes: 0.0001 = 0.10000e-3.
        EXPECT_EQ(corvane::strLE(0.0001, 8), " 10000-3");
        EXPECT_EQ(corvane::strLE(0.00012, 8), " 12000-3");
        // The exponent of so small a value needs two digits, yet the field must keep its width or
        // each column after it would shift.
        EXPECT_EQ(corvane::strLE(1e-20, 8).size(), 8u);
        // A magnitude of 1 or more is refused on either side of zero, and so is NaN, which
        // compares false with everything and would slip past a plain "value >= 1" test.
        for (double bad : {1.0, 2.5, -1.0, std::nan("")})
            EXPECT_THROW(corvane::strLE(bad, 8), corvane::corvane_exception_t) << bad;
        try
        {
            corvane::strLE(1.0, 8);
        }
        catch (const corvane::corvane_exception_t &e)
        {
            // The qualified call bypasses any override of what() in the derived class and reads
            // the bare message held by std::runtime_error.
            EXPECT_EQ(std::string(e.std::runtime_error::what()), "Error, value must be below 1!");
        }
    }

    TEST(OrbitElements, KeplerToTleLinesHaveTheFixedLayout)
    {
        for (const KeplerData &k : sampleRecords())
        {
            TLE t = corvane::keplerToTle(k);
            // These stop the test on a wrong length, because the column checks further down only
            // make sense on lines of exactly 69 characters.
            ASSERT_EQ(t.line1.size(), 69u) << t.line1;
            ASSERT_EQ(t.line2.size(), 69u) << t.line2;
            EXPECT_TRUE(corvane::tleLineValid(t.line1, 1)) << t.line1;
            EXPECT_TRUE(corvane::tleLineValid(t.line2, 2)) << t.line2;
            EXPECT_EQ(t.norad, k.satellite_number);
            // TLE::epoch is an unsigned count of whole seconds, so the fraction is floored away
            // and a time before 1970, as in the last sample, becomes 0 instead of wrapping to a
            // huge number.
            EXPECT_EQ(t.epoch, (uint64_t)std::max(0.0, std::floor(k.epoch)));
        }
        // Catalogue number 123456 does not fit the five columns, so both lines carry 99999, while
        // the norad field checked above keeps the full number.
        TLE big = corvane::keplerToTle(sampleRecords()[3]);
        EXPECT_EQ(big.line1.substr(2, 5), "99999");
        EXPECT_EQ(big.line2.substr(2, 5), "99999");
        // The designator loses its century and dash: 2056-001BCD becomes 56001BCD, which just
        // fills the eight columns. A shorter one is padded with blanks on the right, as 98067A is
        // below.
        EXPECT_EQ(big.line1.substr(9, 8), "56001BCD");
        // The second derivative 0.000012345 is 0.12345e-4, and B* of 0.00012 is 0.12000e-3 with
        // zeros filling the mantissa.
        EXPECT_EQ(big.line1.substr(44, 8), " 12345-4");
        EXPECT_EQ(big.line1.substr(53, 8), " 12000-3");
        TLE geo = corvane::keplerToTle(sampleRecords()[2]);
        // Short catalogue numbers and two-digit years are filled with zeros, not blanks: 1234
        // gives 01234 and 2005 gives 05.
        EXPECT_EQ(geo.line1.substr(2, 5), "01234");
        EXPECT_EQ(geo.line1.substr(18, 2), "05");
        EXPECT_EQ(geo.line1.substr(53, 8), " 00000-0");
        EXPECT_EQ(corvane::keplerToTle(sampleRecords()[0]).line1.substr(9, 8), "98067A  ");
        EXPECT_EQ(corvane::keplerToTle(sampleRecords()[0]).line2.substr(8, 8), " 51.6416");
        // Eccentricity is written as its seven decimals alone, with the leading "0." implied.
        EXPECT_EQ(corvane::keplerToTle(sampleRecords()[0]).line2.substr(26, 7), "0006703");
        EXPECT_EQ(corvane::keplerToTle(sampleRecords()[1]).line1.substr(18, 2), "98");
        EXPECT_EQ(corvane::keplerToTle(sampleRecords()[1]).line1.substr(33, 10), "-.00001273");

        KeplerData newyear = sampleRecords()[0];
        // Days of the year count from 1, so midnight on 1 January is day 001.00000000 and not 000.
        newyear.epoch = 1704067200.0; // 2024-01-01 00:00:00 UTC
        EXPECT_EQ(corvane::keplerToTle(newyear).line1.substr(18, 14), "24001.00000000");

        KeplerData bad = sampleRecords()[0];
        // The refusal from the exponent-form writer has to reach the caller of keplerToTle, so
        // that no line with a wrong B* is returned.
        bad.bstar_drag_term = 1.0;
        EXPECT_THROW(corvane::keplerToTle(bad), corvane::corvane_exception_t);
    }

    TEST(OrbitElements, IndependentReaderTakesTheWrittenLinesBackToTheSameElements)
    {
        if (!pythonAvailable())
            GTEST_SKIP() << "python3-sgp4 not installed";
        std::vector<TLE> sets;
        for (const KeplerData &k : sampleRecords())
            sets.push_back(corvane::keplerToTle(k));
        auto read = readWithPython(sets);
        // A differing count would pair sets with the wrong entries, or index past the end, in the
        // loop below.
        ASSERT_EQ(read.size(), sets.size());
        for (size_t i = 0; i < sets.size(); i++)
        {
            const KeplerData &k = sampleRecords()[i];
            const PythonElements &p = read[i];
            ASSERT_TRUE(p.ok) << sets[i].line1 << "\n" << sets[i].line2;
            SCOPED_TRACE(sets[i].line1 + "\n" + sets[i].line2);
            // The number is compared as written, with 99999 standing for anything larger. The
            // epoch column has eight decimals of a day, so half a unit allows 0.5e-8 * 86400 =
            // 0.000432 seconds, plus a microsecond for the arithmetic on large doubles.
            EXPECT_EQ(p.satnum, std::min(k.satellite_number, 99999));
            // Rounded to the last column: half a unit of it at most.
            EXPECT_NEAR(p.epoch, k.epoch, 0.5e-8 * 86400.0 + 1e-6);
            // Angles have four decimals, eccentricity seven, and mean motion and its first
            // derivative eight; each allowance is half of the last decimal plus a little for
            // binary rounding.
            EXPECT_NEAR(p.inc, k.inclination, 0.5e-4 + 1e-12);
            EXPECT_NEAR(p.raan, k.right_ascension, 0.5e-4 + 1e-12);
            EXPECT_NEAR(p.ecc, k.eccentricity, 0.5e-7 + 1e-15);
            EXPECT_NEAR(p.argp, k.argument_of_perigee, 0.5e-4 + 1e-12);
            EXPECT_NEAR(p.ma, k.mean_anomaly, 0.5e-4 + 1e-12);
            EXPECT_NEAR(p.n, k.mean_motion, 0.5e-8 + 1e-14);
            EXPECT_NEAR(p.ndot, k.derivative_mean_motion, 0.5e-8 + 1e-15);
            // These two fields keep five significant digits, so the allowance scales with the
            // value, and for a zero only 1e-15 is left. The samples have at most five digits; one
            // with more, such as 0.000100004, would be off by about 4e-5 of its value and fail.
            EXPECT_NEAR(p.nddot, k.second_derivative_mean_motion, std::fabs(k.second_derivative_mean_motion) * 1e-5 + 1e-15);
            EXPECT_NEAR(p.bstar, k.bstar_drag_term, std::fabs(k.bstar_drag_term) * 1e-5 + 1e-15);
            EXPECT_EQ(p.elnum, k.element_number);
            EXPECT_EQ(p.revnum, k.revolutions_at_epoch);

            // Our own reader agrees, two-digit years included.
            KeplerData back;
            ASSERT_TRUE(corvane::tleToKepler(sets[i], back));
            // The comparison is with what Python read from the same lines, not with the sample, so
            // rounding by the writer plays no part and only the two readers can differ.
            EXPECT_NEAR(back.epoch, p.epoch, 1e-3);
            EXPECT_NEAR(back.bstar_drag_term, p.bstar, 1e-15);
            EXPECT_NEAR(back.second_derivative_mean_motion, p.nddot, 1e-15);
            EXPECT_DOUBLE_EQ(back.mean_motion, p.n);
        }
    }

    TEST(OrbitElements, SampleOmmConvertsToTheElementsOfItsOwnReader)
    {
        // The reference holds three lines: the element values behind a two-character prefix, then
        // both TLE lines, each behind a three-character one. If the file cannot be opened, kline
        // stays empty and substr(2) throws, so the test fails instead of passing on nothing.
        std::ifstream ref(dataPath("omm_reference.txt"));
        std::string kline, l1, l2;
        std::getline(ref, kline);
        std::getline(ref, l1);
        std::getline(ref, l2);
        std::istringstream f(kline.substr(2));
        PythonElements p;
        f >> p.satnum >> p.epoch >> p.inc >> p.raan >> p.ecc >> p.argp >> p.ma >> p.n >> p.ndot >> p.nddot >> p.bstar >> p.elnum >> p.revnum;
        ASSERT_FALSE(f.fail());

        auto records = corvane::parseCcsdsOmmFile(readFile(dataPath("sample_omm.csv")));
        ASSERT_EQ(records.size(), 1u);
        const KeplerData &k = records[0];
        EXPECT_EQ(k.name, "VANGUARD 1");
        EXPECT_EQ(k.designator, "1958-002B");
        EXPECT_EQ(k.satellite_number, p.satnum);
        // CSV fields have no fixed column width to round to, so these limits are much tighter than
        // those for the written TLE lines.
        EXPECT_NEAR(k.epoch, p.epoch, 1e-5);
        EXPECT_NEAR(k.inclination, p.inc, 1e-9);
        EXPECT_NEAR(k.right_ascension, p.raan, 1e-9);
        EXPECT_NEAR(k.eccentricity, p.ecc, 1e-12);
        EXPECT_NEAR(k.argument_of_perigee, p.argp, 1e-9);
        EXPECT_NEAR(k.mean_anomaly, p.ma, 1e-9);
        EXPECT_NEAR(k.mean_motion, p.n, 1e-12);
        EXPECT_NEAR(k.derivative_mean_motion, p.ndot, 1e-15);
        EXPECT_NEAR(k.second_derivative_mean_motion, p.nddot, 1e-15);
        EXPECT_NEAR(k.bstar_drag_term, p.bstar, 1e-15);
        EXPECT_EQ(k.element_number, p.elnum);
        EXPECT_EQ(k.revolutions_at_epoch, p.revnum);

        // The lines python3-sgp4's exporter writes for it read back to the same record.
        KeplerData fromTle;
        ASSERT_TRUE(corvane::tleToKepler(TLE{5, "VANGUARD 1", l1.substr(3), l2.substr(3), 0}, fromTle));
        EXPECT_NEAR(fromTle.epoch, k.epoch, 1e-3);
        EXPECT_NEAR(fromTle.bstar_drag_term, k.bstar_drag_term, 1e-15);
        // A designator read from a TLE keeps its short form, whereas the OMM record above has
        // 1958-002B, so the two texts differ for one satellite.
        EXPECT_EQ(fromTle.designator, "58002B");
    }

    TEST(OrbitElements, TwoDigitYearsPivotAt57)
    {
        struct Case
        {
            const char *year;
            int full;
        };
        for (Case c : {Case{"57", 1957}, Case{"99", 1999}, Case{"00", 2000}, Case{"56", 2056}, Case{"24", 2024}})
        {
            // The year goes into columns 18 and 19, counted from 0, and the text stops just before
            // the check digit, which depends on the year and has to be worked out for each case.
            std::string l1 = std::string("1 00005U 58002B   ") + c.year + "179.78495062  .00000023  00000-0  28098-4 0  475";
            // The added "0" brings the line to its full 69 characters for the call and adds
            // nothing to a sum of digits; the real check digit is then appended in that place.
            l1 += (char)('0' + corvane::tleLineChecksum(l1 + "0"));
            std::string l2 = "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667";
            KeplerData k;
            ASSERT_TRUE(corvane::tleToKepler(TLE{5, "", l1, l2, 0}, k));
            // Day 179.78495062 lies 178.78495062 days after the start of 1 January, because that
            // date is itself day 1.
            double expected = corvane::utcFromCalendar(c.full, 1, 1, 0, 0, 0) + 178.78495062 * 86400.0;
            EXPECT_NEAR(k.epoch, expected, 1e-3) << c.year;
        }
    }

    const char *kHeader = test_support::OMM_HEADER;
    // The valid line used as a control: 17 fields in the order of OMM_HEADER, with its own line
    // end. Other tests strip that end or put fields in front, so both the count and the newline
    // matter.
    const char *kGood = "ISS (ZARYA),1998-067A,2024-01-01T12:00:00.000000,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n";

    TEST(OrbitElements, HostileOmmLinesAreRefusedWhole)
    {
        struct Case
        {
            const char *what;
            std::string line;
        };
        // Field count alone does not catch them all. "A, B" splits into two fields, but the line
        // ends one short and still has 17, so the refusal must come from the values: the epoch
        // column then holds 1998-067A.
        const Case refused[] = {
            {"16 fields", "X,1998-067A,2024-01-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002\n"},
            {"text mean motion", "X,1998-067A,2024-01-01T12:00:00,fast,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"number with trailing text", "X,1998-067A,2024-01-01T12:00:00,15.5abc,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"unquoted comma shifts fields", "A, B,1998-067A,2024-01-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002\n"},
            {"epoch not a date", "X,1998-067A,yesterday,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"month 13", "X,1998-067A,2024-13-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"30 February", "X,1998-067A,2024-02-30T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"eccentricity 1.5", "X,1998-067A,2024-01-01T12:00:00,15.5,1.5,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"inclination 200", "X,1998-067A,2024-01-01T12:00:00,15.5,.0005,200,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"negative mean motion", "X,1998-067A,2024-01-01T12:00:00,-15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"B* of 1", "X,1998-067A,2024-01-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,1.0,.00002,0\n"},
            {"catalogue number too big", "X,1998-067A,2024-01-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,99999999999,999,43000,.0001,.00002,0\n"},
            {"not a number", "X,1998-067A,2024-01-01T12:00:00,nan,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"overflow", "X,1998-067A,2024-01-01T12:00:00,1e999,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"unterminated quote", "\"X,1998-067A,2024-01-01T12:00:00,15.5,.0005,51.64,200.1,90.2,270.3,0,U,25544,999,43000,.0001,.00002,0\n"},
            {"empty line of commas", ",,,,,,,,,,,,,,,,\n"},
        };
        for (const Case &c : refused)
        {
            // The record starts with known values, so a reader that stored some fields before
            // finding the bad one would be noticed.
            KeplerData k = sampleRecords()[0];
            KeplerData before = k;
            EXPECT_FALSE(corvane::ccsdsOmmToKepler(c.line, k)) << c.what;
            EXPECT_EQ(k.name, before.name) << c.what;
            EXPECT_EQ(k.epoch, before.epoch) << c.what;
            EXPECT_EQ(k.mean_motion, before.mean_motion) << c.what;
            auto parsed = corvane::parseCcsdsOmmFile(std::string(kHeader) + c.line + kGood);
            // One record means the bad line was skipped and the good line after it was still read.
            // An open quote that ran on past its line end would swallow the good line too and
            // leave none.
            ASSERT_EQ(parsed.size(), 1u) << c.what;
            EXPECT_EQ(parsed[0].satellite_number, 25544) << c.what;
        }
        KeplerData k;
        // A header passed as a data line has column names where numbers and the epoch belong, so
        // it is refused as well.
        EXPECT_FALSE(corvane::ccsdsOmmToKepler(kHeader, k));
    }

    TEST(OrbitElements, OmmDocumentsAreReadByTheirHeader)
    {
        // Quoted name with a comma and a doubled quote, CRLF ends, day-of-year epoch.
        std::string doc = std::string(kHeader) +
                          "\"SAT, \"\"ONE\"\"\",2020-001A,2020-032T06:00:00Z,14.2,.001,98.7,10,20,30,0,U,45000,5,100,-.00001,-.000001,0\r\n" +
                          kGood;
        // In the first line the quoted comma belongs to the name and each doubled quote stands for
        // a single one, giving SAT, "ONE". Its epoch 2020-032 is day 32 of the year, which is 1
        // February.
        auto records = corvane::parseCcsdsOmmFile(doc);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].name, "SAT, \"ONE\"");
        EXPECT_DOUBLE_EQ(records[0].epoch, corvane::utcFromCalendar(2020, 2, 1, 6, 0, 0));
        EXPECT_EQ(records[0].satellite_number, 45000);
        EXPECT_DOUBLE_EQ(records[0].bstar_drag_term, -0.00001);
        EXPECT_EQ(records[1].name, "ISS (ZARYA)");
        EXPECT_DOUBLE_EQ(records[1].epoch, corvane::utcFromCalendar(2024, 1, 1, 12, 0, 0));

        // The same data with the columns in another order gives the same records.
        std::string reordered =
            "NORAD_CAT_ID,MEAN_MOTION_DDOT,OBJECT_ID,BSTAR,EPOCH,ECCENTRICITY,OBJECT_NAME,MEAN_MOTION,INCLINATION,RA_OF_ASC_NODE,"
            "ARG_OF_PERICENTER,MEAN_ANOMALY,ELEMENT_SET_NO,REV_AT_EPOCH,MEAN_MOTION_DOT,EXTRA\n"
            "25544,0,1998-067A,.0001,2024-01-01T12:00:00.000000,.0005,ISS (ZARYA),15.5,51.64,200.1,90.2,270.3,999,43000,.00002,x\n";
        // This document also omits the two fields that hold 0 and U in kGood and adds an unknown
        // EXTRA column, so neither difference may cause a refusal.
        auto again = corvane::parseCcsdsOmmFile(reordered);
        ASSERT_EQ(again.size(), 1u);
        // Both records come from the same number texts, so the doubles are compared for exact
        // equality.
        const KeplerData &a = again[0], &b = records[1];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.designator, b.designator);
        EXPECT_EQ(a.epoch, b.epoch);
        EXPECT_EQ(a.mean_motion, b.mean_motion);
        EXPECT_EQ(a.eccentricity, b.eccentricity);
        EXPECT_EQ(a.inclination, b.inclination);
        EXPECT_EQ(a.mean_anomaly, b.mean_anomaly);
        EXPECT_EQ(a.bstar_drag_term, b.bstar_drag_term);
        EXPECT_EQ(a.derivative_mean_motion, b.derivative_mean_motion);
        EXPECT_EQ(a.element_number, b.element_number);
        EXPECT_EQ(a.revolutions_at_epoch, b.revolutions_at_epoch);

        // A header that lacks a needed column refuses the lines under it.
        EXPECT_TRUE(corvane::parseCcsdsOmmFile("OBJECT_NAME,EPOCH,MEAN_MOTION\nA,2024-01-01T00:00:00,15\n").empty());
        // A header alone, blank lines of any kind and an empty text give an empty list, not an
        // exception.
        EXPECT_TRUE(corvane::parseCcsdsOmmFile(kHeader).empty());
        EXPECT_TRUE(corvane::parseCcsdsOmmFile(" \n\t\r\n\n").empty());
        EXPECT_TRUE(corvane::parseCcsdsOmmFile("").empty());
    }

    // However many fields a line has, it is read as the record it is: fields past the last
    // column a record needs are ignored, a header names its columns wherever they stand, and
    // a line of nothing but commas is refused.
    TEST(OrbitElements, LinesOfVeryManyFieldsAreReadAsTheRecordsTheyAre)
    {
        // The line end has to go first, so that the added commas extend this record instead of
        // starting a line of their own.
        const std::string good = std::string(kGood).substr(0, std::string(kGood).size() - 1);
        const std::string many = good + std::string(100000, ',') + "\n";
        KeplerData k;
        EXPECT_TRUE(corvane::ccsdsOmmToKepler(many, k));
        EXPECT_EQ(k.satellite_number, 25544);
        auto records = corvane::parseCcsdsOmmFile(std::string(kHeader) + many);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].satellite_number, 25544);

        // The columns of a header after 50,000 others, and a data line to match.
        std::string filler;
        for (int i = 0; i < 50000; i++)
            filler += "X" + std::to_string(i) + ",";
        // The filler names 50,000 columns, and 50,000 commas open as many empty fields on the data
        // line, which puts the first field of kGood under the first column of kHeader. The newline
        // at the end of kHeader separates the two lines.
        const std::string far = filler + std::string(kHeader) + std::string(50000, ',') + kGood;
        records = corvane::parseCcsdsOmmFile(far);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "ISS (ZARYA)");
        EXPECT_EQ(records[0].satellite_number, 25544);
        // A keyword given twice, however far apart, leaves the columns unknown.
        test_support::LogCapture log;
        // With EPOCH in front as well as inside kHeader, choosing either column would be a guess,
        // so the line under it is refused and one warning logged. The capture has to exist before
        // this call to see that warning.
        EXPECT_TRUE(corvane::parseCcsdsOmmFile(std::string("EPOCH,") + filler + kHeader + kGood).empty());
        EXPECT_EQ(log.count("OMM header lacks a needed column; its lines were refused", slog::LOG_WARN), 1) << log.all();

        EXPECT_FALSE(corvane::ccsdsOmmToKepler(std::string(1 << 20, ','), k));
        EXPECT_TRUE(corvane::parseCcsdsOmmFile(std::string(kHeader) + std::string(1 << 20, ',') + "\n").empty());
    }

    TEST(OrbitElements, TleStreamKeepsValidSetsOnly)
    {
        const std::string iss1 = "1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997";
        const std::string iss2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
        const std::string van1 = "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753";
        const std::string van2 = "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667";
        ASSERT_TRUE(corvane::tleLineValid(iss1, 1)) << corvane::tleLineChecksum(iss1);
        ASSERT_TRUE(corvane::tleLineValid(iss2, 2)) << corvane::tleLineChecksum(iss2);
        std::string broken = iss2;
        // Only the check digit in the last column changes, with 9 wrapping to 0, so the line is
        // well formed apart from its checksum.
        broken[68] = broken[68] == '9' ? '0' : broken[68] + 1;
        std::stringstream in("garbage\n\n  ZARYA  \r\n" + iss1 + "\n" + iss2 + "\nVANGUARD\n" + van1 + "\n" + van2 + "\nBAD\n" + iss1 +
                             "\n" + broken + "\nZARYA AGAIN\n" + iss1 + "\n" + iss2 + "\n");
        std::vector<TLE> sets;
        // The return value counts the valid sets read, ZARYA, VANGUARD and ZARYA AGAIN, while the
        // vector is shorter because one satellite number occurs twice. The set called BAD counts
        // in neither.
        EXPECT_EQ(corvane::parseTLEStream(in, sets), 3);
        ASSERT_EQ(sets.size(), 2u); // the repeated 25544 is dropped after sorting by name
        EXPECT_EQ(sets[0].name, "VANGUARD");
        EXPECT_EQ(sets[0].norad, 5);
        // The stream reader leaves epoch at 0 here although the first line carries a date in 2000;
        // the date stays available in the line text.
        EXPECT_EQ(sets[0].epoch, 0u);
        // The blanks and carriage return around the name are gone. ZARYA sorts before ZARYA AGAIN,
        // and the first of the two is the one kept.
        EXPECT_EQ(sets[1].name, "ZARYA");
        EXPECT_EQ(sets[1].norad, 25544);
        // The lookup returns an optional, so the arrow is valid only because number 5 is known to
        // be present; number 6 gives an empty one.
        EXPECT_EQ(corvane::get_from_norad_in_vec(sets, 5)->line1, van1);
        EXPECT_FALSE(corvane::get_from_norad_in_vec(sets, 6).has_value());
    }

    TEST(OrbitElements, JsonFormFillsOnlyTheKeysGiven)
    {
        TLE t;
        // Set beforehand and absent from the JSON, this value must survive the call.
        t.epoch = 42;
        corvane::from_json(nlohmann::json::parse(R"({"norad": 25544, "name": "ISS", "line1": "1 a", "line2": "2 b"})"), t);
        EXPECT_EQ(t.norad, 25544);
        EXPECT_EQ(t.name, "ISS");
        EXPECT_EQ(t.line1, "1 a");
        EXPECT_EQ(t.line2, "2 b");
        EXPECT_EQ(t.epoch, 42u);
        // get<TLE>() fills a default-constructed TLE, so a missing key shows the default, which
        // for norad is -1. A key that is present with the wrong type throws instead of falling
        // back to it.
        TLE partial = nlohmann::json::parse(R"({"name": "X"})").get<TLE>();
        EXPECT_EQ(partial.norad, -1);
        EXPECT_EQ(partial.name, "X");
        EXPECT_THROW(nlohmann::json::parse(R"({"norad": "five"})").get<TLE>(), nlohmann::json::type_error);
    }

    TEST(OrbitElements, BadElementLinesGiveNoElementsAndNeverCrash)
    {
        const std::string l1 = "1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997";
        const std::string l2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
        // Overwrites exactly as many characters as it inserts, so the columns after the change
        // keep their places. The string is taken by value, which leaves l1 and l2 intact for the
        // other cases.
        auto with = [](std::string s, size_t pos, const std::string &text) { return s.replace(pos, text.size(), text); };
        const std::pair<std::string, std::string> bad[] = {
            {"", ""},
            {"1", "2"},
            {l1.substr(0, 30), l2},
            {l1, l2.substr(0, 40)},
            {with(l1, 20, "XX.50000000"), l2},
            {l1, with(l2, 8, "nan     ")},
            {l1, with(l2, 8, "0x1p3   ")},
            {l1, with(l2, 52, "  0.0000000")},
            {l1, with(l2, 26, "-000670")},
            {with(l1, 53, "1027a-3"), l2},
            {std::string(5000, '1'), std::string(5000, '2')},
            {std::string(69, '\0'), l2},
        };
        // The parser gets C strings, which end at the first NUL, so the text of 69 NUL characters
        // reaches it as an empty line.
        for (const auto &c : bad)
            EXPECT_EQ(predict_parse_tle(c.first.c_str(), c.second.c_str()), nullptr) << c.first << "\n" << c.second;
        EXPECT_EQ(predict_parse_tle(nullptr, l2.c_str()), nullptr);

        KeplerData k;
        EXPECT_FALSE(corvane::tleToKepler(TLE{1, "", "garbage", "text", 0}, k));

        // The untouched pair must still parse, or the refusals above would prove little. The
        // result is a pointer that has to be given back through predict_destroy_orbital_elements;
        // the checks in between do not end the test, so the release is reached even when one
        // fails.
        predict_orbital_elements_t *el = predict_parse_tle(l1.c_str(), l2.c_str());
        ASSERT_NE(el, nullptr);
        EXPECT_EQ(el->satellite_number, 25544);
        EXPECT_STREQ(el->designator, "98067A");
        // This structure keeps the year as the two digits of the line, unlike KeplerData, whose
        // epoch is in seconds since 1970.
        EXPECT_EQ(el->epoch_year, 24);
        EXPECT_DOUBLE_EQ(el->bstar_drag_term, 0.10270e-3);
        predict_destroy_orbital_elements(el);
    }
} // namespace
