#include "libs/novas/calceph.h"

#include <cstring>
#include <fstream>
#include <string>

struct calcephbin
{
    std::string path;
};

namespace
{
    constexpr size_t DAF_RECORD_BYTES = 1024;
}

t_calcephbin *calceph_open_array(int count, const char *const filenames[])
{
    if (count != 1 || filenames == nullptr || filenames[0] == nullptr)
        return nullptr;
    std::ifstream file(filenames[0], std::ios::binary);
    if (!file)
        return nullptr;
    // A DAF file begins with its file record: the identification word "DAF/SPK " for a
    // spacecraft and planet kernel, in a record of 1024 bytes.
    char record[DAF_RECORD_BYTES];
    file.read(record, sizeof(record));
    if (file.gcount() != (std::streamsize)sizeof(record) || std::memcmp(record, "DAF/SPK ", 8) != 0)
        return nullptr;
    return new calcephbin{filenames[0]};
}

void calceph_close(t_calcephbin *eph) { delete eph; }

const char *calceph_file_path(const t_calcephbin *eph) { return eph != nullptr ? eph->path.c_str() : nullptr; }
