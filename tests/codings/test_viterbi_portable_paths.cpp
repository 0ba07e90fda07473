#include "common/codings/cc_codec.h"
#include "fixtures/conv_channel.h"

#include <gtest/gtest.h>

using namespace viterbi;
using namespace conv_test;

// The decoder picks its add-compare-select kernel and its chainback at run time from the
// processor's features. A machine without BMI2 or AVX2 takes the portable paths, so they
// must give what the vector paths give on this one: same bits, same chained state, on a
// noisy continuous stream and for odd and even frame sizes (the two-step chainback has a
// single step left over for odd sizes).
TEST(ViterbiDecoderPaths, PortableKernelAndChainbackMatchTheSelectedOnes)
{
    for (int F : {1, 2, 7, 255, 1024})
    {
        const int blocks = F < 16 ? 64 : 6;
        auto bits = random_bits((size_t)F * blocks + 6, 11 + F);
        auto soft = awgn_soft(libfec_encode(bits), 3.0, 5 + F);
        std::vector<uint8_t> sym(soft.size());
        signed_soft_to_unsigned(soft.data(), sym.data(), (int)soft.size());

        CCDecoder selected(F, 7, 2, CCSDS_R2_K7_POLYS);
        CCDecoder portable(F, 7, 2, CCSDS_R2_K7_POLYS);
        portable.kernel = volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic;
        portable.bmi2_ = false;

        std::vector<uint8_t> a(F), b(F);
        size_t wrong = 0;
        for (int k = 0; k < blocks; k++)
        {
            selected.work(&sym[2 * (size_t)F * k], a.data());
            portable.work(&sym[2 * (size_t)F * k], b.data());
            ASSERT_EQ(a, b) << "frame size " << F << " block " << k << " kernel " << selected.kernel_name();
            ASSERT_EQ(selected.start_state_chained, portable.start_state_chained) << "frame size " << F << " block " << k;
            for (int i = 0; i < F; i++)
                wrong += b[i] != bits[(size_t)F * k + i];
        }
        // 3 dB is well inside the code's reach: the comparison is between working decoders.
        EXPECT_LT(wrong, (size_t)F * blocks / 100 + 1) << "frame size " << F;
    }
}
