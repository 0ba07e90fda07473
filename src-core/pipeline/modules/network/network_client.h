#pragma once

#include "core/net/listen_address.h"
#include "pipeline/module.h"

#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // The receiving end of the network server: NNG messages of exactly pkt_size bytes
            // ("default", subscriber dialing tcp://server_address:server_port) or UDP datagrams
            // up to pkt_size bytes ("udp_listen" on server_port) go, in order, to the output
            // byte stream. Receives wait at most RECEIVE_TIMEOUT_MS so a stop is seen promptly.
            class NetworkClientModule : public ProcessingModule
            {
            public:
                static constexpr int RECEIVE_TIMEOUT_MS = 200;

            protected:
                std::vector<uint8_t> buffer;
                std::string client_mode = "default";
                int pkt_size;
                std::string server_address;
                int server_port;
                // UDP: the local address to listen on (the loopback interface unless the user
                // names another), and the only sender taken when set.
                std::string listen_address = net::DEFAULT_LISTEN_HOST;
                std::string peer_address;

            public:
                NetworkClientModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "network_client"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

            private:
                void output(const uint8_t *data, int size);
            };
        } // namespace network
    } // namespace pipeline
} // namespace corvane
