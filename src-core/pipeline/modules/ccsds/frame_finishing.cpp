/*
 * Derandomises synchronised frames, corrects them with interleaved Reed-Solomon and decides
 * whether they are passed on. The settings are read first by read_derand and read_rs; build then
 * checks them against the frame size and creates the codec, so it must run before finish whenever
 * rs_i is above 0. finish works in place on one frame at a time and leaves the result of each
 * codeword and the running totals in atomics, from which summary and rs_average take their
 * figures.
 */
#include "pipeline/modules/ccsds/frame_finishing.h"

#include "common/codings/randomization.h"
#include "core/exception.h"
#include "pipeline/module_parameters.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // These are values to offer in a description, not the fallbacks used in reading: rs_i
            // has no fallback in read_rs, and an absent rs_type stays "none" rather than "rs223".
            void FrameFinishing::describe(nlohmann::json &p)
            {
                p["derandomize"] = true;
                p["long_poly"] = false;
                p["derand_after_rs"] = false;
                p["derand_start"] = 4;
                p["rs_i"] = 4;
                p["rs_fill_bytes"] = -1;
                p["rs_dualbasis"] = true;
                p["rs_type"] = "rs223";
                p["rs_usecheck"] = false;
            }

            void FrameFinishing::read_derand(nlohmann::json &p, ParameterBooleans booleans)
            {
                derandomize = params::flag(p, "derandomize", derandomize);
                long_poly = params::flag(p, "long_poly", long_poly);
                derand_after_rs = params::flag(p, "derand_after_rs", derand_after_rs);
                derand_start = (int)params::integer(p, "derand_start", INT32_MIN, INT32_MAX, derand_start, booleans);
            }

            void FrameFinishing::read_rs(nlohmann::json &p, const std::string &name, ParameterBooleans booleans)
            {
                rs_i = (int)params::integer(p, "rs_i", INT32_MIN, INT32_MAX, booleans);
                rs_fill_bytes = (int)params::integer(p, "rs_fill_bytes", INT32_MIN, INT32_MAX, rs_fill_bytes, booleans);
                rs_dualbasis = params::flag(p, "rs_dualbasis", rs_dualbasis);
                rs_type = params::text(p, "rs_type", rs_type);
                rs_usecheck = params::flag(p, "rs_usecheck", rs_usecheck);
                // Ten is the size of rs_results and of the array finish decodes into. A negative
                // count passes here and is refused by build.
                if (rs_i > 10)
                    throw TESSARY_ERROR(name + " : rs_i must be <= 10!");
                for (auto &r : rs_results)
                    r = 0;
            }

            void FrameFinishing::build(int frame_bytes, const std::string &name, const std::string &type_name)
            {
                reedsolomon::RS_TYPE type = reedsolomon::RS223;
                // The type is looked at only with Reed-Solomon on, so the default "none" is
                // accepted when rs_i is 0.
                if (rs_i != 0)
                {
                    if (rs_type == "rs223")
                        type = reedsolomon::RS223;
                    else if (rs_type == "rs239")
                        type = reedsolomon::RS239;
                    else
                        throw TESSARY_ERROR(type_name + " : invalid Reed-Solomon type!");
                }
                // Settings that would take the frame handling outside the frame.
                auto fail = [&](const std::string &what) { throw TESSARY_ERROR(name + " : " + what); };
                // Only the lower end needs a check: a start beyond the frame leaves finish nothing
                // to derandomise.
                if (derand_start < 0)
                    fail("derand_start must be >= 0!");
                if (rs_i < 0)
                    fail("rs_i must be >= 0!");
                if (rs_i > 0)
                {
                    if (rs_fill_bytes < -1 || rs_fill_bytes >= 255)
                        fail("rs_fill_bytes must be from -1 to 254!");
                    // The codewords start after the 4 marker bytes, and fill bytes are not present
                    // in the frame. With rs_i 4 and no fill the frame needs 4 + 4 * 255 = 1024
                    // bytes; with 35 fill bytes, 4 + 4 * 220 = 884. The -1 counts as no fill here.
                    if (frame_bytes - 4 < rs_i * (255 - std::max(rs_fill_bytes, 0)))
                        fail("the Reed-Solomon codewords do not fit in the frame!");
                    rs = std::make_shared<reedsolomon::ReedSolomon>(type, rs_fill_bytes);
                }
            }

            bool FrameFinishing::finish(uint8_t *frame, int frame_bytes)
            {
                // Limiting the start to the frame size keeps the length from going negative: a
                // 1024-byte frame gives 1020 for a start of 4 and 0 for a start of 2000.
                const int length = frame_bytes - std::min(derand_start, frame_bytes);
                auto derand = [&]() {
                    if (length <= 0)
                        return;
                    if (long_poly)
                        derand_ccsds17(frame + derand_start, length);
                    else
                        derand_ccsds(frame + derand_start, length);
                };

                if (derandomize && !derand_after_rs)
                    derand();
                // Stays true without Reed-Solomon, so such frames are passed on.
                bool good = true;
                if (rs_i > 0)
                {
                    int results[10];
                    rs->decode_interlaved(frame + 4, rs_dualbasis, rs_i, results);
                    bool corrected = false;
                    for (int j = 0; j < rs_i; j++)
                    {
                        rs_results[j] = results[j];
                        // One uncorrectable codeword spoils the whole frame, whatever the others
                        // gave.
                        good &= results[j] != -1;
                        if (results[j] > 0)
                            totals.symbols_corrected += results[j], corrected = true;
                    }
                    // Each bool adds 0 or 1. Results of 0, 3, -1, 0 add 3 symbols and one
                    // uncorrectable frame, but no corrected frame, so a frame is never in both
                    // counts.
                    totals.frames_corrected += corrected && good;
                    totals.frames_uncorrectable += !good;
                }
                totals.frames++;
                if (derandomize && derand_after_rs)
                    derand();
                // Without rs_usecheck an uncorrectable frame is counted but still passed on.
                return !(rs_usecheck && rs_i > 0 && !good);
            }

            // The frames that needed no correction have no counter of their own: they are the
            // total less the corrected and uncorrectable ones, which do not overlap.
            std::string FrameFinishing::summary() const
            {
                std::string text = std::to_string(totals.frames) + " frames";
                if (rs_i > 0)
                    text += ", " + std::to_string(totals.frames - totals.frames_uncorrectable - totals.frames_corrected) + " clean, " +
                            std::to_string(totals.frames_corrected) + " corrected by Reed-Solomon (" + std::to_string(totals.symbols_corrected) +
                            " symbols), " + std::to_string(totals.frames_uncorrectable) + " uncorrectable" + (rs_usecheck ? " and dropped" : "");
                return text;
            }

            int FrameFinishing::rs_average() const
            {
                if (rs_i <= 0)
                    return 0;
                int sum = 0;
                for (int j = 0; j < rs_i; j++)
                    sum += rs_results[j];
                // Integer division drops the fraction, and a -1 enters the sum as it is: 5, 2, -1,
                // 4 give 10 / 4 = 2.
                return sum / rs_i;
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
