// The parameter editors of the image filters: their defaults, how `set` reads stored
// parameters (and what it keeps when a key fails), and the clamps and scales of `draw`.

#include "bare_input.h"
#include "ui_harness.h"

#include "handlers/image/image_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::handlers;
using nlohmann::json;
using testing::HasSubstr;

namespace
{
    std::string errorOf(ImageFilterConfigurator &e, json params)
    {
        try
        {
            e.set(params);
        }
        catch (std::exception &ex)
        {
            return ex.what();
        }
        return "";
    }

    void drawOnce(ImageFilterConfigurator &e)
    {
        test_ui::BareContext ctx;
        test_ui::BareInput input(ctx, [&]() { e.draw(); });
        input.frame();
    }
} // namespace

TEST(ImageFilterEditors, DefaultsAndRoundTrips)
{
    auto filters = getImageFilters();
    const std::map<std::string, json> defaults = {
        {"equalize", json::parse(R"({"per_channel": false})")},
        {"brightness_contrast", json::parse(R"({"brightness": 0.0, "contrast": 0.0})")},
        {"adaptive_despeckle", json::parse(R"({"black_level": 0, "filter_type": 0, "radius": 3, "white_level": 255})")},
        {"simple_mean_filter", json::parse(R"({"mode": 1, "radius": 3})")},
        {"hue_saturation", json::parse(R"({"hue": [0,0,0,0,0,0,0], "saturation": [0,0,0,0,0,0,0], "lightness": [0,0,0,0,0,0,0], "overlap": 0.0})")},
    };
    for (auto &[id, expected] : defaults)
    {
        auto editor = filters.at(id).configMenuGetter();
        ASSERT_TRUE(editor) << id;
        EXPECT_TRUE(editor->filter_id.empty());
        EXPECT_EQ(editor->get(), expected) << id;
        // set(get()) changes nothing, and set with JSON null fails on every editor.
        json stored = editor->get();
        editor->set(stored);
        EXPECT_EQ(editor->get(), stored) << id;
        EXPECT_NE(errorOf(*editor, nullptr), "") << id;
    }
    // The equalize editor reads by inserting access: null is an object whose key is null.
    EqualizeConfigurator eq;
    EXPECT_THAT(errorOf(eq, nullptr), HasSubstr("type must be boolean, but is null"));
    eq.set(json::parse(R"({"per_channel": true})"));
    EXPECT_EQ(eq.get()["per_channel"], true);
}

TEST(ImageFilterEditors, FailedSetKeepsWhatItsEditorKeeps)
{
    AdaptiveDespeckleConfigurator ad;
    ad.set(json::parse(R"({"filter_type": 1, "radius": 7, "black_level": 5, "white_level": 200})"));
    EXPECT_THAT(errorOf(ad, json::parse(R"({"filter_type": 0, "radius": 5})")), HasSubstr("black_level"));
    EXPECT_EQ(ad.get(), json::parse(R"({"filter_type": 1, "radius": 7, "black_level": 5, "white_level": 200})"));
    EXPECT_THAT(errorOf(ad, json::parse(R"({"filter_type": true, "radius": 1, "black_level": 0, "white_level": 1})")),
                HasSubstr("type must be number, but is boolean"));
    ad.set(json::parse(R"({"filter_type": 0, "radius": true, "black_level": 2.9, "white_level": 255})"));
    EXPECT_EQ(ad.config.radius, 1);
    EXPECT_EQ(ad.config.black_level, 2);

    SimpleMeanFilterConfigurator sm;
    EXPECT_THAT(errorOf(sm, json::parse(R"({"mode": 2})")), HasSubstr("type must be number, but is null"));
    EXPECT_EQ(sm.mode, 2); // stored before "radius" failed
    EXPECT_EQ(sm.radius, 3);

    BrightnessContrastConfigurator bc;
    EXPECT_THAT(errorOf(bc, json::parse(R"({"brightness": 0.5})")), HasSubstr("contrast"));
    EXPECT_FLOAT_EQ(bc.brightness, 0.5f);
    EXPECT_FLOAT_EQ(bc.contrast, 0.0f);

    HueSaturationConfigurator hs;
    json six = json::parse(R"({"hue": [1,1,1,1,1,1], "saturation": [0,0,0,0,0,0,0], "lightness": [0,0,0,0,0,0,0], "overlap": 3})");
    EXPECT_THAT(errorOf(hs, six), HasSubstr("index 6"));
    EXPECT_EQ(hs.settings.hue[0], 0.0); // replaced only as a whole
    six["hue"] = {0.5, 0, 0, 0, 0, 0, 0, 9};
    hs.set(six);
    EXPECT_EQ(hs.settings.hue[0], 0.5);
    EXPECT_EQ(hs.settings.overlap, 3.0);
}

TEST(ImageFilterEditors, DrawClampsAndScales)
{
    SimpleMeanFilterConfigurator sm;
    sm.set(json::parse(R"({"mode": 0, "radius": -5})"));
    drawOnce(sm);
    EXPECT_EQ(sm.radius, 1);
    AdaptiveDespeckleConfigurator ad;
    ad.set(json::parse(R"({"filter_type": 0, "radius": -5, "black_level": 0, "white_level": 255})"));
    drawOnce(ad);
    EXPECT_EQ(ad.config.radius, 0);

    // Hue is shown in degrees (0.5 → 90°) and written back through single precision; the
    // overlap is shown as it is stored, and out-of-range values stay until a slider moves.
    HueSaturationConfigurator hs;
    hs.settings.hue[0] = 0.5;
    hs.settings.lightness[3] = 0.1;
    hs.settings.overlap = 250;
    test_ui::BareContext ctx;
    test_ui::BareInput input(ctx, [&]() { hs.draw(); });
    input.frame();
    input.frame();
    EXPECT_DOUBLE_EQ(hs.settings.hue[0], 0.5);
    EXPECT_NEAR(hs.settings.lightness[3], 0.1, 1e-7);
    EXPECT_EQ(hs.settings.overlap, 250);
}
