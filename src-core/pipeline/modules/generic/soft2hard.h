#pragma once

#include "pipeline/filestream_to_filestream.h"

#include <array>

namespace corvane
{
    namespace pipeline
    {
        namespace generic
        {
            // Signed soft symbols, one per bit, to packed hard bits: a symbol above 0 is a 1,
            // the first of eight the most significant bit. Output goes out in 256-byte blocks;
            // at the end of the input the last whole bytes follow, an incomplete byte does not.
            class Soft2HardModule : public base::FileStreamToFileStreamModule
            {
            protected:
                std::array<int8_t, 256> soft_buffer{};

            public:
                Soft2HardModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "soft2hard"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
            };
        } // namespace generic
    } // namespace pipeline
} // namespace corvane
