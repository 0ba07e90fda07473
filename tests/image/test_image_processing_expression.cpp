// Per-pixel expressions over named channel images.

#include "image/meta.h"
#include "image/processing/expression.h"
#include "processing_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::image;
using processing_test::samples;

namespace
{
    // Sample i holds i * step modulo the full range of the depth, so contents are repeatable and
    // stay valid at either depth. With step 1, a 16 x 16 8-bit image holds each value 0 to 255
    // once, and with step 97 at 16 bits sample 200 is 19400.
    Image gradient(int depth, int w, int h, int channels, int step)
    {
        Image img(depth, w, h, channels);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * step) % (img.maxval() + 1));
        return img;
    }

    // Turns the outcome into text so that the table of error cases can compare it. A call that
    // does not throw gives "(no error)", which contains none of the expected messages and
    // therefore fails the case.
    std::string errorOf(std::vector<ExpressionChannel> channels, const std::string &expression)
    {
        try
        {
            generate_image_expression(channels, expression);
        }
        catch (const std::exception &e)
        {
            return e.what();
        }
        return "(no error)";
    }
} // namespace

TEST(ImageExpression, ChannelsAndDepths)
{
    Image grey = gradient(8, 16, 16, 1, 1);
    Image out = generate_image_expression({{"ch", &grey}}, "ch");
    EXPECT_EQ(out.depth(), 8);
    EXPECT_EQ(samples(out), samples(grey));
    // The key is present even though no input carries a projection; its value is then null.
    EXPECT_TRUE(get_metadata(out).contains("proj_cfg"));
    EXPECT_TRUE(get_metadata(out)["proj_cfg"].is_null());

    // 8-bit input into a 16-bit output: the variable still runs 0..1.
    Image deep = gradient(16, 16, 16, 1, 97);
    out = generate_image_expression({{"a", &grey}, {"b", &deep}}, "a, b, a * 0.5");
    EXPECT_EQ(out.depth(), 16);
    EXPECT_EQ(out.channels(), 3);
    // 65535 / 255 is 257, so the 8-bit sample 200 comes out as 51400 at 16 bits.
    EXPECT_EQ(out.get(0, 200), 257 * grey.get(200));
    EXPECT_EQ(out.get(1, 200), deep.get(200));
    EXPECT_EQ(out.get(2, 200), (int)(65535 * (grey.get(200) / 255.0 * 0.5)));

    // Results limited to 0..1; infinities and not-a-number give 0.
    out = generate_image_expression({{"a", &grey}}, "a - 2, a + 2, 1 / 0, sqrt(-1)");
    EXPECT_EQ(out.channels(), 4);
    EXPECT_EQ(out.get(0, 5), 0);
    EXPECT_EQ(out.get(1, 5), 255);
    // An infinity is not treated as a large number: a + 2 is finite and is cut to 255, while 1 / 0
    // becomes 0.
    EXPECT_EQ(out.get(2, 5), 0);
    EXPECT_EQ(out.get(3, 5), 0);

    // Multi-channel names: listed ones, then name_<k>.
    Image rgb = gradient(8, 4, 4, 3, 5), xy = gradient(8, 4, 4, 2, 3);
    out = generate_image_expression({{"sat", &rgb}, {"x,y", &xy}}, "sat_3, x, y");
    // The suffix counts from 1, so sat_3 is channel index 2.
    EXPECT_EQ(out.get(0, 7), rgb.get(2, 7));
    EXPECT_EQ(out.get(1, 7), xy.get(0, 7));
    EXPECT_EQ(out.get(2, 7), xy.get(1, 7));
}

TEST(ImageExpression, ProjectionOfTheLastInputThatHasOne)
{
    // b and c are copied before a gets its projection, so c stays without one and b is the last
    // input that has it.
    Image a = gradient(8, 4, 4, 1, 1), b = a, c = a;
    set_metadata_proj_cfg(a, {{"type", "first"}});
    set_metadata_proj_cfg(b, {{"type", "second"}});
    Image out = generate_image_expression({{"a", &a}, {"b", &b}, {"c", &c}}, "a + b + c");
    EXPECT_EQ(get_metadata_proj_cfg(out)["type"], "second");
}

TEST(ImageExpression, ClearErrors)
{
    // tall has a's width of 4 and differs only in height; that mismatch is reported with the width
    // message too.
    Image a = gradient(8, 4, 4, 1, 1), tall = gradient(8, 4, 5, 1, 1), five = gradient(8, 4, 4, 5, 1);
    Image rgb = gradient(8, 4, 4, 3, 1);
    struct Case
    {
        std::vector<ExpressionChannel> channels;
        std::string expression, message;
    };
    // The last two cases use expressions that are valid by themselves, which shows that every
    // channel name is checked even when the expression does not use it.
    const Case cases[] = {
        {{}, "1", "No channels provided!"},
        {{{"a", &a}, {"t", &tall}}, "a", "All channels must have the same width!"},
        {{{"a", &a}}, "a, a, a, a, a", "Can't have more than 4 output channels!"},
        {{{"f", &five}}, "f", "Channel f has more than 4 channels!"},
        {{{"n", nullptr}}, "n", "Channel n has no image!"},
        {{{"a", &a}}, "a + nosuch", "Unexpected token \"nosuch\""},
        {{{"a", &a}}, "a +", "Unexpected end of expression"},
        {{{"a b", &a}}, "1", "Invalid function-, variable- or constant name"},
        // A list too short for the channels names the rest after the whole text: "r,g_3".
        {{{"r,g", &rgb}}, "r", "Invalid function-, variable- or constant name"},
    };
    for (const Case &c : cases)
    {
        std::string what = errorOf(c.channels, c.expression);
        // Only a part of the text has to match, so the message may carry further detail around it.
        EXPECT_NE(what.find(c.message), std::string::npos) << c.expression << ": " << what;
    }
}
