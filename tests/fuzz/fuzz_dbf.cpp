// dBASE attribute tables (.dbf) beside a shapefile layer; the table must always be
// writable as JSON (labels, saved settings), or refused whole.
#include "core/exception.h"
#include "core/logger.h"
#include "handlers/vector/dbf_file/dbf_file.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int file = -1;
    static std::string path;
    if (file < 0)
    {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        file = memfd_create("fuzz_dbf", 0);
        path = "/proc/self/fd/" + std::to_string(file);
    }
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != (ssize_t)size)
        __builtin_trap();
    nlohmann::json table;
    try
    {
        table = dbf_file::readDbfFile(path);
    }
    catch (const corvane::corvane_exception_t &e)
    {
        // A table past one of the reader's two bounds, refused by name: the fields a header
        // can place, or the values a table may hold. The input is a plain file that opens,
        // so any other refusal is a finding.
        const std::string why = corvane::reasonOf(e);
        const auto endsWith = [&why](const std::string &tail) {
            return why.size() >= tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (why.rfind("DBF " + path + " ", 0) == 0 &&
            (endsWith(" fields, the most a dBASE header can hold") || endsWith(" values (rows and their fields) a table may hold")))
            return 0;
        throw;
    }
    if (!table.is_null() && !table.is_array())
        __builtin_trap();
    (void)table.dump(); // throws on text that is not UTF-8
    return 0;
}
