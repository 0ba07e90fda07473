#pragma once

#include "common/dsp/block.h"
#include "common/dsp/io/baseband_reader.h"

#include <atomic>
#include <string>

namespace dsp
{
    // Plays a baseband file into its output stream, one buffer per work() call, as fast as
    // the chain downstream takes it. At the end of the file (or at once, for a file that
    // cannot be played) it stops the writer side of its output, so the chain drains and
    // ends; eof() tells the owner, who then stops the block.
    class FileSourceBlock : public Block<uint8_t, complex_t>
    {
    public:
        // `buffer_size` samples per buffer, at most STREAM_BUFFER_SIZE. A named pipe is waited
        // on until its writer writes, or `give_up` holds (see BasebandReader::set_file); a
        // pipe's read that waits for bytes ends on stop() or `give_up`.
        FileSourceBlock(std::string path, BasebandType type, int buffer_size, bool iq_swap = false, const GiveUp &give_up = nullptr);
        ~FileSourceBlock();

        void work() override;

        uint64_t getFilesize() const { return filesize; }
        // File offset reached, for progress.
        uint64_t getPosition() const { return position; }
        bool eof() const { return ended; }
        // Why the file cannot be played: it could not be opened, its header is unusable, or a
        // read failed (the samples before it were handed on); empty while none of these.
        std::string error() { return reader.get_error(); }
        // error(), or that the file holds not one whole sample, in words naming it; a stream
        // tells the latter once it ended.
        std::string whyUnplayable() { return reader.why_unplayable(); }
        // What was found damaged in the file as far as it was played; empty while it is sound.
        std::string readFailure() { return reader.get_read_failure(); }
        // Samples handed on so far.
        uint64_t samplesRead() const { return samples_read; }

    private:
        BasebandType type;
        std::atomic<uint64_t> filesize{0};
        std::atomic<uint64_t> position{0};
        std::atomic<uint64_t> samples_read{0};
        int buffer_size;
        bool iq_swap;
        std::atomic<bool> ended{false};
        BasebandReader reader;
    };

    // Exchanges I and Q of each sample in place.
    void swapIQ(complex_t *samples, int count);
} // namespace dsp
