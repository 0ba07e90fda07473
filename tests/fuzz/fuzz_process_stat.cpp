// libFuzzer target: whatever the kernel's line for a process holds (a name of any bytes, a line
// cut short) must never crash its reader, which reads no byte past those given, and what it
// understands is a process id for a parent and a state of one letter.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/process_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes: a read past them is caught as one.
    std::vector<char> text(data, data + size);
    corvane::ProcessStat stat;
    if (corvane::parseProcessStat(text.data(), text.size(), stat))
    {
        if (stat.parent < 0 || stat.state == ' ' || stat.state == '\n' || std::memchr(text.data(), ')', text.size()) == nullptr)
            __builtin_trap();
    }
    return 0;
}
