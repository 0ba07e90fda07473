#pragma once

#include "cc_codec.h"
#include "rotation.h"
#include <cstdint>
#include <utility>
#include <vector>

namespace viterbi
{
    // The BER of no candidate yet (above any measurable one): where a search starts.
    constexpr float NO_BER = 10;

    // Lock keeping shared by the phase-searching decoders: a block whose re-encoded BER
    // is above the threshold counts against the lock, which is dropped once more than
    // outsync_limit such blocks came in a row.
    inline void track_lock(float ber, float ber_threshold, float outsync_limit, int &invalid, int &state)
    {
        if (ber > ber_threshold)
        {
            invalid++;
            if ((float)invalid > outsync_limit)
                state = 0;
        }
        else
            invalid = 0;
    }

    // Share of disagreeing hard decisions over the symbols that carry information (not
    // ERASURE), times scale; NaN when every symbol is an erasure.
    float measure_ber(const uint8_t *soft, const uint8_t *reencoded, int count, float scale);

    // What the phase-searching decoders share: their search settings and lock state, and
    // what a caller choosing among them uses of each (decoding one block, the lock state,
    // the last BER).
    class SearchingDecoder
    {
    public:
        float ber_threshold;
        float outsync_limit;
        bool check_iq_swap;
        int buffer_size;
        std::vector<phase_t> phases_to_check;

        int d_state = 0; // 0 searching, 1 locked; callers may write 0 to force a search
        bool d_iq_swap = false;
        phase_t d_phase = PHASE_0;
        int d_invalid = 0;
        float d_ber = NO_BER;

        virtual ~SearchingDecoder() = default;
        virtual int work(int8_t *in, int size, uint8_t *out) = 0;
        virtual float ber() = 0;
        int getState() { return d_state; }

    protected:
        SearchingDecoder(float ber_threshold, int outsync_after, int buffer_size, std::vector<phase_t> phases, bool check_iq_swap)
            : ber_threshold(ber_threshold), outsync_limit((float)outsync_after), check_iq_swap(check_iq_swap), buffer_size(buffer_size),
              phases_to_check(std::move(phases))
        {
        }
    };

    // The BER of a block is measured by re-encoding its decoded bits from the state the
    // block's decode started in, so a clean block measures 0.
    //
    // Once locked, the decoders decide the last bits of each block only after
    // STREAM_LOOKAHEAD further steps of the real stream, so a continuous stream decodes as
    // one long decode would: their output runs STREAM_LOOKAHEAD bits behind the input (the
    // first call after a lock starts with that many bits decoded from no information).
    //
    // Rate-1/2 CCSDS decoder for soft streams of unknown phase, I/Q order and symbol
    // alignment: searches them by decoding and re-encoding a test block, locks on the
    // best candidate under the BER threshold and tracks the BER while decoding.
    class Viterbi1_2 : public SearchingDecoder
    {
    public:
        static constexpr int TEST_SYMBOLS = 2048;

        uint8_t d_shift = 0;
        float d_bers[2][4][2];

        Viterbi1_2(float ber_threshold, int outsync_after, int buffer_size, std::vector<phase_t> phases, bool check_iq_swap = false);
        Viterbi1_2(const Viterbi1_2 &) = delete;
        Viterbi1_2 &operator=(const Viterbi1_2 &) = delete;

        // size must equal buffer_size (and be at least 2048); out gets size / 2 bits.
        // Returns the bits written, 0 while not locked (or for a wrong size).
        int work(int8_t *in, int size, uint8_t *out) override;
        float get_ber(const uint8_t *soft, const uint8_t *reencoded, int count) { return measure_ber(soft, reencoded, count, 2.5f); }
        float ber() override;

    private:
        CCDecoder test_decoder;
        CCEncoder encoder;
        CCDecoder main_decoder;
        std::vector<int8_t> test_soft;
        std::vector<uint8_t> test_unsigned;
        std::vector<uint8_t> test_decoded;
        std::vector<uint8_t> reencoded;
        // The last 2 x STREAM_LOOKAHEAD symbols of the previous call, then this call's.
        volk::vector<uint8_t> main_unsigned;
    };

    // Older rate-3/4 decoder with its own fixed depuncturing.
    class Viterbi3_4
    {
    public:
        float ber_threshold;
        float outsync_limit;
        int buffer_size;
        bool pair_order;

        int d_state = 0;
        phase_t d_phase = PHASE_0;
        bool d_shift = false;
        int d_invalid = 0;
        float d_bers[2][2];
        float d_ber = NO_BER;

        Viterbi3_4(float ber_threshold, int outsync_after, int buffer_size, bool pair_order = false);
        Viterbi3_4(const Viterbi3_4 &) = delete;
        Viterbi3_4 &operator=(const Viterbi3_4 &) = delete;

        int depuncture(const uint8_t *in, uint8_t *out, int size, bool shift);
        // size must equal buffer_size (at least 2048); returns size x 0.75 bits or 0.
        int work(int8_t *in, int size, uint8_t *out);
        float get_ber(const uint8_t *soft, const uint8_t *reencoded, int count) { return measure_ber(soft, reencoded, count, 5.0f); }
        float ber();
        int getState() { return d_state; }

    private:
        CCDecoder test_decoder;
        CCEncoder encoder;
        CCDecoder main_decoder;
        std::vector<int8_t> test_soft;
        std::vector<uint8_t> test_unsigned;
        std::vector<uint8_t> test_depunctured;
        std::vector<uint8_t> test_decoded;
        std::vector<uint8_t> reencoded;
        volk::vector<uint8_t> buffer_unsigned;
        // The last 2 x STREAM_LOOKAHEAD mother symbols of the previous call, then this call's.
        volk::vector<uint8_t> buffer_depunctured;
    };

    // Plain rate-1/2 decoder without search, bytes out. Consecutive calls are one stream:
    // the output runs STREAM_LOOKAHEAD / 8 bytes behind the input, the first bytes of the
    // first call decoded from no information.
    class Viterbi27
    {
    public:
        Viterbi27(int frame_size, std::vector<int> polys, int ber_test_size = 1024);
        // 2 x frame_size symbols in, frame_size / 8 bytes out (most significant bit first).
        void work(const uint8_t *in, uint8_t *out, bool already_unsigned = false);
        float ber() { return d_ber; }

    private:
        int frame_size;
        int ber_test_size;
        CCDecoder decoder;
        CCEncoder encoder;
        // The last 2 x STREAM_LOOKAHEAD symbols of the previous call, then this call's.
        std::vector<uint8_t> soft_buffer;
        std::vector<uint8_t> decoded;
        std::vector<uint8_t> reencoded;
        float d_ber = 0;
    };
} // namespace viterbi
