// libFuzzer target: a save's journal found in a folder (left by a killed save, or any bytes a
// user or a failing disk put there) must never crash its reader, which reads no byte past those
// given; every name it accepts is a plain name in the folder, and what it accepts is written
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/save_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes: a read past them is caught as one.
    std::vector<char> bytes(data, data + size);
    corvane::SaveJournal journal;
    std::string why_not;
    if (!corvane::SaveJournal::parse(bytes.data(), bytes.size(), journal, why_not))
    {
        if (why_not.empty())
            __builtin_trap();
        return 0;
    }
    auto plain = [](const std::string &name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos; };
    for (const auto &file : journal.set_aside)
        if (!plain(file.name) || !plain(file.aside))
            __builtin_trap();
    for (const auto &file : journal.written)
        if (!plain(file.partial))
            __builtin_trap();
    for (const auto &name : journal.to_come)
        if (!plain(name))
            __builtin_trap();
    // Records come back in the order encode() writes them: set aside, written, to come.
    const std::string again = journal.encode();
    corvane::SaveJournal reread;
    if (!corvane::SaveJournal::parse(again.data(), again.size(), reread, why_not) || reread.encode() != again)
        __builtin_trap();
    return 0;
}
