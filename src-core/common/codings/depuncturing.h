#pragma once

#include "cc_codec.h"
#include "rotation.h"
#include "viterbi_search.h"
#include <cstdint>
#include <memory>
#include <vector>

namespace viterbi
{
    namespace puncturing
    {
        // Restores the rate-1/2 mother stream from a punctured one, with ERASURE in every
        // left-out place.
        class GenericDepunc
        {
        public:
            virtual ~GenericDepunc() = default;
            // Stateless: one leading erasure when shift >= N, then the pattern from position
            // shift mod N. Returns the symbols written.
            virtual int depunc_static(const uint8_t *in, uint8_t *out, int size, int shift) = 0;
            // Prepares depunc_cont to start at this shift.
            virtual void set_shift(int shift) = 0;
            // Continuous across calls; always writes whole pairs (an odd symbol is held
            // for the next call). Returns the symbols written.
            virtual int depunc_cont(const uint8_t *in, uint8_t *out, int size) = 0;
            virtual int get_numstates() = 0;
            virtual float get_berscale() = 0;
        };

        // One pattern: what each received symbol at a pattern position becomes.
        enum class PunctureSlot : uint8_t
        {
            X,  // the symbol
            XE, // the symbol, then an erasure
            EX, // an erasure, then the symbol
        };

        class PatternDepunc : public GenericDepunc
        {
        public:
            bool leading = false;
            int position = 0;
            int has_held = 0;
            uint8_t held = ERASURE;

            int depunc_static(const uint8_t *in, uint8_t *out, int size, int shift) override;
            void set_shift(int shift) override;
            int depunc_cont(const uint8_t *in, uint8_t *out, int size) override;
            int get_numstates() override { return (int)pattern.size(); }
            float get_berscale() override { return berscale; }

        protected:
            PatternDepunc(std::vector<PunctureSlot> pattern, float berscale) : pattern(std::move(pattern)), berscale(berscale) {}

        private:
            std::vector<PunctureSlot> pattern;
            float berscale;
        };

        class Depunc23 : public PatternDepunc
        {
        public:
            Depunc23();
        };
        class Depunc34 : public PatternDepunc
        {
        public:
            Depunc34();
        };
        class Depunc56 : public PatternDepunc
        {
        public:
            Depunc56();
        };
        class Depunc78 : public PatternDepunc
        {
        public:
            Depunc78();
        };
    } // namespace puncturing

    // Phase-searching Viterbi decoder behind a depuncturer: besides phase and I/Q swap it
    // finds where the received stream sits in the puncturing period. A block is decoded
    // once STREAM_LOOKAHEAD steps of real symbols follow it in the queue.
    class Viterbi_Depunc
    {
    public:
        static constexpr int TEST_SYMBOLS = 2048;

        std::shared_ptr<puncturing::GenericDepunc> depunc;
        float ber_threshold;
        float outsync_limit;
        bool check_iq_swap;
        int buffer_size;
        std::vector<phase_t> phases_to_check;

        int d_state = 0; // 0 searching, 1 locked; callers may write 0 to force a search
        bool d_iq_swap = false;
        phase_t d_phase = PHASE_0;
        int d_shift = 0;
        int d_invalid = 0;
        std::vector<float> d_bers; // [swap][phase][shift]
        float d_ber = NO_BER;

        Viterbi_Depunc(std::shared_ptr<puncturing::GenericDepunc> depunc, float ber_threshold, int outsync_after, int buffer_size,
                       std::vector<phase_t> phases, bool check_iq_swap = false);
        Viterbi_Depunc(const Viterbi_Depunc &) = delete;
        Viterbi_Depunc &operator=(const Viterbi_Depunc &) = delete;

        // size from 2048 to 1.5 x buffer_size; returns the decoded bits written to out (a
        // multiple of buffer_size / 2, possibly 0). out must hold 4 x buffer_size bytes.
        int work(int8_t *in, int size, uint8_t *out);
        float get_ber(const uint8_t *soft, const uint8_t *reencoded, int count, float scale);
        float ber();
        int getState() { return d_state; }

    private:
        float &candidate(int swap, int phase, int shift);

        CCDecoder test_decoder;
        CCEncoder encoder;
        CCDecoder main_decoder;
        std::vector<int8_t> test_soft;
        std::vector<uint8_t> test_unsigned;
        std::vector<uint8_t> test_depunctured;
        std::vector<uint8_t> test_decoded;
        std::vector<uint8_t> reencoded;
        volk::vector<uint8_t> buffer_unsigned;
        volk::vector<uint8_t> buffer_depunctured;
        int chunk_size;
        volk::vector<uint8_t> queue;
        int queue_length = 0;
        int ber_length = 0;
    };
} // namespace viterbi
