/*
 * Runs predict_parse_decimal over a table of texts, each read once without and once with exponents
 * allowed, and checks both the verdict and the number handed back.
 */
#include "libs/predict/decimal_text.h"

#include <gtest/gtest.h>

TEST(DecimalText, WholeTextIsOneFiniteNumber)
{
    struct Case
    {
        const char *text;
        bool plain_ok, exponent_ok; // read without / with exponents allowed
        double value;
    } cases[] = {
        {"51.6416", true, true, 51.6416},
        {"-.00002182", true, true, -0.00002182},
        {"+3", true, true, 3},
        {"0", true, true, 0},
        {"1.5e-5", false, true, 1.5e-5},
        {"2E3", false, true, 2000},
        {"", false, false, 0},
        {" 1", false, false, 0},     // blanks are the caller's to remove
        {"1 ", false, false, 0},
        {"1.2.3", false, false, 0},
        {"12a", false, false, 0},
        {"0x1p3", false, false, 0},  // strtod's hexadecimal form
        {"inf", false, false, 0},
        {"nan", false, false, 0},
        {"1e400", false, false, 0},  // beyond a double
        {"1e-400", false, false, 0}, // below the smallest normal double
        {"e5", false, false, 0},
        {"-", false, false, 0},
    };
    for (const auto &c : cases)
    {
        for (bool exponent : {false, true})
        {
            // No case expects -7, so it shows whether a refused text leaves the caller's value
            // alone. For "2E3", the pass without exponents must return false and keep -7, while
            // the pass with them must return true and store 2000.
            double value = -7;
            bool ok = predict_parse_decimal(c.text, value, exponent);
            bool expected = exponent ? c.exponent_ok : c.plain_ok;
            EXPECT_EQ(ok, expected) << '"' << c.text << "\" exponent " << exponent;
            EXPECT_EQ(value, expected ? c.value : -7) << '"' << c.text << "\" exponent " << exponent;
        }
    }
}
