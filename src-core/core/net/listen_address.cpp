#include "core/net/listen_address.h"

#include "core/exception.h"
#include "core/logger.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace corvane::net
{
    std::string normalizeListenAddress(const std::string &address)
    {
        auto isPort = [](const std::string &text)
        {
            if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            long port = std::strtol(text.c_str(), nullptr, 10);
            return port >= 1 && port <= 65535;
        };
        if (isPort(address))
            return std::string(DEFAULT_LISTEN_HOST) + ":" + address;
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
        bool isLoopbackHost(std::string host)
        {
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (strcasecmp(host.c_str(), "localhost") == 0)
                return true;
            // Only an address can be told loopback from its text: a name that merely begins
            // like one ("127.example.org") resolves wherever its owner wants.
            in_addr v4{};
            if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
                return (ntohl(v4.s_addr) >> 24) == 127;
            in6_addr v6{};
            if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
                return false;
            if (IN6_IS_ADDR_LOOPBACK(&v6))
                return true;
            return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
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
} // namespace corvane::net
