#pragma once

#include "cc_codec.h"
#include "depuncturing.h"
#include "rotation.h"
#include "viterbi_search.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace viterbi
{
    // Phase-searching Viterbi decoder behind a depuncturer: besides phase and I/Q swap it
    // finds where the received stream sits in the puncturing period. A block is decoded
    // once STREAM_LOOKAHEAD steps of real symbols follow it in the queue.
    class Viterbi_Depunc : public SearchingDecoder
    {
    public:
        static constexpr int TEST_SYMBOLS = 2048;

        std::shared_ptr<puncturing::GenericDepunc> depunc;
        int d_shift = 0;
        std::vector<float> d_bers; // [swap][phase][shift]

        Viterbi_Depunc(std::shared_ptr<puncturing::GenericDepunc> depunc, float ber_threshold, int outsync_after, int buffer_size,
                       std::vector<phase_t> phases, bool check_iq_swap = false);
        Viterbi_Depunc(const Viterbi_Depunc &) = delete;
        Viterbi_Depunc &operator=(const Viterbi_Depunc &) = delete;

        // size from 2048 to 1.5 x buffer_size; returns the decoded bits written to out (a
        // multiple of buffer_size / 2, possibly 0). out must hold 4 x buffer_size bytes.
        int work(int8_t *in, int size, uint8_t *out) override;
        float get_ber(const uint8_t *soft, const uint8_t *reencoded, int count, float scale);
        float ber() override;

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
