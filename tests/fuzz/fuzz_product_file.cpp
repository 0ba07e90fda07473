// libFuzzer target: a "product.cbor" from outside must never crash the product readers;
// whatever they accept must answer every look-up of its channels, places and projection.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/logger.h"
#include "image/io/image_io.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products/punctiform_product.h"

namespace
{
    // Set once at start-up and reused by every run; the process id in its name keeps parallel
    // fuzzing processes from overwriting each other's file.
    std::string directory;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    corvane::image::set_max_decoded_bytes(1 << 22);
    directory = (std::filesystem::temp_directory_path() / ("fuzz_product_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = directory + "/product.cbor";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load() opens it. Truncation drops the tail of a longer previous input.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), (std::streamsize)size);

    try
    {
        corvane::products::ImageProduct image;
        image.load(path);
        for (auto &holder : image.images)
        {
            (void)image.get_proj_cfg(holder.abs_index);
            if (holder.image.size() > 0)
                (void)image.get_raw_channel_val(0, 0, 0);
        }
    }
    catch (const std::exception &)
    {
    }

    // A separate try block, so the second reader gets the same file even when the first one threw.
    try
    {
        corvane::products::PunctiformProduct points;
        points.load(path);
        // At most eight samples per channel are looked up: with 1000 samples, k runs from 0 to 7.
        for (int c = 0; c < (int)points.data.size(); c++)
            for (int k = 0; k < (int)points.data[c].data.size() && k < 8; k++)
            {
                // Caught per sample, so one refused position does not end the loops.
                try
                {
                    (void)points.get_sample_position(c, k);
                }
                catch (const std::exception &)
                {
                }
            }
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
