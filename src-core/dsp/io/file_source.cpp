#include "dsp/io/file_source.h"

#include "core/exception.h"
#include "core/logger.h"
#include "dsp/block_settings.h"

namespace corvane::ndsp
{
    template <typename T>
    FileSourceBlock<T>::FileSourceBlock()
        : Block(std::string("file_source_") + SampleTypeTraits<T>::letter, {}, {{"out", SampleTypeTraits<T>::io, nullptr, nullptr}})
    {
        setting_table = fixedWhileRunning({
            fileSetting("file", file),
            boundSetting("buffer_size", "int", buffer_size, readIntSetting),
        });
    }

    template <typename T>
    FileSourceBlock<T>::~FileSourceBlock() = default;

    template <typename T>
    void FileSourceBlock<T>::init()
    {
        active_buffer_size = buffer_size;
        // A named pipe is waited on, saying so, until its writer writes or a proper stop.
        input.open(file, [this] { return stop_requested.load(); });
        block_error.clear();
        if (!input.good())
            block_error = "Invalid file " + file;
        else if (active_buffer_size < 1)
            block_error = "Invalid buffer size " + std::to_string(active_buffer_size);
        if (!block_error.empty())
            logger->error("%s", block_error.c_str());
        finished = !block_error.empty();
    }

    template <typename T>
    bool FileSourceBlock<T>::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        // A read that failed ends playback as a failure of the block, which names the file and
        // the reason and ends the stream: the samples before it went on.
        if (!finished && input.bad() && !stop_requested)
        {
            finished = true;
            throw TESSARY_ERROR(input.read_failure(file));
        }
        if (finished || !input.good() || stop_requested)
        {
            finished = true;
            out_stream.send_terminator();
            return true;
        }

        uint32_t n = (uint32_t)active_buffer_size;
        DSPBuffer out = out_stream.alloc((size_t)n * sizeof(T));
        input.read(static_cast<char *>(out.data), (std::streamsize)n * sizeof(T));
        uint32_t got = (uint32_t)(input.gcount() / (std::streamsize)sizeof(T));
        if (got == 0 && input.bad())
        {
            // Nothing to hand on: the descriptor ends with the block, as a failing block's
            // output does, and the stream with the failure.
            out.release();
            finished = true;
            throw TESSARY_ERROR(input.read_failure(file));
        }
        if (got == 0)
        {
            // The read that met the end brought nothing: the end of the stream follows now.
            finished = true;
            if (const std::string shrunk = input.shrinking(file); !shrunk.empty())
                logger->warn("The recording %s: its last samples are missing", shrunk.c_str());
            out.type = TERMINATOR_PROPAGATE;
            out_stream.filled_queue.wait_enqueue(out);
            return true;
        }
        out.type = SAMPLES;
        out.max_size = n;
        out.size = got;
        out_stream.filled_queue.wait_enqueue(out);
        return false;
    }

    template class FileSourceBlock<complex_t>;
    template class FileSourceBlock<float>;
    template class FileSourceBlock<short>;
    template class FileSourceBlock<signed char>;
    template class FileSourceBlock<unsigned char>;
} // namespace corvane::ndsp
