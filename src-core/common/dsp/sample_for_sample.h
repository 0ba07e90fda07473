#pragma once

namespace dsp
{
    // One work() pass of a block giving one output per input: process one input buffer into
    // the output buffer, release the input and commit as many samples. Returns how many were
    // handled (0 when the input gave none).
    template <typename BlockT, typename Process>
    int work_sample_for_sample(BlockT &block, Process &&process)
    {
        int n = block.input_stream->read();
        if (n <= 0)
        {
            block.input_stream->flush();
            return 0;
        }
        process(block.input_stream->readBuffer, n, block.output_stream->writeBuffer);
        block.input_stream->flush();
        block.output_stream->commit(n);
        return n;
    }
} // namespace dsp
