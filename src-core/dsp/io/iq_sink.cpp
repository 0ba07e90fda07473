#include "dsp/io/iq_sink.h"
#include "utils/time.h"

#include "common/dsp/io/recording_names.h"
#include "common/dsp/io/wav.h"
#include "core/logger.h"
#include "dsp/block_settings.h"
#include "dsp/take_input.h"

#include <volk/volk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace corvane::ndsp
{
    namespace
    {
        // cu8 has no VOLK kernel: offset by 127, round ties to even like the kernels, saturate.
        void convert_cu8(uint8_t *out, const float *in, size_t values)
        {
            for (size_t i = 0; i < values; i++)
            {
                float v = std::nearbyint(in[i] * 127.0f + 127.0f);
                out[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
            }
        }

        void clamp_full_scale(float *values, size_t count)
        {
            for (size_t i = 0; i < count; i++)
                values[i] = std::clamp(values[i], -1.0f, 1.0f);
        }

        // Largest buffer_size whose 2 x count still fits a signed 32-bit integer.
        constexpr int MAX_BUFFER_SIZE = 1073741823;
    } // namespace

    IQSinkBlock::IQSinkBlock() : Block("iq_sink_c", {{"in", COMPLEX, nullptr, nullptr}}, {})
    {
        // Every value is read before the member changes, so a refused one leaves it as it was.
        setting_table = fixedWhileRunning({
            fileSetting("file", file),
            namedTypeSetting("type", type),
            boundSetting("buffer_size", "int", buffer_size, readIntSetting),
            boundSetting("autogen", "bool", autogen),
            boundSetting("samplerate", "float", samplerate),
            boundSetting("frequency", "float", frequency),
            boundSetting("timestamp", "float", timestamp),
        });
    }

    IQSinkBlock::~IQSinkBlock() { close_file(); }

    std::string IQSinkBlock::prepareBasebandFileName(double timestamp, uint64_t samplerate, uint64_t frequency)
    {
        return ::prepareBasebandFileName(timestamp, samplerate, frequency);
    }

    void IQSinkBlock::start()
    {
        if (is_running || block_thread.joinable())
            throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");

        bytes_written = 0;
        data_bytes = 0;
        std::string path = file, extension;
        if (autogen)
        {
            // Negative or non-finite values would make the integer conversion undefined.
            auto as_u64 = [](double v) -> uint64_t { return (std::isfinite(v) && v > 0) ? (uint64_t)std::min(v, 1.8e19) : 0; };
            path = file + "/" + prepareBasebandFileName(timestamp, as_u64(samplerate), as_u64(frequency));
            extension = "." + (std::string)type;
        }

        bool converts = type.type != IQType::CF_32;
        if (converts && (buffer_size < 1 || buffer_size > MAX_BUFFER_SIZE))
            throw std::runtime_error("Invalid DSP buffer size requested!");

        // Starting again (or twice in one second) never empties an earlier recording.
        if (!(autogen ? output.open(path, extension) : output.open(path)))
            throw TESSARY_ERROR("Couldn't open IQ file for writing at " + path + extension + ": " + std::strerror(errno));
        {
            std::lock_guard<std::mutex> lock(path_mtx);
            output_path = output.path();
        }
        logger->info("Recording IQ to %s", output.path().c_str());

        try
        {
            // The conversion buffer is sized by work() to the pieces it really converts: input
            // buffers are mostly far smaller than buffer_size, whose clearing alone would
            // cost more than recording them.
            if (type.type == IQType::WAV_16)
            {
                wav_writer = std::make_unique<dsp::WavWriter>(output);
                wav_writer->write_header(std::isfinite(samplerate) && samplerate > 0 ? (int64_t)samplerate : 0, 2, false, 0);
            }
            Block::start();
        }
        catch (...)
        {
            close_file();
            throw;
        }
    }

    bool IQSinkBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        // The buffer waited for and those already queued behind it are written, then given
        // back together: a producer waiting for free buffers is woken once for them all.
        DSPBuffer batch[MAX_BATCH];
        const int taken = takeWaiting(in_stream, batch, MAX_BATCH);
        const bool ends = batch[taken - 1].is_terminator();
        try
        {
            for (int b = 0; b < (ends ? taken - 1 : taken); b++)
                record(batch[b]);
        }
        catch (...)
        {
            for (int b = 0; b < taken; b++)
                in_stream.free_queue.wait_enqueue(batch[b]);
            throw;
        }
        for (int b = 0; b < taken; b++)
            in_stream.free_queue.wait_enqueue(batch[b]);
        if (wav_writer)
            wav_writer->keep_up(data_bytes);
        return ends;
    }

    void IQSinkBlock::record(const DSPBuffer &in)
    {
        const float *samples = in.samples<float>();
        int sample_bytes = type.bytes_per_sample();
        // An input buffer larger than the conversion buffer is written in several pieces,
        // so nothing is lost and nothing overruns.
        uint32_t chunk = type.type == IQType::CF_32 ? in.size : (uint32_t)std::min<int64_t>(buffer_size, in.size);
        if (type.type != IQType::CF_32 && conversion.size() < (size_t)chunk * sample_bytes)
            conversion.resize((size_t)chunk * sample_bytes);
        for (uint32_t done = 0; done < in.size;)
        {
            uint32_t n = std::min(chunk, in.size - done);
            const float *src = samples + 2 * (size_t)done;
            const char *bytes = reinterpret_cast<const char *>(conversion.data());
            unsigned values = 2 * n;
            switch (type.type)
            {
            case IQType::CF_32:
                bytes = reinterpret_cast<const char *>(src);
                break;
            case IQType::CS_32:
                // The kernel clamps to (float)INT32_MAX, which is 2^31 and converts to INT32_MIN:
                // without this, everything above full scale would flip sign. The input buffer
                // is ours until it goes back, so it is clamped where it lies.
                clamp_full_scale(const_cast<float *>(src), values);
                volk_32f_s32f_convert_32i(reinterpret_cast<int32_t *>(conversion.data()), src, 2147483520.0f, values);
                break;
            case IQType::CS_16:
            case IQType::WAV_16:
                volk_32f_s32f_convert_16i(reinterpret_cast<int16_t *>(conversion.data()), src, 32767.0f, values);
                break;
            case IQType::CS_8:
                volk_32f_s32f_convert_8i(reinterpret_cast<int8_t *>(conversion.data()), src, 127.0f, values);
                break;
            case IQType::CU_8:
                convert_cu8(conversion.data(), src, values);
                break;
            }
            size_t count = (size_t)n * sample_bytes;
            errno = 0; // a refused write leaves the system's reason here
            output.write(bytes, count);
            if (output.good())
            {
                bytes_written.fetch_add(count, std::memory_order_relaxed);
                data_bytes += count;
            }
            else
            {
                // The setting names a folder when the name is made here: the recording's own
                // name is said beside it.
                const std::string where = output.path() == file ? file : file + " (" + output.path() + ")";
                logger->error("Error writing %d bytes to %s: %s", (int)count, where.c_str(), errno != 0 ? std::strerror(errno) : "write failed");
                output.clear();
            }
            done += n;
        }
    }

    void IQSinkBlock::stop(bool stop_proper, bool force)
    {
        Block::stop(stop_proper, force);
        close_file();
    }

    void IQSinkBlock::close_file()
    {
        if (output.is_open())
        {
            if (wav_writer)
                wav_writer->finish_header(data_bytes);
            // The last buffered bytes go out here: a disk that refuses them is said.
            if (!output.close())
                logger->error("Could not complete %s: %s", output.path().c_str(), errno != 0 ? std::strerror(errno) : "closing failed");
        }
        wav_writer.reset();
        conversion = volk::vector<uint8_t>();
    }

    void IQSinkBlock::setup_autogen(const std::string &folder, double samplerate, double frequency, IQType type)
    {
        set_cfg("file", folder);
        set_cfg("autogen", true);
        set_cfg("samplerate", samplerate);
        set_cfg("frequency", frequency);
        set_cfg("timestamp", getTime());
        set_cfg("type", (std::string)type);
    }
} // namespace corvane::ndsp
