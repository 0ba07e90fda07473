// libFuzzer target: WAV and RF64 headers from outside files. The chunk walk must never
// read outside the data, and what it accepts must describe bytes inside the file; the
// baseband reader must play such a file without faults.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/dsp/block.h"
#include "common/dsp/io/baseband_reader.h"
#include "common/dsp/io/input_file_params.h"
#include "common/dsp/io/wav.h"
#include "core/logger.h"

static int memory_file = -1;
static std::string memory_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    dsp::setDefaultBufferSize(dsp::MIN_BUFFER_SIZE); // small conversion buffers, fast runs
    memory_file = memfd_create("fuzz_wav", 0);
    memory_path = "/proc/self/fd/" + std::to_string(memory_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes((const char *)data, size);
    std::istringstream in(bytes);
    wav::Layout layout = wav::readLayout(in, (int64_t)size);
    if (layout.valid && layout.data_offset + layout.data_size > size)
        __builtin_trap();

    // The same bytes as a file: raw header structures, the parameter probe and playback.
    if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data, size, 0) != (ssize_t)size)
        return 0;
    wav::parseHeaderFromFileWav(memory_path);
    wav::parseHeaderFromFileRF64(memory_path);
    try_parse_header(memory_path);

    dsp::BasebandReader reader;
    reader.set_file(memory_path, dsp::BasebandType(dsp::BasebandType::WAV_16));
    std::vector<complex_t> out(4096);
    for (int i = 0; i < 64 && !reader.is_eof(); i++)
        reader.read_samples(out.data(), (int)out.size());
    reader.seek_percent(50);
    reader.read_samples(out.data(), (int)out.size());
    return 0;
}
