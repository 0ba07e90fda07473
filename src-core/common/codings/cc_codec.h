#pragma once

#include <cstdint>
#include <vector>

// Signed soft symbols (negative 0, positive 1, -127..127) to the decoders' unsigned form
// (0 a sure 0, 255 a sure 1, 128 no information): s + 127, except that 1 gives 127 so
// 128 never comes from a real symbol.
void signed_soft_to_unsigned(const int8_t *in, uint8_t *out, int count);

namespace volk_fixed
{
    // K = 7, rate 1/2 add-compare-select over framebits + excess trellis steps.
    // Y new metrics, X old metrics (64 each), two symbols per step, 8 decision bytes per
    // step (zeroed by the caller), branch table of 64 entries.
    using conv_k7_r2_kernel = void (*)(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                       unsigned int framebits, unsigned int excess, unsigned char *Branchtab);

    void volk_8u_x4_conv_k7_r2_8u_generic(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                          unsigned int framebits, unsigned int excess, unsigned char *Branchtab);
    void volk_8u_x4_conv_k7_r2_8u_spiral(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                         unsigned int framebits, unsigned int excess, unsigned char *Branchtab);
    // The portable kernel's arithmetic on AVX2, bit for bit (x86-64 with AVX2 only; the
    // caller checks avx2_available()).
    void conv_k7_r2_avx2(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec, unsigned int framebits,
                         unsigned int excess, unsigned char *Branchtab);
    bool avx2_available();
    void volk_8u_x4_conv_k7_r2_8u_neonspiral(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                             unsigned int framebits, unsigned int excess, unsigned char *Branchtab);
} // namespace volk_fixed

namespace viterbi
{
    // The CCSDS K = 7 pair (171 and 133 octal with the newest bit in bit 0). CCSDS's
    // inversion of the second symbol is not applied here.
    inline const std::vector<int> CCSDS_R2_K7_POLYS = {79, 109};

    // Parity (1 for an odd number of set bits) through a 256-entry table.
    struct ParityTable
    {
        uint8_t table[256];
        ParityTable();
        int parityb(uint8_t x) const { return table[x]; }
        int parity(uint32_t x) const
        {
            uint32_t y = x ^ (x >> 16);
            return table[(y ^ (y >> 8)) & 0xFF];
        }
    };

    // Convolutional encoder for any K (2..31) and rate 1/R; the shift register carries
    // over between calls so consecutive calls encode one continuous stream.
    class CCEncoder
    {
    public:
        ParityTable partab;
        std::vector<uint8_t> out_table;
        uint64_t out_table_stride;
        bool table_usable;
        uint32_t state_mask;
        unsigned int frame_size;
        unsigned int max_frame_size;
        int R;
        int K;
        std::vector<int> polys;
        uint32_t state;
        int output_size;

        // Throws std::runtime_error on invalid parameters.
        CCEncoder(int frame_size, int K, int R, std::vector<int> polynomials, int start_state = 0);

        bool set_frame_size(unsigned int n);
        double rate() { return R; }
        // count input bits (bit 0 of each byte) to R symbols (0 or 1) per bit.
        void work(const uint8_t *in, uint8_t *out, int count);
        void work(const uint8_t *in, uint8_t *out) { work(in, out, frame_size); }
    };

    // Path metrics and decisions of one decoder.
    struct v
    {
        uint8_t *metrics = nullptr; // 2 x states, aligned
        uint8_t *old_metrics = nullptr;
        uint8_t *new_metrics = nullptr;
        uint8_t *metrics1 = nullptr;
        uint8_t *metrics2 = nullptr;
        uint8_t *decisions = nullptr; // vector length x decision size, aligned
    };

    // Hard-output Viterbi decoder of the K = 7 rate-1/2 code on vector kernels. Each
    // work() call decodes frame_size bits from 2 x frame_size symbols plus 12 look-ahead
    // symbols and hands the survivor state at the block end to the next call.
    class CCDecoder
    {
    public:
        uint8_t *branchtab = nullptr;
        ParityTable partab;
        int add_shift, sub_shift;
        volk_fixed::conv_k7_r2_kernel kernel = nullptr;
        unsigned int max_frame_size, frame_size;
        int K, R;
        std::vector<int> polys;
        v metrics;
        int numstates;
        int decision_size;
        int *start_state_ptr;
        int start_state_chained, start_state_given;
        int *end_state_ptr;
        int end_state_chained;
        int end_state_given;
        unsigned int veclen;

        // Throws std::runtime_error "cc_decoder: parameters not supported" unless K = 7
        // and R = 2.
        CCDecoder(int frame_size, int K, int R, std::vector<int> polynomials, int start_state = 0, int end_state = -1);
        ~CCDecoder();
        CCDecoder(const CCDecoder &) = delete;
        CCDecoder &operator=(const CCDecoder &) = delete;

        void create_viterbi();
        int init_viterbi_unbiased(v *vp);
        int init_viterbi(v *vp, int start_state);
        void update_viterbi_blk(const uint8_t *syms, int steps);
        int find_endstate();
        int chainback_viterbi(uint8_t *out, unsigned int bits, unsigned int end_state, unsigned int tail);

        // in: 2 x frame_size + 12 unsigned symbols; out: frame_size bits.
        void work(const uint8_t *in, uint8_t *out);
        void work(const uint8_t *in, uint8_t *out, int) { work(in, out); }
        bool set_frame_size(unsigned int n);
        double rate() { return 1.0 / R; }

        // Name of the kernel in use, for logs and benchmarks.
        const char *kernel_name() const { return kernel_name_; }

        // Whether the chainback may use BMI2 bit deposits (checked once at construction).
        bool bmi2_ = false;

    private:
        const char *kernel_name_ = "";
        void select_kernel();
        int chainback_pairs_bmi2(const uint64_t *d, uint8_t *out, int t, int tail, uint32_t &state);
    };
} // namespace viterbi
