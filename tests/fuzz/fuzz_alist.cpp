// AList parity-check matrix text from outside: every input is either read or refused with
// an exception, within bounded memory and time.
#include "common/codings/ldpc/alist.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream stream(text);
    try
    {
        codings::ldpc::Sparse_matrix m = codings::ldpc::AList::read(stream);
        // Whatever was accepted writes back and reads again to the same shape.
        std::stringstream again;
        codings::ldpc::AList::write(m, again, true);
        codings::ldpc::Sparse_matrix back = codings::ldpc::AList::read(again);
        if (back.get_n_connections() != m.get_n_connections())
            __builtin_trap();
        codings::ldpc::AList::read_info_bits_pos(stream);
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
