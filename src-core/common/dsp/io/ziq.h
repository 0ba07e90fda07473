#pragma once

// ZIQ: our container for recorded complex baseband.
//
// | Offset | Size | Field                                                             |
// |--------|------|-------------------------------------------------------------------|
// | 0      | 4    | signature "ZIQ_"                                                  |
// | 4      | 1    | compressed flag: 0 raw samples, anything else one zstd stream     |
// | 5      | 1    | bits per component: 8 (int8 x127), 16 (int16 x32767), 32 (float) |
// | 6      | 8    | sample rate, samples per second, unsigned                         |
// | 14     | 8    | annotation length L, unsigned                                     |
// | 22     | L    | annotation text, not terminated                                   |
// | 22 + L | ...  | samples, I then Q, to the end of the file                         |
//
// All fields little-endian. In a compressed file the bytes a raw file would hold after the
// header form one zstd stream (content checksum on). Our writer ends its frame when the
// recording stops, but recorders may leave it open for good, and one killed mid-write stops
// inside it: a stream without its end is read to its last sample and only warned about.
// Files of other tools may hold several frames, and skippable frames (notes, no samples)
// among them, each passed by the length it states; a frame that fails to decode or to check
// is damage, reported, and reading goes on with the frame after it: found by following the
// damaged frame's blocks, or, when they cannot be followed, by looking for the next frame's
// magic number.

#include "common/dsp/complex.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct ZSTD_outBuffer_s;

namespace ziq
{
    constexpr int HEADER_FIXED_SIZE = 22;

    struct ziq_cfg
    {
        bool is_compressed = false;
        uint8_t bits_per_sample = 0;
        uint64_t samplerate = 0;
        std::string annotation;
    };

    class ziq_writer
    {
    public:
        // Writes the header to `stream` (binary, owned by the caller) at once.
        ziq_writer(ziq_cfg cfg, std::ostream &stream);
        // Ends the compressed stream if close() was not called; the caller closes the file
        // after this.
        ~ziq_writer();
        ziq_writer(const ziq_writer &) = delete;
        ziq_writer &operator=(const ziq_writer &) = delete;

        // Appends `count` samples. Returns the bytes that reached the file by this call
        // (compressed bytes for a compressed file; the compressor may hold some back until
        // close), 0 for a sample depth other than 8, 16 or 32.
        int write(complex_t *samples, int count);

        // Ends the zstd frame, so the held-back tail and the checksum reach the file.
        // Returns the bytes written by this call; later writes are refused.
        int close();

        // Whether the compressor reported an error; the file is then incomplete.
        bool failed() const { return compression_failed; }

    private:
        int compress_and_write(const uint8_t *data, size_t length, bool end);

        ziq_cfg cfg;
        std::ostream &stream;
        int8_t *buffer_i8 = nullptr;
        int16_t *buffer_i16 = nullptr;
        int compression_level = 1;
        int compression_threads = 8;
        ZSTD_CCtx_s *zstd_ctx = nullptr;
        uint64_t buffer_size;
        uint8_t *output_buffer = nullptr;
        size_t output_capacity = 0;
        bool closed = false;
        bool compression_failed = false;
        // Bytes handed to the compressor, and bytes it gave back, since the start.
        uint64_t compressor_took = 0, compressor_gave = 0;
    };

    // Follows the frame and block headers of a zstd stream as its bytes go by, without
    // decoding anything, so the end of a frame the decompressor gave up on can still be
    // found, the frames after it read, and what the lost frame held told.
    class FrameWalker
    {
    public:
        // Takes up to `n` bytes; with `stop_at_frame_end`, stops right after the end of a
        // frame. Returns how many it took.
        size_t feed(const uint8_t *data, size_t n, bool stop_at_frame_end);
        // At the start of a frame, or at the start of the stream.
        bool between_frames() const { return state == State::MAGIC && have == 0; }
        // What went by is no zstd stream: where frames end cannot be told any more.
        bool lost() const { return state == State::LOST; }
        // Starts again at a frame's start; `origin` is where that is in the file, from which
        // the offsets below count.
        void restart(uint64_t origin);

        // Bytes still to come of the frame header being read (the magic number and the
        // descriptor count together until the descriptor tells the rest); 0 past it.
        size_t header_left() const
        {
            return state == State::MAGIC ? 5 - have : state == State::DESCRIPTOR || state == State::FIELDS ? need - have : 0;
        }
        // Bytes still to come of the block (header or content) or checksum being read; 0
        // outside a frame's blocks, or once they cannot be followed.
        uint64_t block_piece_left() const
        {
            if (!blocks_begun || state == State::LOST)
                return 0;
            return state == State::SKIP ? skip_left : need - have;
        }
        // Where the next byte to be taken lies.
        uint64_t position() const { return fed; }
        // Past the frame header, among the blocks: where the block being read began.
        bool in_blocks() const { return blocks_begun; }
        uint64_t block_start() const { return block_at; }
        // The decompressed size of the last frame walked to its end, when its header gives
        // one that its blocks allow (at least `at_least` bytes) and `header_trusted`, or
        // when its blocks alone tell it (none of them compressed). False when it cannot be
        // known.
        bool content_size(uint64_t at_least, bool header_trusted, uint64_t &size) const;
        // Where the last block of the last frame walked to its end began.
        uint64_t last_block_start() const { return last_block_at; }

    private:
        enum class State
        {
            MAGIC,
            DESCRIPTOR,
            FIELDS, // window, dictionary id, content size
            SKIPPABLE_SIZE,
            BLOCK_HEADER,
            CHECKSUM,
            SKIP,
            LOST,
        };
        // The bytes of `head` are complete: moves to what follows them.
        void headComplete();
        void enter(State next, size_t length);
        // Passes `length` bytes, then enters `next` (to collect `next_length` bytes).
        void skip(uint64_t length, State next, size_t next_length);

        State state = State::MAGIC;
        uint8_t head[16] = {};
        size_t have = 0, need = 4; // bytes of the header being collected
        uint64_t skip_left = 0;    // bytes of a block, checksum or skippable frame still to pass
        State after_skip = State::MAGIC;
        size_t after_skip_length = 4;
        uint64_t fed = 0;
        uint64_t block_at = 0, last_block_at = 0;
        bool blocks_begun = false;
        bool checksum = false; // the current frame ends with a checksum
        uint8_t descriptor = 0;
        // What the current frame's header and blocks say of its decompressed size.
        uint64_t largest_block = 0;
        bool declared = false;
        uint64_t declared_size = 0, content_min = 0, content_max = 0;
    };

    class ziq_reader
    {
    public:
        // Reads and checks the header of `stream` (binary, owned by the caller, at byte 0).
        // A file that is not a usable ZIQ file gives an invalid reader; why is logged and kept
        // in error().
        explicit ziq_reader(std::istream &stream);
        ~ziq_reader();
        ziq_reader(const ziq_reader &) = delete;
        ziq_reader &operator=(const ziq_reader &) = delete;

        // Fills `out` with up to `count` samples and returns how many it delivered: fewer
        // only at the end of the data (or where damage leaves no frame to go on with), -1
        // for an invalid reader.
        int read(complex_t *out, int count);

        // Moves to `position` stored bytes after the header (compressed bytes for a
        // compressed file, whose seek decompresses everything before that point). Lands on
        // the first whole sample at or after it. False when damage on the way left nothing
        // to go on with.
        bool seekg(uint64_t position);

        // No further sample can be delivered: end of the data, damage that leaves no frame
        // to go on with, or an invalid reader.
        bool ended() const;

        bool is_valid() const { return valid; }
        const ziq_cfg &config() const { return cfg; }
        // Offset of the first sample byte in the file.
        uint64_t data_start() const { return HEADER_FIXED_SIZE + annotation_length; }
        const std::string &error() const { return error_text; }
        // What is wrong with the compressed stream, once reading met it: a frame whose
        // checksum failed, or data zstd cannot decode. Each says which frame, in file bytes,
        // and which samples it touches. Only the first few are kept (read_failures()); the
        // count says how many there were, and read_failure() joins the first few and how
        // many more. Empty while the stream is sound. Reading the same damage again adds
        // nothing.
        const std::vector<std::string> &read_failures() const { return failures; }
        size_t read_failure_count() const { return failure_count; }
        const std::string &read_failure() const { return failure_text; }
        // Set once the stream stopped inside a frame (never ended, or its recorder killed):
        // every sample up to there was delivered, and the byte where it stops is named.
        const std::string &read_warning() const { return warning_text; }

        // Damage spelled out in read_failures() and read_failure(); the rest is counted.
        static constexpr size_t SPELLED_OUT = 3;

    private:
        // Decompresses until at least `bytes` wait in the buffer or the input is spent;
        // true when they do.
        bool decompress_at_least(size_t bytes);
        // Refills the compressed-input buffer; false when the file has nothing more.
        bool refill_input(uint64_t stop_at);
        // Keeps at least `n` (at most the buffer's size) compressed bytes waiting from input_pos,
        // fewer only at the end of the file; returns how many wait.
        size_t hold(size_t n);
        // Moves the input to file offset `offset`: inside what is held, or by seeking the
        // file. False when a pipe has passed it.
        bool go_to(uint64_t offset);
        // Moves the input on to file offset `offset`, past what is held: sought in a file (to
        // its end at most), read and dropped from a pipe (to its end at most).
        void skip_to(uint64_t offset);
        // Where zstd stands between frames and a skippable frame begins: passes it by the
        // length it states, unread. False, having moved nothing, anywhere else.
        bool pass_skippable_frame();
        // Whether a frame's magic number, or the end of the file, lies at `offset`.
        bool frame_or_end_at(uint64_t offset);
        void drop_decompressed(size_t bytes);
        // One call of zstd on compressed_input from input_pos, up to `input_end` at most:
        // moves input_pos and keeps track of where frames end. False when zstd reported an
        // error: the damage is recorded and the frame passed (or the stream lost).
        bool decompress_step(size_t input_end, ZSTD_outBuffer_s &out);
        // zstd failed on the current frame; `fed_until` is the file offset up to which it was
        // given input. Goes on after the end of that frame when it can be found, else with
        // the next frame found after its start.
        void pass_damaged_frame(size_t zstd_error, uint64_t fed_until);
        // Takes the input up to the end of the current frame; false when the input ends
        // first or its structure cannot be followed.
        bool walk_to_frame_end();
        // Looks for a frame's start from file offset `offset` on and decodes from there; the
        // pending failure is recorded once that is known to be a frame (or nothing is found).
        void resume_after(uint64_t offset);
        // zstd starts afresh with the frame at input_pos.
        void begin_frame();
        void add_failure(uint64_t frame, const std::string &text);
        // The samples stop at file offset `at`, zstd inside a frame; `after` says what came
        // after them when it was not the end of the input.
        void stopped_inside_frame(uint64_t at, const std::string &after = "");
        // Reading went on too far past the last sample for a real recording (see
        // MOST_BYTES_WITHOUT_A_SAMPLE), and how that is said.
        bool too_far_without_a_sample() const;
        std::string nothing_after() const;

        bool valid = false;
        std::vector<std::string> failures;
        size_t failure_count = 0;
        uint64_t last_failed_frame = 0; // where the frame of the last failure began
        std::string failure_text;
        std::string warning_text;
        ziq_cfg cfg;
        std::istream &stream;
        int bytes_per_sample = 0;
        int8_t *buffer_i8 = nullptr;
        int16_t *buffer_i16 = nullptr;
        uint64_t annotation_length = 0;
        ZSTD_DCtx_s *zstd_ctx = nullptr;
        uint64_t buffer_size = 0;

        // Compressed input not yet handed to zstd is compressed_input[input_pos, input_size);
        // compressed_input[0] is file byte input_file_offset.
        uint8_t *compressed_input = nullptr;
        size_t input_size = 0, input_pos = 0;
        uint64_t input_file_offset = 0;
        bool input_spent = false;
        bool seekable = false;
        uint64_t file_end = 0; // when seekable
        // Damage left no frame to go on with: no further sample can be decoded.
        bool stream_lost = false;
        // zstd is inside a frame (or none began yet: an empty stream lacks the one it needs).
        bool frame_open = true;
        // File offset where the current frame began (where the previous one ended).
        uint64_t frame_start = 0;
        // Where the input that gave the last decompressed bytes ended (the first sample byte
        // before any did): searching and decoding go no further on from it than a real
        // recording can without a sample.
        uint64_t sample_seen_at = 0;
        // Where the bytes without a sample are counted from: sample_seen_at, or the end of a
        // skippable frame passed since, whose bytes are no recording's samples to miss.
        uint64_t counted_from = 0;
        FrameWalker walker;
        // Compressed bytes zstd asked for next (its hint); 0 after a frame's end.
        size_t input_wanted = 1;
        // The last call filled the output it was given: zstd may hold more of a block.
        bool output_may_wait = false;
        // With the input spent, zstd was asked for what it held and gave nothing: asked again
        // with nothing new (a reader called on at the end of a pipe), it would call the
        // stream broken.
        bool input_drained = false;
        // Reading resumed at a magic number found after a frame whose end could not be
        // found; until it decodes, it may be no frame's. The damage is said then.
        bool resuming = false;
        uint64_t resumed_at = 0, pending_frame = 0;
        std::string pending_failure;

        // Decompressed bytes waiting: decompressed[0, fill_level).
        uint8_t *decompressed = nullptr;
        size_t decompressed_capacity = 0;
        size_t fill_level = 0;
        // Where the sample data zstd produces lies, counted in bytes from the first one:
        // samples begin at multiples of their size. A lost frame of known size is counted
        // too, so the samples after it stay whole.
        uint64_t produced_total = 0;
        uint64_t frame_produced = 0; // where the current frame's data begins
        size_t skip_pending = 0;     // bytes to drop to get back to a sample's start

        std::string error_text;
    };

    // The header of the file at `path`. Fields that cannot be read stay zero; an annotation
    // whose length runs past the end of the file is left empty.
    ziq_cfg getCfgFromFile(std::string path);
    // Whether the file at `path` starts with "ZIQ_".
    bool isValidZIQ(std::string path);
} // namespace ziq
