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
        // Annotation length accepted when the file's size cannot be known (a pipe): a damaged
        // length must not make an endless stream of samples an annotation. It is read as it
        // comes, so a short stream costs no more memory than it holds.
        constexpr uint64_t MAX_UNSIZED_ANNOTATION = 64 << 20;
        constexpr size_t ANNOTATION_PIECE = 1 << 16;
        // Compressed bytes read on without a sample coming of them before the reader stops:
        // past that, what follows is no recording's data (the zeros of a preallocated or
        // crashed recording: zstd reads zeros as empty blocks, three bytes each, and a search
        // for a frame finds none in them), and reading it to its end took seconds a gigabyte.
        // In a real recording samples come of every block; only a frame lost to damage gives
        // none, up to the next frame's first block. A skippable frame (another tool's notes)
        // holds none either, of any length up to 4 GiB: it is passed by the length it states,
        // and the count starts again after it. Our writer makes one frame of a whole
        // recording, which no frame follows; writers that make several (pzstd: four windows
        // each) make frames of 2 MiB at the level ours compresses at and of 32 MiB at zstd's
        // strongest regular level, 19 (measured: 144 and 9 frames for 300 MB). So 32 MiB of a
        // frame lost, the next frame's header and first block (128 KiB) and the growth of
        // samples that do not compress fit with room to spare.
        constexpr uint64_t MOST_BYTES_WITHOUT_A_SAMPLE = 40 << 20;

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

        // Reads up to `length` annotation bytes as they come; false when the stream ends first.
        bool readAnnotation(std::istream &in, uint64_t length, std::string &annotation)
        {
            annotation.clear();
            while (annotation.size() < length && in)
            {
                const size_t had = annotation.size();
                annotation.resize(had + (size_t)std::min<uint64_t>(ANNOTATION_PIECE, length - had));
                in.read(annotation.data() + had, (std::streamsize)(annotation.size() - had));
                annotation.resize(had + (size_t)std::max<std::streamsize>(in.gcount(), 0));
            }
            return annotation.size() == length;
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
        auto fail = [&](const char *why) {
            logger->error("ZIQ compression failed, the recording ends here: %s", why);
            compression_failed = true;
            return written;
        };
        // zstd promises that every call takes or gives at least a byte until it is done, so
        // the calls here are bounded by the input and the most that any compression of
        // everything given so far can take; a compressor breaking that promise would keep
        // the recording here for good.
        int calls_without_progress = 0;
        while (true)
        {
            ZSTD_outBuffer output = {output_buffer, output_capacity, 0};
            const size_t taken_before = input.pos;
            size_t remaining = ZSTD_compressStream2(zstd_ctx, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(remaining))
                return fail(ZSTD_getErrorName(remaining));
            compressor_took += input.pos - taken_before;
            compressor_gave += output.pos;
            if (output.pos > 0)
            {
                stream.write((const char *)output_buffer, (std::streamsize)output.pos);
                written += (int)output.pos;
            }
            if (compressor_gave > ZSTD_compressBound(compressor_took))
                return fail("the compressor gave more bytes than any compression of its input can take");
            // Continuing: done once zstd holds all of the input. Ending: done once it
            // reports nothing left to flush.
            if (end ? remaining == 0 : input.pos == input.size)
                return written;
            calls_without_progress = input.pos > taken_before || output.pos > 0 ? 0 : calls_without_progress + 1;
            if (calls_without_progress == 2)
                return fail("the compressor took no input and gave no output twice in a row");
        }
    }

    // ---------------------------------------------------------------- frame walker

    namespace
    {
        constexpr uint32_t ZSTD_FRAME_MAGIC = 0xFD2FB528;
        constexpr uint32_t SKIPPABLE_MAGIC_MASK = 0xFFFFFFF0, SKIPPABLE_MAGIC = 0x184D2A50;
        constexpr uint32_t LARGEST_BLOCK = 128 * 1024;
        // Magic number, descriptor, the longest fields after it, a block header.
        constexpr size_t LONGEST_FRAME_START = 4 + 1 + 13 + 3;

        uint32_t le32(const uint8_t *b) { return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; }
        uint32_t le24(const uint8_t *b) { return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16; }
        bool isMagic(uint32_t magic) { return magic == ZSTD_FRAME_MAGIC || (magic & SKIPPABLE_MAGIC_MASK) == SKIPPABLE_MAGIC; }

        // The fields a frame descriptor announces after itself: window, dictionary id,
        // content size.
        bool singleSegment(uint8_t descriptor) { return descriptor & 0x20; }
        size_t contentSizeLength(uint8_t descriptor)
        {
            const size_t lengths[4] = {singleSegment(descriptor) ? 1u : 0u, 2, 4, 8};
            return lengths[descriptor >> 6];
        }
        size_t fieldsLength(uint8_t descriptor)
        {
            const size_t dictionary_id[4] = {0, 1, 2, 4};
            return (singleSegment(descriptor) ? 0 : 1) + dictionary_id[descriptor & 3] + contentSizeLength(descriptor);
        }

        struct FrameFields
        {
            bool declared = false; // the header gives the decompressed size
            uint64_t size = 0;
            uint64_t largest_block = LARGEST_BLOCK;
        };

        FrameFields parseFields(uint8_t descriptor, const uint8_t *fields)
        {
            FrameFields f;
            const size_t size_length = contentSizeLength(descriptor);
            const uint8_t *size = fields + fieldsLength(descriptor) - size_length;
            for (size_t i = 0; i < size_length; i++)
                f.size |= (uint64_t)size[i] << (8 * i);
            if (size_length == 2)
                f.size += 256; // two bytes count from 256
            f.declared = size_length > 0;
            // A block decodes to no more than the window, which a single-segment frame's size is.
            uint64_t window = f.size;
            if (!singleSegment(descriptor))
            {
                const unsigned exponent = fields[0] >> 3, mantissa = fields[0] & 7;
                const uint64_t base = 1ull << (10 + exponent);
                window = base + base / 8 * mantissa;
            }
            f.largest_block = std::min<uint64_t>(window, LARGEST_BLOCK);
            return f;
        }

        enum class Start
        {
            NONE,
            FRAME,
            SKIPPABLE,
        };

        // Whether the `n` bytes at `p` can begin a frame: a zstd frame whose header zstd
        // would take, without a dictionary, and whose first block header fits it; or a
        // skippable frame, `skippable` bytes long after its 8-byte header. Searching for a
        // frame after damage, this sorts out most magic numbers that are chance bytes.
        Start frameStartAt(const uint8_t *p, size_t n, uint64_t &skippable)
        {
            if (n < 8)
                return Start::NONE;
            const uint32_t magic = le32(p);
            if ((magic & SKIPPABLE_MAGIC_MASK) == SKIPPABLE_MAGIC)
            {
                skippable = le32(p + 4);
                return Start::SKIPPABLE;
            }
            const uint8_t descriptor = p[4];
            if (magic != ZSTD_FRAME_MAGIC || (descriptor & 0x08) || (descriptor & 0x03))
                return Start::NONE; // a reserved bit, or a dictionary we do not have
            const size_t header = 5 + fieldsLength(descriptor);
            if (n < header + 3)
                return Start::NONE;
            const FrameFields fields = parseFields(descriptor, p + 5);
            const uint32_t block = le24(p + header);
            return ((block >> 1) & 3) != 3 && (block >> 3) <= fields.largest_block ? Start::FRAME : Start::NONE;
        }
    } // namespace

    void FrameWalker::restart(uint64_t origin)
    {
        *this = FrameWalker();
        fed = block_at = origin;
    }

    void FrameWalker::enter(State next, size_t length)
    {
        state = next;
        have = 0;
        need = length;
        if (next == State::BLOCK_HEADER)
        {
            block_at = fed;
            blocks_begun = true;
        }
        else if (next == State::MAGIC)
            blocks_begun = false;
    }

    void FrameWalker::skip(uint64_t length, State next, size_t next_length)
    {
        if (length == 0)
            return enter(next, next_length);
        state = State::SKIP;
        skip_left = length;
        after_skip = next;
        after_skip_length = next_length;
    }

    void FrameWalker::headComplete()
    {
        switch (state)
        {
        case State::MAGIC:
        {
            const uint32_t magic = le32(head);
            if (magic == ZSTD_FRAME_MAGIC)
            {
                declared = false;
                declared_size = content_min = content_max = 0;
                enter(State::DESCRIPTOR, 1);
            }
            else if (isMagic(magic))
                enter(State::SKIPPABLE_SIZE, 4);
            else
                state = State::LOST;
            break;
        }
        case State::SKIPPABLE_SIZE:
            skip(le32(head), State::MAGIC, 4);
            break;
        case State::DESCRIPTOR:
            // A damaged descriptor's reserved bit is left alone: it changes no field's size,
            // so the frame can still be followed.
            descriptor = head[0];
            checksum = descriptor & 0x04;
            if (fieldsLength(descriptor) > 0)
                enter(State::FIELDS, fieldsLength(descriptor));
            else
            {
                largest_block = LARGEST_BLOCK; // no window given: blocks are as large as they come
                enter(State::BLOCK_HEADER, 3);
            }
            break;
        case State::FIELDS:
        {
            const FrameFields fields = parseFields(descriptor, head);
            declared = fields.declared;
            declared_size = fields.size;
            largest_block = fields.largest_block;
            enter(State::BLOCK_HEADER, 3);
            break;
        }
        case State::BLOCK_HEADER:
        {
            const uint32_t header = le24(head);
            const bool last = header & 1;
            const uint32_t type = (header >> 1) & 3, size = header >> 3;
            if (type == 3 || size > LARGEST_BLOCK)
            {
                state = State::LOST;
                break;
            }
            // Stored and run-length blocks give their decoded size; a compressed one at most
            // a block.
            content_min += type == 2 ? 0 : size;
            content_max += type == 2 ? largest_block : size;
            // A run-length block stores its one byte whatever it expands to.
            const uint64_t stored = type == 1 ? 1 : size;
            if (last)
                last_block_at = block_at;
            if (!last)
                skip(stored, State::BLOCK_HEADER, 3);
            else if (checksum)
                skip(stored, State::CHECKSUM, 4);
            else
                skip(stored, State::MAGIC, 4);
            break;
        }
        case State::CHECKSUM:
            enter(State::MAGIC, 4);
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
                fed += take;
                skip_left -= take;
                if (skip_left == 0)
                    enter(after_skip, after_skip_length);
            }
            else
            {
                head[have++] = data[used++];
                fed++;
                if (have == need)
                    headComplete();
            }
            if (stop_at_frame_end && between_frames())
                break;
        }
        return used;
    }

    bool FrameWalker::content_size(uint64_t at_least, bool header_trusted, uint64_t &size) const
    {
        const uint64_t least = std::max(at_least, content_min);
        if (header_trusted && declared && declared_size >= least && declared_size <= content_max)
            size = declared_size;
        else if (content_min == content_max && content_min >= at_least)
            size = content_min;
        else
            return false;
        return true;
    }

    // ---------------------------------------------------------------- reader

    ziq_reader::ziq_reader(std::istream &stream) : stream(stream)
    {
        RawHeader h = readFixedHeader(stream);
        cfg.is_compressed = h.compressed != 0;
        cfg.bits_per_sample = h.depth;
        cfg.samplerate = h.samplerate;
        annotation_length = h.annotation_length;
        bytes_per_sample = bytesPerSample(h.depth);
        buffer_size = (uint64_t)dsp::STREAM_BUFFER_SIZE;

        // A header whose read failed is no header of ours or cut short: the owner of the
        // stream says why it could not be read.
        if (!h.complete || std::memcmp(h.signature, SIGNATURE, 4) != 0)
        {
            error_text = "This file is not a valid ZIQ file!";
            if (!stream.bad())
                logger->critical(error_text);
            return;
        }
        // A header cut inside its annotation is refused in the same words whether the file's
        // size tells it at once or a pipe's end only once it is read to. A file, known to hold
        // its whole annotation, is refused for a depth we cannot play before the annotation
        // is read; a pipe only once it has read it whole, as one cut short is refused for that.
        const std::string past_the_end = "ZIQ annotation length " + std::to_string(annotation_length) + " runs past the end of the file!";
        const int64_t remaining = remainingBytes(stream);
        bool annotation_read = false;
        if (!annotationFits(annotation_length, remaining))
            error_text = remaining >= 0 ? past_the_end
                                        : "ZIQ annotation length " + std::to_string(annotation_length) + " is more than the " +
                                              std::to_string(MAX_UNSIZED_ANNOTATION) + " bytes read from a pipe for one!";
        else if (remaining < 0 && !(annotation_read = readAnnotation(stream, annotation_length, cfg.annotation)))
            error_text = past_the_end;
        else if (bytes_per_sample == 0)
            error_text = "ZIQ file has an unsupported sample depth of " + std::to_string(h.depth) + " bits!";
        else if (!annotation_read && !readAnnotation(stream, annotation_length, cfg.annotation))
            error_text = past_the_end;
        if (!error_text.empty())
        {
            if (!stream.bad())
                logger->critical("%s", error_text.c_str());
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
            sample_seen_at = counted_from = data_start();
            walker.restart(data_start());
            // A file can be read again from an earlier byte when damage makes that worth it;
            // a pipe cannot.
            const int64_t remaining = remainingBytes(stream);
            seekable = remaining >= 0;
            file_end = data_start() + (uint64_t)std::max<int64_t>(remaining, 0);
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

    void ziq_reader::add_failure(uint64_t frame, const std::string &text)
    {
        // Decoding always runs forward from the first frame, so a seek back meets the same
        // damage in the same frames again: each is one fault, said once.
        if (failure_count > 0 && frame <= last_failed_frame)
            return;
        last_failed_frame = frame;
        failure_count++;
        // A file damaged all through must not make a message of megabytes, nor a list that
        // grows with it: the first few say what it is, a count the rest.
        if (failures.size() < SPELLED_OUT)
        {
            failures.push_back(text);
            failure_text += (failure_text.empty() ? "" : "; ") + text;
            return;
        }
        failure_text.clear();
        for (const std::string &f : failures)
            failure_text += (failure_text.empty() ? "" : "; ") + f;
        failure_text += "; and " + std::to_string(failure_count - failures.size()) + " more damaged frames after them";
    }

    void ziq_reader::stopped_inside_frame(uint64_t at, const std::string &after)
    {
        if (resuming)
        {
            // What was found after the damage never decoded to anything.
            resuming = false;
            add_failure(pending_frame, pending_failure + ": " + (after.empty() ? "" : after + ", ") + "the samples end there");
            return;
        }
        // A recorder that never ends its frame and one killed mid-write leave the same file.
        if (!warning_text.empty())
            return;
        warning_text = "stops at byte " + std::to_string(at) + " without the end of its compressed stream: its last samples may be missing";
        // Damage inside it would have shown at its checksum, which comes at its end.
        if (produced_total > frame_produced)
            warning_text += ", and the samples of its unended frame (from byte " + std::to_string(frame_start) + ") were never checked by a checksum";
        if (!after.empty())
            warning_text += "; " + after;
    }

    bool ziq_reader::too_far_without_a_sample() const { return input_file_offset + input_pos > counted_from + MOST_BYTES_WITHOUT_A_SAMPLE; }

    std::string ziq_reader::nothing_after() const
    {
        return "nothing in the " + std::to_string(MOST_BYTES_WITHOUT_A_SAMPLE) + " bytes after byte " + std::to_string(counted_from) + " gives a sample";
    }

    void ziq_reader::skip_to(uint64_t offset)
    {
        if (seekable)
            offset = std::min(offset, file_end);
        if (go_to(offset))
            return;
        // A pipe: what is held goes, and the rest is read and dropped as it comes.
        const uint64_t from = input_file_offset + input_size;
        uint64_t passed = 0;
        if (offset > from)
        {
            stream.ignore((std::streamsize)(offset - from));
            passed = (uint64_t)std::max<std::streamsize>(stream.gcount(), 0);
        }
        input_file_offset = from + passed;
        input_size = input_pos = 0;
        input_spent = input_file_offset < offset;
    }

    bool ziq_reader::pass_skippable_frame()
    {
        // Only where zstd stands between frames, with all it decoded handed out.
        const uint64_t here = input_file_offset + input_pos;
        if (!walker.between_frames() || output_may_wait || (frame_open && here != frame_start) || hold(8) < 8)
            return false;
        const uint8_t *p = compressed_input + input_pos;
        if ((le32(p) & SKIPPABLE_MAGIC_MASK) != SKIPPABLE_MAGIC)
            return false;
        const uint64_t end = input_file_offset + input_pos + 8 + le32(p + 4);
        skip_to(end);
        const uint64_t reached = input_file_offset + input_pos;
        counted_from = std::max(counted_from, reached);
        walker.restart(reached);
        frame_start = reached;
        frame_produced = produced_total;
        input_wanted = 1;
        // Cut short, it is a frame without its end, as zstd would have found.
        frame_open = reached < end;
        return true;
    }

    bool ziq_reader::walk_to_frame_end()
    {
        const uint64_t from = input_file_offset + input_pos;
        while (!walker.lost() && !too_far_without_a_sample())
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

    void ziq_reader::begin_frame()
    {
        frame_start = input_file_offset + input_pos;
        frame_produced = produced_total;
        walker.restart(frame_start);
        frame_open = false;
        input_wanted = 1;
        output_may_wait = false;
        if (ZSTD_isError(ZSTD_DCtx_reset(zstd_ctx, ZSTD_reset_session_only)))
            stream_lost = true;
    }

    void ziq_reader::resume_after(uint64_t offset)
    {
        resuming = false;
        // A pipe cannot go back: it is searched from where reading stands.
        go_to(offset);
        while (!too_far_without_a_sample())
        {
            const size_t held = hold(INPUT_CHUNK);
            if (held < 8)
                break;
            // Each place is looked at with all that may follow it, near the end of what is
            // held once nothing more will come.
            const size_t last = input_spent ? held - 8 : held - LONGEST_FRAME_START;
            const uint8_t *p = compressed_input + input_pos;
            size_t i = 0;
            Start start = Start::NONE;
            uint64_t skippable = 0;
            for (; i <= last && start == Start::NONE; i++)
                if (p[i] == 0x28 || (p[i] & 0xF0) == 0x50)
                    start = frameStartAt(p + i, held - i, skippable);
            if (start == Start::NONE)
            {
                input_pos += i;
                continue;
            }
            input_pos += i - 1;
            // A skippable frame found by chance could have us pass anything: it must end
            // where another frame starts, or the file does.
            if (start == Start::FRAME || frame_or_end_at(input_file_offset + input_pos + 8 + skippable))
            {
                resuming = true;
                resumed_at = input_file_offset + input_pos;
                begin_frame();
                return;
            }
            input_pos++;
        }
        const std::string why = too_far_without_a_sample() ? nothing_after() + ", " : "";
        input_pos = input_size;
        add_failure(pending_frame, pending_failure + ": " + why + "the samples end there");
        stream_lost = true;
    }

    void ziq_reader::pass_damaged_frame(size_t zstd_error, uint64_t fed_until)
    {
        if (resuming)
        {
            // The magic number found was no frame's start: the search goes on after it.
            resume_after(resumed_at + 1);
            return;
        }
        const uint64_t from = frame_start;
        if (ZSTD_getErrorCode(zstd_error) == ZSTD_error_checksum_wrong)
        {
            // The checksum is the last thing of a frame, and zstd is given no more than it
            // asks for: the frame ends where its input did. It was checked only there,
            // against all it decoded, which was delivered.
            const bool passed = fed_until > input_file_offset + input_pos;
            input_pos = (size_t)(fed_until - input_file_offset);
            add_failure(from, "the checksum of the compressed frame from byte " + std::to_string(from) + " to byte " + std::to_string(fed_until) +
                                  " failed: any of the samples it holds may be wrong");
            if (passed)
                begin_frame();
            else
                stream_lost = true;
            return;
        }

        // zstd does not say where in what it was given it failed: the block it was reading
        // is the nearest the walker can tell.
        const bool in_blocks = walker.in_blocks();
        const uint64_t failed_block = walker.block_start();
        const std::string what = "ZIQ decompression failed (" + std::string(ZSTD_getErrorName(zstd_error)) + ") " +
                                 (in_blocks ? "in the block from byte " + std::to_string(failed_block) + " of" : "in the header of") +
                                 " the compressed frame from byte " + std::to_string(from);
        // What the frame gave before the damage may end inside a sample, which is dropped.
        // `kept`: where the samples before the damage end.
        const uint64_t produced_in_frame = produced_total - frame_produced;
        uint64_t kept = produced_total - produced_total % (uint64_t)bytes_per_sample;
        if (skip_pending > 0)
            kept = produced_total + skip_pending; // after an earlier loss, nothing came yet
        else
            fill_level -= std::min<uint64_t>(produced_total - kept, fill_level);
        skip_pending = 0;

        // The frame's end, where its blocks lead, counts when a frame or the file's end is there.
        const bool end_found = walk_to_frame_end() && frame_or_end_at(input_file_offset + input_pos);
        if (!end_found)
        {
            // Where the damaged frame ends is unknown, so is how much it held.
            produced_total = kept;
            pending_frame = from;
            pending_failure = what + ", whose end could not be found";
            resume_after(from + 1);
            return;
        }

        const uint64_t end = input_file_offset + input_pos;
        std::string lost = in_blocks ? "the rest of that frame is lost" : "that frame is lost";
        // zstd takes a header whose size is damaged and finds out only at the frame's last
        // block, or when the output outgrows a window that size set: a failure there may be
        // the size's own, which then tells nothing.
        const bool header_trusted = !in_blocks || (failed_block != walker.last_block_start() && ZSTD_getErrorCode(zstd_error) != ZSTD_error_dstSize_tooSmall);
        uint64_t size = 0;
        if (walker.content_size(produced_in_frame, header_trusted, size))
        {
            // Counted, so the samples after it start where they should: the first whole one.
            produced_total = frame_produced + size;
            skip_pending = (size_t)((bytes_per_sample - produced_total % bytes_per_sample) % bytes_per_sample);
            lost += " (" + std::to_string((produced_total + skip_pending - kept) / bytes_per_sample) + " samples)";
        }
        else
        {
            // Taken to have held whole samples, as recorders write them; it cannot be checked.
            produced_total = kept;
            if (hold(1) > 0)
                lost += "; the samples after it may be out of step";
        }
        add_failure(from, what + " to byte " + std::to_string(end) + ": " + lost);
        begin_frame();
    }

    bool ziq_reader::decompress_step(size_t input_end, ZSTD_outBuffer_s &out)
    {
        // A call that fails hands back none of the output it made. zstd asks for a block
        // together with the next block's header (or a frame's header with its first block
        // header): given that, a damaged header would take the block before it down with it,
        // and the walker, which sees only what zstd took, would name that block. So each call
        // gets one piece: a frame header, a block header, a block's content or the checksum.
        // The checksum is then read in a call of its own, after the frame's last samples were
        // handed out.
        //
        // zstd decodes a block whole into its own buffer and hands out what fits: the rest
        // waits in it, and the next call first hands that out, then goes on to the next piece;
        // should that piece fail, what was handed out in the call is lost too. So a call after
        // one that filled its output gets no input and only hands out what waits.
        if (too_far_without_a_sample())
        {
            // zstd takes it without a sample coming of it: the samples stopped where they did.
            stopped_inside_frame(sample_seen_at, nothing_after());
            stream_lost = true;
            return false;
        }
        if (pass_skippable_frame())
            return true;
        size_t want = std::max<size_t>(input_wanted, 1);
        if (output_may_wait)
            want = 0;
        else if (walker.header_left() > 0)
            want = std::min(want, walker.header_left());
        else if (walker.block_piece_left() > 0)
            want = (size_t)std::min<uint64_t>(want, walker.block_piece_left());
        const size_t end = std::min(input_end, input_pos + want);
        ZSTD_inBuffer in = {compressed_input, end, input_pos};
        size_t r = ZSTD_decompressStream(zstd_ctx, &out, &in);
        if (ZSTD_isError(r))
        {
            pass_damaged_frame(r, input_file_offset + end);
            return false;
        }
        // The walker sees what zstd took, so it knows where the frame ends should zstd fail.
        walker.feed(compressed_input + input_pos, in.pos - input_pos, false);
        produced_total += out.pos;
        if (out.pos > 0)
            sample_seen_at = counted_from = input_file_offset + in.pos;
        // A call that moved nothing says nothing about the frame (between frames zstd asks
        // for the next one's header).
        if (in.pos != input_pos || out.pos > 0)
        {
            // 0: the frame is complete, its checksum held and all of it was handed out.
            frame_open = r != 0;
            if (!frame_open)
            {
                frame_start = input_file_offset + in.pos;
                frame_produced = produced_total;
            }
            if (resuming && (out.pos > 0 || !frame_open))
            {
                // It decodes: a frame after all.
                resuming = false;
                add_failure(pending_frame, pending_failure + ": reading resumed at byte " + std::to_string(resumed_at) +
                                               "; the samples after it may be out of step");
            }
        }
        input_pos = in.pos;
        input_wanted = r;
        output_may_wait = out.pos == out.size;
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

    size_t ziq_reader::hold(size_t n)
    {
        n = std::min(n, INPUT_CHUNK);
        if (input_size - input_pos < n && !input_spent)
        {
            std::memmove(compressed_input, compressed_input + input_pos, input_size - input_pos);
            input_file_offset += input_pos;
            input_size -= input_pos;
            input_pos = 0;
            while (input_size < n)
            {
                stream.read((char *)compressed_input + input_size, (std::streamsize)(INPUT_CHUNK - input_size));
                const size_t got = (size_t)std::max<std::streamsize>(stream.gcount(), 0);
                if (got == 0)
                {
                    input_spent = true;
                    break;
                }
                input_size += got;
            }
        }
        return input_size - input_pos;
    }

    bool ziq_reader::go_to(uint64_t offset)
    {
        if (offset >= input_file_offset && offset <= input_file_offset + input_size)
        {
            input_pos = (size_t)(offset - input_file_offset);
            return true;
        }
        if (!seekable || offset < data_start())
            return false;
        stream.clear();
        stream.seekg((std::streamoff)offset);
        input_file_offset = offset;
        input_size = input_pos = 0;
        input_spent = false;
        return !stream.fail();
    }

    bool ziq_reader::frame_or_end_at(uint64_t offset)
    {
        uint8_t bytes[4];
        size_t n = 0;
        bool end = false;
        const uint64_t here = input_file_offset + input_pos;
        if (offset >= here && offset - here + 4 <= INPUT_CHUNK)
        {
            // Near enough to be held beside what is being read, so a pipe can tell too.
            const size_t ahead = (size_t)(offset - here), held = hold(ahead + 4);
            n = held > ahead ? std::min<size_t>(held - ahead, 4) : 0;
            std::memcpy(bytes, compressed_input + input_pos + ahead, n);
            end = held == ahead && input_spent;
        }
        else if (seekable && offset >= data_start())
        {
            stream.clear();
            stream.seekg((std::streamoff)offset);
            stream.read((char *)bytes, 4);
            n = (size_t)std::max<std::streamsize>(stream.gcount(), 0);
            end = offset == file_end;
            stream.clear();
            stream.seekg((std::streamoff)(input_file_offset + input_size));
        }
        return n == 0 ? end : n == 4 && isMagic(le32(bytes));
    }

    bool ziq_reader::decompress_at_least(size_t bytes)
    {
        bytes = std::min(bytes, decompressed_capacity);
        while (fill_level < bytes && !stream_lost)
        {
            // Past the last input zstd may still hold output it had no room for: it is
            // asked again with no input until it gives nothing more.
            const bool have_input = input_pos < input_size || refill_input(0);
            if (!have_input && input_drained)
                break;
            input_drained = false;
            // All free space is offered, so a block that expands a lot still goes through.
            ZSTD_outBuffer out = {decompressed + fill_level, decompressed_capacity - fill_level, 0};
            if (!decompress_step(input_size, out))
                continue; // a damaged frame was passed: on with what follows it
            // After a lost frame, what comes before the next whole sample is dropped.
            const size_t skip = std::min(skip_pending, out.pos);
            std::memmove(decompressed + fill_level, decompressed + fill_level + skip, out.pos - skip);
            skip_pending -= skip;
            fill_level += out.pos - skip;
            if (!have_input && out.pos == 0)
            {
                input_drained = true;
                if (frame_open)
                    stopped_inside_frame(input_file_offset + input_size);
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
            walker.restart(data_start());
            input_wanted = 1;
            output_may_wait = false;
            produced_total = frame_produced = 0;
            resuming = false;
            sample_seen_at = counted_from = data_start();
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
            decompress_step(limit, out); // what it gives is thrown away
        }
        if (stream_lost)
            return false;
        skip_pending = 0; // the whole sample is found below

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
            readAnnotation(in, h.annotation_length, cfg.annotation);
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
