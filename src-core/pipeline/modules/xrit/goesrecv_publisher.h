#pragma once

#include "pipeline/filestream_to_filestream.h"

#include <array>

namespace corvane
{
    namespace pipeline
    {
        namespace xrit
        {
            // Publishes the transfer frame of each 1024-byte CADU (bytes 4 to 895: no marker,
            // no Reed-Solomon parity) as one 892-byte NNG message on tcp://address:nanomsg_port,
            // as goesrecv's subscribers expect.
            class GOESRecvPublisherModule : public base::FileStreamToFileStreamModule
            {
            public:
                static constexpr int CADU_BYTES = 1024;
                static constexpr int FRAME_OFFSET = 4;
                static constexpr int FRAME_BYTES = 892;

            protected:
                std::array<uint8_t, CADU_BYTES> cadu{};
                std::string address;
                int nanomsg_port;

            public:
                GOESRecvPublisherModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE}; }
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "xrit_goesrecv_publisher"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
            };
        } // namespace xrit
    } // namespace pipeline
} // namespace corvane
