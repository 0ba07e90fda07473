#pragma once

// A process with little memory to take: its address space (RLIMIT_AS) limited to what it
// maps now and some more, so a reader that would take gigabytes fails there at once with
// std::bad_alloc instead of taking the machine's memory. For a child process (a death test's):
// the limit is never raised again.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace test_support
{
    // Whether the program runs under a sanitizer, which reserves terabytes of address space
    // up front and fails under any such limit.
    constexpr bool underSanitizer()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        return true;
#else
        return false;
#endif
#else
        return false;
#endif
    }

    // Limits this process to the address space it maps now and `headroom` bytes more. False,
    // with nothing changed, under a sanitizer or where the size mapped cannot be read.
    inline bool limitAddressSpace(size_t headroom)
    {
        if (underSanitizer())
            return false;
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t mapped_kib = 0;
        while (std::getline(status, line))
            if (std::sscanf(line.c_str(), "VmSize: %zu kB", &mapped_kib) == 1)
                break;
        if (mapped_kib == 0)
            return false;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = (rlim_t)(mapped_kib * 1024 + headroom);
        return setrlimit(RLIMIT_AS, &limit) == 0;
    }
} // namespace test_support
