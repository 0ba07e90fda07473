/*
 * Packs a named event into one flat buffer and takes a received buffer apart again.
 * encodeStreamMessage copies name and payload into a new vector, while decodeStreamMessage copies
 * neither and hands out pointers into its input, so that buffer must outlive the view. The decoder
 * fills the view only once its checks have passed, and sets the error text only when it refuses.
 */
#include "handlers/experimental/decoupled/stream_message.h"

#include "core/exception.h"

#include <cstring>

namespace corvane::handlers
{
    std::vector<uint8_t> encodeStreamMessage(const std::string &name, const void *payload, size_t length)
    {
        if (name.size() > STREAM_MESSAGE_MAX_NAME)
            throw TESSARY_ERROR("Stream name too long (" + std::to_string(name.size()) + " bytes): " + name.substr(0, 32) + "...");
        if ((uint64_t)length > STREAM_MESSAGE_MAX_PAYLOAD)
            throw TESSARY_ERROR("Stream payload too long for " + name + " (" + std::to_string(length) + " bytes)");

        // An event "upd" without payload takes 5 + 3 + 0 = 8 bytes: the value 3, the three
        // letters, then four zero bytes of length.
        std::vector<uint8_t> message(STREAM_MESSAGE_HEADER + name.size() + length);
        uint8_t *p = message.data();
        *p++ = (uint8_t)name.size();
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = (uint8_t)(length >> 24);
        *p++ = (uint8_t)(length >> 16);
        *p++ = (uint8_t)(length >> 8);
        *p++ = (uint8_t)length;
        // The payload pointer may be null for an empty event, and memcpy must not be given null
        // even for zero bytes.
        if (length > 0)
            std::memcpy(p, payload, length);
        return message;
    }

    bool decodeStreamMessage(const uint8_t *message, size_t size, StreamMessageView &view, std::string &error)
    {
        if (size < STREAM_MESSAGE_HEADER)
        {
            error = "truncated: " + std::to_string(size) + " bytes, shorter than a header";
            return false;
        }
        const size_t name_length = message[0];
        // Makes sure the four length bytes after the name are there before they are read: a name
        // of 3 needs a message of at least 8 bytes.
        if (size < STREAM_MESSAGE_HEADER + name_length)
        {
            error = "truncated: a name of " + std::to_string(name_length) + " bytes in a message of " + std::to_string(size);
            return false;
        }
        const uint8_t *l = message + 1 + name_length;
        // Each byte is widened before its shift, because a byte promoted to int could reach the
        // sign bit when shifted by 24.
        const uint64_t payload_length = ((uint64_t)l[0] << 24) | ((uint64_t)l[1] << 16) | ((uint64_t)l[2] << 8) | (uint64_t)l[3];
        if (payload_length > STREAM_MESSAGE_MAX_PAYLOAD)
        {
            error = "oversized: a payload of " + std::to_string(payload_length) + " bytes";
            return false;
        }
        const uint64_t expected = STREAM_MESSAGE_HEADER + name_length + payload_length;
        if ((uint64_t)size < expected)
        {
            error = "truncated: " + std::to_string(size) + " bytes where the fields need " + std::to_string(expected);
            return false;
        }
        if ((uint64_t)size > expected)
        {
            error = "garbage: " + std::to_string(size - expected) + " bytes after the payload";
            return false;
        }
        view.name = std::string_view((const char *)message + 1, name_length);
        view.length = (size_t)payload_length;
        view.payload = payload_length > 0 ? message + STREAM_MESSAGE_HEADER + name_length : nullptr;
        return true;
    }
} // namespace corvane::handlers
