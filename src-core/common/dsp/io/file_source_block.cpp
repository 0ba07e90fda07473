#include "common/dsp/io/file_source_block.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace dsp
{
    void swapIQ(complex_t *samples, int count)
    {
        for (int i = 0; i < count; i++)
            std::swap(samples[i].real, samples[i].imag);
    }

    FileSourceBlock::FileSourceBlock(std::string path, BasebandType type, int buffer_size, bool iq_swap, const GiveUp &give_up)
        : Block(nullptr), type(type), buffer_size(std::clamp(buffer_size, 1, STREAM_BUFFER_SIZE)), iq_swap(iq_swap)
    {
        input_active = false;
        // A stop ends a read that waits on a silent writer too, or stop() would wait with it.
        reader.set_file(path, type, [this, give_up] { return got_stop_signal || (give_up && give_up()); });
        filesize = reader.filesize;
        position = 0;
    }

    FileSourceBlock::~FileSourceBlock()
    {
        // The thread reads through `reader`, which goes before the base part stops it.
        stop();
        reader.close_file();
    }

    void FileSourceBlock::work()
    {
        if (reader.is_eof())
        {
            if (!ended)
            {
                ended = true;
                output_stream->stopWriter();
            }
            // Nothing more will come: idle until the owner stops the block.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        int count = reader.read_samples(output_stream->writeBuffer, buffer_size);
        if (iq_swap && count > 0)
            swapIQ(output_stream->writeBuffer, count);
        output_stream->commit(count);
        position = reader.position;
        if (count > 0)
            samples_read += (uint64_t)count;
    }
} // namespace dsp
