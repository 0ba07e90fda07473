#pragma once

// zstd streams made straight with libzstd, as other recorders and tools write them: frames
// flushed but never ended, several frames one after the other, and a frame assembled by hand
// from stored blocks, so a block zstd cannot decode can be put where a test wants it; and
// pzstd's frames with skippable frames (notes) among them.

#include "support/files.h"
#include "support/processes.h"

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support
{
    // `bytes` compressed in pieces of `piece` bytes (level 1, content checksum on), the frame
    // continued for every piece and the last one flushed: everything given is in the stream,
    // but the frame has no end (no end mark, no checksum).
    inline std::string zstdFlushedNeverEnded(const std::string &bytes, size_t piece = 32768)
    {
        ZSTD_CCtx *ctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
        std::string out;
        std::vector<char> buffer(ZSTD_CStreamOutSize());
        for (size_t at = 0; at < bytes.size(); at += piece)
        {
            const size_t n = std::min(piece, bytes.size() - at);
            const ZSTD_EndDirective directive = at + n == bytes.size() ? ZSTD_e_flush : ZSTD_e_continue;
            ZSTD_inBuffer in = {bytes.data() + at, n, 0};
            while (true)
            {
                ZSTD_outBuffer o = {buffer.data(), buffer.size(), 0};
                const size_t left = ZSTD_compressStream2(ctx, &o, &in, directive);
                if (ZSTD_isError(left))
                {
                    ZSTD_freeCCtx(ctx);
                    throw std::runtime_error(ZSTD_getErrorName(left));
                }
                out.append(buffer.data(), o.pos);
                if (directive == ZSTD_e_continue ? in.pos == in.size : left == 0)
                    break;
            }
        }
        ZSTD_freeCCtx(ctx);
        return out;
    }

    // One complete frame of `bytes` (level 1, content checksum on), its header giving the
    // decompressed size or not.
    inline std::string zstdFrame(const std::string &bytes, bool content_size = true)
    {
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        ZSTD_CCtx *ctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
        const size_t size = ZSTD_compress2(ctx, out.data(), out.size(), bytes.data(), bytes.size());
        ZSTD_freeCCtx(ctx);
        if (ZSTD_isError(size))
            throw std::runtime_error(ZSTD_getErrorName(size));
        out.resize(size);
        return out;
    }

    // The length of the header of the zstd frame starting `frame`: its magic number, the
    // descriptor and the fields the descriptor announces (window, dictionary id, content
    // size). Its first block header follows.
    inline size_t zstdFrameHeaderLength(const std::string &frame)
    {
        const uint8_t d = (uint8_t)frame.at(4);
        const bool single_segment = d & 0x20;
        const size_t dictionary_id[4] = {0, 1, 2, 4}, content_size[4] = {single_segment ? 1u : 0u, 2, 4, 8};
        return 5 + (single_segment ? 0 : 1) + dictionary_id[d & 3] + content_size[d >> 6];
    }

    // Where each block header of the zstd frame starting `frame` lies, from the frame's first
    // byte, as its block headers lead (a run-length block stores one byte, any other its size).
    inline std::vector<size_t> zstdBlockStarts(const std::string &frame)
    {
        std::vector<size_t> starts;
        for (size_t at = zstdFrameHeaderLength(frame); at + 3 <= frame.size();)
        {
            starts.push_back(at);
            const uint32_t h = (uint8_t)frame[at] | (uint32_t)(uint8_t)frame[at + 1] << 8 | (uint32_t)(uint8_t)frame[at + 2] << 16;
            at += 3 + (((h >> 1) & 3) == 1 ? 1 : h >> 3);
            if (h & 1)
                break;
        }
        return starts;
    }

    // A skippable frame holding `bytes`, which zstd passes over.
    inline std::string zstdSkippableFrame(const std::string &bytes)
    {
        const uint32_t size = (uint32_t)bytes.size();
        return std::string{'\x50', '\x2A', '\x4D', '\x18', (char)(size & 0xFF), (char)(size >> 8 & 0xFF), (char)(size >> 16 & 0xFF), (char)(size >> 24)} + bytes;
    }

    // Where the parts of a file written by pzstdFramesWithSkippableOnes lie, in file bytes.
    struct FramesAndSkippableOnes
    {
        std::vector<uint64_t> frame_start, frame_end; // each zstd frame (its magic number on), in order
        std::vector<uint64_t> skippable_end;          // after the skippable frame before piece i (or last); where it would begin when none
    };

    // Writes `head` (a ZIQ header, say) to `path`, then for each of `pieces` a skippable frame
    // of `skippable[i]` bytes (none for 0) and what `pzstd -<level>` makes of the piece (its own
    // 12-byte skippable frame, which states the length of the zstd frame after it, then that
    // frame), and last a skippable frame of `skippable[pieces.size()]` bytes: a pzstd stream
    // with notes between its frames, as a tool that adds notes writes it, which `zstd -t`
    // accepts. What the added skippable frames hold is a hole in the file: tens of megabytes
    // cost no disk and no time.
    inline FramesAndSkippableOnes pzstdFramesWithSkippableOnes(const std::string &path, const std::string &head, const std::vector<std::string> &pieces,
                                                               const std::vector<uint32_t> &skippable, int level = 3)
    {
        if (skippable.size() != pieces.size() + 1)
            throw std::invalid_argument("one skippable size before each piece and one after the last");
        writeFile(path, head);
        FramesAndSkippableOnes at;
        const std::string piece_path = path + ".piece";
        for (size_t i = 0; i <= pieces.size(); i++)
        {
            if (skippable[i] > 0)
            {
                const uint32_t n = skippable[i];
                std::ofstream(path, std::ios::binary | std::ios::app) << std::string{'\x5E', '\x2A', '\x4D', '\x18', (char)(n & 0xFF), (char)(n >> 8 & 0xFF), (char)(n >> 16 & 0xFF), (char)(n >> 24)};
                std::filesystem::resize_file(path, fileSize(path) + n);
            }
            at.skippable_end.push_back(fileSize(path));
            if (i == pieces.size())
                break;
            writeFile(piece_path, pieces[i]);
            const ProgramResult made = runProgram({"pzstd", "-q", "-p", "1", "-" + std::to_string(level), "-f", piece_path, "-o", piece_path + ".zst"});
            if (made.status != 0)
                throw std::runtime_error("pzstd: " + made.output);
            const std::string compressed = readFile(piece_path + ".zst");
            // One frame of a piece well under pzstd's frame size, behind pzstd's skippable frame.
            const std::string pzstd_frame = {'\x50', '\x2A', '\x4D', '\x18', '\x04', '\0', '\0', '\0'};
            if (compressed.size() < 16 || compressed.compare(0, 8, pzstd_frame) != 0 || compressed.compare(12, 4, "\x28\xB5\x2F\xFD") != 0)
                throw std::runtime_error("pzstd wrote no skippable frame of the frame's length before it");
            at.frame_start.push_back(fileSize(path) + 12);
            std::ofstream(path, std::ios::binary | std::ios::app) << compressed;
            at.frame_end.push_back(fileSize(path));
        }
        std::filesystem::remove(piece_path);
        std::filesystem::remove(piece_path + ".zst");
        return at;
    }

    // A frame written by hand, as the zstd format lays it out: the magic number, a frame
    // header with a 128 KiB window and nothing else (no content size, no checksum), then the
    // blocks. A stored block holds its bytes as they are (at most 128 KiB); `broken_block`
    // adds a compressed block of 4 bytes that decode to nothing (a literals section of a
    // kind that needs tables no earlier block gave) after the stored block of that index.
    inline std::string zstdFrameOfStoredBlocks(const std::vector<std::string> &blocks, int broken_after = -1)
    {
        auto blockHeader = [](bool last, int type, size_t size) {
            const uint32_t h = (uint32_t)last | (uint32_t)type << 1 | (uint32_t)size << 3;
            return std::string{(char)(h & 0xFF), (char)(h >> 8 & 0xFF), (char)(h >> 16 & 0xFF)};
        };
        std::string out = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', '\x38'};
        for (size_t i = 0; i < blocks.size(); i++)
        {
            const bool last = i + 1 == blocks.size();
            out += blockHeader(last && broken_after != (int)i, 0, blocks[i].size()) + blocks[i];
            if (broken_after == (int)i)
                out += blockHeader(last, 2, 4) + std::string(4, '\xFF');
        }
        return out;
    }
} // namespace test_support
