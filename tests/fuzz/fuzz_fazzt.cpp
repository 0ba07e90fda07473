// Broadcast file reassembly on arbitrary packets: the input is split into packets by a
// length byte in front of each. Released files must carry safe names and storage that
// fits their declared size; the files in progress stay within their limits.
#include "common/fazzt/fazzt_processor.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr int BLOCK = 64;
    constexpr uint32_t MAX_SIZE = 64 * 1024;
    fazzt::FazztProcessor processor(BLOCK, MAX_SIZE, 3600, 4);
    time_t now = 1000;
    processor.clock = [&] { return now; };
    size_t i = 0;
    while (i < size)
    {
        // Two length bytes so headers (1431 bytes) can be made.
        size_t length = data[i];
        if (i + 1 < size)
            length = length * 8 + data[i + 1];
        i += 2;
        if (i > size)
            break;
        if (length > size - i)
            length = size - i;
        std::vector<uint8_t> packet(data + i, data + i + length);
        i += length;
        now += packet.empty() ? 0 : packet[0] % 4;
        for (const auto &file : processor.work(packet))
        {
            if (file.data.size() != file.size || file.size > MAX_SIZE)
                abort();
            if (file.name.empty() || file.name == "." || file.name == ".." || file.name.find('/') != std::string::npos)
                abort();
            for (char c : file.name)
                if ((unsigned char)c < 0x20 || c == 0x7F)
                    abort();
        }
        if (processor.files.size() > processor.max_files)
            abort();
        for (const auto &[id, file] : processor.files)
            if (file.data.size() > MAX_SIZE + BLOCK)
                abort();
    }
    return 0;
}
