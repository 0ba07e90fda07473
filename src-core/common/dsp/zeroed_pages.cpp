#include "common/dsp/zeroed_pages.h"

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // Below this a mapping's page rounding and system call cost more than clearing.
        constexpr size_t MAPPED_FROM = 256 * 1024;
    } // namespace

    void *allocateZeroedBuffer(size_t bytes)
    {
        if (bytes >= MAPPED_FROM)
        {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::runtime_error("Could not allocate DSP buffer!");
            return p; // page-aligned, which is more than any VOLK kernel asks
        }
        void *p = volk_malloc(bytes, volk_get_alignment());
        if (p == nullptr)
            throw std::runtime_error("Could not allocate DSP buffer!");
        std::memset(p, 0, bytes);
        return p;
    }

    void releaseZeroedBuffer(void *buffer, size_t bytes)
    {
        if (buffer == nullptr)
            return;
        if (bytes >= MAPPED_FROM)
            munmap(buffer, bytes);
        else
            volk_free(buffer);
    }
} // namespace dsp
