#pragma once

#include "common/codings/deframing.h"
#include "common/codings/differential.h"
#include "pipeline/filestream_to_filestream.h"
#include "pipeline/modules/ccsds/frame_finishing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // Uncoded BPSK or QPSK links: hard decisions, optional NRZ-M or differential QPSK,
            // offset-QPSK variants, frame sync on the marker with a main and (QPSK) an
            // alternate deframer, then derandomisation and interleaved Reed-Solomon.
            class CCSDSSimplePSKDecoderModule : public base::FileStreamToFileStreamModule
            {
            protected:
                bool ccsds = true;
                std::string constellation;
                bool is_qpsk = false;
                int cadu_size;
                int frame_bytes;
                bool qpsk_swap_iq = false;
                bool qpsk_swap_diff = true;
                bool oqpsk_delay = false;
                bool oqpsk_method2 = false;
                bool oqpsk_method3 = false;
                bool nrzm = false;
                FrameFinishing finishing;
                uint32_t asm_word = 0x1ACFFC1D;

                std::vector<uint8_t> bits;
                std::vector<int8_t> soft;
                std::vector<int8_t> soft_copy;
                std::vector<uint8_t> symbols;
                std::vector<uint8_t> frames;
                std::shared_ptr<deframing::BPSK_CCSDS_Deframer> deframer;
                std::shared_ptr<deframing::BPSK_CCSDS_Deframer> deframer_alt;

                std::atomic<int> main_state{0};
                std::atomic<int> alt_state{0};
                mutable std::mutex view_mutex;
                std::vector<int8_t> constellation_copy;

            public:
                CCSDSSimplePSKDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                void process() override;
                void drawUI(bool window) override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "ccsds_simple_psk_decoder"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                int getFrameBytes() const { return frame_bytes; }
                uint32_t getAsm() const { return asm_word; }

            private:
                // Fills soft with up to cadu_size values; returns how many came.
                int read_block(bool hard_symbols, std::vector<uint8_t> &hard, int &hard_bit);
                // The state shown: the alternate deframer's for plain QPSK when it is ahead.
                int shown_state() const;
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
