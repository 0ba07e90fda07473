// libFuzzer target: images decoded from memory (product channels opened by URL), every
// format, against the same bytes read as a file: both must end with the same image. A QOI
// must also hold every pixel it names, to its end marker.
#include "image_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvane::image::Image from_memory, from_file;
    corvane::image::DecodeResult decoded = corvane::image::decode_img(from_memory, data, size);
    image_fuzz::touch(from_memory);
    if (decoded && from_memory.size() == 0)
        __builtin_trap(); // success with nothing decoded
    corvane::image::load_img(from_file, image_fuzz::asFile(data, size));
    if (from_file.size() != from_memory.size() || from_file.width() != from_memory.width() || from_file.depth() != from_memory.depth() ||
        from_file.channels() != from_memory.channels())
        __builtin_trap();
    for (size_t i = 0; i < from_file.size(); i++)
        if (from_file.get(i) != from_memory.get(i))
            __builtin_trap();

    // A QOI is taken only whole, to its end marker: one byte less is refused, unless that
    // byte was the grey marker after the end marker, when the same pixels read as colour.
    if (decoded && decoded.format == "QOI")
    {
        corvane::image::Image shorter;
        const bool grey = from_memory.channels() == 1;
        corvane::image::DecodeResult cut = corvane::image::decode_img(shorter, data, size - 1);
        if ((bool)cut != grey || (grey && (shorter.width() != from_memory.width() || shorter.height() != from_memory.height() ||
                                           shorter.get(0, shorter.width() * shorter.height() - 1) != from_memory.get(from_memory.size() - 1))))
            __builtin_trap();
    }
    return 0;
}
