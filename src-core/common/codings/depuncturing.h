#pragma once

#include "cc_codec.h"

#include <cstdint>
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
} // namespace viterbi
