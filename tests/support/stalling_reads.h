#pragma once

// A program run with its reads of one file stalling past a byte offset, as on a file system
// that stops answering: the library in stalling_reads/ is preloaded into it, and these are
// the variables of its environment that say which file, where, and where to tell the test
// that a read stalls.

#include <map>
#include <string>

namespace test_support
{
    // The environment of a program whose reads of `path` (absolute, as the program opens it)
    // never return from byte `after` on; `mark` is made once one stalls.
    inline std::map<std::string, std::string> stallingReadsOf(const std::string &path, long long after, const std::string &mark)
    {
        return {{"LD_PRELOAD", TESSARY_STALLING_READS},
                {"TESSARY_STALL_PATH", path},
                {"TESSARY_STALL_AFTER", std::to_string(after)},
                {"TESSARY_STALL_MARK", mark}};
    }
} // namespace test_support
