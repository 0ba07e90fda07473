/*
 * Holds the checks that the network client and server share. Bad settings and NNG errors are
 * turned into exceptions with readable text, while ipv4Address() reports failure through its
 * return value and leaves the reaction to the caller.
 */
#include "pipeline/modules/network/network_common.h"

#include "core/exception.h"
#include "pipeline/module_parameters.h"

#include <arpa/inet.h>
#include <cstring>
#include <nng/nng.h>

namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // Returns a reference into parameters, valid only while that entry exists. The test
            // has to come first, because operator[] on a non-const object would insert a null for
            // a missing key.
            nlohmann::json &requireParameter(nlohmann::json &parameters, const char *key)
            {
                if (!parameters.is_object() || !parameters.contains(key))
                    throw TESSARY_ERROR(std::string(key) + " parameter must be present!");
                return parameters[key];
            }

            void checkNng(int result, const std::string &what)
            {
                if (result != 0)
                    throw TESSARY_ERROR(what + " : " + nng_strerror(result));
            }

            bool ipv4Address(const std::string &text, int port, sockaddr_in &out)
            {
                std::memset(&out, 0, sizeof(out));
                out.sin_family = AF_INET;
                out.sin_port = htons((uint16_t)port);
                // inet_aton() also takes shortened forms: "127.1" means 127.0.0.1.
                return inet_aton(text.c_str(), &out.sin_addr) != 0;
            }

            std::string modeParameter(nlohmann::json &parameters, const char *key, const std::vector<std::string> &modes)
            {
                // An absent key selects the first mode, so modes must not be empty and its order
                // matters.
                if (!parameters.is_object() || !parameters.contains(key))
                    return modes.front();
                const std::string mode = parameters[key].get<std::string>();
                std::string known;
                for (const std::string &m : modes)
                {
                    if (m == mode)
                        return mode;
                    // Collects the names passed over, so that the error can list the whole choice,
                    // as in "default, udp_send".
                    known += (known.empty() ? "" : ", ") + m;
                }
                throw TESSARY_ERROR(std::string(key) + " must be one of " + known + ", not " + mode);
            }

            int packetSize(nlohmann::json &parameters)
            {
                requireParameter(parameters, "pkt_size");
                // Read as 64 bits so that 5000000000 meets the range check below instead of
                // wrapping in the cast to int.
                const int64_t size = params::integer(parameters, "pkt_size", INT64_MIN, INT64_MAX, params::Booleans::AsZeroOrOne);
                // Packets are buffers of this size: nothing, or more than any link carries in
                // one message, is a mistake in the settings.
                if (size < 1 || size > (64 << 20))
                    throw TESSARY_ERROR("pkt_size must be from 1 to 67108864!");
                return (int)size;
            }
        } // namespace network
    } // namespace pipeline
} // namespace corvane
