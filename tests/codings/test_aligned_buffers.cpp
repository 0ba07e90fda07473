#include "common/codings/cc_codec.h"
#include "common/codings/correlator.h"
#include "common/codings/viterbi_depunc.h"
#include "common/codings/ldpc/ccsds_ldpc.h"
#include "common/codings/viterbi_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

// VOLK's allocator, interposed for this test program: it counts what is live and can be told
// to fail one chosen allocation, so a constructor can be made to throw at each of its aligned
// allocations in turn. Everything else passes straight through to VOLK.
namespace
{
    std::atomic<long> live_buffers{0};
    std::atomic<long> allocations{0};
    std::atomic<long> fail_at{-1}; // allocation number (of `allocations`) that fails; -1 none

    template <typename F>
    F real(const char *name)
    {
        return (F)dlsym(RTLD_NEXT, name);
    }
} // namespace

extern "C" void *volk_malloc(size_t size, size_t alignment)
{
    static const auto next = real<void *(*)(size_t, size_t)>("volk_malloc");
    if (allocations++ == fail_at.load())
        return nullptr;
    void *p = next(size, alignment);
    if (p != nullptr)
        live_buffers++;
    return p;
}

extern "C" void volk_free(void *p)
{
    static const auto next = real<void (*)(void *)>("volk_free");
    if (p != nullptr)
        live_buffers--;
    next(p);
}

namespace
{
    struct Construction
    {
        const char *name;
        std::function<void()> build; // builds the object and lets it go again
    };

    const Construction CONSTRUCTIONS[] = {
        {"CCDecoder", [] { viterbi::CCDecoder d(1024, 7, 2, viterbi::CCSDS_R2_K7_POLYS); }},
        {"Viterbi1_2", [] { viterbi::Viterbi1_2 v(0.2f, 5, 8192, {PHASE_0}); }},
        {"Viterbi3_4", [] { viterbi::Viterbi3_4 v(0.2f, 5, 8192); }},
        {"Viterbi27", [] { viterbi::Viterbi27 v(1024, viterbi::CCSDS_R2_K7_POLYS); }},
        {"Viterbi_Depunc", [] { viterbi::Viterbi_Depunc v(std::make_shared<viterbi::puncturing::Depunc78>(), 0.2f, 5, 8192, {PHASE_0}); }},
        {"CorrelatorGeneric", [] { CorrelatorGeneric c(dsp::QPSK, std::vector<uint8_t>(64, 1), 4096, 0.5f); }},
        {"CCSDSLDPC", [] { codings::ldpc::CCSDSLDPC c(codings::ldpc::RATE_1_2, 1024); }},
    };
} // namespace

// Whichever aligned allocation of a constructor fails, the ones made before it are given
// back: the constructor throws and nothing stays allocated (AddressSanitizer's leak check
// sees the rest of the heap).
TEST(AlignedBuffers, FailedAllocationLeavesNothingBehind)
{
    for (const auto &c : CONSTRUCTIONS)
    {
        SCOPED_TRACE(c.name);
        const long before = live_buffers.load(), first = allocations.load();
        c.build();
        const long count = allocations.load() - first;
        ASSERT_EQ(live_buffers.load(), before);
        ASSERT_GE(count, 2) << "no second allocation to fail";

        for (long k = 0; k < count; k++)
        {
            fail_at = allocations.load() + k;
            bool threw = false;
            try
            {
                c.build();
            }
            catch (const std::bad_alloc &)
            {
                threw = true;
            }
            catch (const std::runtime_error &)
            {
                threw = true;
            }
            fail_at = -1;
            EXPECT_TRUE(threw) << "allocation " << k << " failed unnoticed";
            EXPECT_EQ(live_buffers.load(), before) << "after allocation " << k << " of " << count << " failed";
        }
    }
}
