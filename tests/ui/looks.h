#pragma once

// The looks a window test is seen in, each a test of its own: scales 1 and 2, in the Dark and
// the Light theme.
//
//     class MyWindow : public ::testing::TestWithParam<test_ui::Look> {};
//     TEST_P(MyWindow, ...) { test_ui::SeenIn look(GetParam()); ... ui.screenshot("x_" + GetParam().tag()); }
//     INSTANTIATE_TEST_SUITE_P(Looks, MyWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);

#include "scoped_setting.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace test_ui
{
    struct Look
    {
        float scale;
        const char *theme;
        std::string tag() const { return std::string(theme) + "_scale_" + std::to_string((int)scale); }
    };
    inline const Look looks[] = {{1, "Dark"}, {1, "Light"}, {2, "Dark"}, {2, "Light"}};

    inline void PrintTo(const Look &look, std::ostream *out) { *out << look.tag(); }
    inline std::string lookName(const ::testing::TestParamInfo<Look> &info) { return info.param.tag(); }

    // The look's scale and theme for the life of the object.
    struct SeenIn
    {
        ScopedScale scale;
        ScopedTheme theme;
        explicit SeenIn(const Look &look) : scale(look.scale), theme(look.theme) {}
    };
} // namespace test_ui
