// libFuzzer target: JPEG 2000 codestreams from files and memory.
#include "image_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The same bytes go in twice, first straight from memory and then through a file, so each
    // input exercises both ways in.
    image_fuzz::touch(corvane::image::decompress_j2k_openjp2((uint8_t *)data, (int)size));
    corvane::image::Image img;
    corvane::image::load_j2k(img, image_fuzz::asFile(data, size));
    image_fuzz::touch(img);
    return 0;
}
