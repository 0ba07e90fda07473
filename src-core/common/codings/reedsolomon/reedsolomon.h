#pragma once

#include <cstdint>

namespace reedsolomon
{
    // The two Reed-Solomon codes of CCSDS 131.0-B over GF(256).
    enum RS_TYPE : int
    {
        RS223 = 0, // RS(255,223), corrects 16 symbols, 32 parity bytes
        RS239 = 1, // RS(255,239), corrects 8 symbols, 16 parity bytes
    };

    // Conventional representation to Berlekamp's dual basis, and back.
    extern const uint8_t ToDualBasis[256];
    extern const uint8_t FromDualBasis[256];

    // One CCSDS Reed-Solomon codec with symbol interleaving, the dual-basis option and
    // virtual fill (shortened codewords). Owned by one stream; not for concurrent use.
    class ReedSolomon
    {
    private:
        void *codec = nullptr;
        int d_data_size;
        int d_parity_size;
        int d_pad; // leading zero symbols left out of each transmitted codeword; -1 or 0: none
        uint8_t d_work[255];
        uint8_t d_message[255];
        uint8_t d_codeword[255];
        // x times the root of syndrome i, for the quick test of an error-free codeword.
        uint8_t d_root_mul[32][256];
        // Whether every syndrome of the codeword (conventional basis, fill left out) is
        // zero: what most codewords of a good link are, and then no decoding is needed.
        bool syndromes_zero(const uint8_t *data, int length, bool ccsds) const;

        int channel_length() const { return 255 - (d_pad > 0 ? d_pad : 0); }

    public:
        // Throws std::runtime_error for an unknown type or a fill that leaves no data.
        ReedSolomon(RS_TYPE type, int pad = -1);
        ~ReedSolomon();
        ReedSolomon(const ReedSolomon &) = delete;
        ReedSolomon &operator=(const ReedSolomon &) = delete;

        // Corrects one codeword of 255 - fill bytes in place. Returns the number of corrected
        // data bytes, or -1 (codeword left as received) when it cannot be corrected. The
        // parity bytes always stay as received.
        int decode(uint8_t *data, bool ccsds);
        // Computes the parity of one full 255-byte codeword in place (no virtual fill).
        void encode(uint8_t *data, bool ccsds);

        void deinterleave(uint8_t *frame, uint8_t *codeword, uint8_t index, uint8_t depth);
        void interleave(uint8_t *codeword, uint8_t *frame, uint8_t index, uint8_t depth);

        // Frame of depth x (255 - fill) bytes, byte i of codeword j at i x depth + j;
        // errors[j] receives decode()'s result for codeword j.
        void decode_interlaved(uint8_t *frame, bool ccsds, int depth, int *errors);
        void encode_interlaved(uint8_t *frame, bool ccsds, int depth);

        int data_size() const { return d_data_size; }
        int parity_size() const { return d_parity_size; }
    };
} // namespace reedsolomon
