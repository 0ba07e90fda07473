// libFuzzer target: PNG from files and from memory (downloaded map tiles).
#include "image_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvane::image::Image a, b, c;
    corvane::image::load_png(a, (uint8_t *)data, (int)size, false);
    corvane::image::load_png(b, (uint8_t *)data, (int)size, true);
    corvane::image::load_png(c, image_fuzz::asFile(data, size), false);
    image_fuzz::touch(a);
    image_fuzz::touch(b);
    image_fuzz::touch(c);
    return 0;
}
