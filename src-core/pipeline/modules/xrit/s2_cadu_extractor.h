#pragma once

#include "pipeline/filestream_to_filestream.h"

#include <atomic>

namespace corvane
{
    namespace pipeline
    {
        namespace xrit
        {
            // CADUs carried in the payload units of one transport-stream PID, from DVB-S2
            // baseband frames (or the 188-byte packets themselves with "ts_input"): each unit
            // of at least 1064 bytes gives its bytes 40 to 1063 when they start with
            // 1A CF FC 1D.
            class S2UDPxRITCADUextractor : public base::FileStreamToFileStreamModule
            {
            public:
                static constexpr int CADU_OFFSET = 40;
                static constexpr int CADU_BYTES = 1024;

            protected:
                int bb_size;
                int pid;
                std::atomic<int> last_pid{-1}; // -1 until a packet was parsed

            public:
                S2UDPxRITCADUextractor(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE}; }
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "s2_udp_cadu_extractor"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                int getLastPid() const { return last_pid; }
            };
        } // namespace xrit
    } // namespace pipeline
} // namespace corvane
