// libFuzzer target: TIFF files (strips and tiles).
#include "image_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvane::image::Image img;
    corvane::image::load_tiff(img, image_fuzz::asFile(data, size));
    image_fuzz::touch(img);
    return 0;
}
