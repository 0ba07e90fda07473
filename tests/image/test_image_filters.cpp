// The image handler's filter registry: every filter applied by id with JSON parameters on
// small fixtures, against the same operations written with numpy, scipy, colorsys and pyproj
// (tests/data/image/make_filter_references.py), including parameters out of range and the
// parameter errors, which must leave the image untouched.

#include "processing_fixture.h"
#include "handlers/image/image_filter.h"
#include "image/meta.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

using namespace corvane;
using processing_test::samples;
using testing::HasSubstr;

namespace
{
    const nlohmann::json &filterReferences()
    {
        // The file is parsed on first use and then shared by the tests. If it can't be opened,
        // parse gets empty input and throws, so the test using it fails instead of running without
        // data.
        static const nlohmann::json refs = [] {
            std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/filters.json");
            return nlohmann::json::parse(in);
        }();
        return refs;
    }

    image::Image fixture(const std::string &name)
    {
        // The name must exist in the file: operator[] on a const json neither adds a missing key
        // nor has a defined result for one.
        const auto &f = filterReferences()["fixtures"][name];
        image::Image img(8, f["width"], f["height"], f["channels"]);
        const auto pixels = f["pixels"].get<std::vector<int>>();
        // Samples are stored plane after plane, so one flat index runs through all of channel 0
        // before channel 1.
        for (size_t i = 0; i < pixels.size(); i++)
            img.set(i, pixels[i]);
        if (f.contains("proj_cfg"))
            image::set_metadata_proj_cfg(img, f["proj_cfg"]);
        return img;
    }

} // namespace

TEST(ImageFilters, RegistryHoldsElevenFiltersInIdOrder)
{
    // The lookups below are made on this local copy of the registry.
    auto filters = handlers::getImageFilters();
    std::vector<std::string> ids;
    for (auto &[id, f] : filters)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"adaptive_despeckle", "brightness_contrast", "equalize", "hue_saturation", "invert",
                                             "kuwahara_filter", "median_blur", "normalize", "remove_background", "simple_mean_filter",
                                             "white_balance"}));
    // Ids match exactly: other case, surrounding spaces and a mere prefix all miss.
    for (const char *miss : {"Equalize", "EQUALIZE", " equalize", "equalize ", "equal"})
        EXPECT_EQ(filters.count(miss), 0u) << miss;
    EXPECT_EQ(filters["brightness_contrast"].name, "Brightness/contrast");

    const std::set<std::string> with_editor = {"adaptive_despeckle", "brightness_contrast", "equalize", "hue_saturation", "simple_mean_filter"};
    for (auto &[id, f] : filters)
    {
        EXPECT_TRUE(f.apply) << id;
        EXPECT_EQ(f.has_config, with_editor.count(id) == 1) << id;
        // Two calls must give two separate editors, otherwise parameters changed in one would show
        // up in the other.
        auto a = f.configMenuGetter(), b = f.configMenuGetter();
        if (f.has_config)
        {
            // ASSERT rather than EXPECT, because both pointers are dereferenced further on.
            ASSERT_TRUE(a && b) << id;
            EXPECT_NE(a.get(), b.get()) << id;
            // A new editor's parameters are the filter's defaults and run as they are.
            image::Image img = fixture("rgb");
            // A null progress pointer must be accepted by filters that report progress too.
            f.apply(img, a->get(), nullptr);
        }
        else
            EXPECT_FALSE(a) << id;
    }
}

TEST(ImageFilters, MatchNumpyScipyAndPyproj)
{
    auto filters = handlers::getImageFilters();
    int checked = 0;
    for (const auto &c : filterReferences()["cases"])
    {
        const std::string id = c["filter"];
        const std::string what = id + " " + c["params"].dump() + " on " + c["fixture"].get<std::string>();
        image::Image img = fixture(c["fixture"]);
        // Taken before the filter runs, as the filter works in place and the error branch needs
        // the original samples.
        const std::vector<int> before = samples(img);
        float progress = -1;
        if (c.contains("error"))
        {
            try
            {
                filters.at(id).apply(img, c["params"], &progress);
                ADD_FAILURE() << what << " did not fail";
            }
            catch (std::exception &e)
            {
                EXPECT_THAT(e.what(), HasSubstr(c["error"].get<std::string>())) << what;
            }
            EXPECT_EQ(samples(img), before) << what << ": a failed filter changed the image";
            // Expected failures skip the count at the end, which therefore covers only cases with
            // reference samples.
            continue;
        }

        filters.at(id).apply(img, c["params"], &progress);
        const auto expected = c["expected"].get<std::vector<int>>();
        ASSERT_EQ(img.size(), expected.size()) << what;
        // Holds positions within one plane. Testing i % plane leaves such a pixel out in every
        // channel.
        std::set<size_t> skipped;
        if (c.contains("skip_pixels"))
            for (size_t p : c["skip_pixels"].get<std::vector<size_t>>())
                skipped.insert(p);
        const size_t plane = img.width() * img.height();
        const int tolerance = c["tolerance"];
        int off = 0;
        for (size_t i = 0; i < expected.size(); i++)
        {
            if (skipped.count(i % plane))
                continue;
            // off++ runs only for a sample beyond the tolerance, so off counts all misses while
            // just the first five are printed. The message decodes the flat index: in a 4x3 image
            // plane is 12, so sample 18 is channel 1, position 6, x 2, y 1.
            if (std::abs(img.get(i) - expected[i]) > tolerance && off++ < 5)
                ADD_FAILURE() << what << ": sample " << i << " (channel " << i / plane << ", x " << i % plane % img.width() << ", y "
                              << i % plane / img.width() << ") is " << img.get(i) << ", expected " << expected[i];
        }
        EXPECT_EQ(off, 0) << what << ": samples off";
        checked++;
    }
    // Without this, a reference file with few or no cases would pass, since the loop would have
    // little or nothing to compare.
    EXPECT_GT(checked, 50);
}

TEST(ImageFilters, ProgressIsReportedOnlyByFiltersThatTakeIt)
{
    auto filters = handlers::getImageFilters();
    for (auto &[id, f] : filters)
    {
        // Two filters get a fixture of their own; the rest run on the colour one.
        image::Image img = fixture(id == "adaptive_despeckle" ? "grey" : id == "remove_background" ? "geos" : "rgb");
        // Any negative start works: a reporting filter must replace it with 0 or more, and the
        // others must leave exactly -7.
        float progress = -7;
        auto editor = f.configMenuGetter();
        // Filters without an editor have no defaults to offer and must run with null parameters.
        f.apply(img, editor ? editor->get() : nlohmann::json(), &progress);
        // Six of the eleven ids report. A filter that starts or stops reporting has to be moved
        // here as well.
        const bool reports = id == "kuwahara_filter" || id == "brightness_contrast" || id == "remove_background" || id == "hue_saturation" ||
                             id == "adaptive_despeckle" || id == "simple_mean_filter";
        if (reports)
            EXPECT_GE(progress, 0) << id;
        else
            EXPECT_EQ(progress, -7) << id;
    }
}
