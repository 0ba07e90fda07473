/*
 * Reads and writes the headers of WAV and RF64 files, and takes times, frequencies and sample
 * rates from recording names. The readLayout overloads end in one walk over the chunks, which
 * stops at the data chunk and returns either where the samples lie or a reason for refusing the
 * file. The name parsers fill a FilenameMetadata from the stem, using the recorder's own names or
 * those of other radio programs. WavWriter goes the other way: write_header comes first at the
 * start of the stream, samples follow, keep_up refreshes the sizes meanwhile and finish_header
 * settles them at the end. On a stream that cannot seek, the sizes stay marked as unknown, which
 * runsToTheEnd understands when reading back.
 */
#include "common/dsp/io/wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

// The le16, le32 and le64 readers and put() copy bytes as they stand, so a big-endian host would
// swap each number in the header.
static_assert(std::endian::native == std::endian::little, "WAV fields are read and written in host byte order");
static_assert(sizeof(unsigned long) == 8, "file-name numbers are scanned with %lu into 64 bits");

namespace wav
{
    // Looks at the first four bytes alone; the WAVE form and the chunks are left to readLayout.
    bool isValidWav(WavHeader header) { return std::memcmp(header.RIFF, "RIFF", 4) == 0; }
    bool isValidRF64(WavHeader header) { return std::memcmp(header.RIFF, "RF64", 4) == 0; }

    namespace
    {
        // Copies the first bytes of a file over a zeroed T, so a missing file gives all zeros and
        // a short one gives zeros after its last byte. Neither is reported: callers find out
        // through isValidWav or isValidRF64, which zeros fail. T has to be a plain struct laid out
        // as the bytes of the file.
        template <typename T>
        T readStart(const std::string &path)
        {
            T header;
            std::memset(&header, 0, sizeof(header));
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::status(path, ec)))
                return header;
            std::ifstream in(path, std::ios::binary);
            in.read((char *)&header, sizeof(header));
            return header;
        }

        // Copied with memcpy because a field may stand at an address not aligned for its type.
        uint32_t le32(const uint8_t *p)
        {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        uint16_t le16(const uint8_t *p)
        {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        uint64_t le64(const uint8_t *p)
        {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }

        // Takes the layout by value, so the refusal keeps whatever fields were already read.
        Layout invalid(Layout layout, const std::string &why)
        {
            layout.valid = false;
            layout.error = why;
            return layout;
        }

        // Bounds the walk: a stream has no known end, and one sending empty chunks for ever would
        // otherwise never be given up.
        constexpr int MAX_CHUNKS = 4096;
        constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
    } // namespace

    // Whether the size in the data chunk is a placeholder, so that the samples go on to the end of
    // the input. Zero and UNKNOWN_SIZE are placeholders. STREAMED_SIZE is one too, unless the RIFF
    // size leaves room for at least 8 more bytes (another chunk's header) after the data.
    bool runsToTheEnd(uint32_t data_size, uint32_t riff_size, uint64_t data_offset)
    {
        if (data_size == 0 || data_size == UNKNOWN_SIZE)
            return true;
        if (data_size != STREAMED_SIZE)
            return false;
        // The RIFF size counts from byte 8; sox's ends exactly with the data it states.
        const bool true_riff_size = riff_size != 0 && riff_size != UNKNOWN_SIZE;
        // With S = STREAMED_SIZE and data at 44, a RIFF size of S + 36 gives S + 44 against S +
        // 52: nothing follows the data, so the size is taken as a placeholder. A RIFF size of S +
        // 44 reaches S + 52, and the stated size is believed. The sums are 64-bit, as they may
        // pass 32 bits.
        return !(true_riff_size && (uint64_t)riff_size + 8 >= data_offset + data_size + 8);
    }

    // With fewer than four bytes there is no tag to compare, so the caller's own statement that
    // this is a WAV is returned; from four bytes on it no longer counts.
    bool startsHeader(const char *head, size_t have, bool declared_wav)
    {
        if (have < 4)
            return declared_wav;
        // The tag alone decides: a RIFF file of another form (an AVI) is refused by its header
        // (readLayout), never played as samples with its header among them.
        return std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
    }

    WavHeader parseHeaderFromFileWav(std::string path) { return readStart<WavHeader>(path); }
    RF64Header parseHeaderFromFileRF64(std::string path) { return readStart<RF64Header>(path); }

    // A negative `file_size` means the size is unknown and `in` is read forward only. The stream
    // must stand at the first byte of the header.
    Layout readLayout(std::istream &in, int64_t file_size)
    {
        char head[12];
        in.read(head, 12);
        return readLayout(head, (size_t)std::max<std::streamsize>(in.gcount(), 0), in, file_size);
    }

    // Walks the chunks from byte 12 until "data". `head` holds the 12 bytes already taken from the
    // input, so a forward-only `in` must stand right after them. On success `in` is left at the
    // first sample, because the last thing read is the header of the data chunk. A format chunk
    // has to come before the data; if there are several, the last one counts.
    Layout readLayout(const char *head, size_t have, std::istream &in, int64_t file_size)
    {
        Layout layout;
        if (have < 12)
            return invalid(layout, "File is too short for a WAV header");
        // An unknown size becomes the largest limit, so the range checks below pass and the end of
        // a stream shows through short reads instead.
        const uint64_t limit = file_size >= 0 ? (uint64_t)file_size : UINT64_MAX;
        if (std::memcmp(head, "RIFF", 4) == 0)
            layout.rf64 = false;
        else if (std::memcmp(head, "RF64", 4) == 0)
            layout.rf64 = true;
        else
            return invalid(layout, "File does not start with RIFF or RF64");
        if (std::memcmp(head + 8, "WAVE", 4) != 0)
            return invalid(layout, "RIFF file is not a WAVE file");
        const uint32_t riff_size = le32((const uint8_t *)head + 4);

        // A file is gone through by its offsets; a stream of unknown size (a pipe) only
        // forward, `at` counting what was read of it.
        const bool seekable = file_size >= 0;
        uint64_t at = 12;
        auto moveTo = [&](uint64_t pos) {
            // A short read leaves the stream failed, and seekg would then do nothing.
            in.clear();
            if (seekable)
            {
                in.seekg((std::streamoff)pos);
                at = pos;
            }
            else if (pos > at)
            {
                in.ignore((std::streamsize)(pos - at));
                // Counts what was really skipped, so a stream that ended early leaves `at` short
                // of `pos`, which the callers test.
                at += (uint64_t)std::max<std::streamsize>(in.gcount(), 0);
            }
        };
        auto readSome = [&](void *to, size_t n) {
            in.read((char *)to, (std::streamsize)n);
            const size_t got = (size_t)std::max<std::streamsize>(in.gcount(), 0);
            at += got;
            return got;
        };

        bool have_fmt = false, have_ds64 = false;
        uint64_t ds64_data_size = 0;
        uint64_t pos = 12;
        for (int n = 0; n < MAX_CHUNKS; n++)
        {
            uint8_t chunk[8];
            moveTo(pos);
            // The order matters: the position is checked before the read, since a stream that
            // ended during the skip would otherwise have its chunk header looked for in the wrong
            // place.
            if (pos + 8 > limit || at != pos || readSome(chunk, 8) != 8)
                return invalid(layout, "WAV file ends before its data chunk");
            const uint32_t size = le32(chunk + 4);
            const uint64_t body = pos + 8;

            if (std::memcmp(chunk, "data", 4) == 0)
            {
                if (!have_fmt)
                    return invalid(layout, "WAV file has no format chunk before its data");
                if (layout.channels == 0)
                    return invalid(layout, "WAV file declares zero channels");
                if (layout.samplerate == 0)
                    return invalid(layout, "WAV file declares a sample rate of 0");
                if (layout.bits_per_sample == 0)
                    return invalid(layout, "WAV file declares 0 bits per sample");
                uint64_t data_size = size;
                // RF64 puts UNKNOWN_SIZE in the 32-bit field when the real size is in ds64. Any
                // other value there is used as it is.
                if (layout.rf64 && size == UNKNOWN_SIZE)
                {
                    if (!have_ds64)
                        return invalid(layout, "RF64 file has no ds64 chunk for its data size");
                    data_size = ds64_data_size;
                }
                // A writer that never came back to its ds64 chunk leaves 0 there too.
                if (layout.rf64 ? data_size == 0 : runsToTheEnd(size, riff_size, body))
                    data_size = UINT64_MAX;
                layout.data_offset = body;
                layout.stated_data_size = data_size;
                // A recording cut short (or one still being written) states more than the
                // file holds: only what is there counts.
                if (file_size >= 0)
                    data_size = std::min<uint64_t>(data_size, body <= limit ? limit - body : 0);
                // For a file of 1080 bytes with data at 80 and 2000 bytes stated, data_size is
                // 1000 and stated_data_size stays 2000. A stream has nothing to be cut to: it
                // keeps the stated size, or UINT64_MAX when the data runs to the end.
                layout.data_size = data_size;
                layout.valid = true;
                return layout;
            }

            // Every other chunk must lie whole inside the file (with its pad byte) to be
            // skipped. A file's size tells at once; a stream's end only once the chunk is
            // read past, and a stream cut inside a chunk must be refused as its file is, with
            // the same words, before what the chunk holds is judged.
            const uint64_t next = body + size + (size & 1);
            // Chunks start on even offsets: a body of 5 bytes at 20 puts the next chunk at 26. The
            // sum is 64-bit, so a size near the 32-bit maximum does not wrap round to an earlier
            // chunk.
            if (next > limit)
                return invalid(layout, "WAV chunk runs past the end of the file");
            // A stream can pass over a chunk only by reading it, so a huge size would swallow the
            // input before any answer came.
            if (!seekable && size > MAX_STREAM_HEADER_CHUNK)
                return invalid(layout, "WAV chunk of " + std::to_string(size) + " bytes before the data, more than a header holds");

            const bool is_ds64 = std::memcmp(chunk, "ds64", 4) == 0, is_fmt = std::memcmp(chunk, "fmt ", 4) == 0;
            uint8_t fields[40] = {};
            // Takes no more than is used below: 24 bytes of ds64 reach past its data size, and 40
            // of the format chunk reach past the sub-format. Other chunks are skipped without
            // being kept.
            const uint32_t want = is_ds64 ? std::min<uint32_t>(size, 24) : is_fmt ? std::min<uint32_t>(size, 40) : 0;
            // The fields are read first, then the rest of the chunk is passed over. For a stream,
            // `at == next` is what proves that the chunk was complete.
            const bool whole = readSome(fields, want) == want && (moveTo(next), at == next);
            if (!whole)
                return invalid(layout, "WAV chunk runs past the end of the file");

            if (is_ds64)
            {
                if (size < 24)
                    return invalid(layout, "RF64 ds64 chunk is too short");
                // The data size is the second 64-bit field, after the RIFF size.
                ds64_data_size = le64(fields + 8);
                have_ds64 = true;
            }
            else if (is_fmt)
            {
                if (size < 16)
                    return invalid(layout, "WAV format chunk is too short");
                layout.audio_format = le16(fields);
                layout.channels = le16(fields + 2);
                layout.samplerate = le32(fields + 4);
                // Bytes 8 to 11, the byte rate, are passed over: it follows from the other fields.
                layout.block_align = le16(fields + 12);
                layout.bits_per_sample = le16(fields + 14);
                // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its
                // sub-format GUID.
                if (layout.audio_format == FORMAT_EXTENSIBLE && size >= 40)
                    layout.audio_format = le16(fields + 24);
                have_fmt = true;
            }
            pos = next;
        }
        return invalid(layout, "WAV file has too many chunks before its data");
    }

    // When the size cannot be found, -1 has the file read forward only instead of refused.
    Layout readLayout(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return invalid(Layout(), "Could not open " + path);
        std::error_code ec;
        uint64_t size = std::filesystem::file_size(path, ec);
        return readLayout(in, ec ? -1 : (int64_t)size);
    }

    // ------------------------------------------------------------ file names

    namespace
    {
        // The value, or 0 where it cannot be a frequency (negative, not finite, too big).
        uint64_t toHz(double value)
        {
            // The bound, as a double, is 2^64, the first value that no longer fits; converting it
            // or a negative number to uint64_t would be undefined. Fractions are dropped by the
            // conversion.
            if (!std::isfinite(value) || value < 0 || value >= 18446744073709551615.0)
                return 0;
            return (uint64_t)value;
        }

        // For names whose time is UTC, whatever the zone of this machine.
        int64_t fromUtc(std::tm tm) { return (int64_t)timegm(&tm); }
        int64_t fromLocal(std::tm tm)
        {
            // Lets mktime work out whether summer time applied on that date. The 0 left by
            // clearing `tm` would state that it did not, and shift summer recordings by an hour.
            // The zone is that of the machine reading the name.
            tm.tm_isdst = -1;
            return (int64_t)mktime(&tm);
        }

        // Recording names of other programs' audio recordings: every pattern is tried, a
        // later match overriding an earlier one.
        void parseAudioName(const std::string &stem, FilenameMetadata &md)
        {
            // In the patterns below the count returned by sscanf is the whole test: text after the
            // last number, such as "Hz_AF", is not checked. `tm` is cleared before each try,
            // because a pattern that fails halfway has already filled some fields. Months go from
            // 1-12 to 0-11 and years count from 1900, as std::tm wants.
            const char *s = stem.c_str();
            unsigned long freq = 0;
            int sat = 0;
            std::tm tm{};

            tm = {};
            // The time comes before the date here: "audio_137100000Hz_10-20-30_01-05-2024" is 1
            // May 2024, 10:20:30.
            if (sscanf(s, "audio_%luHz_%d-%d-%d_%d-%d-%d", &freq, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tm.tm_mday, &tm.tm_mon, &tm.tm_year) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.frequency = freq;
                md.timestamp = fromLocal(tm);
            }
            tm = {};
            if (sscanf(s, "HDSDR_%4d%2d%2d_%2d%2d%2dZ_%lukHz_AF", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &freq) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                // The name gives kHz: 137100 becomes 137100000 Hz. The product is made as a
                // double, so one too large for 64 bits reaches toHz and gives 0 instead of
                // wrapping.
                md.frequency = toHz((double)freq * 1000.0);
                md.timestamp = fromUtc(tm);
            }
            tm = {};
            if (sscanf(s, "SDRSharp_%4d%2d%2d_%2d%2d%2dZ_%luHz_AF", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &freq) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.frequency = freq;
                md.timestamp = fromUtc(tm);
            }
            tm = {};
            if (sscanf(s, "SDRUno_%4d%2d%2d_%2d%2d%2d_%luHz", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &freq) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.frequency = freq;
                md.timestamp = fromLocal(tm);
            }
            tm = {};
            // A bare time carries no frequency, so only the timestamp is set. The field widths are
            // what split the unbroken digits: "20240501T102030Z" reads as 2024, 05, 01, 10, 20,
            // 30.
            if (sscanf(s, "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 6)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.timestamp = fromUtc(tm);
            }
            tm = {};
            // No "Z" marks it, but this time is taken as UTC, unlike the SDRUno one above.
            if (sscanf(s, "gqrx_%4d%2d%2d_%2d%2d%2d_%lu", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &freq) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.frequency = freq;
                md.timestamp = fromUtc(tm);
            }
            tm = {};
            if (sscanf(s, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 6)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.timestamp = fromUtc(tm);
            }
            // The three spellings differ in the dashes round the satellite number:
            // "NOAA19-20240501-102030" fits the second. The number is read to get past it and is
            // not kept.
            for (const char *noaa : {"NOAA%2d%4d%2d%2d-%2d%2d%2d", "NOAA%2d-%4d%2d%2d-%2d%2d%2d", "NOAA-%2d-%4d%2d%2d-%2d%2d%2d"})
            {
                tm = {};
                if (sscanf(s, noaa, &sat, &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 7)
                {
                    tm.tm_mon -= 1, tm.tm_year -= 1900;
                    md.timestamp = fromLocal(tm);
                }
            }
        }

        // The format our recorder's extension names; empty for anything else (".wav" takes
        // its format from the header).
        std::string formatFromExtension(const std::string &ext)
        {
            // Returns the extension without its dot; the shorter spellings below get a "c" in
            // front, so ".s16" and ".cs16" both give "cs16". The comparison is case-sensitive.
            for (const char *f : {".cf32", ".cs32", ".cs16", ".cs8"})
                if (ext == f)
                    return ext.substr(1);
            for (const char *f : {".f32", ".s32", ".s16", ".s8"})
                if (ext == f)
                    return "c" + ext.substr(1);
            return "";
        }

        // Baseband recording names: the first pattern that matches decides.
        void parseBasebandName(const std::string &stem, const std::string &ext, FilenameMetadata &md)
        {
            const char *s = stem.c_str();
            unsigned long freq = 0, rate = 0;
            double mhz = 0;
            char month[4] = {};
            std::tm tm{};

            // A match needs all seven values and returns at once, so a later pattern cannot change
            // the result.
            if (sscanf(s, "baseband_%luHz_%d-%d-%d_%d-%d-%d", &freq, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tm.tm_mday, &tm.tm_mon, &tm.tm_year) == 7)
            {
                tm.tm_mon -= 1, tm.tm_year -= 1900;
                md.frequency = freq;
                md.timestamp = fromLocal(tm);
                return;
            }
            tm = {};
            // Fits "01-May-2024 102030.123 137.500MHz". The digits after the seconds are read and
            // dropped by %*d, which does not add to the count, hence 7. `month` has room for the
            // three letters and the closing zero.
            if (sscanf(s, "%d-%3s-%d %2d%2d%2d.%*d %lfMHz", &tm.tm_mday, month, &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &mhz) == 7)
            {
                static const char *MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
                // A month that is not in the table stays January.
                tm.tm_mon = 0;
                for (int m = 0; m < 12; m++)
                    if (std::strcmp(month, MONTHS[m]) == 0)
                        tm.tm_mon = m;
                tm.tm_year -= 1900;
                md.frequency = toHz(mhz * 1000000.0);
                md.timestamp = fromLocal(tm);
                return;
            }
            // Our own names, with and without milliseconds.
            for (const char *own : {"%d-%d-%d_%d-%d-%d_%luSPS_%luHz", "%d-%d-%d_%d-%d-%d-%*d_%luSPS_%luHz"})
            {
                tm = {};
                // "2024-05-01_10-20-30_2400000SPS_137100000Hz" fits the first pattern. With "-042"
                // after the seconds that one stops at the dash, and the second reads the
                // milliseconds without keeping them, so both give a whole second. The "_2" that
                // RecordingFile adds to a taken name comes after the last number and does not
                // disturb the match. These patterns must follow the names made by
                // prepareBasebandFileName.
                if (sscanf(s, own, &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &rate, &freq) == 8)
                {
                    tm.tm_mon -= 1, tm.tm_year -= 1900;
                    md.frequency = freq;
                    md.timestamp = fromUtc(tm);
                    md.baseband_format = formatFromExtension(ext);
                    // A WAV header states its own rate, so the one in the name is left unused.
                    if (ext != ".wav")
                        md.samplerate = rate;
                    return;
                }
            }
        }
    } // namespace

    // Tries the patterns on the name without its folder and last extension. When none fits, the
    // metadata is returned as it was constructed.
    FilenameMetadata tryParseFilenameMetadata(std::string path, bool audio_names)
    {
        FilenameMetadata md;
        std::filesystem::path p(path);
        const std::string stem = p.stem().string();
        if (audio_names)
            parseAudioName(stem, md);
        else
            parseBasebandName(stem, p.extension().string(), md);
        return md;
    }
} // namespace wav

namespace dsp
{
    namespace
    {
        // The type given at the call sets the width of the field in the file, so it is spelled out
        // at each call and not left to the argument.
        template <typename T>
        void put(std::ostream &out, T value)
        {
            out.write((const char *)&value, sizeof(T));
        }
    } // namespace

    // tellp gives -1 on a stream without a position, such as a RecordingFile on a pipe or a handed
    // descriptor written in sequence. This is asked once, so the stream must already be open when
    // the writer is made.
    WavWriter::WavWriter(std::ostream &stream) : stream(stream), can_seek(stream.tellp() != std::streampos(-1)) {}

    // Both forms take the same 80 bytes: 12 for RIFF/WAVE, 36 for JUNK or ds64, 24 for the format
    // and 8 for the data chunk's header. That lets finish_header turn one into the other without
    // moving a sample; a field added to one form must be matched in the other. The rate and
    // channel count are kept for that rewrite.
    void WavWriter::write_header(int64_t rate, int channel_count, bool rf64, uint64_t data_size)
    {
        samplerate = rate;
        channels = channel_count;
        const uint16_t ch = (uint16_t)channels;
        // Samples are 16-bit: 48000 Hz with 2 channels gives 192000 bytes a second and blocks of 4
        // bytes.
        const uint32_t byte_rate = (uint32_t)(samplerate * ch * 16 / 8);
        const uint16_t block_align = (uint16_t)(ch * 2);

        if (rf64)
        {
            stream.write("RF64", 4);
            put<uint32_t>(stream, wav::UNKNOWN_SIZE);
            stream.write("WAVE", 4);
            stream.write("ds64", 4);
            put<uint32_t>(stream, 28);
            // The RIFF size leaves out its own first 8 bytes: 80 - 8 = 72.
            put<uint64_t>(stream, data_size + 72);
            put<uint64_t>(stream, data_size);
            put<uint64_t>(stream, data_size / 4);
            put<uint32_t>(stream, 0);
        }
        else
        {
            // The JUNK chunk keeps room for ds64, should the recording need it.
            const char junk[28] = {};
            // Capped so that the 32-bit sizes cannot wrap to a small number; a longer recording
            // gets its true size when finish_header changes it to RF64.
            const uint64_t fitting = std::min<uint64_t>(data_size, MAX_WAV_DATA_SIZE);
            stream.write("RIFF", 4);
            put<uint32_t>(stream, can_seek ? (uint32_t)(fitting + HEADER_SIZE - 8) : wav::UNKNOWN_SIZE);
            stream.write("WAVE", 4);
            stream.write("JUNK", 4);
            put<uint32_t>(stream, 28);
            stream.write(junk, 28);
        }
        stream.write("fmt ", 4);
        put<uint32_t>(stream, 16);
        put<uint16_t>(stream, 1);
        put<uint16_t>(stream, ch);
        put<uint32_t>(stream, (uint32_t)samplerate);
        put<uint32_t>(stream, byte_rate);
        put<uint16_t>(stream, block_align);
        put<uint16_t>(stream, 16);
        if (rf64)
        {
            stream.write("data", 4);
            // Sends the reader to ds64 for the size.
            put<uint32_t>(stream, wav::UNKNOWN_SIZE);
        }
        else
        {
            stream.write("data", 4);
            // Without a way back to this field, the unknown size tells a reader to take the
            // samples up to the end.
            put<uint32_t>(stream, can_seek ? (uint32_t)std::min<uint64_t>(data_size, MAX_WAV_DATA_SIZE) : wav::UNKNOWN_SIZE);
        }
    }

    // `data_size` is the number of sample bytes written so far. The offsets are absolute, so the
    // header must stand at the very start of the stream.
    void WavWriter::finish_header(uint64_t data_size)
    {
        if (!can_seek)
            return;
        if (data_size > MAX_WAV_DATA_SIZE)
        {
            // Writes the RF64 form over the first header, ds64 landing exactly on the JUNK chunk.
            stream.seekp(0);
            write_header(samplerate, channels, true, data_size);
        }
        else
        {
            // Offset 4 is the RIFF size and 76 the data size, the last 4 of the 80 header bytes.
            // The rest of the header does not depend on the length.
            stream.seekp(4);
            put<uint32_t>(stream, (uint32_t)(data_size + HEADER_SIZE - 8));
            stream.seekp(76);
            put<uint32_t>(stream, (uint32_t)data_size);
        }
        // Back to the end, or the next samples would be written over the first ones.
        stream.seekp(0, std::ios::end);
    }

    // Cheap enough to call after each block, since it returns at once until UPDATE_PERIOD has
    // passed. If the program stops without finishing, the header on disk is then out by about what
    // was recorded since the last update.
    void WavWriter::keep_up(uint64_t data_size)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_update)
            return;
        finish_header(data_size);
        // Hands the new sizes and the samples still in the buffer to the system. It runs on a
        // stream that cannot seek as well, where finish_header changed nothing.
        stream.flush();
        // Counted from this call, so a long pause is followed by one update and not by a row of
        // overdue ones.
        next_update = now + UPDATE_PERIOD;
    }
} // namespace dsp
