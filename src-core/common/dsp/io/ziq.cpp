#include "common/dsp/io/ziq.h"
#include "common/dsp/block.h"
#include "common/dsp/volk_buffer.h"
#include "core/logger.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <volk/volk.h>
#include <zstd.h>
#include <zstd_errors.h>

static_assert(std::endian::native == std::endian::little, "ZIQ fields are read and written in host byte order");

namespace ziq
{
    namespace
    {
        constexpr char SIGNATURE[4] = {'Z', 'I', 'Q', '_'};
        // Compressed bytes pulled from the file at a time: small, so a read decompresses
        // little more than it needs.
        constexpr size_t INPUT_CHUNK = 8192;
        // Annotation length accepted when the file's size cannot be known (a pipe).
        constexpr uint64_t MAX_UNSIZED_ANNOTATION = 1 << 20;

        struct RawHeader
        {
            char signature[4] = {};
            uint8_t compressed = 0;
            uint8_t depth = 0;
            uint64_t samplerate = 0;
            uint64_t annotation_length = 0;
            bool complete = false; // all 22 bytes were there
        };

        RawHeader readFixedHeader(std::istream &in)
        {
            uint8_t bytes[HEADER_FIXED_SIZE] = {};
            in.read((char *)bytes, sizeof(bytes));
            RawHeader h;
            h.complete = in.gcount() == (std::streamsize)sizeof(bytes);
            std::memcpy(h.signature, bytes, 4);
            h.compressed = bytes[4];
            h.depth = bytes[5];
            std::memcpy(&h.samplerate, bytes + 6, 8);
            std::memcpy(&h.annotation_length, bytes + 14, 8);
            return h;
        }

        // Bytes left in the stream from its current position; -1 when it cannot seek.
        int64_t remainingBytes(std::istream &in)
        {
            std::streampos here = in.tellg();
            if (here < 0)
                return -1;
            in.seekg(0, std::ios::end);
            std::streampos end = in.tellg();
            in.seekg(here);
            if (end < 0)
            {
                in.clear();
                in.seekg(here);
                return -1;
            }
            return (int64_t)(end - here);
        }

        bool annotationFits(uint64_t length, int64_t remaining)
        {
            return remaining >= 0 ? length <= (uint64_t)remaining : length <= MAX_UNSIZED_ANNOTATION;
        }

        int bytesPerSample(int depth) { return depth == 8 ? 2 : depth == 16 ? 4 : depth == 32 ? 8 : 0; }
    } // namespace

    // ---------------------------------------------------------------- writer

    ziq_writer::ziq_writer(ziq_cfg cfg_in, std::ostream &stream) : cfg(std::move(cfg_in)), stream(stream)
    {
        uint64_t annotation_length = cfg.annotation.size();
        uint8_t compressed = cfg.is_compressed ? 1 : 0;
        stream.write(SIGNATURE, 4);
        stream.write((char *)&compressed, 1);
        stream.write((char *)&cfg.bits_per_sample, 1);
        stream.write((char *)&cfg.samplerate, 8);
        stream.write((char *)&annotation_length, 8);
        stream.write(cfg.annotation.data(), (std::streamsize)cfg.annotation.size());

        buffer_size = (uint64_t)dsp::STREAM_BUFFER_SIZE;

        if (cfg.is_compressed)
        {
            zstd_ctx = ZSTD_createCCtx();
            if (zstd_ctx == nullptr)
                throw std::runtime_error("Could not create the ZIQ compressor!");
            ZSTD_CCtx_setParameter(zstd_ctx, ZSTD_c_compressionLevel, compression_level);
            ZSTD_CCtx_setParameter(zstd_ctx, ZSTD_c_checksumFlag, 1);
            // A library built without threads refuses this and compresses on the caller's
            // thread instead, which is still correct.
            ZSTD_CCtx_setParameter(zstd_ctx, ZSTD_c_nbWorkers, compression_threads);
            // Drained to the file whenever it fills, so its size only sets how often we write.
            output_capacity = std::max<size_t>(ZSTD_CStreamOutSize(), 1 << 20);
            output_buffer = dsp::create_volk_buffer<uint8_t>((int)output_capacity);
        }

        if (cfg.bits_per_sample == 8)
            buffer_i8 = dsp::create_volk_buffer<int8_t>(2 * (int)buffer_size);
        else if (cfg.bits_per_sample == 16)
            buffer_i16 = dsp::create_volk_buffer<int16_t>(2 * (int)buffer_size);
    }

    ziq_writer::~ziq_writer()
    {
        close();
        if (zstd_ctx)
            ZSTD_freeCCtx(zstd_ctx);
        if (output_buffer)
            volk_free(output_buffer);
        if (buffer_i8)
            volk_free(buffer_i8);
        if (buffer_i16)
            volk_free(buffer_i16);
    }

    int ziq_writer::write(complex_t *samples, int count)
    {
        if (closed || count <= 0)
            return 0;
        if (cfg.bits_per_sample != 8 && cfg.bits_per_sample != 16 && cfg.bits_per_sample != 32)
            return 0;

        int written = 0;
        // The conversion buffers hold one stream buffer; longer calls go in pieces.
        for (int done = 0; done < count;)
        {
            int n = std::min<int>(count - done, (int)buffer_size);
            const float *in = (const float *)(samples + done);
            const uint8_t *data;
            size_t bytes;
            if (cfg.bits_per_sample == 8)
            {
                volk_32f_s32f_convert_8i(buffer_i8, in, 127.0f, (unsigned)(2 * n));
                data = (const uint8_t *)buffer_i8;
                bytes = 2 * (size_t)n;
            }
            else if (cfg.bits_per_sample == 16)
            {
                volk_32f_s32f_convert_16i(buffer_i16, in, 32767.0f, (unsigned)(2 * n));
                data = (const uint8_t *)buffer_i16;
                bytes = 4 * (size_t)n;
            }
            else
            {
                data = (const uint8_t *)in;
                bytes = 8 * (size_t)n;
            }

            if (cfg.is_compressed)
                written += compress_and_write(data, bytes, false);
            else
            {
                stream.write((const char *)data, (std::streamsize)bytes);
                written += (int)bytes;
            }
            done += n;
        }
        return written;
    }

    int ziq_writer::close()
    {
        if (closed)
            return 0;
        closed = true;
        if (!cfg.is_compressed || compression_failed)
            return 0;
        int written = compress_and_write(nullptr, 0, true);
        stream.flush();
        return written;
    }

    int ziq_writer::compress_and_write(const uint8_t *data, size_t length, bool end)
    {
        if (compression_failed || (length == 0 && !end))
            return 0;
        ZSTD_inBuffer input = {data, length, 0};
        int written = 0;
        while (true)
        {
            ZSTD_outBuffer output = {output_buffer, output_capacity, 0};
            size_t remaining = ZSTD_compressStream2(zstd_ctx, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(remaining))
            {
                logger->error("ZIQ compression failed, the recording ends here: %s", ZSTD_getErrorName(remaining));
                compression_failed = true;
                return written;
            }
            if (output.pos > 0)
            {
                stream.write((const char *)output_buffer, (std::streamsize)output.pos);
                written += (int)output.pos;
            }
            // Continuing: done once zstd holds all of the input. Ending: done once it
            // reports nothing left to flush.
            if (end ? remaining == 0 : input.pos == input.size)
                return written;
        }
    }

    // ---------------------------------------------------------------- frame walker

    namespace
    {
        constexpr uint32_t ZSTD_FRAME_MAGIC = 0xFD2FB528;
        constexpr uint32_t SKIPPABLE_MAGIC_MASK = 0xFFFFFFF0, SKIPPABLE_MAGIC = 0x184D2A50;
        constexpr uint32_t LARGEST_BLOCK = 128 * 1024;

        uint32_t le32(const uint8_t *b) { return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; }
    } // namespace

    void FrameWalker::enter(State next)
    {
        state = next;
        have = 0;
        need = next == State::BLOCK_HEADER ? 3 : next == State::FRAME_HEADER && !skippable ? 1 : 4;
    }

    void FrameWalker::skip(uint64_t length, State next)
    {
        if (length == 0)
            return enter(next);
        state = State::SKIP;
        skip_left = length;
        after_skip = next;
    }

    void FrameWalker::headComplete()
    {
        switch (state)
        {
        case State::MAGIC:
        {
            const uint32_t magic = le32(head);
            skippable = (magic & SKIPPABLE_MAGIC_MASK) == SKIPPABLE_MAGIC;
            if (magic == ZSTD_FRAME_MAGIC || skippable)
                enter(State::FRAME_HEADER);
            else
                state = State::LOST;
            break;
        }
        case State::FRAME_HEADER:
        {
            if (skippable)
                return skip(le32(head), State::MAGIC);
            // The descriptor byte gives the sizes of the fields after it: window, dictionary
            // id, content size.
            const uint8_t descriptor = head[0];
            const bool single_segment = descriptor & 0x20;
            checksum = descriptor & 0x04;
            const uint64_t dictionary_id[4] = {0, 1, 2, 4};
            const uint64_t content_size[4] = {single_segment ? 1u : 0u, 2, 4, 8};
            skip((single_segment ? 0 : 1) + dictionary_id[descriptor & 3] + content_size[descriptor >> 6], State::BLOCK_HEADER);
            break;
        }
        case State::BLOCK_HEADER:
        {
            const uint32_t header = (uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16;
            const bool last = header & 1;
            const uint32_t type = (header >> 1) & 3, size = header >> 3;
            if (type == 3 || size > LARGEST_BLOCK)
            {
                state = State::LOST;
                break;
            }
            // A run-length block stores its one byte whatever it expands to.
            skip(type == 1 ? 1 : size, !last ? State::BLOCK_HEADER : checksum ? State::CHECKSUM : State::MAGIC);
            break;
        }
        case State::CHECKSUM:
            enter(State::MAGIC);
            break;
        default:
            break;
        }
    }

    size_t FrameWalker::feed(const uint8_t *data, size_t n, bool stop_at_frame_end)
    {
        size_t used = 0;
        while (used < n && state != State::LOST)
        {
            if (state == State::SKIP)
            {
                const size_t take = (size_t)std::min<uint64_t>(skip_left, n - used);
                used += take;
                skip_left -= take;
                if (skip_left == 0)
                    enter(after_skip);
            }
            else
            {
                head[have++] = data[used++];
                if (have == need)
                    headComplete();
            }
            if (stop_at_frame_end && between_frames())
                break;
        }
        return used;
    }

    // ---------------------------------------------------------------- reader

    ziq_reader::ziq_reader(std::ifstream &stream) : stream(stream)
    {
        RawHeader h = readFixedHeader(stream);
        cfg.is_compressed = h.compressed != 0;
        cfg.bits_per_sample = h.depth;
        cfg.samplerate = h.samplerate;
        annotation_length = h.annotation_length;
        bytes_per_sample = bytesPerSample(h.depth);
        buffer_size = (uint64_t)dsp::STREAM_BUFFER_SIZE;

        if (!h.complete || std::memcmp(h.signature, SIGNATURE, 4) != 0)
        {
            error_text = "This file is not a valid ZIQ file!";
            logger->critical(error_text);
            return;
        }
        if (!annotationFits(annotation_length, remainingBytes(stream)))
        {
            error_text = "ZIQ annotation length " + std::to_string(annotation_length) + " runs past the end of the file!";
            logger->critical("%s", error_text.c_str());
            return;
        }
        if (bytes_per_sample == 0)
        {
            error_text = "ZIQ file has an unsupported sample depth of " + std::to_string(h.depth) + " bits!";
            logger->critical("%s", error_text.c_str());
            return;
        }
        cfg.annotation.resize(annotation_length);
        stream.read(cfg.annotation.data(), (std::streamsize)annotation_length);
        if (stream.gcount() != (std::streamsize)annotation_length)
        {
            error_text = "ZIQ header is cut short!";
            logger->critical(error_text);
            return;
        }

        if (cfg.is_compressed)
        {
            zstd_ctx = ZSTD_createDCtx();
            if (zstd_ctx == nullptr)
                throw std::runtime_error("Could not create the ZIQ decompressor!");
            compressed_input = dsp::create_volk_buffer<uint8_t>((int)INPUT_CHUNK);
            // One read of a full stream buffer of samples must fit, whatever the depth.
            decompressed_capacity = (size_t)bytes_per_sample * buffer_size;
            decompressed = dsp::create_volk_buffer<uint8_t>((int)decompressed_capacity);
            input_file_offset = data_start();
            frame_start = data_start();
        }
        if (cfg.bits_per_sample == 8)
            buffer_i8 = dsp::create_volk_buffer<int8_t>(2 * (int)buffer_size);
        else if (cfg.bits_per_sample == 16)
            buffer_i16 = dsp::create_volk_buffer<int16_t>(2 * (int)buffer_size);
        valid = true;
    }

    ziq_reader::~ziq_reader()
    {
        if (zstd_ctx)
            ZSTD_freeDCtx(zstd_ctx);
        for (void *p : {(void *)compressed_input, (void *)decompressed, (void *)buffer_i8, (void *)buffer_i16})
            if (p)
                volk_free(p);
    }

    void ziq_reader::add_failure(const std::string &text)
    {
        // Decoding always runs forward from the first frame, so a seek back meets the same
        // damage in the same frames again: each is one fault, said once.
        if (!failures.empty() && frame_start <= last_failed_frame)
            return;
        last_failed_frame = frame_start;
        failures.push_back(text);
        // A file damaged all through must not make a message of megabytes: the first few say
        // what it is.
        constexpr size_t SPELLED_OUT = 3;
        if (failures.size() <= SPELLED_OUT)
            failure_text += (failure_text.empty() ? "" : "; ") + text;
        else
        {
            failure_text.clear();
            for (size_t i = 0; i < SPELLED_OUT; i++)
                failure_text += (i ? "; " : "") + failures[i];
            failure_text += "; and " + std::to_string(failures.size() - SPELLED_OUT) + " more damaged frames after them";
        }
    }

    void ziq_reader::stopped_inside_frame()
    {
        // A recorder that never ends its frame and one killed mid-write leave the same file.
        if (warning_text.empty())
            warning_text = "stops at byte " + std::to_string(input_file_offset + input_size) +
                           " without the end of its compressed stream: its last samples may be missing";
    }

    bool ziq_reader::walk_to_frame_end()
    {
        const uint64_t from = input_file_offset + input_pos;
        while (!walker.lost())
        {
            input_pos += walker.feed(compressed_input + input_pos, input_size - input_pos, true);
            if (walker.between_frames())
                // Nothing taken: zstd refused the very start of a frame the walker accepts.
                return input_file_offset + input_pos > from;
            if (input_pos == input_size && !refill_input(0))
                return false;
        }
        return false;
    }

    void ziq_reader::pass_damaged_frame(size_t zstd_error, uint64_t fed_until)
    {
        // zstd does not say where in what it was given: where that began.
        const uint64_t near = input_file_offset + input_pos;
        const uint64_t from = frame_start;
        bool passed;
        if (ZSTD_getErrorCode(zstd_error) == ZSTD_error_checksum_wrong)
        {
            // The checksum is the last thing of a frame, and zstd is given no more than it
            // asks for: the frame ends where its input did. It was checked only there,
            // against all it decoded, which was delivered.
            passed = fed_until > near;
            input_pos = (size_t)(fed_until - input_file_offset);
            walker.restart();
            add_failure("the checksum of the compressed frame from byte " + std::to_string(from) + " to byte " + std::to_string(fed_until) +
                        " failed: any of the samples it holds may be wrong");
        }
        else
        {
            passed = walk_to_frame_end();
            const std::string what = "ZIQ decompression failed near byte " + std::to_string(near) + " (" + ZSTD_getErrorName(zstd_error) + ")";
            if (passed)
                add_failure(what + ", in the compressed frame from byte " + std::to_string(from) + " to byte " + std::to_string(input_file_offset + input_pos) +
                            ": the rest of that frame is lost");
            else if (near == from)
                add_failure(what + ": the samples end there");
            else
                add_failure(what + ", in the compressed frame from byte " + std::to_string(from) + ": the samples end there");
            // What the frame gave before the damage may end inside a sample; the next frame
            // starts on a whole one.
            const size_t partial = (size_t)(produced_total % (uint64_t)bytes_per_sample);
            fill_level -= std::min(partial, fill_level);
            produced_total -= partial;
        }
        if (!passed || ZSTD_isError(ZSTD_DCtx_reset(zstd_ctx, ZSTD_reset_session_only)))
        {
            stream_lost = true;
            return;
        }
        frame_start = input_file_offset + input_pos;
        frame_open = false;
        input_wanted = 1;
    }

    bool ziq_reader::decompress_step(size_t input_end, ZSTD_outBuffer_s &out)
    {
        // A call that fails hands back none of the output it made, and zstd checks a frame's
        // checksum in the call that reads it: given no more input than it asks for (about
        // a block), it hands out a frame's last samples before it reads the checksum.
        const size_t end = std::min(input_end, input_pos + std::max<size_t>(input_wanted, 1));
        ZSTD_inBuffer in = {compressed_input, end, input_pos};
        size_t r = ZSTD_decompressStream(zstd_ctx, &out, &in);
        if (ZSTD_isError(r))
        {
            pass_damaged_frame(r, input_file_offset + end);
            return false;
        }
        // The walker sees what zstd took, so it knows where the frame ends should zstd fail.
        walker.feed(compressed_input + input_pos, in.pos - input_pos, false);
        // A call that moved nothing says nothing about the frame (between frames zstd asks
        // for the next one's header).
        if (in.pos != input_pos || out.pos > 0)
        {
            // 0: the frame is complete, its checksum held and all of it was handed out.
            frame_open = r != 0;
            if (!frame_open)
                frame_start = input_file_offset + in.pos;
        }
        input_pos = in.pos;
        input_wanted = r;
        return true;
    }

    bool ziq_reader::refill_input(uint64_t stop_at)
    {
        if (input_spent)
            return false;
        input_file_offset += input_size;
        uint64_t want = INPUT_CHUNK;
        if (stop_at > input_file_offset)
            want = std::min<uint64_t>(want, stop_at - input_file_offset);
        stream.read((char *)compressed_input, (std::streamsize)want);
        // Only what was really read is handed on: a short last chunk must not drag the
        // previous chunk's tail into the decompressor.
        input_size = (size_t)std::max<std::streamsize>(stream.gcount(), 0);
        input_pos = 0;
        if (input_size == 0)
            input_spent = true;
        return input_size > 0;
    }

    bool ziq_reader::decompress_at_least(size_t bytes)
    {
        bytes = std::min(bytes, decompressed_capacity);
        while (fill_level < bytes && !stream_lost)
        {
            // Past the last input zstd may still hold output it had no room for: it is
            // asked again with no input until it gives nothing more.
            const bool have_input = input_pos < input_size || refill_input(0);
            // All free space is offered, so a block that expands a lot still goes through.
            ZSTD_outBuffer out = {decompressed + fill_level, decompressed_capacity - fill_level, 0};
            if (!decompress_step(input_size, out))
                continue; // a damaged frame was passed: on with what follows it
            fill_level += out.pos;
            produced_total += out.pos;
            if (!have_input && out.pos == 0)
            {
                if (frame_open)
                    stopped_inside_frame();
                break;
            }
        }
        return fill_level >= bytes;
    }

    void ziq_reader::drop_decompressed(size_t bytes)
    {
        bytes = std::min(bytes, fill_level);
        std::memmove(decompressed, decompressed + bytes, fill_level - bytes);
        fill_level -= bytes;
    }

    int ziq_reader::read(complex_t *out, int count)
    {
        if (!valid)
            return -1;
        int delivered = 0;
        while (delivered < count)
        {
            int want = std::min<int>(count - delivered, (int)buffer_size);
            size_t want_bytes = (size_t)want * bytes_per_sample;
            const uint8_t *raw;
            int got;
            if (cfg.is_compressed)
            {
                decompress_at_least(want_bytes);
                got = (int)(std::min(fill_level, want_bytes) / bytes_per_sample);
                raw = decompressed;
            }
            else
            {
                uint8_t *dst = cfg.bits_per_sample == 8    ? (uint8_t *)buffer_i8
                               : cfg.bits_per_sample == 16 ? (uint8_t *)buffer_i16
                                                           : (uint8_t *)(out + delivered);
                stream.read((char *)dst, (std::streamsize)want_bytes);
                got = (int)(std::max<std::streamsize>(stream.gcount(), 0) / bytes_per_sample);
                raw = dst;
            }
            if (got == 0)
                break;

            float *dst = (float *)(out + delivered);
            if (cfg.bits_per_sample == 8)
                volk_8i_s32f_convert_32f_u(dst, (const int8_t *)raw, 127.0f, (unsigned)(2 * got));
            else if (cfg.bits_per_sample == 16)
                volk_16i_s32f_convert_32f_u(dst, (const int16_t *)raw, 32767.0f, (unsigned)(2 * got));
            else if (cfg.is_compressed)
                std::memcpy(dst, raw, (size_t)got * 8);

            if (cfg.is_compressed)
                drop_decompressed((size_t)got * bytes_per_sample);
            delivered += got;
            if (got < want)
                break;
        }
        return delivered;
    }

    bool ziq_reader::seekg(uint64_t position)
    {
        if (!valid)
            return false;
        if (!cfg.is_compressed)
        {
            position -= position % bytes_per_sample;
            stream.clear();
            stream.seekg((std::streamoff)(data_start() + position));
            return !stream.fail();
        }

        const uint64_t target = data_start() + position;
        if (input_file_offset + input_pos > target || stream_lost)
        {
            // zstd cannot go back: start again from the first sample.
            if (ZSTD_isError(ZSTD_DCtx_reset(zstd_ctx, ZSTD_reset_session_only)))
                return false;
            stream.clear();
            stream.seekg((std::streamoff)data_start());
            input_file_offset = data_start();
            input_size = input_pos = 0;
            input_spent = false;
            stream_lost = false;
            frame_open = true;
            frame_start = data_start();
            walker.restart();
            input_wanted = 1;
            produced_total = 0;
        }
        fill_level = 0; // bytes waiting from before the seek are thrown away

        while (input_file_offset + input_pos < target && !stream_lost)
        {
            if (input_pos == input_size && !refill_input(target))
                break;
            // Feed exactly up to the target, so the seek lands where it was asked to (or
            // after a damaged frame the target lies in).
            size_t limit = std::min<size_t>(input_size, input_pos + (size_t)(target - (input_file_offset + input_pos)));
            ZSTD_outBuffer out = {decompressed, decompressed_capacity, 0};
            if (decompress_step(limit, out))
                produced_total += out.pos; // thrown away
        }
        if (stream_lost)
            return false;

        // Sample data count from the first byte after the header: skip to the next whole sample.
        size_t misalignment = (size_t)(produced_total % (uint64_t)bytes_per_sample);
        if (misalignment != 0)
        {
            size_t skip = bytes_per_sample - misalignment;
            decompress_at_least(skip);
            drop_decompressed(skip);
        }
        return !stream_lost;
    }

    bool ziq_reader::ended() const
    {
        if (!valid)
            return true;
        if (cfg.is_compressed)
            return (stream_lost || (input_spent && input_pos == input_size)) && fill_level < (size_t)bytes_per_sample;
        return stream.eof() || stream.fail();
    }

    // ---------------------------------------------------------------- probes

    ziq_cfg getCfgFromFile(std::string path)
    {
        ziq_cfg cfg;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return cfg;
        RawHeader h = readFixedHeader(in);
        cfg.is_compressed = h.compressed != 0;
        cfg.bits_per_sample = h.depth;
        cfg.samplerate = h.samplerate;
        if (h.complete && annotationFits(h.annotation_length, remainingBytes(in)))
        {
            cfg.annotation.resize(h.annotation_length);
            in.read(cfg.annotation.data(), (std::streamsize)h.annotation_length);
            cfg.annotation.resize((size_t)std::max<std::streamsize>(in.gcount(), 0));
        }
        return cfg;
    }

    bool isValidZIQ(std::string path)
    {
        std::ifstream in(path, std::ios::binary);
        char signature[4] = {};
        in.read(signature, 4);
        return in.gcount() == 4 && std::memcmp(signature, SIGNATURE, 4) == 0;
    }
} // namespace ziq
