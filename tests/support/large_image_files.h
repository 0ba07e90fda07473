#pragma once

// Image files of a few bytes that stand for pictures of gigabytes, for the tests of what
// decoding takes: every sample zero (or one colour), made byte by byte without an encoder,
// which would have to hold the whole picture first. The decoders that read them are the
// formats' own libraries.

#include "common/codings/generic_crc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>

namespace test_support
{
    // CRC-32 as PNG chunks carry it (CRC-32/ISO-HDLC).
    inline uint32_t crc32Of(const std::string &bytes)
    {
        static const codings::crc::GenericCRC iso_hdlc(32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true);
        return (uint32_t)iso_hdlc.compute((const uint8_t *)bytes.data(), (uint32_t)bytes.size());
    }

    inline void appendBigEndian(std::string &out, uint64_t value, int bytes)
    {
        for (int k = bytes - 1; k >= 0; k--)
            out.push_back((char)(value >> (8 * k)));
    }

    // Bits packed from the least significant end of each byte, as deflate packs them.
    class DeflateBits
    {
    public:
        std::string bytes;
        void put(uint32_t value, int count)
        {
            for (int k = 0; k < count; k++, d_used++)
            {
                if (d_used % 8 == 0)
                    bytes.push_back('\0');
                bytes.back() = (char)(bytes.back() | (((value >> k) & 1u) << (d_used % 8)));
            }
        }
        // A Huffman code, which goes most significant bit first.
        void code(uint32_t value, int count)
        {
            for (int k = count - 1; k >= 0; k--)
                put((value >> k) & 1u, 1);
        }

    private:
        uint64_t d_used = 0;
    };

    // A zlib stream of `count` zero bytes in one block of the fixed codes: a zero, then
    // copies of 258 bytes at distance 1 (13 bits each), then the rest as zeros.
    inline std::string zlibOfZeros(uint64_t count)
    {
        DeflateBits bits;
        bits.put(1, 1); // the last block
        bits.put(1, 2); // fixed codes
        uint64_t left = count;
        auto zero = [&] { bits.code(0x30, 8), left--; };
        if (left > 0)
            zero();
        for (; left >= 258; left -= 258)
            bits.code(0xC5, 8), bits.code(0, 5); // length 258 (code 285), distance 1
        while (left > 0)
            zero();
        bits.code(0, 7); // end of block
        std::string out = "\x78\x01";
        out += bits.bytes;
        appendBigEndian(out, (count % 65521) << 16 | 1, 4); // Adler-32 of zeros
        return out;
    }

    inline void appendPngChunk(std::string &png, const char *type, const std::string &data)
    {
        appendBigEndian(png, data.size(), 4);
        const std::string typed = type + data;
        png += typed;
        appendBigEndian(png, crc32Of(typed), 4);
    }

    // A PNG of width x height zero pixels of 8 bits: colour type 0 (grey), 2 (RGB) or 6 (RGBA),
    // in rows or in the seven passes of an interlaced file.
    inline std::string pngOfZeros(uint32_t width, uint32_t height, int colour_type = 0, bool interlaced = false)
    {
        const uint64_t pixel = colour_type == 2 ? 3 : colour_type == 6 ? 4 : 1;
        uint64_t raw = 0; // a filter byte and the pixels of each row of each pass
        if (!interlaced)
            raw = height * (1 + width * pixel);
        else
        {
            const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1}, dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
            for (int p = 0; p < 7; p++)
            {
                const uint64_t w = width > (uint32_t)x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
                const uint64_t h = height > (uint32_t)y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
                if (w > 0 && h > 0)
                    raw += h * (1 + w * pixel);
            }
        }
        std::string header;
        appendBigEndian(header, width, 4);
        appendBigEndian(header, height, 4);
        header += std::string{8, (char)colour_type, 0, 0, (char)(interlaced ? 1 : 0)};
        std::string png = "\x89PNG\r\n\x1a\n";
        appendPngChunk(png, "IHDR", header);
        appendPngChunk(png, "IDAT", zlibOfZeros(raw));
        appendPngChunk(png, "IEND", "");
        return png;
    }

    // Bits packed from the most significant end of each byte, as JPEG's entropy-coded data
    // is, a 0xFF byte followed by a 0 byte so that it is not taken for a marker; the last byte
    // padded with ones.
    class JpegBits
    {
    public:
        void put(uint32_t value, int count)
        {
            for (int k = count - 1; k >= 0; k--)
            {
                d_byte = (uint8_t)(d_byte << 1 | ((value >> k) & 1u));
                if (++d_used == 8)
                    flush();
            }
        }
        std::string end()
        {
            if (d_used > 0)
                put(0xFF, 8 - d_used);
            return std::move(d_bytes);
        }

    private:
        void flush()
        {
            d_bytes.push_back((char)d_byte);
            if (d_byte == 0xFF)
                d_bytes.push_back('\0');
            d_byte = 0, d_used = 0;
        }
        std::string d_bytes;
        uint8_t d_byte = 0;
        int d_used = 0;
    };

    // A JPEG of width x height samples of 128 (every coefficient zero): baseline, or
    // progressive with its first scan (the DC coefficients) only, which makes the decoder keep
    // every coefficient as a real progressive picture of that size does, or, `every_scan`,
    // followed by a scan of every component's AC coefficients, as a whole picture is, each a
    // few runs of empty blocks. Grey, or colour (YCbCr, the chroma halved each way as 4:2:0
    // pictures are, unless `chroma_halved` is false: 4:4:4, as ImageMagick writes progressive
    // pictures). One code of one bit stands for each DC difference and each end of block.
    inline std::string jpegOf(uint32_t width, uint32_t height, bool progressive, bool colour, bool chroma_halved = true, bool every_scan = false)
    {
        const int components = colour ? 3 : 1;
        const bool halved = colour && chroma_halved;
        std::string out = "\xFF\xD8";
        out += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01'); // quantisation by 1
        out += progressive ? "\xFF\xC2" : "\xFF\xC0";
        appendBigEndian(out, 8 + 3 * components, 2);
        out.push_back('\x08');
        appendBigEndian(out, height, 2);
        appendBigEndian(out, width, 2);
        out.push_back((char)components);
        for (int c = 0; c < components; c++)
            out += std::string{(char)(c + 1), (char)(halved && c == 0 ? 0x22 : 0x11), '\0'};
        // DC table 0 and AC table 0: one code of length 1, for category 0 and end of block.
        for (char table : {'\x00', '\x10'})
            out += std::string("\xFF\xC4\x00\x14", 4) + table + '\x01' + std::string(15, '\0') + '\0';
        out += "\xFF\xDA";
        appendBigEndian(out, 6 + 2 * components, 2);
        out.push_back((char)components);
        for (int c = 0; c < components; c++)
            out += std::string{(char)(c + 1), '\0'};
        out += std::string{'\0', progressive ? '\0' : '\x3F', '\0'};
        const uint32_t mcu = halved ? 16 : 8;
        const uint64_t mcus = (uint64_t)((width + mcu - 1) / mcu) * ((height + mcu - 1) / mcu);
        const uint64_t bits = mcus * (!colour ? 1 : halved ? 6 : 3) * (progressive ? 1 : 2);
        out += std::string(bits / 8, '\0');
        if (bits % 8 != 0)
            out.push_back((char)(0xFF >> (bits % 8))); // the rest of the byte padded with ones
        if (progressive && every_scan)
        {
            // AC table 1: the runs of 2^r empty blocks (r = 0 to 14), a code of 4 bits each.
            out += std::string("\xFF\xC4\x00\x22\x11", 5) + std::string(3, '\0') + '\x0F' + std::string(12, '\0');
            for (int r = 0; r <= 14; r++)
                out.push_back((char)(r << 4));
            for (int c = 0; c < components; c++)
            {
                // A scan of one component covers its own blocks, not whole MCUs.
                const uint32_t w = halved && c > 0 ? (width + 1) / 2 : width, h = halved && c > 0 ? (height + 1) / 2 : height;
                uint64_t blocks = (uint64_t)((w + 7) / 8) * ((h + 7) / 8);
                out += std::string("\xFF\xDA\x00\x08\x01", 5) + (char)(c + 1) + '\x01' + std::string{'\x01', '\x3F', '\0'};
                JpegBits data;
                while (blocks > 0)
                {
                    const uint64_t run = std::min<uint64_t>(blocks, 32767);
                    int r = 0;
                    while ((uint64_t(2) << r) <= run)
                        r++;
                    data.put((uint32_t)r, 4);                          // the run's code
                    data.put((uint32_t)(run - (uint64_t(1) << r)), r); // and its extra bits
                    blocks -= run;
                }
                out += data.end();
            }
        }
        out += "\xFF\xD9";
        return out;
    }

    // A grey jpegOf().
    inline std::string jpegOfGrey(uint32_t width, uint32_t height, bool progressive) { return jpegOf(width, height, progressive, false); }

    // How codestreamOfZeros() codes a picture of width x height samples of `components`
    // components, every packet empty: a few bytes per component stand for a whole plane.
    struct ZeroCodestream
    {
        uint16_t components = 1;
        uint32_t width = 0, height = 0;
        // Tiles of tile_width x tile_height (0: one tile) make a header that states them all,
        // followed by the first tile alone (one the decoder must refuse before it reads a
        // tile), or by each, `every_tile`.
        uint32_t tile_width = 0, tile_height = 0;
        bool every_tile = false;
        // Samples of `precision` bits decode to half their range.
        unsigned precision = 8;
        // `levels` wavelet levels give levels + 1 resolutions (the reversible wavelet, as our
        // writer codes: 4 levels, 5 resolutions).
        unsigned levels = 0;
        // Code-blocks of 2^code_block samples each way.
        int code_block = 6;
        // Precincts, as opj_compress -c is given them: the base-2 logarithm of their side at
        // the full resolution and at those named after it, the last halved at each resolution
        // below (never below 1 sample above the lowest, 2 samples... as opj_compress does);
        // none stated when empty. Each cuts its resolution into that many empty packets.
        std::vector<int> precincts;
        // Bytes after the first tile's packets, within its tile-part: standing for a real
        // picture's coded data, which the decoder reads and holds with the rest of the tile
        // but, the packets being empty, never looks into. Zeros; a hole in a file written by
        // writeCodestreamOfZeros().
        uint64_t padding = 0;
    };

    // The precinct exponent of resolution r (0 the lowest) of `levels` + 1, as opj_compress
    // gives them from its -c list; 15 (none stated) when the list is empty.
    inline int precinctExponent(const std::vector<int> &precincts, unsigned levels, unsigned r)
    {
        if (precincts.empty())
            return 15;
        const size_t from_top = levels - r;
        if (from_top < precincts.size())
            return precincts[from_top];
        return std::max(1, precincts.back() - (int)(from_top - precincts.size() + 1));
    }

    // The codestream, its padding left out when `padding_at` is given, which then receives
    // where the padding goes.
    inline std::string codestreamOfZeros(const ZeroCodestream &z, size_t *padding_at = nullptr)
    {
        std::string out;
        auto u8 = [&](unsigned v) { out.push_back((char)v); };
        auto u16 = [&](unsigned v) { appendBigEndian(out, v, 2); };
        auto u32 = [&](uint32_t v) { appendBigEndian(out, v, 4); };
        const unsigned levels = z.levels;
        u16(0xFF4F);                             // SOC
        u16(0xFF51), u16(38 + 3 * z.components); // SIZ
        u16(0), u32(z.width), u32(z.height), u32(0), u32(0), u32(z.tile_width != 0 ? z.tile_width : z.width),
            u32(z.tile_height != 0 ? z.tile_height : z.height), u32(0), u32(0), u16(z.components);
        for (unsigned c = 0; c < z.components; c++)
            u8(z.precision - 1), u8(1), u8(1); // unsigned, not subsampled
        // COD: LRCP, one layer, no colour transform, 5/3
        const bool precincts = !z.precincts.empty();
        u16(0xFF52), u16(12 + (precincts ? levels + 1 : 0));
        u8(precincts ? 1 : 0), u8(0), u16(1), u8(0), u8(levels), u8((unsigned)z.code_block - 2), u8((unsigned)z.code_block - 2), u8(0), u8(1);
        for (unsigned r = 0; precincts && r <= levels; r++)
        {
            const unsigned e = (unsigned)precinctExponent(z.precincts, levels, r);
            u8(e << 4 | e);
        }
        // QCD: no quantisation, two guard bits; each band's range is the samples' and its gain
        u16(0xFF5C), u16(3 + 3 * levels + 1), u8(0x40), u8(z.precision << 3);
        for (unsigned l = 0; l < levels; l++)
            u8((z.precision + 1) << 3), u8((z.precision + 1) << 3), u8((z.precision + 2) << 3);
        // One empty packet for each precinct of each resolution of each component, in the
        // first tile or, every_tile, in each.
        const uint32_t tw = z.tile_width != 0 ? z.tile_width : z.width, th = z.tile_height != 0 ? z.tile_height : z.height;
        const uint32_t across = (z.width + tw - 1) / tw, down = (z.height + th - 1) / th;
        const uint32_t tiles = z.every_tile ? across * down : 1;
        for (uint32_t t = 0; t < tiles; t++)
        {
            const uint64_t x0 = (uint64_t)(t % across) * tw, y0 = (uint64_t)(t / across) * th;
            const uint64_t w = std::min<uint64_t>(tw, z.width - x0), h = std::min<uint64_t>(th, z.height - y0);
            uint64_t packets = 0;
            for (unsigned r = 0; r <= levels; r++)
            {
                const uint64_t shift = levels - r, rw = (w + (uint64_t(1) << shift) - 1) >> shift, rh = (h + (uint64_t(1) << shift) - 1) >> shift;
                const uint64_t side = uint64_t(1) << precinctExponent(z.precincts, levels, r);
                packets += ((rw + side - 1) / side) * ((rh + side - 1) / side);
            }
            packets *= z.components;
            const uint64_t padding = t == 0 ? z.padding : 0;
            u16(0xFF90), u16(10), u16(t), u32((uint32_t)(14 + packets + padding)), u8(0), u8(1); // SOT
            u16(0xFF93);                                                                         // SOD
            out.append(packets, '\0');                                                           // empty packets
            if (padding_at != nullptr && t == 0)
                *padding_at = out.size();
            else
                out.append(padding, '\0');
        }
        u16(0xFFD9); // EOC
        return out;
    }

    // Writes codestreamOfZeros(z) into `path`, its padding a hole in the file (no bytes written
    // for it). False when it could not.
    inline bool writeCodestreamOfZeros(const std::string &path, const ZeroCodestream &z)
    {
        size_t padding_at = 0;
        const std::string bytes = codestreamOfZeros(z, &padding_at);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        bool ok = std::fwrite(bytes.data(), 1, padding_at, f) == padding_at && std::fseek(f, (long)z.padding, SEEK_CUR) == 0 &&
                  std::fwrite(bytes.data() + padding_at, 1, bytes.size() - padding_at, f) == bytes.size() - padding_at;
        return std::fclose(f) == 0 && ok;
    }

    // A codestream of zeros (see ZeroCodestream) of `components` components of width x height,
    // one tile, no wavelet levels, unless said otherwise; precincts of 2^precinct_log2 samples
    // each way at every resolution (none when negative).
    inline std::string j2kOfZeros(uint16_t components, uint32_t width, uint32_t height, uint32_t tile_width = 0, uint32_t tile_height = 0,
                                  unsigned precision = 8, unsigned levels = 0, int precinct_log2 = -1, bool every_tile = false)
    {
        ZeroCodestream z;
        z.components = components, z.width = width, z.height = height, z.tile_width = tile_width, z.tile_height = tile_height;
        z.precision = precision, z.levels = levels, z.every_tile = every_tile;
        if (precinct_log2 >= 0)
            z.precincts.assign(levels + 1, precinct_log2);
        return codestreamOfZeros(z);
    }

    // A QOI file of width x height pixels of opaque black, as runs of 62 (the most one byte
    // codes). `channels`: 3 or 4, as the header states.
    inline std::string qoiOfRuns(uint32_t width, uint32_t height, int channels = 4)
    {
        std::string out = "qoif";
        appendBigEndian(out, width, 4);
        appendBigEndian(out, height, 4);
        out += std::string{(char)channels, 0};
        const uint64_t pixels = (uint64_t)width * height;
        out.append(pixels / 62, '\xFD');
        if (pixels % 62 != 0)
            out.push_back((char)(0xC0 | (pixels % 62 - 1)));
        out += std::string(7, '\0') + "\x01";
        return out;
    }

    // A TIFF opened by libtiff to write width x height pixels of `spp` 8-bit samples each,
    // interleaved (grey, or RGB from 3 samples on), compressed as `compression` says; its
    // tiles or strips are the caller's. Null when libtiff could not open it.
    inline TIFF *openTiffOf8Bit(const std::string &path, uint32_t width, uint32_t height, uint16_t spp, uint16_t compression)
    {
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        if (tif == nullptr)
            return nullptr;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        return tif;
    }

    // A TIFF (written by libtiff) of width x height 8-bit zeros, `spp` samples a pixel, in
    // deflated tiles of tile_width x tile_height; each tile's data makes `rows` of its rows
    // (all of them when 0). False when libtiff could not write it.
    inline bool writeTiledTiffOfZeros(const std::string &path, uint32_t width, uint32_t height, uint16_t spp, uint32_t tile_width,
                                      uint32_t tile_height, uint32_t rows = 0)
    {
        TIFF *tif = openTiffOf8Bit(path, width, height, spp, COMPRESSION_ADOBE_DEFLATE);
        if (tif == nullptr)
            return false;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_width);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_height);
        std::string data = zlibOfZeros((uint64_t)tile_width * spp * (rows != 0 ? rows : tile_height));
        bool ok = true;
        for (ttile_t t = 0; t < TIFFNumberOfTiles(tif) && ok; t++)
            ok = TIFFWriteRawTile(tif, t, data.data(), (tmsize_t)data.size()) == (tmsize_t)data.size();
        TIFFClose(tif);
        return ok;
    }

    // A JPEG-compressed TIFF of width x height grey samples of 128 in one tile or one strip,
    // which holds jpegOfGrey(width, height, progressive). False when libtiff could not write it.
    inline bool writeJpegTiffOfGrey(const std::string &path, uint32_t width, uint32_t height, bool progressive, bool tiled)
    {
        TIFF *tif = openTiffOf8Bit(path, width, height, 1, COMPRESSION_JPEG);
        if (tif == nullptr)
            return false;
        const std::string data = jpegOfGrey(width, height, progressive);
        bool ok;
        if (tiled)
        {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, width);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, height);
            ok = TIFFWriteRawTile(tif, 0, (void *)data.data(), (tmsize_t)data.size()) == (tmsize_t)data.size();
        }
        else
        {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
            ok = TIFFWriteRawStrip(tif, 0, (void *)data.data(), (tmsize_t)data.size()) == (tmsize_t)data.size();
        }
        TIFFClose(tif);
        return ok;
    }

    // A TIFF (written by libtiff) of width x height 8-bit zeros, `spp` samples a pixel, in
    // deflated strips of `rows_per_strip` rows. False when libtiff could not write it.
    inline bool writeStrippedTiffOfZeros(const std::string &path, uint32_t width, uint32_t height, uint16_t spp, uint32_t rows_per_strip)
    {
        TIFF *tif = openTiffOf8Bit(path, width, height, spp, COMPRESSION_ADOBE_DEFLATE);
        if (tif == nullptr)
            return false;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        bool ok = true;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif) && ok; s++)
        {
            const uint32_t rows = std::min<uint32_t>(rows_per_strip, height - s * rows_per_strip);
            const std::string data = zlibOfZeros((uint64_t)width * spp * rows);
            ok = TIFFWriteRawStrip(tif, s, (void *)data.data(), (tmsize_t)data.size()) == (tmsize_t)data.size();
        }
        TIFFClose(tif);
        return ok;
    }
} // namespace test_support
