#pragma once

#include <string>

namespace corvane::net
{
    // The host assumed when an address gives only a port: servers listen on the loopback
    // interface unless the user names another host.
    constexpr const char *DEFAULT_LISTEN_HOST = "127.0.0.1";

    // "host:port" as the user wrote it, ":port" or a bare port: the address to listen on,
    // with DEFAULT_LISTEN_HOST where none is given. An address that is none of these throws
    // corvane_exception_t naming it.
    std::string normalizeListenAddress(const std::string &address);

    // Whether the host of a normalised address is a loopback one (127.x.x.x, localhost, ::1).
    bool isLoopbackAddress(const std::string &address);
} // namespace corvane::net
