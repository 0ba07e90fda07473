// Asks a remote control for a write or a read in a process of its own, for the tests that
// measure what its answer costs: its bus library cannot run in a child forked from a process
// that used it.
//
//     remote_control_reply <host:port[/path]> set|get
//
// Prints what the write threw ("" when nothing), or, for a read, "null" when it came to
// nothing. Its address space is held to 3 GiB more than it maps at the start, so that a reader
// without a limit fails rather than take the machine's memory.

#include "handlers/experimental/decoupled/http_backend.h"
#include "support/address_limit.h"
#include "support/error_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    test_support::limitAddressSpace(size_t(3) << 30);
    corvane::handlers::TestHttpClientBackend client(argv[1]);
    if (std::strcmp(argv[2], "set") == 0)
        std::printf("%s\n", test_support::error_of([&] { client._set_cfg("fft/size", 1024); }).c_str());
    else
        std::printf("%s\n", client._get_cfg("fft/size").dump().c_str());
    return 0;
}
