#pragma once

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // A required key of the network modules: a missing one is named in the error.
            nlohmann::json &requireParameter(nlohmann::json &parameters, const char *key);

            // Throws corvane_exception_t "<what> : <NNG's description>" when result is an error.
            void checkNng(int result, const std::string &what);

            // An IPv4 address in dotted form (no name lookup) and a port; false when the text
            // is no such address.
            bool ipv4Address(const std::string &text, int port, sockaddr_in &out);

            // The mode parameter `key`: one of `modes`, the first when it is not given. Any
            // other text would do nothing at all.
            std::string modeParameter(nlohmann::json &parameters, const char *key, const std::vector<std::string> &modes);

            // A checked pkt_size: at least 1, at most 64 MiB.
            int packetSize(nlohmann::json &parameters);
        } // namespace network
    } // namespace pipeline
} // namespace corvane
