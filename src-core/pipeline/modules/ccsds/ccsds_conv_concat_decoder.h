#pragma once

#include "common/codings/deframing.h"
#include "common/codings/viterbi_depunc.h"
#include "common/codings/differential.h"
#include "common/codings/viterbi_search.h"
#include "common/dsp/constellation_type.h"
#include "common/dsp/demod/constellation.h"
#include "pipeline/filestream_to_filestream.h"
#include "pipeline/modules/ccsds/frame_finishing.h"
#include "pipeline/modules/ccsds/mer_estimator.h"

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // Soft symbols in, CADUs out: Viterbi (rate 1/2 or punctured, or all rates with
            // automatic choice), optional NRZ-M, frame sync on the marker, derandomisation and
            // interleaved Reed-Solomon. Each frame goes out with its marker in front.
            class CCSDSConvConcatDecoderModule : public base::FileStreamToFileStreamModule
            {
            public:
                // One candidate code rate and its decoder.
                struct ViterbiSlot
                {
                    std::shared_ptr<viterbi::SearchingDecoder> decoder;
                    int rate = 0; // 0 "1/2", 1 "2/3", 2 "3/4", 3 "5/6", 4 "7/8"
                    std::string name;
                    std::vector<uint8_t> output; // decoded bits, one per byte
                    int output_count = 0;

                    float ber_threshold = 0;
                    int outsync_after = 0;
                    int buffer_size = 0; // soft values per decode
                    std::vector<phase_t> phases;
                    bool check_iq_swap = false;

                    // A fresh decoder in search, built from the values above.
                    void reinit();
                    int work(int8_t *soft, int size);
                    int getState() const;
                    float ber() const;
                };

                // The rates "auto" tries, in order.
                static const std::array<const char *, 5> RATE_NAMES;

            protected:
                bool ccsds;
                std::string constellation_name;
                dsp::constellation_type_t constellation_kind = dsp::BPSK;
                bool bpsk_90 = false;
                bool oqpsk = false;
                bool soft_demapping = false;
                std::unique_ptr<dsp::constellation_t> demap_constellation;
                std::vector<int8_t> soft_bits;
                int rotation_count = 0;
                int rotation_index = 0;

                bool iq_invert;
                int cadu_size;
                int frame_bytes;
                int buffer_size;
                int viterbi_outsync_after;
                float viterbi_ber_threshold;

                double deframer_nosync_timeout = 0;
                double time_without_frame_lock = 0;
                int forced_outsync_attempts = 0;

                bool nrzm = false;
                std::string conv_rate = "1/2";
                FrameFinishing finishing;
                bool auto_rate = false;
                uint32_t asm_word = 0x1ACFFC1D;

                std::vector<ViterbiSlot> slots;
                int selected_slot = 0;

                std::vector<int8_t> soft_buffer;
                std::vector<uint8_t> frame_buffer;
                std::shared_ptr<deframing::BPSK_CCSDS_Deframer> deframer;
                diff::NRZMDiff nrzm_decoder;
                MerEstimator mer_estimator;
                std::vector<complex_t> mer_samples;

                // What the window and the statistics read while process() runs.
                std::atomic<int> deframer_state;
                std::atomic<float> viterbi_ber{0};
                std::atomic<int> viterbi_lock{0};
                std::atomic<float> mer{0};
                std::atomic<float> peak_mer{0};
                std::atomic<float> avg_mer{0};
                mutable std::mutex shared_mutex; // the rate name and the constellation copy
                std::string selected_rate_name;
                std::vector<int8_t> constellation_copy;

                // Window-only state.
                std::array<float, 200> ber_history{};
                std::array<float, 200> mer_history{};

            public:
                CCSDSConvConcatDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                void process() override;
                void drawUI(bool window) override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "ccsds_conv_concat_decoder"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // For tests and status readers.
                const std::vector<ViterbiSlot> &getSlots() const { return slots; }
                int getBufferSize() const { return buffer_size; }
                int getFrameBytes() const { return frame_bytes; }
                std::string getRateName() const;
                std::string windowTitle() const;

            protected:
                // Decodes the buffer's soft symbols with every slot (rotation search first for
                // the demapped kinds).
                void decode_buffer();
                void demap_rotated(int index);
                void select_auto_rate();
                // Over the first `values` soft bytes of the buffer (those really read).
                void measure_mer(int values);
                void run_watchdog(double elapsed);
                void logProgress();
                time_t last_progress_log = 0;

            private:
                // The constructor's parts, in order: the parameters and the constellation; the
                // soft-demapping buffers, returning the soft values per decode; the sync marker;
                // one Viterbi slot per candidate rate; the frame synchroniser.
                void readSettings();
                int prepareDemapping();
                void readSyncMarker();
                void buildSlots(int decoder_size);
                void buildDeframer();
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
