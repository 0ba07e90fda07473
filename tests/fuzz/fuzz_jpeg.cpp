// libFuzzer target: JPEG files, memory and 8-bit streams (normal and ignore mode) on the
// system library.
#include "image_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvane::image::Image a, b;
    corvane::image::load_jpeg(a, (uint8_t *)data, (int)size);
    corvane::image::load_jpeg(b, image_fuzz::asFile(data, size));
    image_fuzz::touch(a);
    image_fuzz::touch(b);
    for (bool ignore : {false, true})
    {
        corvane::image::Image stream = corvane::image::decompress_jpeg((uint8_t *)data, (int)size, ignore);
        image_fuzz::touch(stream);
        if (stream.size() > 0 && (stream.channels() != 1 || stream.depth() != 8))
            __builtin_trap();
    }
    return 0;
}
