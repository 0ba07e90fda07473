// libFuzzer target: QOI files. Whatever our decoder decodes holds the pixels the format's
// reference decoder makes of the same chunks.
#include "image_file_fuzz.h"

#include <cstdlib>
#include <cstring>

#define qoi_encode reference_qoi_encode
#define qoi_decode reference_qoi_decode
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvane::image::Image img;
    corvane::image::load_qoi(img, image_fuzz::asFile(data, size));
    image_fuzz::touch(img);
    if (img.size() == 0)
        return 0;
    // A grey image of ours carries one byte after the end marker, which the reference
    // decoder is not given.
    qoi_desc desc{};
    void *reference = reference_qoi_decode(data, (int)(img.channels() == 1 ? size - 1 : size), &desc, 4);
    if (reference == nullptr || desc.width != img.width() || desc.height != img.height())
        __builtin_trap();
    const size_t plane = img.width() * img.height();
    for (size_t i = 0; i < plane; i++)
        for (int c = 0; c < img.channels(); c++)
            if (img.get(c, i) != ((const uint8_t *)reference)[i * 4 + c])
                __builtin_trap();
    std::free(reference);
    return 0;
}
