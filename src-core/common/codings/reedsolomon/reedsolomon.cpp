#include "common/codings/reedsolomon/reedsolomon.h"
#include "common/codings/cc_codec.h" // avx2_available(); libfec declares its own cpu_features()

#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <stdexcept>
#include <string>

extern "C"
{
#include <fec.h>
}

namespace reedsolomon
{
    namespace
    {
        // Rows of the basis transformation, selected by input bits 7 down to 0.
        constexpr uint8_t dual_basis_rows[8] = {0x8D, 0xEF, 0xEC, 0x86, 0xFA, 0x99, 0xAF, 0x7B};

        constexpr std::array<uint8_t, 256> make_to_dual()
        {
            std::array<uint8_t, 256> t{};
            for (int x = 0; x < 256; x++)
            {
                uint8_t v = 0;
                for (int k = 0; k < 8; k++)
                    if (x & (1 << k))
                        v ^= dual_basis_rows[7 - k];
                t[x] = v;
            }
            return t;
        }

        constexpr std::array<uint8_t, 256> to_dual = make_to_dual();

        constexpr std::array<uint8_t, 256> make_from_dual()
        {
            std::array<uint8_t, 256> t{};
            for (int x = 0; x < 256; x++)
                t[to_dual[x]] = (uint8_t)x;
            return t;
        }

        constexpr std::array<uint8_t, 256> from_dual = make_from_dual();

        inline void convert(uint8_t *bytes, const uint8_t *table)
        {
            for (int i = 0; i < 255; i++)
                bytes[i] = table[bytes[i]];
        }
    } // namespace

    const uint8_t ToDualBasis[256] = {
#define R(i) to_dual[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
        R64(0), R64(64), R64(128), R64(192)};
#undef R
#define R(i) from_dual[i]
    const uint8_t FromDualBasis[256] = {R64(0), R64(64), R64(128), R64(192)};
#undef R
#undef R8
#undef R64

    ReedSolomon::ReedSolomon(RS_TYPE type, int pad)
    {
        int first_root;
        if (type == RS223)
        {
            d_data_size = 223;
            d_parity_size = 32;
            first_root = 112;
        }
        else if (type == RS239)
        {
            d_data_size = 239;
            d_parity_size = 16;
            first_root = 120;
        }
        else
            throw std::runtime_error("Invalid Reed-Solomon type " + std::to_string((int)type));

        if (pad < -1 || pad >= d_data_size)
            throw std::runtime_error("Invalid Reed-Solomon virtual fill " + std::to_string(pad));
        d_pad = pad;

        // Field x^8 + x^7 + x^2 + x + 1, generator roots alpha^(11 j) from the first root on.
        // The fill is applied here rather than in the codec, so that a correction that lands
        // in the known-zero fill can be recognised as a miscorrection.
        codec = init_rs_char(8, 0x187, first_root, 11, d_parity_size, 0);
        if (codec == nullptr)
            throw std::runtime_error("Could not create the Reed-Solomon codec");

        uint8_t exp[255];
        int v = 1;
        for (int i = 0; i < 255; i++)
        {
            exp[i] = (uint8_t)v;
            v <<= 1;
            if (v & 0x100)
                v ^= 0x187;
        }
        std::memset(d_root_mul, 0, sizeof(d_root_mul));
        for (int r = 0; r < d_parity_size; r++)
        {
            const int root_log = (11 * (first_root + r)) % 255;
            for (int x_log = 0; x_log < 255; x_log++)
                d_root_mul[r][exp[x_log]] = exp[(x_log + root_log) % 255];
        }
    }

#if defined(__x86_64__)
    namespace
    {
        // The same on 32 byte lanes: multiplying by a lane's root is linear over GF(2), so
        // the product is the XOR of root * 2^b over the set bits b of the lane, each bit
        // picked by a byte blend on the bit shifted into the lane's top position.
        __attribute__((target("avx2"))) bool syndromes_zero_avx2(const uint8_t (*root_mul)[256], int roots, const uint8_t *data, int length,
                                                                const uint8_t *convert)
        {
            alignas(32) uint8_t rows[8][32] = {};
            for (int b = 0; b < 8; b++)
                for (int r = 0; r < roots; r++)
                    rows[b][r] = root_mul[r][1 << b];
            __m256i m[8];
            for (int b = 0; b < 8; b++)
                m[b] = _mm256_load_si256((const __m256i *)rows[b]);
            const __m256i zero = _mm256_setzero_si256();
            __m256i s = zero;
            for (int j = 0; j < length; j++)
            {
                __m256i p = _mm256_blendv_epi8(zero, m[7], s);
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[6], _mm256_slli_epi16(s, 1)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[5], _mm256_slli_epi16(s, 2)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[4], _mm256_slli_epi16(s, 3)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[3], _mm256_slli_epi16(s, 4)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[2], _mm256_slli_epi16(s, 5)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[1], _mm256_slli_epi16(s, 6)));
                p = _mm256_xor_si256(p, _mm256_blendv_epi8(zero, m[0], _mm256_slli_epi16(s, 7)));
                s = _mm256_xor_si256(p, _mm256_set1_epi8((char)(convert ? convert[data[j]] : data[j])));
            }
            alignas(32) uint8_t out[32];
            _mm256_store_si256((__m256i *)out, s);
            uint8_t any = 0;
            for (int r = 0; r < roots; r++)
                any |= out[r];
            return any == 0;
        }
    } // namespace
#endif

    bool ReedSolomon::syndromes_zero(const uint8_t *data, int length, bool ccsds) const
    {
#if defined(__x86_64__)
        if (volk_fixed::avx2_available())
            return syndromes_zero_avx2(d_root_mul, d_parity_size, data, length, ccsds ? from_dual.data() : nullptr);
#endif
        // Horner's rule for all syndromes at once: S_r = S_r * root_r + symbol, one table
        // lookup per syndrome and symbol, the lanes independent of each other. The leading
        // fill symbols are zeros and leave every syndrome at zero.
        uint8_t s[32] = {};
        const int roots = d_parity_size;
        for (int j = 0; j < length; j++)
        {
            const uint8_t symbol = ccsds ? from_dual[data[j]] : data[j];
            for (int r = 0; r < roots; r++)
                s[r] = d_root_mul[r][s[r]] ^ symbol;
        }
        uint8_t any = 0;
        for (int r = 0; r < roots; r++)
            any |= s[r];
        return any == 0;
    }

    ReedSolomon::~ReedSolomon() { free_rs_char(codec); }

    int ReedSolomon::decode(uint8_t *data, bool ccsds)
    {
        const int fill = d_pad > 0 ? d_pad : 0;
        const int length = 255 - fill;

        if (syndromes_zero(data, length, ccsds))
            return 0;

        std::memset(d_work, 0, fill);
        std::memcpy(d_work + fill, data, length);
        if (ccsds)
            convert(d_work, from_dual.data());

        std::memcpy(d_message, d_work, 255);
        // libfec's decoder built for exactly this code is faster than its generic one.
        const int result = d_parity_size == 32 ? decode_rs_8(d_message, nullptr, 0, 0) : decode_rs_char(codec, d_message, nullptr, 0);
        if (result < 0)
            return -1;

        // The fill symbols are known zeros: a decoder that changes one has found some other
        // codeword, not the one sent.
        for (int i = 0; i < fill; i++)
            if (d_message[i] != 0)
                return -1;

        int corrected = 0;
        for (int i = 0; i < d_data_size; i++)
            corrected += d_message[i] != d_work[i];

        // Corrected data, received parity.
        std::memcpy(d_work, d_message, d_data_size);
        if (ccsds)
            convert(d_work, to_dual.data());
        std::memcpy(data, d_work + fill, length);
        return corrected;
    }

    void ReedSolomon::encode(uint8_t *data, bool ccsds)
    {
        if (ccsds)
            convert(data, from_dual.data());
        encode_rs_char(codec, data, data + d_data_size);
        if (ccsds)
            convert(data, to_dual.data());
    }

    void ReedSolomon::deinterleave(uint8_t *frame, uint8_t *codeword, uint8_t index, uint8_t depth)
    {
        const int length = channel_length();
        if (depth == 1)
        {
            std::memcpy(codeword, frame + index, length);
            return;
        }
        for (int i = 0; i < length; i++)
            codeword[i] = frame[index + i * depth];
    }

    void ReedSolomon::interleave(uint8_t *codeword, uint8_t *frame, uint8_t index, uint8_t depth)
    {
        const int length = channel_length();
        if (depth == 1)
        {
            std::memcpy(frame + index, codeword, length);
            return;
        }
        for (int i = 0; i < length; i++)
            frame[index + i * depth] = codeword[i];
    }

    void ReedSolomon::decode_interlaved(uint8_t *frame, bool ccsds, int depth, int *errors)
    {
        for (int j = 0; j < depth; j++)
        {
            deinterleave(frame, d_codeword, (uint8_t)j, (uint8_t)depth);
            errors[j] = decode(d_codeword, ccsds);
            interleave(d_codeword, frame, (uint8_t)j, (uint8_t)depth);
        }
    }

    void ReedSolomon::encode_interlaved(uint8_t *frame, bool ccsds, int depth)
    {
        for (int j = 0; j < depth; j++)
        {
            // encode() works on a full codeword; the frame holds 255 - fill bytes of it.
            const int fill = d_pad > 0 ? d_pad : 0;
            std::memset(d_codeword, 0, 255);
            deinterleave(frame, d_codeword + fill, (uint8_t)j, (uint8_t)depth);
            encode(d_codeword, ccsds);
            interleave(d_codeword + fill, frame, (uint8_t)j, (uint8_t)depth);
        }
    }
} // namespace reedsolomon
