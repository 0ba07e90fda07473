#pragma once

#include <cstdint>
#include <vector>
#include <volk/volk_alloc.hh>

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
    // Whether this machine runs conv_k7_r2_avx2.
    bool avx2_available();
    void volk_8u_x4_conv_k7_r2_8u_neonspiral(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                             unsigned int framebits, unsigned int excess, unsigned char *Branchtab);
} // namespace volk_fixed

namespace viterbi
{
    // The unsigned soft symbol that carries no information: what depuncturers put in the
    // places of symbols that were not sent, and what pads a block past the real symbols.
    constexpr uint8_t ERASURE = 128;

    // Trellis steps decoded past a block before its last bit is decided, when the caller
    // holds real symbols there (CCDecoder::set_lookahead). Long enough for the survivors
    // to have merged at every CCSDS rate, 7/8 included; whole bytes, so a stream delayed
    // by it keeps its byte alignment.
    constexpr int STREAM_LOOKAHEAD = 96;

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

    // Path metrics and decisions of one decoder (pointers into the decoder's own buffers).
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
    // symbols (2 x lookahead_steps after set_lookahead) and hands the survivor state at
    // the block end to the next call.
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
        // Trellis steps run past the block: K - 1 unless set_lookahead chose more.
        unsigned int lookahead_steps;

        // Throws std::runtime_error "cc_decoder: parameters not supported" unless K = 7
        // and R = 2.
        CCDecoder(int frame_size, int K, int R, std::vector<int> polynomials, int start_state = 0, int end_state = -1);
        CCDecoder(const CCDecoder &) = delete;
        CCDecoder &operator=(const CCDecoder &) = delete;

        void create_viterbi();
        int init_viterbi_unbiased(v *vp);
        int init_viterbi(v *vp, int start_state);
        void update_viterbi_blk(const uint8_t *syms, int steps);
        int find_endstate();
        // tail: the trellis steps run past the block (vector length - bits).
        int chainback_viterbi(uint8_t *out, unsigned int bits, unsigned int end_state, unsigned int tail);

        // Decides each block's last bits only after `steps` further trellis steps (at
        // least K - 1): callers that hold the next block's symbols get a continuous stream
        // decoded as one long decode would. work() then reads 2 x (frame_size + steps)
        // symbols.
        void set_lookahead(unsigned int steps);

        // in: 2 x frame_size + 12 unsigned symbols; out: frame_size bits.
        void work(const uint8_t *in, uint8_t *out);
        void work(const uint8_t *in, uint8_t *out, int) { work(in, out); }
        bool set_frame_size(unsigned int n);
        double rate() { return 1.0 / R; }

        // Name of the kernel in use, for logs and benchmarks.
        const char *kernel_name() const { return kernel_name_; }

        // Blocks of at least this many steps are walked back as several segments at once.
        static constexpr int SEGMENTED_CHAINBACK_FROM = 1024;

        // Whether the chainback may use BMI2 bit deposits (where they are fast; checked
        // once at construction).
        bool bmi2_ = false;

    private:
        // Owners of the aligned stores the public pointers above point into.
        volk::vector<uint8_t> branch_store;
        volk::vector<uint8_t> metric_store;
        volk::vector<uint8_t> decision_store;
        const char *kernel_name_ = "";
        void size_decisions();
        void select_kernel();
        int chainback_pairs_bmi2(const uint64_t *d, uint8_t *out, int t, int tail, uint32_t &state);
        uint32_t chainback_segments(const uint64_t *d, uint8_t *out, int hi, int lo, int lag, uint32_t state);
    };
} // namespace viterbi
