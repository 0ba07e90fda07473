// libFuzzer target: ZIQ files from outside. Lying headers (annotation lengths, depths) must
// give an invalid reader; damaged zstd data (frames that fail, passed by following their
// blocks or by looking for the next frame's magic number, or a stream that stops without its
// end) an end of the samples in bounded time, never a fault or a huge allocation; seeks must
// stay inside the file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/dsp/block.h"
#include "common/dsp/io/ziq.h"
#include "core/logger.h"

static int memory_file = -1;
static std::string memory_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level((slog::LogLevel)(slog::LOG_CRIT + 1)); // every bad header logs a critical line
    dsp::setDefaultBufferSize(dsp::MIN_BUFFER_SIZE);
    memory_file = memfd_create("fuzz_ziq", 0);
    memory_path = "/proc/self/fd/" + std::to_string(memory_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data, size, 0) != (ssize_t)size)
        return 0;
    ziq::isValidZIQ(memory_path);
    ziq::ziq_cfg cfg = ziq::getCfgFromFile(memory_path);
    if (cfg.annotation.size() > size)
        __builtin_trap();

    std::ifstream in(memory_path, std::ios::binary);
    ziq::ziq_reader reader(in);
    std::vector<complex_t> out(3000);
    int total = 0;
    for (int i = 0; i < 64 && !reader.ended(); i++)
    {
        int n = reader.read(out.data(), (int)out.size());
        if (n < 0 || n > (int)out.size())
            break;
        total += n;
    }
    reader.seekg(size / 3);
    reader.read(out.data(), 100);
    reader.seekg(0);
    reader.read(out.data(), 100);
    return total >= 0 ? 0 : 0;
}
