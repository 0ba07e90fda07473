/*
 * Appends each incoming buffer's raw samples to a file that init() opens once per run. A failed
 * write is logged but does not end the block: work() keeps consuming input, so upstream is not
 * stalled by a full disk.
 */
#include "dsp/io/file_sink.h"

#include "core/logger.h"
#include "dsp/block_settings.h"
#include "dsp/take_input.h"

#include <cerrno>
#include <cstring>

namespace corvane::ndsp
{
    template <typename T>
    FileSinkBlock<T>::FileSinkBlock()
        : Block(std::string("file_sink_") + SampleTypeTraits<T>::letter, {{"in", SampleTypeTraits<T>::io, nullptr, nullptr}}, {})
    {
        setting_table = {fileSetting("file", file).fixedWhileRunning()};
    }

    template <typename T>
    FileSinkBlock<T>::~FileSinkBlock() = default;

    template <typename T>
    void FileSinkBlock<T>::init()
    {
        // Re-arms the one-time write error message, so each run can report its own first failure.
        write_error_logged = false;
        block_error.clear();
        // A second run never empties what the first one wrote.
        if (!output.open(file))
        {
            block_error = "Could not open file sink for writing : " + file + ": " + std::strerror(errno);
            logger->error("%s", block_error.c_str());
            return;
        }
        logger->info("Writing to %s", output.path().c_str());
    }

    template <typename T>
    bool FileSinkBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;

        errno = 0; // a refused write leaves the system's reason here
        if (in.size > 0)
        {
            // in.size counts samples, not bytes: 8192 floats of 4 bytes make a 32768-byte write.
            output.write(static_cast<const char *>(in.data), (std::streamsize)in.size * sizeof(T));
            output.flush();
        }
        if (!output.good() && !write_error_logged)
        {
            logger->error("Error writing to file sink! Recording may be truncated (disk full?): %s: %s", output.is_open() ? output.path().c_str() : file.c_str(),
                          errno != 0 ? std::strerror(errno) : "the file is not open");
            write_error_logged = true;
        }
        // Reached after a failed write too; a buffer kept back here would leave the producer one
        // fewer to fill.
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // The header declares these instantiations extern, so a new sample type needs a line in both
    // places.
    template class FileSinkBlock<complex_t>;
    template class FileSinkBlock<float>;
    template class FileSinkBlock<short>;
    template class FileSinkBlock<signed char>;
    template class FileSinkBlock<unsigned char>;
} // namespace corvane::ndsp
