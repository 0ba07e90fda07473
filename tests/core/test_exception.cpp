/*
 * Checks that corvane_exception_t builds "message => file:line" with the source root cut off, and
 * that what() gives it through std::exception too.
 */
#include "core/exception.h"

#include <gtest/gtest.h>

using corvane::corvane_exception_t;

TEST(Exception, CutsTheSourceRootAndKeepsTheLine)
{
    const int cut = TESSARY_SOURCE_PREFIX_LENGTH;
    // Made to be exactly cut characters long: one slash plus cut - 1 letters.
    std::string root = "/" + std::string(cut - 1, 'r');
    // An absolute path no longer than the root is expected to leave an empty file name.
    struct Case
    {
        std::string message, file;
        int line;
        std::string expected;
    } cases[] = {
        {"Boom", root + "src-core/x.cpp", 12, "Boom => src-core/x.cpp:12"},
        {"Exact", root, 3, "Exact => :3"},
        {"Short", "/a.cpp", 7, "Short => :7"},
        // Sources named relative to the build folder, as a compiler cache may pass them.
        {"Relative", "../../src-core/x.cpp", 5, "Relative => src-core/x.cpp:5"},
        {"Here", "./tests/a.cpp", 9, "Here => tests/a.cpp:9"},
        {"Plain", "src-core/b.cpp", 1, "Plain => src-core/b.cpp:1"},
        {"", root + "abcdef", -4, " => abcdef:-4"},
    };
    for (auto &c : cases)
    {
        corvane_exception_t e(c.message, c.file.c_str(), c.line);
        EXPECT_EQ(std::string(e.what()), c.expected);
    }
}

TEST(Exception, WhatThroughTheBaseClassesGivesTheWholeText)
{
    try
    {
        throw corvane_exception_t("Failed", __FILE__, __LINE__);
    }
    catch (std::exception &e)
    {
        std::string text = e.what();
        // rfind from position 0 can match only at the start, so the line number stays open.
        EXPECT_EQ(text.rfind("Failed => tests/core/test_exception.cpp:", 0), 0u) << text;
    }
}
