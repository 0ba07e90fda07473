#include "dsp/io/iq_source.h"

#include "common/dsp/buffer_size.h"
#include "core/exception.h"
#include "core/logger.h"
#include "dsp/block_settings.h"

#include <filesystem>
#include <utility>

namespace corvane::ndsp
{
    IQSourceBlock::IQSourceBlock() : Block("iq_source_cc", {}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        setting_table = fixedWhileRunning({
            fileSetting("file", file),
            namedTypeSetting("type", type),
            boundSetting("buffer_size", "int", buffer_size, readIntSetting),
            boundSetting("iq_swap", "bool", iq_swap),
        });
    }

    IQSourceBlock::~IQSourceBlock() = default;

    void IQSourceBlock::init()
    {
        buffer_size_in_use = buffer_size;
        iq_swap_in_use = iq_swap;

        block_error.clear();
        std::error_code ec;
        bool exists = std::filesystem::exists(file, ec) && !ec;
        read_ahead = exists && !std::filesystem::is_fifo(file, ec) && !ec;
        if (!exists)
        {
            // Not handed to the reader, which would say so a second time in its own words;
            // nor is the file of an earlier start played on.
            reader.close_file();
            block_error = "Invalid file " + file;
            logger->error("%s", block_error.c_str());
        }
        else
        {
            // A named pipe is waited on, saying so, until its writer writes or a proper stop.
            reader.set_file(file, type, [this] { return stop_requested.load(); });
            if (!reader.get_error().empty())
                // Present but unreadable (a folder, no permission, a broken header): without
                // this the block would play nothing forever. The reader has said why already.
                block_error = reader.get_error();
            else if (buffer_size_in_use < 1)
            {
                block_error = "Invalid buffer size " + std::to_string(buffer_size_in_use);
                logger->error("%s", block_error.c_str());
            }
        }

        total_size = exists ? reader.filesize : 0;
        current_position = 0;
        ended = !block_error.empty();
    }

    bool IQSourceBlock::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        if (!ended && !stop_requested && reader.is_eof())
        {
            // A read that failed (the reader said so) fails the block, naming the file and the
            // reason, rather than pass for the end of the file; the samples before it went on.
            const std::string unread = reader.get_error();
            if (!unread.empty())
            {
                ended = true;
                throw TESSARY_ERROR(unread);
            }
        }
        if (ended || stop_requested || reader.is_eof())
        {
            ended = true;
            out_stream.send_terminator();
            return true;
        }

        // Buffers read while free descriptors are at hand go on together, so a consumer that
        // sleeps between buffers is woken once for all of them.
        const uint32_t n = (uint32_t)buffer_size_in_use;
        const size_t bytes = (size_t)n * sizeof(complex_t);
        DSPBuffer batch[MAX_READ_AHEAD];
        int filled = 0;
        batch[0] = out_stream.alloc(bytes);
        try
        {
            do
            {
                fill(batch[filled], n);
                if (batch[filled++].size < n)
                    break; // the end of the file
            } while (read_ahead && filled < MAX_READ_AHEAD && !stop_requested && out_stream.try_alloc(bytes, batch[filled]));
        }
        catch (...)
        {
            current_position = reader.position;
            for (int b = 0; b < filled; b++)
                out_stream.filled_queue.wait_enqueue(batch[b]);
            throw;
        }
        current_position = reader.position; // before the buffers can be seen downstream
        for (int b = 0; b < filled; b++)
            out_stream.filled_queue.wait_enqueue(batch[b]);
        return false;
    }

    void IQSourceBlock::fill(DSPBuffer &out, uint32_t n)
    {
        complex_t *samples = out.samples<complex_t>();

        // The reader hands out at most a legacy stream buffer per call.
        uint32_t got = 0;
        while (got < n)
        {
            int want = (int)std::min<uint32_t>(n - got, (uint32_t)dsp::STREAM_BUFFER_SIZE);
            int r = reader.read_samples(samples + got, want);
            got += (uint32_t)std::max(r, 0);
            if (r < want)
                break;
        }

        if (iq_swap_in_use)
            for (uint32_t i = 0; i < got; i++)
                std::swap(samples[i].real, samples[i].imag);

        out.type = SAMPLES;
        out.max_size = n;
        out.size = got;
    }
} // namespace corvane::ndsp
