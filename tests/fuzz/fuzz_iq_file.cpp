// libFuzzer target: IQ and raw sample files played by the flowgraph sources. Any bytes, in
// any format (the first byte chooses it and the buffer size), must play to one terminator
// with every buffer inside its bounds, never a fault or an endless stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "common/dsp/buffer_size.h"
#include "core/logger.h"
#include "dsp/io/file_source.h"
#include "dsp/io/iq_source.h"

#include <nlohmann/json.hpp>

using namespace corvane::ndsp;

static int memory_file = -1;
static std::string memory_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level((slog::LogLevel)(slog::LOG_CRIT + 1));
    dsp::setDefaultBufferSize(dsp::MIN_BUFFER_SIZE);
    memory_file = memfd_create("fuzz_iq_file", 0);
    memory_path = "/proc/self/fd/" + std::to_string(memory_file);
    return 0;
}

// Plays a source to its end; traps on a buffer beyond its bounds or a stream that never ends.
static void drain(Block &source, uint32_t limit)
{
    BlockIO out = source.get_output(0, 2);
    source.start();
    for (int i = 0;; i++)
    {
        DSPBuffer b;
        out.stream->filled_queue.wait_dequeue(b);
        bool end = b.is_terminator();
        if (!end && (b.size > limit || b.size > b.max_size))
            __builtin_trap();
        out.stream->free_queue.wait_enqueue(b);
        if (end)
            break;
        if (i > 100000)
            __builtin_trap();
    }
    source.stop(true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const FORMATS[] = {"cf32", "cs32", "cs16", "cs8", "cu8", "wav", "ziq", "cf32"};
    int format = data[0] & 7;
    int buffer_size = 1 + ((data[0] >> 3) & 15) * 97;
    if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data + 1, size - 1, 0) != (ssize_t)(size - 1))
        return 0;

    IQSourceBlock iq;
    iq.set_cfg("file", memory_path);
    iq.set_cfg("type", FORMATS[format]);
    iq.set_cfg("buffer_size", buffer_size);
    iq.set_cfg("iq_swap", (data[0] & 128) != 0);
    drain(iq, (uint32_t)buffer_size);

    FileSourceBlock<short> raw;
    raw.set_cfg("file", memory_path);
    raw.set_cfg("buffer_size", buffer_size);
    drain(raw, (uint32_t)buffer_size);
    return 0;
}
