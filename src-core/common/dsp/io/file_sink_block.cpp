/*
 * Converts blocks of complex float samples to the chosen format and appends them to a recording
 * file, with a header for WAV or through a compressor for ZIQ. The conversion buffers are
 * allocated when the format is set, so work() only fills them. Opening and closing happen on the
 * caller's thread while work() runs on the block's own, and `sink_mutex` guards the file, the
 * writers, the buffers and the failure text between them. The `recording` flag decides whether
 * work() writes or drops its input. A failed write is remembered rather than thrown, and is
 * reported once the recording is ended or asked about.
 */
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/volk_buffer.h"
#include "core/exception.h"
#include "core/logger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <volk/volk.h>

namespace dsp
{
    FileSinkBlock::FileSinkBlock(std::shared_ptr<stream<complex_t>> input) : Block(std::move(input)) {}

    FileSinkBlock::~FileSinkBlock()
    {
        // A block still running would write into what is released below.
        stop();
        {
            std::lock_guard<std::mutex> lock(sink_mutex);
            // Both writers were built on `output_file`, so they are released before it is closed.
            ziq_out.reset();
            wav_writer.reset();
            if (output_file.is_open())
                output_file.close();
        }
        release_buffers();
    }

    // Must not run while work() may be converting: set_output_sample_type() holds the lock around
    // it, and the destructor has stopped the block first.
    void FileSinkBlock::release_buffers()
    {
        for (void *p : {(void *)buffer_s8, (void *)buffer_s16, (void *)buffer_s32})
            if (p)
                volk_free(p);
        // The loop above walks copies of the pointers, so the members are cleared here; otherwise
        // the next call would free them again.
        buffer_s8 = nullptr, buffer_s16 = nullptr, buffer_s32 = nullptr;
    }

    void FileSinkBlock::set_output_sample_type(BasebandType type)
    {
        // Keeps work() from converting into a buffer that is being freed or replaced.
        std::lock_guard<std::mutex> lock(sink_mutex);
        if (type == sample_type)
            return;
        release_buffers();
        const int n = 2 * STREAM_BUFFER_SIZE;
        // CF_32 and ZIQ get no buffer: both take the float samples as they come.
        if (type.type == BasebandType::CS_8)
            buffer_s8 = create_volk_buffer<int8_t>(n, true);
        else if (type.type == BasebandType::CS_16 || type.type == BasebandType::WAV_16)
            buffer_s16 = create_volk_buffer<int16_t>(n, true);
        else if (type.type == BasebandType::CS_32)
            buffer_s32 = create_volk_buffer<int32_t>(n, true);
        sample_type = type;
    }

    std::string FileSinkBlock::start_recording(std::string name, uint64_t samplerate, bool name_is_complete)
    {
        std::lock_guard<std::mutex> lock(sink_mutex);

        // A recording still open is completed before the next one begins.
        if (output_file.is_open())
        {
            if (recording && wav_writer)
                wav_writer->finish_header(total_written);
            if (ziq_out)
                ziq_out->close();
            output_file.close();
            recording = false;
        }
        ziq_out.reset();
        wav_writer.reset();
        // Reset only now, because the header of a recording closed above is finished from this
        // count.
        total_written = 0;
        total_written_raw = 0;
        write_failed = false;
        failure_text.clear();

        const bool opened = name_is_complete ? output_file.open(name) : output_file.open(name, "." + std::string(sample_type));
        if (!opened)
        {
            const std::string asked = name_is_complete ? name : name + "." + std::string(sample_type);
            // Copied before logging, since calls made there may change errno.
            const std::string reason = std::strerror(errno);
            logger->error("Could not create the baseband file %s! There may be a permission issue: %s", asked.c_str(), reason.c_str());
            throw TESSARY_ERROR("Could not create the baseband file " + asked + ": " + reason);
        }
        // The name actually opened can differ from the one asked for, so later messages and the
        // resize use this one.
        const std::string path = output_file.path();

        if (sample_type.type == BasebandType::WAV_16)
        {
            wav_writer = std::make_unique<WavWriter>(output_file);
            // The final size is unknown here: work() hands the running count to keep_up(), and the
            // end of the recording hands the last one to finish_header().
            wav_writer->write_header((int64_t)samplerate, 2, false, 0);
        }
        else if (sample_type.type == BasebandType::ZIQ)
        {
            ziq_config.is_compressed = true;
            ziq_config.bits_per_sample = (uint8_t)sample_type.ziq_depth;
            ziq_config.samplerate = samplerate;
            ziq_config.annotation = "";
            ziq_out = std::make_shared<ziq::ziq_writer>(ziq_config, output_file);
        }
        // Cleared so that a value left by an earlier call is not reported as the reason below.
        errno = 0;
        // Pushes any header out now, so a file that takes no data is refused here and not at the
        // first samples.
        output_file.flush();
        if (!output_file || !std::filesystem::exists(path))
        {
            const std::string reason = errno != 0 ? std::strerror(errno) : "it is gone";
            output_file.close();
            logger->error("We have created the output baseband file, but it does not exist! There may be a permission issue! File : %s: %s",
                          path.c_str(), reason.c_str());
            throw TESSARY_ERROR("Could not write the baseband file " + path + ": " + reason);
        }
        current_path = path;
        // Set last: until then work() drops its input, so no sample can land before the header.
        recording = true;
        return path;
    }

    std::string FileSinkBlock::begin_recording(std::string name, uint64_t samplerate, bool name_is_complete)
    {
        std::string path = start_recording(std::move(name), samplerate, name_is_complete);
        start();
        return path;
    }

    // Waits on the lock for a buffer being written, so that buffer is in the file and in the
    // count. The block itself keeps running and drops what follows.
    void FileSinkBlock::stop_recording()
    {
        std::lock_guard<std::mutex> lock(sink_mutex);
        if (!recording)
            return;
        recording = false;
        // After a failed write (a full disk) the stream refuses everything; the header is
        // rewritten in place, which needs no room, so the file still plays what it holds.
        if (write_failed)
            output_file.clear();
        if (sample_type.type == BasebandType::WAV_16 && wav_writer)
            wav_writer->finish_header(total_written);
        if (ziq_out)
        {
            // zstd holds the recording's tail and checksum until its frame is ended.
            ziq_out->close();
            ziq_out.reset();
        }
        errno = 0;
        output_file.close();
        // Closing writes out what is still buffered and can fail too. An earlier write failure
        // keeps its own text, as it came first.
        if (output_file.fail() && !write_failed)
        {
            failure_text = "Could not complete " + current_path + ": " + (errno != 0 ? std::strerror(errno) : "closing failed");
            logger->error("Baseband file %s could not be completed", current_path.c_str());
        }
        // The failed write may have left part of its buffer: keep whole buffers only, as
        // the header counts them.
        if (write_failed && sample_type.type != BasebandType::ZIQ)
        {
            std::error_code ec;
            // For example, three WAV buffers of 8192 samples at 4 bytes each leave `total_written`
            // at 98304; if the fourth fails, the file is cut to the header plus 98304 bytes.
            const uint64_t header = sample_type.type == BasebandType::WAV_16 ? WavWriter::HEADER_SIZE : 0;
            std::filesystem::resize_file(current_path, header + total_written, ec);
        }
        total_written = 0;
        total_written_raw = 0;
    }

    void FileSinkBlock::discard_recording()
    {
        std::lock_guard<std::mutex> lock(sink_mutex);
        if (!recording)
            return;
        recording = false;
        // Dropped without close(): the end of the compressed stream is of no use in a file about
        // to be removed.
        ziq_out.reset();
        wav_writer.reset();
        if (output_file.discard())
            logger->info("Nothing was recorded: %s is removed", current_path.c_str());
        total_written = 0;
        total_written_raw = 0;
    }

    std::string FileSinkBlock::failure()
    {
        // The text is returned as a copy made under the lock, since work() may be setting it on
        // its own thread.
        std::lock_guard<std::mutex> lock(sink_mutex);
        return failure_text;
    }

    std::string FileSinkBlock::finish_recording()
    {
        std::string path;
        {
            // This lock must end before stop_recording(), which takes the same non-recursive mutex
            // and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(sink_mutex);
            if (!recording)
                return "";
            path = current_path;
        }
        stop_recording();
        const std::string reason = failure();
        if (!reason.empty())
        {
            logger->error("The recording %s is incomplete : %s", path.c_str(), reason.c_str());
            return reason;
        }
        std::error_code ec;
        const uintmax_t bytes = std::filesystem::file_size(path, ec);
        char size[32] = "";
        // Units are decimal: 1500000000 bytes show as "1.50 GB", 999000000 as "999.00 MB". When
        // the size cannot be read, the text stays empty and the message goes without it.
        if (!ec)
            std::snprintf(size, sizeof(size), bytes >= 1000000000ULL ? "%.2f GB" : "%.2f MB", bytes >= 1000000000ULL ? bytes / 1e9 : bytes / 1e6);
        logger->info("Recorded %s to %s", ec ? "the recording" : size, path.c_str());
        return "";
    }

    void FileSinkBlock::work()
    {
        int count = input_stream->read();
        // A first look without the lock, so an idle sink does not contend for it. Each way out of
        // work() flushes the input once, or the stream could not move on.
        if (count < 1 || !recording)
        {
            input_stream->flush();
            return;
        }

        std::lock_guard<std::mutex> lock(sink_mutex);
        // Checked again because the recording may have ended while this thread waited for the
        // lock.
        if (!recording || write_failed)
        {
            input_stream->flush();
            return;
        }
        const float *in = (const float *)input_stream->readBuffer;
        const unsigned values = 2 * (unsigned)count;
        uint64_t bytes = 0;
        errno = 0; // a failing write below leaves the system's reason here
        switch (sample_type.type)
        {
        case BasebandType::CF_32:
            output_file.write((const char *)in, (std::streamsize)count * 8);
            bytes = (uint64_t)count * 8;
            break;
        // An input of 1.0 becomes 2147483520; 1.5 gives 3221225280, which is held at 2147483647.
        case BasebandType::CS_32:
            // VOLK's vector kernel turns values past full scale into INT32_MIN, so an
            // overdriven sample would flip sign: saturate instead. The product is taken in
            // double: a float product keeps 24 bits and would be off by up to 128 steps.
            for (unsigned i = 0; i < values; i++)
                buffer_s32[i] = (int32_t)std::lrint(std::clamp((double)in[i] * 2147483520.0, -2147483648.0, 2147483647.0));
            output_file.write((const char *)buffer_s32, (std::streamsize)count * 8);
            bytes = (uint64_t)count * 8;
            break;
        case BasebandType::CS_16:
        case BasebandType::WAV_16:
            // VOLK saturates at this width: 1.0 becomes 32767, and 1.5 is held at 32767 too.
            volk_32f_s32f_convert_16i(buffer_s16, in, 32767.0f, values);
            output_file.write((const char *)buffer_s16, (std::streamsize)count * 4);
            bytes = (uint64_t)count * 4;
            break;
        case BasebandType::CS_8:
            volk_32f_s32f_convert_8i(buffer_s8, in, 127.0f, values);
            output_file.write((const char *)buffer_s8, (std::streamsize)count * 2);
            bytes = (uint64_t)count * 2;
            break;
        case BasebandType::ZIQ:
            if (ziq_out)
            {
                // Added here and not through `bytes`, because only the writer knows the compressed
                // size.
                total_written += (uint64_t)ziq_out->write(input_stream->readBuffer, count);
                // Two values of `ziq_depth` bits make `ziq_depth / 4` bytes a sample: at 16 bits,
                // 1000 samples count as 4000 bytes.
                total_written_raw += (uint64_t)count * (sample_type.ziq_depth / 4);
            }
            break;
        default: // cu8 cannot be recorded: the input is consumed
            break;
        }
        total_written += bytes;
        // The samples are no longer needed, so the stream gets its buffer back before the file
        // flush, which may be slow.
        input_stream->flush();
        // Flushing after each buffer makes a failure show up with the buffer that caused it, which
        // keeps the count in whole buffers.
        output_file.flush();
        if (!output_file)
        {
            failure_text = "Could not write " + current_path + ": " + (errno != 0 ? std::strerror(errno) : "write failed");
            // A full disk, a removed drive: say so once, stop counting what is not there.
            write_failed = true;
            // Takes back what was added above before the outcome was known; the header and the
            // final file length rely on this count.
            total_written -= bytes;
            logger->error("Writing the baseband file %s failed, samples from here on are lost", current_path.c_str());
            return;
        }
        if (wav_writer)
            wav_writer->keep_up(total_written);
    }
} // namespace dsp
