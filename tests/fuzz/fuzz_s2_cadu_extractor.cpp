// DVB-S2 CADU extractor on arbitrary input: the first byte chooses transport-stream packets
// or baseband frames and the PID; the rest is the stream. Every CADU written must be whole
// and start with the marker; nothing may crash or hang.
#include "common/dsp/ring_buffer.h"
#include "core/logger.h"
#include "pipeline/modules/xrit/s2_cadu_extractor.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const bool ts_input = data[0] & 1;
    const int pid = (data[0] & 2) ? -1 : (data[0] >> 2);
    auto input = std::make_shared<dsp::RingBuffer<uint8_t>>((int)size + 16);
    // The extractor writes files only: one per process, below the temporary directory.
    static const std::string hint = (std::filesystem::temp_directory_path() / ("fuzz_s2_" + std::to_string(getpid()))).string();
    input->write(data + 1, (int)size - 1);
    input->stopReader(); // what is queued is the whole stream

    {
        corvane::pipeline::xrit::S2UDPxRITCADUextractor module("", hint, {{"pid", pid}, {"bb_size", 8 * 400}, {"ts_input", ts_input}});
        module.setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
        module.setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module.input_ring = input;
        module.input_open = true;
        module.init();
        module.process();
    }

    std::ifstream in(hint + ".cadu", std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (written.size() % 1024 != 0)
        abort();
    for (size_t i = 0; i < written.size(); i += 1024)
        if (written[i] != 0x1A || written[i + 1] != 0xCF || written[i + 2] != 0xFC || written[i + 3] != 0x1D)
            abort();
    return 0;
}
