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

    // Whether the host of a normalised address, or a bare host, is a loopback one: localhost,
    // or an address in any form the sockets take (127.0.0.1, 127.1, 0x7f.1, ::1,
    // ::ffff:127.0.0.1) within 127/8 or ::1. Host names are never resolved, so a name is not
    // loopback.
    bool isLoopbackAddress(const std::string &address);

    // For a server about to listen on `address` (a host, or host:port) that is not a loopback
    // one, warns "<server> has no access control: anyone who can reach that address <reach>",
    // e.g. server "The NNG sink on tcp://0.0.0.0:5000", reach "receives the samples".
    void warnUnlessLoopback(const std::string &address, const std::string &server, const std::string &reach);

    // `port` when a socket can take it as one to listen on or reach (1 to 65535); any other
    // throws "Port <port> is out of range (1 to 65535)": 0 would listen on a port nobody is
    // told of, and one past 65535 would wrap round to another.
    int checkedPort(int port);

    // "tcp://host:port" as NNG reads it: an IPv6 address within brackets, whether the user gave
    // it bare ("::1", taken as loopback above) or already in brackets. A port out of range
    // throws as checkedPort() does.
    std::string tcpUrl(const std::string &host, int port);
} // namespace corvane::net
