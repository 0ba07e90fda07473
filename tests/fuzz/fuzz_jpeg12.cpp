// libFuzzer target: our own 12-bit JPEG stream decoder, in normal and ignore mode.
#include "image_file_fuzz.h"
#include "libs/jpeg12/jpeg12.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    image_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool ignore : {false, true})
    {
        jpeg12::DecodeOptions options;
        options.ignore_errors = ignore;
        // The limit is 64 << 20 = 67108864 bytes; the cast makes the shift happen in size_t.
        options.max_bytes = size_t(64) << 20;
        jpeg12::Decoded out;
        if (jpeg12::decode(data, size, options, out))
        {
            // Widening the width first keeps the whole product in size_t.
            if (out.samples.size() != (size_t)out.width * out.height * out.components)
                __builtin_trap();
            // Twelve bits end at 4095, but uint16_t could hold up to 65535.
            for (uint16_t v : out.samples)
                if (v > 4095)
                    __builtin_trap();
        }
        // Runs even when the direct decode refused the input.
        image_fuzz::touch(corvane::image::decompress_jpeg12((uint8_t *)data, (int)size, ignore));
    }
    return 0;
}
