/*
 * Turns the addresses a user writes for a server into a checked form, and tells whether they stay
 * on the loopback interface. Malformed addresses and ports out of range throw, while a host beyond
 * loopback only causes a logged warning. Loopback is decided from the parsed address bytes, with
 * "localhost" as the one name accepted. The functions share no state, so they can be called in any
 * order.
 */
#include "core/net/listen_address.h"

#include "core/exception.h"
#include "core/logger.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

namespace corvane::net
{
    std::string normalizeListenAddress(const std::string &address)
    {
        auto isPort = [](const std::string &text)
        {
            // The limit of five digits keeps strtol far from overflow, and the digit test shuts
            // out the signs and leading spaces that strtol would accept.
            if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            long port = std::strtol(text.c_str(), nullptr, 10);
            return port >= 1 && port <= 65535;
        };
        if (isPort(address))
            return std::string(DEFAULT_LISTEN_HOST) + ":" + address;
        // The last colon splits host from port, so "[::1]:8080" gives the host "[::1]" and the
        // port "8080".
        size_t colon = address.rfind(':');
        if (colon == std::string::npos || !isPort(address.substr(colon + 1)))
            throw TESSARY_ERROR("Invalid HTTP server address " + address + " (expected host:port, :port or a port)");
        std::string host = address.substr(0, colon);
        if (host.empty())
            host = DEFAULT_LISTEN_HOST;
        if (host.find_first_of("/?#@ \t") != std::string::npos)
            throw TESSARY_ERROR("Invalid HTTP server address " + address);
        return host + ":" + address.substr(colon + 1);
    }

    namespace
    {
        bool isLoopback(const sockaddr *address)
        {
            if (address->sa_family == AF_INET)
                return (ntohl(((const sockaddr_in *)address)->sin_addr.s_addr) >> 24) == 127;
            if (address->sa_family != AF_INET6)
                return false;
            const in6_addr &v6 = ((const sockaddr_in6 *)address)->sin6_addr;
            return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
        }

        bool isLoopbackHost(std::string host)
        {
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (strcasecmp(host.c_str(), "localhost") == 0)
                return true;
            // The address as the sockets and NNG will read it, in every form they take
            // (127.1, 0x7f.1, 2130706433, ::ffff:127.0.0.1). A name is never resolved here:
            // one that merely begins like an address ("127.example.org") leads wherever its
            // owner wants.
            addrinfo hints{};
            hints.ai_flags = AI_NUMERICHOST;
            hints.ai_family = AF_UNSPEC;
            addrinfo *found = nullptr;
            if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
                return false;
            // One result outside loopback makes the answer false. A successful lookup returns at
            // least one entry, so the starting value never stands in for an empty list.
            bool loopback = true;
            for (addrinfo *each = found; each != nullptr; each = each->ai_next)
                loopback = loopback && isLoopback(each->ai_addr);
            freeaddrinfo(found);
            return loopback;
        }
    } // namespace

    bool isLoopbackAddress(const std::string &address)
    {
        // A bare IPv6 host ("::1") has colons of its own: it is tested whole before its last
        // colon is taken for the port's.
        return isLoopbackHost(address) || isLoopbackHost(address.substr(0, address.rfind(':')));
    }

    void warnUnlessLoopback(const std::string &address, const std::string &server, const std::string &reach)
    {
        if (!isLoopbackAddress(address))
            logger->warn("%s has no access control: anyone who can reach that address %s", server.c_str(), reach.c_str());
    }

    int checkedPort(int port)
    {
        if (port < 1 || port > 65535)
            throw TESSARY_ERROR("Port " + std::to_string(port) + " is out of range (1 to 65535)");
        return port;
    }

    std::string tcpUrl(const std::string &host, int port)
    {
        checkedPort(port);
        const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
        return "tcp://" + (bare_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
} // namespace corvane::net
