// libFuzzer target: text drawn into images comes from data and scripts; any bytes must draw
// inside the image or stop at the first malformed sequence. The first input byte chooses
// the position and size so that edges and large glyphs are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/logger.h"
#include "image/text.h"

namespace
{
    corvane::image::TextDrawer *drawer = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    static corvane::image::TextDrawer shared;
    // The shipped font: named by TESSARY_FUZZ_FONT, else found from the source tree or from
    // the working directory (run from the top of the tree).
    std::string source = __FILE__;
    const char *named = std::getenv("TESSARY_FUZZ_FONT");
    for (std::string path : {named != nullptr ? std::string(named) : std::string(),
                             source.substr(0, source.rfind("tests/fuzz/")) + "resources/fonts/font.ttf",
                             std::string("resources/fonts/font.ttf")})
        if (!shared.font_ready() && !path.empty())
            shared.init_font(path);
    if (!shared.font_ready())
        __builtin_trap();
    drawer = &shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int x = (int)(data[0] & 0x0F) * 4 - 20, y = (int)(data[0] >> 4) * 4 - 20;
    const int text_size = 4 + (data[0] % 7) * 9;
    corvane::image::Image img(8, 48, 32, 3);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    drawer->draw_text(img, x, y, {1.0, 0.5, 0.25}, text_size, text);
    return 0;
}
