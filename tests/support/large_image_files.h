#pragma once

// Image files of a few bytes that stand for pictures of gigabytes, for the tests of what
// decoding takes: every sample zero (or one colour), made byte by byte without an encoder,
// which would have to hold the whole picture first. The decoders that read them are the
// formats' own libraries.

#include "common/codings/generic_crc.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

    // A JPEG of width x height samples of 128 (every coefficient zero): baseline, or
    // progressive with its first scan (the DC coefficients) only, which makes the decoder keep
    // every coefficient as a real progressive picture of that size does. Grey, or colour
    // (YCbCr, the chroma halved each way as 4:2:0 pictures are). One code of one bit stands
    // for each DC difference and each end of block.
    inline std::string jpegOf(uint32_t width, uint32_t height, bool progressive, bool colour)
    {
        const int components = colour ? 3 : 1;
        std::string out = "\xFF\xD8";
        out += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01'); // quantisation by 1
        out += progressive ? "\xFF\xC2" : "\xFF\xC0";
        appendBigEndian(out, 8 + 3 * components, 2);
        out.push_back('\x08');
        appendBigEndian(out, height, 2);
        appendBigEndian(out, width, 2);
        out.push_back((char)components);
        for (int c = 0; c < components; c++)
            out += std::string{(char)(c + 1), (char)(colour && c == 0 ? 0x22 : 0x11), '\0'};
        // DC table 0 and AC table 0: one code of length 1, for category 0 and end of block.
        for (char table : {'\x00', '\x10'})
            out += std::string("\xFF\xC4\x00\x14", 4) + table + '\x01' + std::string(15, '\0') + '\0';
        out += "\xFF\xDA";
        appendBigEndian(out, 6 + 2 * components, 2);
        out.push_back((char)components);
        for (int c = 0; c < components; c++)
            out += std::string{(char)(c + 1), '\0'};
        out += std::string{'\0', progressive ? '\0' : '\x3F', '\0'};
        const uint32_t mcu = colour ? 16 : 8;
        const uint64_t mcus = (uint64_t)((width + mcu - 1) / mcu) * ((height + mcu - 1) / mcu);
        const uint64_t bits = mcus * (colour ? 6 : 1) * (progressive ? 1 : 2);
        out += std::string(bits / 8, '\0');
        if (bits % 8 != 0)
            out.push_back((char)(0xFF >> (bits % 8))); // the rest of the byte padded with ones
        out += "\xFF\xD9";
        return out;
    }

    // A grey jpegOf().
    inline std::string jpegOfGrey(uint32_t width, uint32_t height, bool progressive) { return jpegOf(width, height, progressive, false); }

    // A JPEG 2000 codestream of `components` 8-bit components of width x height, one tile, no
    // wavelet levels, every packet empty: a few bytes per component stand for a whole plane.
    // Tiles of tile_width x tile_height (not 0) make a header that states them all, followed
    // by the first tile alone: one the decoder must refuse before it reads a tile. Samples of
    // `precision` bits decode to half their range. `levels` wavelet levels give levels + 1
    // resolutions (the reversible wavelet, as our writer codes: 4 levels, 5 resolutions);
    // precincts of 2^precinct_log2 samples each way at every resolution (none when negative)
    // cut each resolution into that many empty packets.
    inline std::string j2kOfZeros(uint16_t components, uint32_t width, uint32_t height, uint32_t tile_width = 0, uint32_t tile_height = 0,
                                  unsigned precision = 8, unsigned levels = 0, int precinct_log2 = -1, bool every_tile = false)
    {
        std::string out;
        auto u8 = [&](unsigned v) { out.push_back((char)v); };
        auto u16 = [&](unsigned v) { appendBigEndian(out, v, 2); };
        auto u32 = [&](uint32_t v) { appendBigEndian(out, v, 4); };
        u16(0xFF4F);                           // SOC
        u16(0xFF51), u16(38 + 3 * components); // SIZ
        u16(0), u32(width), u32(height), u32(0), u32(0), u32(tile_width != 0 ? tile_width : width), u32(tile_height != 0 ? tile_height : height),
            u32(0), u32(0), u16(components);
        for (unsigned c = 0; c < components; c++)
            u8(precision - 1), u8(1), u8(1); // unsigned, not subsampled
        // COD: LRCP, one layer, no colour transform, 64 x 64 blocks, 5/3
        const bool precincts = precinct_log2 >= 0;
        u16(0xFF52), u16(12 + (precincts ? levels + 1 : 0));
        u8(precincts ? 1 : 0), u8(0), u16(1), u8(0), u8(levels), u8(4), u8(4), u8(0), u8(1);
        for (unsigned r = 0; precincts && r <= levels; r++)
            u8((unsigned)precinct_log2 << 4 | (unsigned)precinct_log2);
        // QCD: no quantisation, two guard bits; each band's range is the samples' and its gain
        u16(0xFF5C), u16(3 + 3 * levels + 1), u8(0x40), u8(precision << 3);
        for (unsigned l = 0; l < levels; l++)
            u8((precision + 1) << 3), u8((precision + 1) << 3), u8((precision + 2) << 3);
        // One empty packet for each precinct of each resolution of each component, in the
        // first tile or, every_tile, in each.
        const uint32_t tw = tile_width != 0 ? tile_width : width, th = tile_height != 0 ? tile_height : height;
        const uint32_t across = (width + tw - 1) / tw, down = (height + th - 1) / th;
        const uint32_t tiles = every_tile ? across * down : 1;
        for (uint32_t t = 0; t < tiles; t++)
        {
            const uint64_t x0 = (uint64_t)(t % across) * tw, y0 = (uint64_t)(t / across) * th;
            const uint64_t w = std::min<uint64_t>(tw, width - x0), h = std::min<uint64_t>(th, height - y0);
            uint64_t packets = 0;
            for (unsigned r = 0; r <= levels; r++)
            {
                const uint64_t shift = levels - r, rw = (w + (uint64_t(1) << shift) - 1) >> shift, rh = (h + (uint64_t(1) << shift) - 1) >> shift;
                const uint64_t side = precincts ? uint64_t(1) << precinct_log2 : uint64_t(1) << 15;
                packets += ((rw + side - 1) / side) * ((rh + side - 1) / side);
            }
            packets *= components;
            u16(0xFF90), u16(10), u16(t), u32((uint32_t)(14 + packets)), u8(0), u8(1); // SOT
            u16(0xFF93);                                                              // SOD
            out.append(packets, '\0');                                                // empty packets
        }
        u16(0xFFD9);                                                             // EOC
        return out;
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
