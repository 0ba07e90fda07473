#pragma once

// WAV and RF64 headers of baseband recordings, and what recording names say.
//
// Canonical WAV header (`wav::WavHeader`, the first 44 bytes of most files):
// | Offset | Size | Field                                    |
// |--------|------|------------------------------------------|
// | 0      | 4    | "RIFF" ("RF64" marks an RF64 file)       |
// | 4      | 4    | RIFF chunk size                          |
// | 8      | 4    | "WAVE"                                   |
// | 12     | 4    | "fmt "                                   |
// | 16     | 4    | format chunk size (16)                   |
// | 20     | 2    | audio format (1 integer PCM, 3 float)    |
// | 22     | 2    | channels                                 |
// | 24     | 4    | sample rate                              |
// | 28     | 4    | byte rate                                |
// | 32     | 2    | block align                              |
// | 34     | 2    | bits per sample                          |
// | 36     | 4    | "data"                                   |
// | 40     | 4    | data size                                |
//
// RF64 header as we write it (`wav::RF64Header`, 80 bytes, EBU Tech 3306):
// | Offset | Size | Field                                    |
// |--------|------|------------------------------------------|
// | 0      | 4    | "RF64"                                   |
// | 4      | 4    | 0xFFFFFFFF                               |
// | 8      | 4    | "WAVE"                                   |
// | 12     | 4    | "ds64"                                   |
// | 16     | 4    | 28                                       |
// | 20     | 8    | RIFF size (64-bit)                       |
// | 28     | 8    | data size (64-bit)                       |
// | 36     | 8    | sample count (64-bit)                    |
// | 44     | 4    | table length (0)                         |
// | 48     | 24   | "fmt " chunk as at offset 12 of a WAV    |
// | 72     | 4    | "data"                                   |
// | 76     | 4    | 0xFFFFFFFF                               |
//
// Files from other programs do not keep to either layout: the format chunk may be 18 or
// 40 bytes long, LIST, JUNK, bext or auxi chunks may come first. Where the samples start
// is therefore found by walking the chunks (`wav::readLayout`), never assumed.
//
// All fields little-endian.

#include <chrono>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace wav
{
#pragma pack(push, 1)
    struct WavHeader
    {
        char RIFF[4];
        uint32_t chunk_size;
        char WAVE[4];
        char fmt[4];
        uint32_t fmt_chunk_size;
        uint16_t audio_format;
        uint16_t channel_cnt;
        uint32_t samplerate;
        uint32_t byterate;
        uint16_t block_align;
        uint16_t bits_per_sample;
        char data[4];
        uint32_t data_size;
    };

    struct RF64Header
    {
        char RF64[4];
        uint32_t chunk_size;
        char WAVE[4];
        char ds64[4];
        uint32_t ds64_chunk_size;
        uint64_t riff_size;
        uint64_t data_size_64;
        uint64_t sample_count;
        uint32_t table_length;
        char fmt[4];
        uint32_t fmt_chunk_size;
        uint16_t audio_format;
        uint16_t channel_cnt;
        uint32_t samplerate;
        uint32_t byterate;
        uint16_t block_align;
        uint16_t bits_per_sample;
        char data[4];
        uint32_t data_size;
    };
#pragma pack(pop)
    static_assert(sizeof(WavHeader) == 44 && sizeof(RF64Header) == 80);

    // Tag tests on the 44-byte structure.
    bool isValidWav(WavHeader header);
    bool isValidRF64(WavHeader header);

    // The first 44 (80) bytes of the file, zero where the file is shorter or missing.
    WavHeader parseHeaderFromFileWav(std::string path);
    RF64Header parseHeaderFromFileRF64(std::string path);

    // A 32-bit size whose real value is elsewhere or not known: in RF64 the ds64 chunk gives
    // it; in WAV it is a stream's placeholder (its writer could not come back to it).
    constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;
    // The data size sox states for a WAV it streams, with a RIFF size that ends the file
    // where that much data would end: a recording streamed for longer holds more.
    constexpr uint32_t STREAMED_SIZE = 0x7FFFF000;
    // Whether a WAV (not RF64) data chunk runs to the end of its file or stream rather than
    // for the `data_size` bytes it states, the one rule of every reader, of files and of
    // pipes alike: 0, left by a writer that never came back to it (killed while recording);
    // UNKNOWN_SIZE, as streamed WAV states it; and STREAMED_SIZE, whose stream may hold more
    // than it says, unless a true RIFF size (`riff_size`, neither 0 nor UNKNOWN_SIZE) holds a
    // chunk after that much data (`data_offset`: the first sample byte), which is then no
    // sample. Where nothing follows the stated bytes, both readings are one. Every other size
    // is a length: chunks after the data (a LIST) are not played. UNKNOWN_SIZE can be no
    // length (the RIFF size must hold 36 bytes more than the data); a true 0 costs only that
    // chunks after the data are played.
    bool runsToTheEnd(uint32_t data_size, uint32_t riff_size, uint64_t data_offset);

    // What the chunks of a RIFF or RF64 file say about its samples.
    struct Layout
    {
        bool valid = false;
        std::string error;     // why it is not valid
        bool rf64 = false;
        uint16_t audio_format = 0; // 1 integer PCM, 3 IEEE float (also behind WAVE_FORMAT_EXTENSIBLE)
        uint16_t channels = 0;
        uint32_t samplerate = 0;
        uint16_t bits_per_sample = 0;
        uint16_t block_align = 0;
        uint64_t data_offset = 0; // first sample byte
        uint64_t data_size = 0;   // sample bytes, never past the end of the file (UINT64_MAX: to the end of a stream of unknown size)
        uint64_t stated_data_size = 0; // sample bytes the header states, past the end of a file cut short too (UINT64_MAX: to the end)
    };

    // Walks the chunks from the start of `in` up to "data". `file_size` (-1 when unknown)
    // bounds every size the file states. The RIFF size is no bound: files of unended
    // recordings state 0 or 0xFFFFFFFF there (it only tells sox's placeholder from a length,
    // see runsToTheEnd). A file that does not start with "RIFF"/"RF64" and "WAVE", lacks a
    // format chunk before its data, or states impossible values (no channels, a zero rate, a
    // chunk past the end) is not valid, with the reason in `error`. A stream of unknown size
    // is only read forward, and refuses a chunk before its data larger than any header
    // (MAX_STREAM_HEADER_CHUNK), which could only be skipped by reading it. Bytes that end
    // inside the header are refused alike from a file and from a stream, in the same words:
    // "File is too short for a WAV header" within the first 12 bytes, "WAV chunk runs past
    // the end of the file" inside a chunk, "WAV file ends before its data chunk" between two.
    Layout readLayout(std::istream &in, int64_t file_size);
    Layout readLayout(const std::string &path);
    // readLayout() of a recording whose first `have` bytes, `head`, were read from `in`
    // already (to tell whether it holds a header at all, see startsHeader): `in` is past them.
    // They are 12, or fewer when that is all the recording holds. The way to read a stream
    // that cannot go back (a pipe).
    Layout readLayout(const char *head, size_t have, std::istream &in, int64_t file_size);
    constexpr uint32_t MAX_STREAM_HEADER_CHUNK = 16 << 20;
    // Whether a recording, file or stream, whose first bytes are `head` (`have` of them, at
    // most 12; fewer only when that is all it holds) is to be read through its WAV or RF64
    // header (readLayout) rather than as bare samples: the one rule of every reader, so the
    // same bytes are read alike from a file and through a pipe. It is when they start with
    // "RIFF" or "RF64": a header cut short, or one of a RIFF file of another form than
    // "WAVE" (an AVI), is then refused, never played as samples. A recording declared WAV
    // (`declared_wav`) of fewer than 4 bytes, which holds neither that tag nor a sample (an
    // empty one too), is a header cut short as well. Anything else holds bare samples.
    bool startsHeader(const char *head, size_t have, bool declared_wav);

    // Frequency, sample rate, start time and format from a recording's file name.
    struct FilenameMetadata
    {
        uint64_t frequency = 0;  // Hz
        uint64_t samplerate = 0; // samples per second
        int64_t timestamp = 0;   // seconds since 1970-01-01 00:00:00 UTC
        std::string baseband_format;
    };

    // `audio_names` chooses the names other programs give their audio recordings; false
    // reads baseband recording names (ours, and SDR programs'). Only the name is looked at.
    FilenameMetadata tryParseFilenameMetadata(std::string path, bool audio_names);
} // namespace wav

namespace dsp
{
    // Writes the header of a 16-bit baseband WAV recording and completes it when the
    // recording ends.
    //
    // The header written at the start is 80 bytes: the WAV layout above with a 28-byte
    // "JUNK" chunk between "WAVE" and "fmt ". Players skip it; if the recording outgrows
    // the 32-bit sizes of WAV, that chunk becomes the "ds64" chunk of an RF64 header in
    // place, so neither the samples nor the offsets of the fmt and data chunks move.
    class WavWriter
    {
    public:
        static constexpr int HEADER_SIZE = 80;
        // Largest data size whose RIFF size (data + 72) still fits a 32-bit field.
        static constexpr uint64_t MAX_WAV_DATA_SIZE = 0xFFFFFFFFull - 72;

        // `stream` is open: whether it takes a position is learnt here.
        explicit WavWriter(std::ostream &stream);

        // Writes the 80-byte header at the stream's current position: the WAV form
        // (`rf64` false) or the RF64 form, both with sizes for `data_size` sample bytes.
        // The sizes are true from the first byte on, so a file whose writer dies before it
        // comes back to them plays as the (empty) recording it is, not as a huge one (a
        // stream that cannot seek excepted, see seekable()).
        void write_header(int64_t samplerate, int channels, bool rf64, uint64_t data_size);

        // Sets the sizes to `data_size` sample bytes after the header, switching to RF64 when
        // they no longer fit WAV. Leaves the stream at its end. Called at the end.
        void finish_header(uint64_t data_size);

        // Called after each write while recording, with the sample bytes written so far: the
        // first call, and then one about every UPDATE_PERIOD, sets the sizes to them and
        // flushes, so a recording that never reaches its end (the process killed, the power
        // gone) plays what it held at the last update.
        void keep_up(uint64_t data_size);
        static constexpr std::chrono::seconds UPDATE_PERIOD{1};

        // A stream that takes no position (a pipe, a terminal) is never taken back to its
        // header (keep_up() only flushes it): a seek refused there would fail the next write.
        // Its header states the largest sizes, as streamed WAV does, so its reader takes
        // every sample up to the end of the stream (wav::UNKNOWN_SIZE).
        bool seekable() const { return can_seek; }

    private:
        std::ostream &stream;
        bool can_seek;
        int64_t samplerate = 0;
        int channels = 2;
        std::chrono::steady_clock::time_point next_update = std::chrono::steady_clock::time_point::min();
    };
} // namespace dsp
