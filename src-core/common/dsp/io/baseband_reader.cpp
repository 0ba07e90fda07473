#include "common/dsp/io/baseband_reader.h"
#include "common/dsp/block.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"
#include "common/dsp/utils/cpu_features.h"
#include "common/dsp/volk_buffer.h"
#include "core/logger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <immintrin.h>
#include <volk/volk.h>

namespace dsp
{
    BasebandReader::~BasebandReader()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        ziq_reader.reset();
        input_file.close();
        release_buffers();
    }

    void BasebandReader::release_buffers()
    {
        for (void *p : {(void *)buffer_i32, (void *)buffer_i16, (void *)buffer_i8, (void *)buffer_u8})
            if (p)
                volk_free(p);
        buffer_i32 = nullptr, buffer_i16 = nullptr, buffer_i8 = nullptr, buffer_u8 = nullptr;
    }

    void BasebandReader::set_file(std::string path, BasebandType type, const GiveUp &give_up, FileReads reads)
    {
        std::error_code ec;
        // Opening one succeeds; only its reads fail, which would look like an empty recording.
        const bool directory = std::filesystem::is_directory(path, ec);
        // Opened before the lock is taken: a named pipe may be waited on for long, and
        // meanwhile a seek, the status or a close must not wait with it.
        const int fd = directory ? -1 : openToRead(path, give_up);
        const int open_error = errno;

        std::lock_guard<std::mutex> lock(main_mtx);
        file_path = path;
        failures_reported = 0;
        warning_reported = false;
        error.clear();
        ended = false;
        data_start = 0;
        data_end = UINT64_MAX;
        stated_end = UINT64_MAX;
        position = 0;
        pipe_prefix.clear();
        stream_sample_bytes = 0;
        delivered_total = 0;
        ziq_reader.reset();
        filesize = 0;
        is_pipe = is_wav = is_rf64 = false;

        if (directory)
        {
            input_file.close();
            error = path + " is a directory, not a recording";
            logger->error("%s", error.c_str());
            ended = true;
            return;
        }
        if (fd < 0)
        {
            input_file.close();
            ended = true;
            if (open_error == ECANCELED)
            {
                // A stop while it waited: nothing is wrong with the file.
                error = "Stopped while waiting for a program to write into " + path;
                logger->debug("%s", error.c_str());
                return;
            }
            error = "Could not open baseband file " + path + ": " + std::strerror(open_error);
            logger->error("%s", error.c_str());
            return;
        }
        input_file.adopt(fd, give_up, reads);

        // Anything but a plain file (a pipe, /dev/stdin, a device) is read as a stream: once,
        // forward, from the one descriptor opened, never opened a second time to look.
        const int64_t size = input_file.size();
        is_pipe = size < 0;
        filesize = is_pipe ? 1 : (uint64_t)size; // a stream has no size

        if (type != format || (buffer_i32 == nullptr && buffer_i16 == nullptr && buffer_i8 == nullptr && buffer_u8 == nullptr))
        {
            release_buffers();
            // One slice of raw values: every read is converted a slice at a time, and each
            // slice is read before it is converted, so the buffer needs no clearing.
            const int n = 2 * CONVERSION_SLICE;
            switch (type.type)
            {
            case BasebandType::CS_32:
                buffer_i32 = create_volk_buffer<int32_t>(n);
                break;
            case BasebandType::CS_16:
            case BasebandType::WAV_16:
                buffer_i16 = create_volk_buffer<int16_t>(n);
                break;
            case BasebandType::CS_8:
                buffer_i8 = create_volk_buffer<int8_t>(n);
                break;
            case BasebandType::CU_8:
                buffer_u8 = create_volk_buffer<uint8_t>(n);
                break;
            default:
                break;
            }
            format = type;
        }

        bool said = false; // the ZIQ reader says what is wrong with its header itself
        if (format.type == BasebandType::ZIQ)
        {
            ziq_reader = std::make_shared<ziq::ziq_reader>(input_file);
            if (!ziq_reader->is_valid())
            {
                error = "Unusable ZIQ header in " + path + ": " + ziq_reader->error();
                ended = true;
                said = true;
            }
            else
                data_start = ziq_reader->data_start();
        }
        else
            read_start(path);
        position = data_start;
        if (input_file.read_error() != 0)
        {
            // A header that looks cut short because its read failed: the failure is the reason.
            error = input_file.read_failure(path);
            ended = true;
            said = false;
        }
        if (!error.empty() && give_up && give_up())
        {
            // A header cut short by a stop while its writer was silent is no fault of the file.
            error = "Stopped while reading the start of " + path;
            logger->debug("%s", error.c_str());
        }
        else if (!error.empty() && !said)
            logger->error("%s", error.c_str());
    }

    bool BasebandReader::take_layout(const wav::Layout &layout, const std::string &path, bool rf64)
    {
        if (!layout.valid)
        {
            error = "Unusable " + std::string(rf64 ? "RF64" : "WAV") + " header in " + path + ": " + layout.error; // logged by set_file
            ended = true;
            return false;
        }
        if (layout.channels != 2)
            logger->warn("%s has %d channels; baseband plays its samples in pairs as I and Q", path.c_str(), (int)layout.channels);
        data_start = layout.data_offset;
        data_end = layout.data_size > UINT64_MAX - layout.data_offset ? UINT64_MAX : layout.data_offset + layout.data_size;
        stated_end = layout.stated_data_size > UINT64_MAX - layout.data_offset ? UINT64_MAX : layout.data_offset + layout.stated_data_size;
        return true;
    }

    void BasebandReader::read_start(const std::string &path)
    {
        auto read_some = [&](char *to, size_t n) {
            input_file.read(to, (std::streamsize)n);
            return (size_t)std::max<std::streamsize>(input_file.gcount(), 0);
        };
        char start[12];
        const size_t have = read_some(start, sizeof(start));
        // One rule for a file and a stream: the same first bytes are a header (or a header cut
        // short, refused) either way. A WAV's sizes are read as from a file
        // (wav::runsToTheEnd): a stated length ends the samples there, whatever follows.
        if (wav::startsHeader(start, have, format.type == BasebandType::WAV_16))
        {
            is_rf64 = have >= 4 && std::memcmp(start, "RF64", 4) == 0;
            is_wav = !is_rf64;
            if (take_layout(wav::readLayout(start, have, input_file, is_pipe ? -1 : (int64_t)filesize), path, is_rf64) && !is_pipe)
            {
                input_file.clear();
                input_file.seekg((std::streamoff)data_start);
            }
            return;
        }
        if (!is_pipe)
        {
            input_file.clear();
            input_file.seekg(0);
            return;
        }
        // Samples from a stream: keep what was read, completed to whole samples.
        const size_t bps = (size_t)std::max(1, format.bytes_per_sample());
        pipe_prefix.assign(start, have);
        if (have == sizeof(start) && have % bps != 0)
        {
            char more[8];
            pipe_prefix.append(more, read_some(more, bps - have % bps));
        }
        stream_sample_bytes = pipe_prefix.size();
        pipe_prefix.erase(pipe_prefix.size() - pipe_prefix.size() % bps);
    }

    namespace
    {
        // (value - 127) / 127, rounded once to float. Float division of the exact difference
        // is correctly rounded, so it gives for all 256 byte values what the computation in
        // double gives, and it vectorises.
        inline float cu8_value(uint8_t v) { return ((float)v - 127.0f) / 127.0f; }

        // The same quotient without a division: q = x · (1/127), then one correction step
        // with the exact remainder x − 127q (a fused multiply-add has no intermediate
        // rounding). Checked equal to the division for all 256 byte values.
        __attribute__((target("avx2,fma"))) inline __m256 cu8_values(__m128i bytes)
        {
            const __m256 centre = _mm256_set1_ps(127.0f), inverse = _mm256_set1_ps(1.0f / 127.0f);
            const __m256 x = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), centre);
            const __m256 q = _mm256_mul_ps(x, inverse);
            const __m256 remainder = _mm256_fnmadd_ps(q, centre, x);
            return _mm256_fmadd_ps(remainder, inverse, q);
        }

        __attribute__((target("avx2,fma"))) void convert_cu8_avx2(float *out, const uint8_t *in, unsigned values)
        {
            unsigned i = 0;
            for (; i + 16 <= values; i += 16)
            {
                const __m128i bytes = _mm_loadu_si128((const __m128i *)(in + i));
                _mm256_storeu_ps(out + i, cu8_values(bytes));
                _mm256_storeu_ps(out + i + 8, cu8_values(_mm_srli_si128(bytes, 8)));
            }
            for (; i + 8 <= values; i += 8)
                _mm256_storeu_ps(out + i, cu8_values(_mm_loadl_epi64((const __m128i *)(in + i))));
            for (; i < values; i++)
                out[i] = cu8_value(in[i]);
        }

        void convert_cu8(float *out, const uint8_t *in, unsigned values)
        {
            if (use_avx2_fma())
                return convert_cu8_avx2(out, in, values);
            for (unsigned i = 0; i < values; i++)
                out[i] = cu8_value(in[i]);
        }
    } // namespace

    void BasebandReader::convert(float *out, const void *raw, unsigned values)
    {
        switch (format.type)
        {
        case BasebandType::CS_32:
            volk_32i_s32f_convert_32f_u(out, (const int32_t *)raw, 2147483648.0f, values);
            break;
        case BasebandType::CS_16:
        case BasebandType::WAV_16:
            volk_16i_s32f_convert_32f_u(out, (const int16_t *)raw, 32767.0f, values);
            break;
        case BasebandType::CS_8:
            volk_8i_s32f_convert_32f_u(out, (const int8_t *)raw, 127.0f, values);
            break;
        case BasebandType::CU_8:
            convert_cu8(out, (const uint8_t *)raw, values);
            break;
        default: // cf32 was read in place
            break;
        }
    }

    void BasebandReader::rewind()
    {
        input_file.clear();
        ended = false;
        if (format.type == BasebandType::ZIQ)
            ziq_reader->seekg(0);
        else
            input_file.seekg((std::streamoff)data_start);
        position = data_start;
    }

    int BasebandReader::read_samples(complex_t *output, int count)
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        if (!error.empty())
            return 0;
        if (should_repeat && ended && !is_pipe)
            rewind();
        count = std::clamp(count, 0, STREAM_BUFFER_SIZE);
        if (count == 0)
            return 0;

        int delivered = 0;
        if (format.type == BasebandType::ZIQ)
        {
            delivered = std::max(0, ziq_reader->read(output, count));
            std::streampos here = input_file.tellg();
            if (here >= 0)
                position = (uint64_t)here;
            // Where a read failed, the compressed stream was not seen to stop, nor to break.
            if (!note_read_error())
                report_ziq_damage(delivered < count);
        }
        else
        {
            const int bps = format.bytes_per_sample();
            if (bps == 0)
                return 0;
            uint64_t want = (uint64_t)count * bps;
            // Chunks after the data (a LIST at the end) are not samples.
            if (data_end != UINT64_MAX)
                want = std::min<uint64_t>(want, data_end > position ? data_end - position : 0);
            const bool in_place = format.type == BasebandType::CF_32;
            char *raw = format.type == BasebandType::CS_32 ? (char *)buffer_i32
                        : format.type == BasebandType::CU_8 ? (char *)buffer_u8
                        : format.type == BasebandType::CS_8 ? (char *)buffer_i8
                                                            : (char *)buffer_i16;
            // Integer formats are read and converted a slice at a time through the raw
            // buffer, so the bytes just read are still in cache when they are converted;
            // floats go straight to the caller in one read.
            const uint64_t slice = in_place ? want : (uint64_t)CONVERSION_SLICE * bps;
            uint64_t got = 0;
            if (!pipe_prefix.empty())
            {
                got = std::min<uint64_t>(pipe_prefix.size(), want); // both whole samples, well within a slice
                char *dst = in_place ? (char *)output : raw;
                std::memcpy(dst, pipe_prefix.data(), got);
                convert((float *)output, dst, 2 * (unsigned)(got / bps));
                pipe_prefix.erase(0, got);
            }
            while (got < want)
            {
                const uint64_t ask = std::min(slice, want - got);
                char *dst = in_place ? (char *)output + got : raw;
                input_file.read(dst, (std::streamsize)ask);
                const uint64_t n = (uint64_t)std::max<std::streamsize>(input_file.gcount(), 0);
                // Slices start on whole samples; a partial one at the end of the file is dropped.
                convert((float *)(output + got / bps), dst, 2 * (unsigned)(n / bps));
                got += n;
                if (is_pipe)
                    stream_sample_bytes += n;
                if (n < ask)
                    break;
            }
            position += got;
            delivered = (int)(got / bps);
            note_read_error();
        }
        delivered_total += (uint64_t)delivered;
        if (delivered < count)
        {
            ended = true;
            report_shrunk();
            if ((is_wav || is_rf64) && error.empty())
                report_cut_short();
        }
        return delivered;
    }

    bool BasebandReader::note_read_error()
    {
        if (input_file.read_error() == 0)
            return false;
        if (error.empty())
        {
            error = input_file.read_failure(file_path);
            logger->error("%s", error.c_str());
        }
        ended = true;
        return true;
    }

    void BasebandReader::report_cut_short()
    {
        // A file's size tells at once, a stream's only at its end: said at the end for both,
        // so the same bytes give the same words either way.
        if (warning_reported || stated_end == UINT64_MAX || position >= stated_end)
            return;
        warning_reported = true;
        logger->warn("The recording %s holds %llu bytes of samples where its %s header states %llu: its last samples are missing", file_path.c_str(),
                     (unsigned long long)(position - data_start), is_rf64 ? "RF64" : "WAV", (unsigned long long)(stated_end - data_start));
    }

    void BasebandReader::report_shrunk()
    {
        if (warning_reported || is_pipe || !error.empty())
            return;
        const std::string shrunk = input_file.shrinking(file_path);
        if (shrunk.empty())
            return;
        warning_reported = true;
        logger->warn("The recording %s: its last samples are missing", shrunk.c_str());
    }

    void BasebandReader::report_ziq_damage(bool at_end)
    {
        // Said when met, not only when the file is done: playback that loops never is. The
        // first few are spelled out; what follows, counted, once the end is reached.
        const std::vector<std::string> &spelled = ziq_reader->read_failures();
        for (; failures_reported < spelled.size(); failures_reported++)
            logger->error("The recording %s is damaged: %s", file_path.c_str(), spelled[failures_reported].c_str());
        const size_t count = ziq_reader->read_failure_count();
        if (at_end && count > failures_reported)
        {
            logger->error("The recording %s is damaged in %zu more frames after those above", file_path.c_str(), count - failures_reported);
            failures_reported = count;
        }
        // A file cut while it was read is where its stream stops: that is the word to say.
        if (!warning_reported && !ziq_reader->read_warning().empty() && error.empty())
            report_shrunk();
        if (!warning_reported && !ziq_reader->read_warning().empty() && error.empty())
        {
            warning_reported = true;
            logger->warn("The recording %s %s", file_path.c_str(), ziq_reader->read_warning().c_str());
        }
    }

    void BasebandReader::seek_percent(float percent)
    {
        const double p = std::clamp(std::trunc((double)percent), 0.0, 100.0) / 100.0;
        std::lock_guard<std::mutex> lock(main_mtx);
        if (!error.empty() || is_pipe)
            return;
        input_file.clear();
        ended = false;
        const uint64_t end = std::min<uint64_t>(data_end, filesize);
        const uint64_t length = end > data_start ? end - data_start : 0;
        if (format.type == BasebandType::ZIQ)
        {
            ziq_reader->seekg((uint64_t)((double)length * p));
            return;
        }
        const uint64_t s = (uint64_t)format.bytes_per_sample();
        const uint64_t samples = length / s;
        const uint64_t target = samples == 0 ? 0 : (uint64_t)((double)(samples - 1) * p);
        position = data_start + s * target;
        input_file.seekg((std::streamoff)position);
    }

    void BasebandReader::close_file()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        if (ziq_reader)
            report_ziq_damage(true);
        ziq_reader.reset();
        input_file.close();
    }

    bool BasebandReader::is_eof()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        if (!error.empty())
            return true;
        if (format.type == BasebandType::ZIQ)
            return ziq_reader == nullptr || (ended && ziq_reader->ended());
        return ended;
    }

    std::string BasebandReader::why_unplayable()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        if (!error.empty())
            return error;
        if (is_pipe)
        {
            // Known once the stream ended (within its first bytes, already as it is opened); its
            // bytes say what a file of them would.
            const bool done = ended || (input_file.eof() && pipe_prefix.empty());
            if (!done || delivered_total > 0)
                return "";
            return no_samples(data_start + stream_sample_bytes, stream_sample_bytes);
        }
        const uint64_t end = std::min(data_end, filesize);
        return no_samples(filesize, end > data_start ? end - data_start : 0);
    }

    std::string BasebandReader::no_samples(uint64_t bytes, uint64_t sample_bytes)
    {
        auto none = [this](const std::string &reason) { return noSamplesIn(file_path, reason); };
        if (format.type == BasebandType::ZIQ)
        {
            if (!is_pipe)
            {
                // Compressed samples are known only once decompressed: the first one is tried.
                complex_t first;
                const int got = ziq_reader->read(&first, 1);
                if (note_read_error())
                    return error;
                rewind();
                if (got > 0)
                    return "";
            }
            const std::string damage = ziq_reader->read_failure();
            return none(damage.empty() ? "its ZIQ header is followed by none" : "it is damaged before its first sample: " + damage);
        }
        const uint64_t bps = (uint64_t)std::max(1, format.bytes_per_sample());
        if (sample_bytes >= bps)
            return "";
        if (bytes == 0)
            return none("it is empty");
        if (sample_bytes == 0 && (is_wav || is_rf64))
            return none("its " + std::string(is_rf64 ? "RF64" : "WAV") + " header is followed by none");
        return none("it ends inside its first sample (" + std::to_string(sample_bytes) + " of the " + std::to_string(bps) + " bytes a " +
                    std::string(format) + " sample takes)");
    }

    bool BasebandReader::is_stream()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        return is_pipe;
    }

    std::string BasebandReader::get_error()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        return error;
    }

    std::string BasebandReader::get_read_failure()
    {
        std::lock_guard<std::mutex> lock(main_mtx);
        return ziq_reader ? ziq_reader->read_failure() : std::string();
    }
} // namespace dsp
