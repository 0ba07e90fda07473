// libFuzzer target: expression texts typed by users into image and product expressions must
// either evaluate over the channels or be refused with an exception, never crash. The first
// input byte picks the channel layout, the rest is the expression.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "image/image.h"
#include "image/processing/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    using namespace corvane::image;
    static Image grey = [] {
        Image img(8, 5, 3, 1);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * 17));
        return img;
    }();
    static Image rgb = [] {
        Image img(16, 5, 3, 3);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * 4099));
        return img;
    }();
    static Image five(8, 5, 3, 5);
    static Image other(8, 4, 3, 1);

    std::vector<ExpressionChannel> channels;
    const uint8_t layout = data[0];
    if (layout & 1)
        channels.push_back({"a", &grey});
    if (layout & 2)
        channels.push_back({"r,g", &rgb});
    if (layout & 4)
        channels.push_back({"f", &five});
    if (layout & 8)
        channels.push_back({"o", &other});
    if (layout & 16)
        channels.push_back({"n", nullptr});
    std::string expression((const char *)data + 1, size - 1);
    try
    {
        Image out = generate_image_expression(channels, expression);
        if (out.channels() > 4)
            __builtin_trap();
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
