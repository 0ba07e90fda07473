#pragma once

#include "common/dsp/io/input_file.h"
#include "pipeline/module.h"

#include <atomic>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // Sends its input, a file or the previous module's bytes, in packets of pkt_size
            // bytes with no framing: each an NNG publisher message ("default", listening on
            // tcp://server_address:server_port) or a UDP datagram ("udp_send", to that
            // address). Only the bytes read are sent, so the last packet of a file may be short.
            class NetworkServerModule : public ProcessingModule
            {
            protected:
                std::vector<uint8_t> packet;
                std::string server_mode = "default";
                dsp::InputFile input_filestream;
                std::atomic<uint64_t> filesize{0};
                std::atomic<uint64_t> progress{0};
                int pkt_size;
                std::string server_address;
                int server_port;

            public:
                NetworkServerModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE}; }
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "network_server"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

            private:
                // Calls send with each piece of input until it ends; send gets the bytes read.
                template <typename Send>
                void packet_loop(Send send);
            };
        } // namespace network
    } // namespace pipeline
} // namespace corvane
