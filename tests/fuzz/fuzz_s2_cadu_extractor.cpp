// DVB-S2 CADU extractor on arbitrary input: the first byte chooses transport-stream packets
// or baseband frames and the PID; the rest is the stream. Every CADU written must be whole
// and start with the marker; nothing may crash or hang.
#include "common/dsp/ring_buffer.h"
#include "pipeline/modules/xrit/s2_cadu_extractor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const bool ts_input = data[0] & 1;
    const int pid = (data[0] & 2) ? -1 : (data[0] >> 2);
    auto input = std::make_shared<dsp::RingBuffer<uint8_t>>((int)size + 16);
    auto output = std::make_shared<dsp::RingBuffer<uint8_t>>((int)size + 4096);
    input->write(data + 1, (int)size - 1);
    input->stopReader(); // what is queued is the whole stream

    corvane::pipeline::xrit::S2UDPxRITCADUextractor module("", "", {{"pid", pid}, {"bb_size", 8 * 400}, {"ts_input", ts_input}});
    module.setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    module.setOutputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    module.input_ring = input;
    module.output_ring = output;
    module.input_open = true;
    module.init();
    module.process();

    int written = output->readableCount();
    if (written % 1024 != 0)
        abort();
    std::vector<uint8_t> cadu(1024);
    for (int i = 0; i < written / 1024; i++)
    {
        output->read(cadu.data(), 1024);
        if (cadu[0] != 0x1A || cadu[1] != 0xCF || cadu[2] != 0xFC || cadu[3] != 0x1D)
            abort();
    }
    return 0;
}
