#pragma once

#include "common/codings/correlator.h"
#include "common/codings/deframing.h"
#include "common/codings/ldpc/ccsds_ldpc.h"
#include "common/codings/ldpc/labrador/labrador.h"
#include "pipeline/filestream_to_filestream.h"
#include "pipeline/modules/ccsds/mer_estimator.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane
{
    template <typename T>
    std::vector<uint8_t> unsigned_to_bitvec(T value)
    {
        std::vector<uint8_t> bits(8 * sizeof(T));
        for (size_t i = 0; i < bits.size(); i++)
            bits[i] = (value >> (bits.size() - 1 - i)) & 1;
        return bits;
    }

    namespace pipeline
    {
        namespace ccsds
        {
            // LDPC-coded CCSDS links: the marker found by soft correlation (phase and I/Q order
            // too), the codeword derandomised as soft values, scaled into LLRs from the measured
            // SNR, decoded in batches and written marker first, or cut into inner frames.
            class CCSDSLDPCDecoderModule : public base::FileStreamToFileStreamModule
            {
            protected:
                bool ccsds = true;
                bool ldpc2 = false;
                dsp::constellation_type_t constellation = dsp::BPSK;
                bool derandomize = true;
                bool long_poly = false;
                std::string rate_name;
                int block_size = 0;
                int iterations;
                bool internal_stream = false;
                int internal_cadu_size = 0;
                int internal_cadu_bytes = 0;
                int lock_after = 3, drop_after = 5, search_window = 0;
                bool calibrated = true;
                float threshold = 0.5f;
                codings::ldpc::ldpc_algorithm_t algorithm = codings::ldpc::LDPC_MIN_SUM;
                int16_t alpha_q8 = 205, beta_q8 = 0;
                int max_iterations, min_iterations = 1;
                bool early_termination = true;
                int llr_clamp = 127;

                int asm_size, codeword_size, frame_size, info_size, batch_size;
                uint64_t sync_marker;

                std::unique_ptr<codings::ldpc::CCSDSLDPC> ldpc;
                labrador::code_params_t small_code{};
                std::vector<int8_t> small_llrs, small_working;
                std::vector<uint8_t> small_working_u8;
                std::unique_ptr<CorrelatorGeneric> correlator;
                std::unique_ptr<deframing::BPSK_CCSDS_Deframer> deframer;
                MerEstimator llr_estimator{4, 0.001f};
                MerEstimator mer_estimator{4, 0.001f};

                std::vector<int8_t> block;
                std::vector<int8_t> batch;
                std::vector<uint8_t> decoded;
                std::vector<uint8_t> output;
                std::vector<complex_t> samples;
                std::array<int8_t, 256> llr_table{};
                int batch_fill = 0;
                int good_count = 0, bad_count = 0;

                // What the window and the statistics read while process() runs.
                std::atomic<bool> locked{false};
                std::atomic<float> corr{0}, corr_norm{0};
                std::atomic<int> ldpc_corr{0}, last_iterations{0};
                std::atomic<bool> converged{false};
                std::atomic<float> llr_snr{0}, llr_scale{1}, llr_sigma2{0};
                std::atomic<float> mer{0}, peak_mer{0}, avg_mer{0};
                std::atomic<int> deframer_state{0};
                mutable std::mutex view_mutex;
                std::vector<int8_t> constellation_copy;
                std::array<float, 200> corr_history{}, mer_history{};

            public:
                CCSDSLDPCDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                void process() override;
                void drawUI(bool window) override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "ccsds_ldpc_decoder"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                int getFrameSize() const { return frame_size; }
                int getCodewordSize() const { return codeword_size; }
                int getInternalCaduBytes() const { return internal_cadu_bytes; }
                std::string windowTitle() const;

            private:
                // The constructor's parts, in order: the stream's settings (constellation, code,
                // derandomisation, inner frames); the code and its decoder; the correlator and the
                // inner deframer; the decoder's algorithm and iterations.
                void readStreamSettings();
                void buildCode();
                void buildSynchronisers();
                void configureDecoder();
                void run_batch();
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
