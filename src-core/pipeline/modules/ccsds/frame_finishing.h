#pragma once

#include "common/codings/reedsolomon/reedsolomon.h"
#include "pipeline/parameter_booleans.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // What the CCSDS decoders do to each synchronised frame: derandomise (before or
            // after), interleaved Reed-Solomon, and the choice to pass it on.
            class FrameFinishing
            {
            public:
                bool derandomize = true;
                bool long_poly = false;
                bool derand_after_rs = false;
                int derand_start = 4;
                int rs_i = 0;
                int rs_fill_bytes = -1;
                bool rs_dualbasis = true;
                std::string rs_type = "none";
                bool rs_usecheck = false;
                std::shared_ptr<reedsolomon::ReedSolomon> rs;
                // Per codeword of the last frame: symbols corrected, -1 for uncorrectable.
                std::array<std::atomic<int>, 10> rs_results{};

                // Adds the keys read_derand and read_rs read, with their usual values, to a
                // module's parameter description.
                static void describe(nlohmann::json &p);
                // Reads "derandomize" to "derand_start" (optional); used by read_rs. `booleans`:
                // what true or false given for a whole number means to the module reading.
                void read_derand(nlohmann::json &p, ParameterBooleans booleans);
                // Reads "rs_i" (required) and "rs_fill_bytes" to "rs_usecheck" (optional),
                // failing "<name> : rs_i must be <= 10!".
                void read_rs(nlohmann::json &p, const std::string &name, ParameterBooleans booleans);
                // Checks "rs_type" when Reed-Solomon is on ("<type_name> : invalid Reed-Solomon
                // type!") and that every byte touched lies in a frame of frame_bytes; builds
                // the codec.
                void build(int frame_bytes, const std::string &name, const std::string &type_name);

                // Finishes the frame (frame_bytes long, marker first) in place; false when it
                // must be dropped.
                bool finish(uint8_t *frame, int frame_bytes);
                // Counts since the module started, for the progress and the closing summary.
                struct Totals
                {
                    std::atomic<uint64_t> frames{0};
                    std::atomic<uint64_t> frames_corrected{0};     // at least one symbol corrected, all codewords good
                    std::atomic<uint64_t> frames_uncorrectable{0}; // at least one codeword beyond the code
                    std::atomic<uint64_t> symbols_corrected{0};
                } totals;
                // "24 frames, 20 clean, 3 corrected by Reed-Solomon (41 symbols), 1 uncorrectable"
                std::string summary() const;

                // Integer mean of the last results.
                int rs_average() const;
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
