// libFuzzer target: colour map files from the resource folders (users add their own) must
// load or fail with an exception, and any map that loads must give a palette without
// reading outside its colours.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

#include "core/logger.h"
#include "image/colormaps.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/fuzz_colormap_" + std::to_string(getpid()) + ".json";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try
    {
        colormaps::Map map = colormaps::loadMap(path);
        for (int n : {0, 1, 7, 256})
        {
            auto palette = colormaps::generatePalette(map, n);
            if (palette.size() != (size_t)n)
                __builtin_trap();
        }
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
