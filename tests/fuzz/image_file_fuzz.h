#pragma once

// Shared set-up of the image file fuzz targets: quiet logging, a small decode limit, and one
// in-memory file through which the path-based decoders read each input.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "core/logger.h"
#include "image/io/image_io.h"

namespace image_fuzz
{
    inline int memory_file = -1;
    inline std::string memory_path;

    inline void init()
    {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        corvane::image::set_max_decoded_bytes(size_t(64) << 20);
        memory_file = memfd_create("fuzz_image", 0);
        memory_path = "/proc/self/fd/" + std::to_string(memory_file);
    }

    // The path of a file that holds exactly these bytes.
    inline const std::string &asFile(const uint8_t *data, size_t size)
    {
        if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data, size, 0) != (ssize_t)size)
            __builtin_trap();
        return memory_path;
    }

    // Whatever a decoder leaves must be self-consistent: every sample readable.
    inline void touch(const corvane::image::Image &img)
    {
        volatile int sink = 0;
        if (img.size() != img.width() * img.height() * (size_t)img.channels())
            __builtin_trap();
        for (size_t i = 0; i < img.size(); i += 61)
            sink = sink + img.get(i);
        if (img.size() > 0)
            sink = sink + img.get(img.size() - 1);
    }
} // namespace image_fuzz
