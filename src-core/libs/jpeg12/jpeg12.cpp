// Extended sequential JPEG stream decoding for 12-bit samples.
//
// Stream layout (all markers FF xx; segment lengths are big-endian and count themselves):
//   FF D8                      start of image
//   FF DB  L  {Pq|Tq, 64 x (1 or 2 bytes)}...      quantisation tables, zigzag order
//   FF C4  L  {Tc|Th, 16 counts, values}...        Huffman tables
//   FF C0/C1 L P Y(2) X(2) Nf {id, H|V, Tq}xNf     frame: precision, size, components
//   FF DD  4  Ri(2)                                restart interval in MCUs
//   FF DA  L  Ns {id, Td|Ta}xNs Ss Se Ah|Al        scan header, then entropy-coded data
//          in which FF is stuffed as FF 00 and FF D0..D7 separate restart intervals
//   FF D9                      end of image
// Any other segment (APPn, COM) is skipped by its length; APP14 "Adobe" tells whether
// three components are YCbCr.

#include "libs/jpeg12/jpeg12.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpeg12
{
    namespace
    {
        constexpr uint8_t zigzag_to_natural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

        struct StreamFault : std::runtime_error
        {
            using std::runtime_error::runtime_error;
        };

        [[noreturn]] void fault(const char *what) { throw StreamFault(what); }

        constexpr int fast_bits = 9;
        // Look-ahead of the whole-coefficient table of AC codes.
        constexpr int coefficient_bits = 11;

        // One AC symbol whose code and magnitude bits together fit the look-ahead, read in
        // one step: a coefficient (its value and the zeros before it), the end of the block
        // or a run of sixteen zeros.
        struct FastCoefficient
        {
            enum Kind : uint8_t
            {
                NONE,
                COEFFICIENT,
                END_OF_BLOCK,
                SIXTEEN_ZEROS,
            };
            int16_t value;
            uint8_t run;
            uint8_t length;      // code and magnitude bits
            uint8_t code_length; // code bits alone
            Kind kind;
        };

        struct HuffmanTable
        {
            bool defined = false;
            // Codes of up to fast_bits bits, indexed by the next fast_bits bits of the
            // stream: (length << 8) | value, 0 for longer codes.
            std::array<uint16_t, 1 << fast_bits> fast{};
            // For AC tables: the next coefficient_bits bits giving a whole symbol where it fits.
            std::array<FastCoefficient, 1 << coefficient_bits> fast_coefficient{};
            std::array<int32_t, 18> maxcode{};
            std::array<int32_t, 17> mincode{};
            std::array<int32_t, 17> valptr{};
            std::array<uint8_t, 256> values{};

            void build(const uint8_t counts[17], const uint8_t *vals, int total)
            {
                std::memcpy(values.data(), vals, (size_t)total);
                fast.fill(0);
                int32_t code = 0;
                int k = 0;
                for (int len = 1; len <= 16; len++)
                {
                    valptr[len] = k;
                    mincode[len] = code;
                    for (int i = 0; i < counts[len]; i++, code++, k++)
                    {
                        if (code >= (1 << len))
                            fault("Huffman table with too many codes");
                        if (len <= fast_bits)
                        {
                            int shift = fast_bits - len;
                            for (int f = 0; f < (1 << shift); f++)
                                fast[(code << shift) | f] = (uint16_t)(len << 8 | values[k]);
                        }
                    }
                    maxcode[len] = counts[len] ? code - 1 : -1;
                    code <<= 1;
                }
                maxcode[17] = INT32_MAX;

                fast_coefficient.fill(FastCoefficient{0, 0, 0, 0, FastCoefficient::NONE});
                code = 0;
                k = 0;
                for (int len = 1; len <= 16 && len <= coefficient_bits; len++)
                {
                    for (int i = 0; i < counts[len]; i++, code++, k++)
                    {
                        const int rs = values[k], s = rs & 15, run = rs >> 4;
                        if (len + s > coefficient_bits)
                            continue;
                        // Every look-ahead starting with this code and magnitude.
                        const int free_bits = coefficient_bits - len - s;
                        for (int m = 0; m < (1 << s); m++)
                        {
                            FastCoefficient f{0, (uint8_t)run, (uint8_t)(len + s), (uint8_t)len, FastCoefficient::COEFFICIENT};
                            if (s == 0)
                                f.kind = run == 15 ? FastCoefficient::SIXTEEN_ZEROS : FastCoefficient::END_OF_BLOCK;
                            else
                            {
                                // Magnitude bits as receive_extend reads them: a leading 0
                                // means negative.
                                int v = m;
                                if (v < (1 << (s - 1)))
                                    v += (int)(~0u << s) + 1;
                                f.value = (int16_t)v;
                            }
                            const int prefix = (code << s | m) << free_bits;
                            for (int f_bits = 0; f_bits < (1 << free_bits); f_bits++)
                                fast_coefficient[(size_t)(prefix | f_bits)] = f;
                        }
                    }
                    code <<= 1;
                }
                defined = true;
            }
        };

        // Reads entropy-coded bits, removing stuffed zero bytes. It never moves past a
        // marker: at a marker or the end of data it feeds zero bits and counts them, so a
        // decode that needed them is known to have run out of data.
        class BitReader
        {
        public:
            BitReader(const uint8_t *data, size_t length, size_t pos) : d(data), n(length), p(pos) {}

            void fill()
            {
                // Eight bytes at once while none of them is FF (no stuffing, no marker): the
                // same bytes the loop below would take.
                if (p + 8 <= n && !at_marker)
                {
                    uint64_t w;
                    std::memcpy(&w, d + p, 8);
                    if (!has_ff_byte(w))
                    {
                        w = __builtin_bswap64(w);
                        const int take = (64 - bits) >> 3;
                        if (take < 8)
                            w &= ~(~0ull >> (8 * take));
                        acc |= w >> bits;
                        bits += 8 * take;
                        p += (size_t)take;
                        return;
                    }
                }
                while (bits <= 56)
                {
                    if (p < n && !at_marker)
                    {
                        uint8_t b = d[p];
                        if (b == 0xFF)
                        {
                            if (p + 1 >= n)
                            {
                                p = n;
                                continue;
                            }
                            uint8_t next = d[p + 1];
                            if (next == 0x00)
                                p += 2;
                            else if (next == 0xFF)
                            {
                                p++; // fill byte before a marker
                                continue;
                            }
                            else
                            {
                                at_marker = true;
                                continue;
                            }
                        }
                        else
                            p++;
                        acc |= (uint64_t)b << (56 - bits);
                        bits += 8;
                    }
                    else
                    {
                        bits += 8;
                        padded += 8;
                    }
                }
            }

            uint32_t peek(int k)
            {
                if (bits < k)
                    fill();
                return (uint32_t)(acc >> (64 - k));
            }
            // The next k bits without filling: bits past available() read as zeros.
            uint32_t peek_loaded(int k) const { return (uint32_t)(acc >> (64 - k)); }
            int available() const { return bits; }
            void skip(int k)
            {
                acc <<= k;
                bits -= k;
            }
            bool overrun() const { return padded > bits; }

            // At a restart boundary: the marker must be the next thing in the data.
            bool take_restart(int expected)
            {
                if (p + 1 < n && d[p] == 0xFF && d[p + 1] == 0xD0 + expected)
                {
                    p += 2;
                    reset();
                    return true;
                }
                return false;
            }

            void restart_at(size_t pos)
            {
                p = pos;
                reset();
            }
            size_t position() const { return p; }

        private:
            static bool has_ff_byte(uint64_t w)
            {
                const uint64_t x = ~w; // an FF byte becomes a zero byte
                return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
            }

            void reset()
            {
                acc = 0;
                bits = 0;
                padded = 0;
                at_marker = false;
            }

            const uint8_t *d;
            size_t n;
            size_t p;
            uint64_t acc = 0;
            int bits = 0;
            int padded = 0;
            bool at_marker = false;
        };

        int decode_symbol(BitReader &r, const HuffmanTable &t)
        {
            uint32_t look = r.peek(fast_bits);
            uint16_t e = t.fast[look];
            if (e != 0)
            {
                r.skip(e >> 8);
                return e & 0xFF;
            }
            uint32_t code16 = r.peek(16);
            for (int len = fast_bits + 1; len <= 16; len++)
            {
                int32_t code = (int32_t)(code16 >> (16 - len));
                if (code <= t.maxcode[len])
                {
                    r.skip(len);
                    return t.values[(size_t)(t.valptr[len] + code - t.mincode[len]) & 0xFF];
                }
            }
            fault("invalid Huffman code");
        }

        int receive_extend(BitReader &r, int s)
        {
            if (s == 0)
                return 0;
            if (s > 16)
                fault("coefficient magnitude out of range");
            int v = (int)r.peek(s);
            r.skip(s);
            if (v < (1 << (s - 1)))
                v += (int)(~0u << s) + 1;
            return v;
        }

        // cos_table[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1.
        // Four samples of a block row in the compiler's vector type (GCC and Clang), a width
        // every x86-64 and ARM64 machine has.
        typedef float F4 __attribute__((vector_size(16)));
        typedef int32_t I4 __attribute__((vector_size(16)));

        // basis[u] is c transposed: the cosine row of frequency u over x = 0..7.
        struct CosTable
        {
            float c[8][8];
            F4 basis[8][2];
            CosTable()
            {
                for (int x = 0; x < 8; x++)
                    for (int u = 0; u < 8; u++)
                        basis[u][x / 4][x % 4] = c[x][u] = (float)((u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0));
            }
        };
        const CosTable cos_table;

        typedef uint16_t U16x4 __attribute__((vector_size(8)));

        // c4[y][v]: c[y][v] in all four lanes, a ready operand for the column pass.
        struct BroadcastCosines
        {
            F4 c4[8][8];
            BroadcastCosines()
            {
                for (int y = 0; y < 8; y++)
                    for (int v = 0; v < 8; v++)
                        c4[y][v] = F4{cos_table.c[y][v], cos_table.c[y][v], cos_table.c[y][v], cos_table.c[y][v]};
            }
        };
        const BroadcastCosines broadcast_cosines;

        // One block's dequantised coefficients in natural order. Only the positions named by
        // the masks were written: bit v of rows for a row holding any, bit u of cols[v] for
        // each column of row v.
        struct Coefficients
        {
            float value[64];
            uint32_t rows = 0;
            uint8_t cols[8] = {0};
            bool only_dc = true;

            void set(int natural, float v)
            {
                value[natural] = v;
                rows |= 1u << (natural >> 3);
                cols[natural >> 3] |= (uint8_t)(1u << (natural & 7));
            }
        };

        struct Component
        {
            int id = 0, h = 1, v = 1, tq = 0;
            int td = 0, ta = 0;
            int blocks_w = 0, blocks_h = 0; // blocks in the plane (MCU padded)
            int width = 0, height = 0;      // samples the component really covers
            // Where the blocks go: an owned plane of blocks_w * 8 by blocks_h * 8 samples,
            // stride samples per row; blocks are cut at the clip.
            std::unique_ptr<uint16_t[]> plane;
            uint16_t *base = nullptr;
            size_t stride = 0;
            int clip_w = 0, clip_h = 0;
            // One flag per block: the blocks no scan wrote show the fill value.
            std::vector<uint8_t> written;
            uint16_t fill = 0;
            std::array<float, 64> quant{}; // zigzag order
            int32_t dc_pred = 0;
        };

        class Decoder
        {
        public:
            Decoder(const uint8_t *data, size_t length, const DecodeOptions &options) : d(data), n(length), opt(options) {}

            void run(Decoded &out)
            {
                if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
                    fault("not a JPEG stream");
                pos = 2;
                try
                {
                    parse_segments();
                }
                catch (const StreamFault &)
                {
                    // Damage after at least one decoded scan still leaves a picture.
                    if (!opt.ignore_errors || scans_decoded == 0)
                        throw;
                    damaged++;
                }
                if (scans_decoded == 0)
                    fault("no image data");
                produce(out);
            }

        private:
            uint8_t byte_at(size_t i) const
            {
                if (i >= n)
                    fault("unexpected end of stream");
                return d[i];
            }
            int u16_at(size_t i) const { return byte_at(i) << 8 | byte_at(i + 1); }

            void parse_segments()
            {
                while (true)
                {
                    // Find the next marker, skipping fill bytes and any stray data.
                    while (pos < n && d[pos] != 0xFF)
                        pos++;
                    while (pos < n && d[pos] == 0xFF)
                        pos++;
                    if (pos >= n)
                        return; // no end-of-image marker: take what we have
                    const uint8_t marker = d[pos++];
                    if (marker == 0xD9)
                        return;
                    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0x00 || marker == 0xD8)
                        continue;

                    const size_t length = (size_t)u16_at(pos);
                    if (length < 2 || pos + length > n)
                        fault("segment runs past the end of the stream");
                    const size_t seg = pos + 2, end = pos + length;
                    pos = end;
                    switch (marker)
                    {
                    case 0xC0:
                    case 0xC1:
                        read_frame(seg, end);
                        break;
                    case 0xC4:
                        read_huffman(seg, end);
                        break;
                    case 0xDB:
                        read_quant(seg, end);
                        break;
                    case 0xDD:
                        if (end - seg != 2)
                            fault("bad restart interval segment");
                        restart_interval = u16_at(seg);
                        break;
                    case 0xDA:
                        read_scan(seg, end);
                        break;
                    case 0xEE:
                        if (end - seg >= 12 && std::memcmp(d + seg, "Adobe", 5) == 0)
                            adobe_transform = d[seg + 11];
                        break;
                    default:
                        if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                            fault("only baseline and extended sequential Huffman streams are supported");
                        break; // APPn, COM and the like
                    }
                }
            }

            void read_frame(size_t seg, size_t end)
            {
                if (!components.empty())
                    fault("second frame header");
                if (end - seg < 6)
                    fault("short frame header");
                precision = byte_at(seg);
                height = u16_at(seg + 1);
                width = u16_at(seg + 3);
                const int nf = byte_at(seg + 5);
                // 8-bit streams are the system libjpeg's.
                if (precision != 12)
                    fault("sample precision other than 12 bits");
                if (width == 0 || height == 0)
                    fault("image without a size (DNL is not supported)");
                if (nf < 1 || nf > 4 || end - seg != (size_t)(6 + 3 * nf))
                    fault("bad component count");
                components.resize((size_t)nf);
                for (int i = 0; i < nf; i++)
                {
                    Component &c = components[(size_t)i];
                    c.id = byte_at(seg + 6 + 3 * i);
                    c.h = byte_at(seg + 7 + 3 * i) >> 4;
                    c.v = byte_at(seg + 7 + 3 * i) & 15;
                    c.tq = byte_at(seg + 8 + 3 * i);
                    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
                        fault("bad component sampling or table");
                    hmax = std::max(hmax, c.h);
                    vmax = std::max(vmax, c.v);
                }
                mcus_x = (width + 8 * hmax - 1) / (8 * hmax);
                mcus_y = (height + 8 * vmax - 1) / (8 * vmax);

                // Everything we will hold: the planes and the interleaved result.
                size_t need = (size_t)width * height * nf * 2;
                for (auto &c : components)
                    need += (size_t)mcus_x * c.h * 8 * (size_t)mcus_y * c.v * 8 * 2;
                if (need > opt.max_bytes)
                    fault("image too large");

                const bool ycc = is_ycbcr();
                for (size_t i = 0; i < components.size(); i++)
                {
                    Component &c = components[i];
                    c.blocks_w = mcus_x * c.h;
                    c.blocks_h = mcus_y * c.v;
                    c.width = (width * c.h + hmax - 1) / hmax;
                    c.height = (height * c.v + vmax - 1) / vmax;
                    // Missing blocks show as black; chroma neutral so they stay black.
                    c.fill = ycc && i > 0 ? (uint16_t)(1 << (precision - 1)) : 0;
                    c.written.assign((size_t)c.blocks_w * c.blocks_h, 0);
                    // Not cleared: every block is either decoded or filled at the end.
                    c.plane.reset(new uint16_t[(size_t)c.blocks_w * 8 * c.blocks_h * 8]);
                    c.base = c.plane.get();
                    c.stride = (size_t)c.blocks_w * 8;
                    c.clip_w = c.blocks_w * 8;
                    c.clip_h = c.blocks_h * 8;
                }
            }

            bool is_ycbcr() const
            {
                if (components.size() != 3)
                    return false;
                if (adobe_transform >= 0)
                    return adobe_transform != 0;
                return !(components[0].id == 'R' && components[1].id == 'G' && components[2].id == 'B');
            }

            void read_huffman(size_t seg, size_t end)
            {
                size_t p = seg;
                while (p < end)
                {
                    const int tc = byte_at(p) >> 4, th = byte_at(p) & 15;
                    if (tc > 1 || th > 3)
                        fault("bad Huffman table id");
                    uint8_t counts[17] = {0};
                    int total = 0;
                    for (int i = 1; i <= 16; i++)
                        total += counts[i] = byte_at(p + (size_t)i);
                    if (total > 256 || p + 17 + (size_t)total > end)
                        fault("bad Huffman table size");
                    (tc == 0 ? dc_tables : ac_tables)[(size_t)th].build(counts, d + p + 17, total);
                    p += 17 + (size_t)total;
                }
            }

            void read_quant(size_t seg, size_t end)
            {
                size_t p = seg;
                while (p < end)
                {
                    const int pq = byte_at(p) >> 4, tq = byte_at(p) & 15;
                    if (pq > 1 || tq > 3)
                        fault("bad quantisation table id");
                    const size_t size = pq ? 128 : 64;
                    if (p + 1 + size > end)
                        fault("short quantisation table");
                    for (int k = 0; k < 64; k++)
                        quant[(size_t)tq][(size_t)k] = pq ? (float)u16_at(p + 1 + 2 * (size_t)k) : (float)d[p + 1 + (size_t)k];
                    quant_defined[(size_t)tq] = true;
                    p += 1 + size;
                }
            }

            void read_scan(size_t seg, size_t end)
            {
                if (components.empty())
                    fault("scan before the frame header");
                const int ns = byte_at(seg);
                if (ns < 1 || ns > 4 || end - seg != (size_t)(4 + 2 * ns))
                    fault("bad scan header");
                scan.clear();
                int blocks_per_mcu = 0;
                for (int i = 0; i < ns; i++)
                {
                    const int id = byte_at(seg + 1 + 2 * (size_t)i);
                    const int tables = byte_at(seg + 2 + 2 * (size_t)i);
                    auto it = std::find_if(components.begin(), components.end(), [&](const Component &c) { return c.id == id; });
                    if (it == components.end() || std::find(scan.begin(), scan.end(), &*it) != scan.end())
                        fault("scan names an unknown component");
                    it->td = tables >> 4;
                    it->ta = tables & 15;
                    if (it->td > 3 || it->ta > 3 || !dc_tables[(size_t)it->td].defined || !ac_tables[(size_t)it->ta].defined)
                        fault("scan uses an undefined Huffman table");
                    if (!quant_defined[(size_t)it->tq])
                        fault("component uses an undefined quantisation table");
                    it->quant = quant[(size_t)it->tq];
                    blocks_per_mcu += it->h * it->v;
                    scan.push_back(&*it);
                }
                if (ns > 1 && blocks_per_mcu > 10)
                    fault("too many blocks in one MCU");
                const size_t tail = seg + 1 + 2 * (size_t)ns;
                if (byte_at(tail) != 0 || byte_at(tail + 1) != 63 || byte_at(tail + 2) != 0)
                    fault("progressive scans are not supported");
                decode_scan(end);
                scans_decoded++;
            }

            // One unit is an MCU of an interleaved scan, or one block of a single-component scan.
            void decode_unit(BitReader &r, int unit)
            {
                if (scan.size() == 1)
                {
                    Component &c = *scan[0];
                    const int units_w = (c.width + 7) / 8;
                    decode_block(r, c, unit % units_w, unit / units_w);
                    return;
                }
                const int mx = unit % mcus_x, my = unit / mcus_x;
                for (Component *c : scan)
                    for (int v = 0; v < c->v; v++)
                        for (int h = 0; h < c->h; h++)
                            decode_block(r, *c, mx * c->h + h, my * c->v + v);
            }

            int unit_count() const
            {
                if (scan.size() == 1)
                    return ((scan[0]->width + 7) / 8) * ((scan[0]->height + 7) / 8);
                return mcus_x * mcus_y;
            }

            void decode_scan(size_t data_start)
            {
                BitReader r(d, n, data_start);
                const int total = unit_count();
                const int ri = restart_interval;
                auto reset_predictors = [&] {
                    for (Component *c : scan)
                        c->dc_pred = 0;
                };
                reset_predictors();

                int unit = 0;
                bool resynced = false; // the marker before `unit` was taken while resynchronising
                while (unit < total)
                {
                    bool at_boundary = false;
                    try
                    {
                        if (ri > 0 && unit > 0 && unit % ri == 0 && !resynced)
                        {
                            at_boundary = true;
                            if (!r.take_restart((unit / ri - 1) & 7))
                                fault("restart marker missing");
                            reset_predictors();
                            at_boundary = false;
                        }
                        resynced = false;
                        decode_unit(r, unit);
                        if (r.overrun())
                            fault("entropy-coded data ends early");
                        unit++;
                    }
                    catch (const StreamFault &)
                    {
                        if (!opt.ignore_errors)
                            throw;
                        damaged++;
                        // Resynchronise at the next restart marker; without one the rest
                        // of the scan is lost.
                        int next = -1;
                        size_t marker_pos = 0;
                        if (ri > 0)
                            next = find_restart(r.position(), marker_pos);
                        if (next < 0)
                        {
                            pos = resume_after_data(r.position());
                            return;
                        }
                        const int interval = unit / ri;
                        int k = at_boundary ? interval : interval + 1;
                        while (((k - 1) & 7) != next)
                            k++;
                        unit = k * ri;
                        r.restart_at(marker_pos + 2);
                        reset_predictors();
                        resynced = true;
                    }
                }
                pos = r.position();
            }

            // The number of the next restart marker at or after from, with its position;
            // -1 when another marker or the end comes first.
            int find_restart(size_t from, size_t &at) const
            {
                for (size_t i = from; i + 1 < n; i++)
                {
                    if (d[i] != 0xFF || d[i + 1] == 0x00 || d[i + 1] == 0xFF)
                        continue;
                    if (d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)
                    {
                        at = i;
                        return d[i + 1] - 0xD0;
                    }
                    return -1;
                }
                return -1;
            }

            // Where segment parsing resumes after a scan given up in ignore mode.
            size_t resume_after_data(size_t from) const
            {
                for (size_t i = from; i + 1 < n; i++)
                    if (d[i] == 0xFF && d[i + 1] != 0x00 && d[i + 1] != 0xFF && (d[i + 1] < 0xD0 || d[i + 1] > 0xD7))
                        return i;
                return n;
            }

            void decode_block(BitReader &r, Component &c, int bx, int by)
            {
                Coefficients coef;
                const int t = decode_symbol(r, dc_tables[(size_t)c.td]);
                const int diff = receive_extend(r, t);
                c.dc_pred = (int32_t)((uint32_t)c.dc_pred + (uint32_t)diff);
                coef.set(0, (float)c.dc_pred * c.quant[0]);

                const HuffmanTable &ac = ac_tables[(size_t)c.ta];
                for (int k = 1; k < 64;)
                {
                    // The table is taken only where the symbol-by-symbol reading below would
                    // load no more data before it was done (it loads when fewer than
                    // fast_bits bits are left for a code, fewer than 16 for a longer code and
                    // fewer than the magnitude needs), so both read the stream in the same
                    // steps and a damaged stream fails at the same place.
                    if (r.available() < fast_bits)
                        r.peek(fast_bits);
                    const FastCoefficient f = ac.fast_coefficient[r.peek_loaded(coefficient_bits)];
                    int run, value;
                    if (f.kind != FastCoefficient::NONE && f.length <= r.available() && (f.code_length <= fast_bits || r.available() >= 16))
                    {
                        r.skip(f.length);
                        if (f.kind == FastCoefficient::END_OF_BLOCK)
                            break;
                        if (f.kind == FastCoefficient::SIXTEEN_ZEROS)
                        {
                            k += 16;
                            continue;
                        }
                        run = f.run;
                        value = f.value;
                    }
                    else
                    {
                        const int rs = decode_symbol(r, ac);
                        const int s = rs & 15;
                        run = rs >> 4;
                        if (s == 0)
                        {
                            if (run != 15)
                                break;
                            k += 16;
                            continue;
                        }
                        value = receive_extend(r, s);
                    }
                    k += run;
                    if (k > 63)
                        fault("coefficient index past the block");
                    coef.set(zigzag_to_natural[k], (float)value * c.quant[(size_t)k]);
                    coef.only_dc = false;
                    k++;
                }
                if (bx >= c.blocks_w || by >= c.blocks_h)
                    return;
                c.written[(size_t)by * c.blocks_w + bx] = 1;
                store_block<uint16_t>(coef, c, bx, by);
            }

            // The block at (bx, by), through a scratch block where the component's clip cuts it.
            template <typename S>
            void store_block(const Coefficients &coef, Component &c, int bx, int by) const
            {
                const int x0 = bx * 8, y0 = by * 8;
                S *out = (S *)c.base + (size_t)y0 * c.stride + (size_t)x0;
                if (x0 + 8 <= c.clip_w && y0 + 8 <= c.clip_h)
                {
                    inverse_dct(coef, out, c.stride);
                    return;
                }
                // Blocks wholly outside (padding of a sampled single component) are dropped.
                const int w = std::min(8, c.clip_w - x0), h = std::min(8, c.clip_h - y0);
                if (w <= 0 || h <= 0)
                    return;
                S block[64];
                inverse_dct(coef, block, 8);
                for (int y = 0; y < h; y++)
                    std::memcpy(out + (size_t)y * c.stride, block + 8 * y, sizeof(S) * (size_t)w);
            }

            template <typename S>
            void inverse_dct(const Coefficients &coef, S *out, size_t stride) const
            {
                // Rounded and clamped; the +0.5 rounds the non-negative values we keep.
                const float bias = (float)(1 << (precision - 1)) + 0.5f;
                const float top = (float)((1 << precision) - 1);
                if (coef.only_dc)
                {
                    const float t = coef.value[0] / 8.0f + bias;
                    const S v = (S)(t <= 0.0f ? 0.0f : (t >= top ? top : t));
                    for (int y = 0; y < 8; y++)
                        std::fill(out + y * stride, out + y * stride + 8, v);
                    return;
                }
                // Separable inverse DCT, rows then columns, as sums of basis rows scaled by
                // the coefficients the block holds (quantised blocks are mostly zeros), each
                // row of eight samples as two four-wide vectors. Sums run in ascending order
                // of frequency; a zero term would leave them unchanged, so only the terms
                // the masks name are added.
                F4 tmp[8][2];
                int used_rows[8];
                int n_used = 0;
                for (uint32_t rows = coef.rows; rows != 0; rows &= rows - 1)
                {
                    const int v = __builtin_ctz(rows);
                    F4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
                    for (uint32_t cols = coef.cols[v]; cols != 0; cols &= cols - 1)
                    {
                        const int u = __builtin_ctz(cols);
                        const float k = coef.value[v * 8 + u];
                        a0 += k * cos_table.basis[u][0];
                        a1 += k * cos_table.basis[u][1];
                    }
                    tmp[n_used][0] = a0;
                    tmp[n_used][1] = a1;
                    used_rows[n_used++] = v;
                }
                // Columns, four output rows at a time: eight independent sums in flight
                // rather than two, each still taken in ascending order of the used rows.
                for (int y0 = 0; y0 < 8; y0 += 4)
                {
                    F4 a[4][2];
                    for (int y = 0; y < 4; y++)
                        a[y][0] = a[y][1] = F4{bias, bias, bias, bias};
                    for (int i = 0; i < n_used; i++)
                    {
                        const F4 t0 = tmp[i][0], t1 = tmp[i][1];
                        const int v = used_rows[i];
                        for (int y = 0; y < 4; y++)
                        {
                            const F4 k = broadcast_cosines.c4[y0 + y][v];
                            a[y][0] += k * t0;
                            a[y][1] += k * t1;
                        }
                    }
                    for (int y = 0; y < 4; y++)
                        store_row(a[y][0], a[y][1], top, out + (size_t)(y0 + y) * stride);
                }
            }

            template <typename S>
            static void store_row(F4 a0, F4 a1, float top, S *dst)
            {
#if defined(__SSE2__)
                // Clamped, truncated and narrowed with saturating packs, which keep every
                // clamped value as it is.
                const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(top);
                const __m128i i0 = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps((__m128)a0, lo), hi));
                const __m128i i1 = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps((__m128)a1, lo), hi));
                const __m128i words = _mm_packs_epi32(i0, i1);
                _mm_storeu_si128((__m128i *)dst, words);
#else
                const F4 lo = {0, 0, 0, 0};
                const F4 hi = {top, top, top, top};
                a0 = a0 < lo ? lo : (a0 > hi ? hi : a0);
                a1 = a1 < lo ? lo : (a1 > hi ? hi : a1);
                const I4 i0 = __builtin_convertvector(a0, I4), i1 = __builtin_convertvector(a1, I4);
                const U16x4 w0 = __builtin_convertvector(i0, U16x4), w1 = __builtin_convertvector(i1, U16x4);
                std::memcpy(dst, &w0, 8);
                std::memcpy(dst + 4, &w1, 8);
#endif
            }

            template <typename S>
            void fill_unwritten(Component &c) const
            {
                for (int by = 0; by < c.blocks_h; by++)
                    for (int bx = 0; bx < c.blocks_w; bx++)
                    {
                        if (c.written[(size_t)by * c.blocks_w + bx])
                            continue;
                        const int x0 = bx * 8, y0 = by * 8;
                        const int w = std::min(8, c.clip_w - x0), h = std::min(8, c.clip_h - y0);
                        if (w <= 0 || h <= 0)
                            continue;
                        S *out = (S *)c.base + (size_t)y0 * c.stride + (size_t)x0;
                        for (int y = 0; y < h; y++)
                            std::fill(out + (size_t)y * c.stride, out + (size_t)y * c.stride + w, (S)c.fill);
                    }
            }

            template <typename S>
            void interleave(Decoded &out) const
            {
                const size_t nc = components.size();
                for (size_t ci = 0; ci < nc; ci++)
                {
                    const Component &c = components[ci];
                    for (int y = 0; y < height; y++)
                    {
                        const S *src = (const S *)c.base + (size_t)(y * c.v / vmax) * c.stride;
                        uint16_t *dst = out.samples.data() + (size_t)y * width * nc + ci;
                        if (c.h == hmax)
                            for (int x = 0; x < width; x++)
                                dst[(size_t)x * nc] = src[x];
                        else
                            for (int x = 0; x < width; x++)
                                dst[(size_t)x * nc] = src[x * c.h / hmax];
                    }
                }
            }

            void produce(Decoded &out)
            {
                for (Component &c : components)
                    fill_unwritten<uint16_t>(c);
                const size_t nc = components.size();
                out.width = width;
                out.height = height;
                out.components = (int)nc;
                out.damaged_intervals = damaged;
                // Every sample is written below.
                out.samples.resize((size_t)width * height * nc);
                interleave<uint16_t>(out);
                if (is_ycbcr())
                {
                    const float center = (float)(1 << (precision - 1));
                    const int maxval = (1 << precision) - 1;
                    auto clampi = [&](float v) { return (uint16_t)std::clamp((int)std::lround(v), 0, maxval); };
                    for (size_t i = 0; i < out.samples.size(); i += 3)
                    {
                        const float y = out.samples[i], cb = out.samples[i + 1] - center, cr = out.samples[i + 2] - center;
                        out.samples[i] = clampi(y + 1.402f * cr);
                        out.samples[i + 1] = clampi(y - 0.344136f * cb - 0.714136f * cr);
                        out.samples[i + 2] = clampi(y + 1.772f * cb);
                    }
                }
            }

            const uint8_t *d;
            size_t n;
            DecodeOptions opt;
            size_t pos = 0;

            int precision = 0, width = 0, height = 0;
            int hmax = 1, vmax = 1, mcus_x = 0, mcus_y = 0;
            int restart_interval = 0;
            int adobe_transform = -1;
            int scans_decoded = 0;
            int damaged = 0;
            std::vector<Component> components;
            std::vector<Component *> scan;
            std::array<HuffmanTable, 4> dc_tables, ac_tables;
            std::array<std::array<float, 64>, 4> quant{};
            std::array<bool, 4> quant_defined{};
        };
    } // namespace

    bool decode(const uint8_t *data, size_t length, const DecodeOptions &options, Decoded &out, std::string *error)
    {
        out = Decoded{};
        if (data == nullptr)
        {
            if (error)
                *error = "no data";
            return false;
        }
        try
        {
            Decoder decoder(data, length, options);
            decoder.run(out);
            return true;
        }
        catch (const StreamFault &e)
        {
            if (error)
                *error = e.what();
        }
        catch (const std::bad_alloc &)
        {
            if (error)
                *error = "out of memory";
        }
        out = Decoded{};
        return false;
    }
} // namespace jpeg12
