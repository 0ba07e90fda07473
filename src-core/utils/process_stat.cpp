#include "utils/process_stat.h"
#include "utils/small_files.h"

#include <climits>

namespace corvane
{
    namespace
    {
        // The decimal number in [from, to), no larger than `most`; false for anything else.
        bool readNumber(const char *from, const char *to, uint64_t most, uint64_t &value)
        {
            if (from == to)
                return false;
            value = 0;
            for (const char *c = from; c < to; c++)
            {
                if (*c < '0' || *c > '9')
                    return false;
                const uint64_t digit = (uint64_t)(*c - '0');
                if (value > (most - digit) / 10)
                    return false;
                value = value * 10 + digit;
            }
            return true;
        }
    } // namespace

    bool parseProcessStat(const char *text, size_t length, ProcessStat &stat)
    {
        const char *end = text + length;
        const char *at = end;
        while (at > text && at[-1] != ')')
            at--;
        if (at == text)
            return false;
        // The state is field 3, the parent field 4, the start field 22.
        for (int field = 3; field <= 22; field++)
        {
            while (at < end && *at == ' ')
                at++;
            const char *token = at;
            while (at < end && *at != ' ' && *at != '\n' && *at != '\0')
                at++;
            if (token == at)
                return false;
            uint64_t value = 0;
            if (field == 3)
            {
                if (at - token != 1)
                    return false;
                stat.state = *token;
            }
            else if (field == 4)
            {
                if (!readNumber(token, at, (uint64_t)INT_MAX, value))
                    return false;
                stat.parent = (pid_t)value;
            }
            else if (field == 22)
            {
                // Followed by something: a line cut inside the start would give another one.
                if (at == end || *at == '\0' || !readNumber(token, at, UINT64_MAX, value))
                    return false;
                stat.start_ticks = value;
            }
        }
        return true;
    }

    bool readProcessStat(pid_t pid, ProcessStat &stat)
    {
        if (pid < 0)
            return false;
        // "/proc/<pid>/stat", written out without the formatting functions, which may allocate.
        char path[40] = "/proc/";
        size_t at = 6;
        if (pid == 0)
        {
            for (const char *c = "self"; *c != '\0'; c++)
                path[at++] = *c;
        }
        else
        {
            char digits[16];
            int count = 0;
            for (unsigned long rest = (unsigned long)pid; rest > 0; rest /= 10)
                digits[count++] = (char)('0' + rest % 10);
            while (count > 0)
                path[at++] = digits[--count];
        }
        for (const char *c = "/stat"; *c != '\0'; c++)
            path[at++] = *c;
        path[at] = '\0';
        // One line of a few hundred bytes: 52 numbers and a name of at most 64 bytes.
        char text[4096];
        const ssize_t got = readSmallFile(path, text, sizeof(text));
        return got > 0 && parseProcessStat(text, (size_t)got, stat);
    }
} // namespace corvane
