// libFuzzer target: WAV and RF64 headers from outside files and pipes. The chunk walk must
// never read outside the data, and what it accepts must describe bytes inside the file (or,
// in a stream of unknown size, run to its end); the baseband reader must play such a file,
// and the same bytes through a pipe, without faults, and the same samples both ways, or
// refuse them both ways in the same words.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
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
    std::istringstream unsized(bytes);
    wav::Layout streamed = wav::readLayout(unsized, -1);
    if (layout.valid && (!streamed.valid || streamed.data_offset != layout.data_offset))
        __builtin_trap();
    // Bytes that end inside the header are refused alike and in the same words; only a chunk
    // too large for a stream to skip, refused there alone, may part the two.
    const bool stream_refuses_big_chunk = streamed.error.find("more than a header holds") != std::string::npos;
    if (!layout.valid && !stream_refuses_big_chunk && (streamed.valid || streamed.error != layout.error))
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
    size_t from_file = 0;
    for (int i = 0; i < 64 && !reader.is_eof(); i++)
        from_file += (size_t)reader.read_samples(out.data(), (int)out.size());
    reader.seek_percent(50);
    reader.read_samples(out.data(), (int)out.size());

    // Through a pipe, which the input fits in whole, so no writer has to run beside the reader.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return 0;
    const bool fits = fcntl(pipe_ends[1], F_GETPIPE_SZ) >= (int)size && write(pipe_ends[1], data, size) == (ssize_t)size;
    close(pipe_ends[1]);
    if (fits)
    {
        dsp::BasebandReader piped;
        const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
        piped.set_file(pipe_path, dsp::BasebandType(dsp::BasebandType::WAV_16));
        size_t through_pipe = 0;
        for (int i = 0; i < 64 && !piped.is_eof(); i++)
            through_pipe += (size_t)piped.read_samples(out.data(), (int)out.size());
        // One rule for the header and the sizes, whichever way the bytes come: refused alike
        // (in words that differ by the path alone), or the same samples.
        std::string file_error = reader.get_error(), pipe_error = piped.get_error();
        if (file_error.find(memory_path) != std::string::npos)
            file_error.replace(file_error.find(memory_path), memory_path.size(), pipe_path);
        if (!stream_refuses_big_chunk && file_error != pipe_error)
            __builtin_trap();
        if (file_error.empty() && size < 64 * out.size() * 4 && through_pipe != from_file)
            __builtin_trap();
    }
    close(pipe_ends[0]);
    return 0;
}
