#pragma once

#include "pipeline/filestream_to_filestream.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>
#include <volk/volk_alloc.hh>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // Turbo-coded CCSDS links: the coded marker found by soft correlation (inverted
            // too), the codeword derandomised and turbo-decoded, and only frames whose CRC-16
            // holds written, behind 1A CF FC 1D, to a ".cadu" file.
            class CCSDSTurboDecoderModule : public base::FileStreamToFileStreamModule
            {
            protected:
                std::string rate_name;
                int rate_index = 0;
                int base_bytes;
                int iterations;
                std::string name;
                int asm_length, codeword_length, block_length;
                volk::vector<float> asm_pattern;
                std::vector<int8_t> soft;
                volk::vector<float> floats;
                std::vector<uint8_t> frame;

                std::atomic<bool> locked{false};
                std::atomic<bool> crc_passed{false};
                std::atomic<float> correlation{0};
                std::atomic<int64_t> frames_written{0};
                std::array<float, 200> history{};

            public:
                CCSDSTurboDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE}; }
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "ccsds_turbo_decoder"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                const std::string &getName() const { return name; }
                int getBlockLength() const { return block_length; }
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
