#pragma once

#include "common/dsp/baseband_type.h"
#include "common/dsp/complex.h"
#include "common/dsp/io/input_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ziq
{
    class ziq_reader;
}

namespace wav
{
    struct Layout;
}

namespace dsp
{
    // Reads a baseband file of any BasebandType as complex samples. Every operation holds
    // the reader's mutex, so one thread may seek or reopen while another reads.
    //
    // A file starting with "RIFF" or "RF64" is read from the first byte of its data chunk
    // to the last, whatever chunks come before or after, or to the end of the file when the
    // data size is a placeholder (wav::runsToTheEnd); seeks and rewinds count from the first
    // sample, never from the header. A pipe's WAV header is read past and its sizes read by
    // the same rule: the same bytes give the same samples through a pipe as from a file, and
    // a header cut short is refused alike, in the same words (wav::startsHeader, readLayout).
    class BasebandReader
    {
    public:
        uint64_t filesize = 0; // bytes; 1 for a pipe or anything else but a plain file, whose size is unknown
        uint64_t position = 0; // file offset reached by the last read
        std::atomic<bool> should_repeat{false}; // rewind to the first sample at the end

        BasebandReader() = default;
        ~BasebandReader();
        BasebandReader(const BasebandReader &) = delete;
        BasebandReader &operator=(const BasebandReader &) = delete;

        // Opens `path` as `type`. A file that cannot be opened or whose header cannot be
        // used is logged and kept in get_error(); reads then deliver nothing and is_eof()
        // is true. A named pipe is waited on until its writer writes (openToRead), without
        // holding the reader's lock; given up, get_error() says so (nothing is logged). A
        // stream's reads that wait for bytes end, as at its end, once `give_up` holds. A plain
        // file's reads, its header's included, are made as `reads` says (see InputFile).
        void set_file(std::string path, BasebandType type, const GiveUp &give_up = nullptr, FileReads reads = FileReads::HERE);

        // Why the file opened cannot be played, in words that name it: get_error(), or that it
        // holds not one whole sample ("<path> holds no samples: it is empty"); empty when it
        // can. A stream tells only once it ended (a pipe with nothing in it yet is no empty
        // file), in the same words a file of the same bytes gets. Played in a loop, a file
        // without a sample would go round forever delivering nothing.
        std::string why_unplayable();
        // Read as a stream: a pipe or a device, which cannot be sought or read again.
        bool is_stream();

        // Up to `count` samples (at most STREAM_BUFFER_SIZE) into `output`; how many were
        // delivered. Fewer than asked only at the end of the samples.
        int read_samples(complex_t *output, int count);

        // Moves to a whole percentage (37.8 gives 37 %) of the samples, on a sample boundary.
        void seek_percent(float percent);

        void close_file();

        // No more samples will come: the last read came up short, the file is unusable, or a
        // read failed.
        bool is_eof();
        // Why the file cannot be played: it could not be opened, its header is unusable, or a
        // read failed ("Could not read <path>: Input/output error", logged when met); the
        // samples delivered before a failed read stand. Empty while none of these happened.
        std::string get_error();
        // What is wrong with the samples read (a ZIQ stream broken, or failing a checksum),
        // where, and which samples it touches; empty when the file is sound as far as it was
        // read. Each fault is logged once per file, with its path, when first met: the first
        // few each on a line, the rest counted on one line at the end of the file. A ZIQ
        // stream that stops without its end is no fault: it is warned about once, as is a WAV
        // or RF64 recording that ends before the sample bytes its header states, once the
        // reading reaches that end (through a pipe it cannot be known before), and a file that
        // shrank while it was read, whose end came early.
        std::string get_read_failure();

    private:
        // Samples converted per file read: small enough that they are still in cache.
        static constexpr int CONVERSION_SLICE = 16384;

        void rewind();
        // Reads the first bytes once, from the file or stream opened: a WAV or RF64 header
        // (wav::startsHeader) is read past, or refused when it cannot be used; samples are
        // read again from the start of a file, and kept to be delivered first from a stream,
        // which cannot be rewound.
        void read_start(const std::string &path);
        // Where the samples of a WAV header's layout lie; false, with the error set and
        // logged by set_file, for a header that cannot be used.
        bool take_layout(const wav::Layout &layout, const std::string &path, bool rf64);
        void convert(float *out, const void *raw, unsigned values);
        // A read of the file failed: it becomes the error (logged), and nothing more is read.
        // True when it did.
        bool note_read_error();
        // "<path> holds no samples: ..." for `bytes` of file (header included) of which
        // `sample_bytes` follow the header.
        std::string no_samples(uint64_t bytes, uint64_t sample_bytes);
        void release_buffers();
        // Logs what the ZIQ reader met since the last call; `at_end`: the file was read to
        // its end (or is closed), so damage not spelled out is counted now.
        void report_ziq_damage(bool at_end);
        // Once the samples ended: warns, once per file, when the file is smaller than it was
        // when opened (cut while it was read), which explains any other shortfall.
        void report_shrunk();
        // Once the samples ended: warns, once per file, when a WAV or RF64 header stated more
        // sample bytes than the file or stream held (a recording cut short).
        void report_cut_short();

        InputFile input_file;
        std::mutex main_mtx;
        BasebandType format;
        int32_t *buffer_i32 = nullptr;
        int16_t *buffer_i16 = nullptr;
        int8_t *buffer_i8 = nullptr;
        uint8_t *buffer_u8 = nullptr;
        std::shared_ptr<ziq::ziq_reader> ziq_reader;
        bool is_wav = false, is_rf64 = false, is_pipe = false;
        uint64_t data_start = 0;         // first sample byte
        uint64_t data_end = UINT64_MAX;  // one past the last sample byte
        uint64_t stated_end = UINT64_MAX; // where the header says the samples end, past data_end for a file cut short
        bool ended = false;
        std::string error;
        std::string file_path;
        size_t failures_reported = 0;
        bool warning_reported = false;
        std::string pipe_prefix; // whole samples read from a pipe while looking for a header
        uint64_t stream_sample_bytes = 0; // sample bytes a stream brought, a partial sample included
        uint64_t delivered_total = 0;     // samples delivered since the file was opened
    };
} // namespace dsp
