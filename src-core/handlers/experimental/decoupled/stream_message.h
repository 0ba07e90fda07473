#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::handlers
{
    // The byte form of one stream event of a RemoteHandlerBackend, one event per socket
    // message (the transport's message boundary delimits it; there is no outer length,
    // version, checksum or padding):
    //
    // | Offset | Size | Field                                         |
    // |--------|------|-----------------------------------------------|
    // | 0      | 1    | name length N, unsigned 8-bit                 |
    // | 1      | N    | name bytes, no terminator                     |
    // | 1 + N  | 4    | payload length L, unsigned 32-bit, big-endian |
    // | 5 + N  | L    | payload bytes, copied as they are             |
    //
    // A message is exactly 5 + N + L bytes. Names hold at most 255 bytes and payloads fewer
    // than 2^31. Numbers inside payloads keep the sender's own byte order (little-endian on
    // the supported platforms): only the length field is converted.
    constexpr size_t STREAM_MESSAGE_HEADER = 5;
    constexpr size_t STREAM_MESSAGE_MAX_NAME = 255;
    constexpr uint64_t STREAM_MESSAGE_MAX_PAYLOAD = 0x7FFFFFFF;

    // The message of one event. A name or payload too long for the format throws
    // corvane_exception_t.
    std::vector<uint8_t> encodeStreamMessage(const std::string &name, const void *payload, size_t length);

    // One received message taken apart, pointing into the message's own bytes.
    struct StreamMessageView
    {
        std::string_view name;
        const uint8_t *payload = nullptr; // null when length is 0
        size_t length = 0;
    };

    // Checks a received message against the layout before anything is read from it: false,
    // with the reason in `error`, for a message shorter than its header, one whose declared
    // name or payload runs past its end (truncated), one longer than its fields (trailing
    // garbage), or a payload length of 2^31 or more (oversized).
    bool decodeStreamMessage(const uint8_t *message, size_t size, StreamMessageView &view, std::string &error);
} // namespace corvane::handlers
