// Stream messages of the remote-control bus as a peer may send them: any bytes. A message is
// taken apart only when its fields fit it exactly, and what is taken apart encodes back to
// the same bytes; everything else is refused without reading outside the message.
#include "handlers/experimental/decoupled/stream_message.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<uint8_t> message(data, data + size);
    corvane::handlers::StreamMessageView view;
    std::string error;
    if (!corvane::handlers::decodeStreamMessage(message.data(), message.size(), view, error))
    {
        if (error.empty())
            abort();
        return 0;
    }
    std::vector<uint8_t> again = corvane::handlers::encodeStreamMessage(std::string(view.name), view.payload, view.length);
    if (again != message)
        abort();
    return 0;
}
