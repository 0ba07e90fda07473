/*
 * Decodes a turbo-coded soft symbol stream into CRC-checked frames. The constructor derives the
 * marker pattern and the block size from rate and base length. process() then reads one block at a
 * time, finds the marker by correlation in either polarity, shifts and refills the block if the
 * marker was not at its start, derandomises and decodes the codeword, and writes the frame if its
 * CRC matches. drawUI() displays the lock, correlation and CRC results that process() leaves
 * behind.
 */
#include "pipeline/modules/ccsds/ccsds_turbo_decoder.h"
#include "pipeline/modules/ccsds/decoder_panels.h"

#include "common/codings/generic_crc.h"
#include "common/codings/randomization.h"
#include "common/codings/turbo/ccsds_turbo.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"

#include <volk/volk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            namespace
            {
                // The attached sync markers of the turbo code, per rate 1/2, 1/3, 1/4, 1/6.
                const char *const MARKERS[4] = {"034776C7272895B0", "25D5C0CE8990F6C9461BF79C", "034776C7272895B0FCB88938D8D76A4F",
                                                "25D5C0CE8990F6C9461BF79CDA2A3F31766F0936B9E40863"};
                // The inverse of each rate. rate_index selects from this table, from MARKERS and
                // from the rate names in the constructor, and is also cast to turbo_rate_t, so the
                // order must be the same in all of them.
                const int RATE_K[4] = {2, 3, 4, 6};
            } // namespace

            CCSDSTurboDecoderModule::CCSDSTurboDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
                nlohmann::json &p = this->parameters;
                // Gives a missing key its own message. For turbo_base and turbo_iters the returned
                // value is ignored, as params::integer reads them again with a range check.
                auto require = [&](const char *key, const char *message) -> nlohmann::json & {
                    if (!p.is_object() || !p.contains(key))
                        throw TESSARY_ERROR(message);
                    return p[key];
                };
                rate_name = require("turbo_rate", "Turbo Rate is required!").get<std::string>();
                require("turbo_base", "Turbo Base is required!");
                require("turbo_iters", "Turbo Iters is required!");
                base_bytes = (int)params::integer(p, "turbo_base", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                iterations = (int)params::integer(p, "turbo_iters", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                if (base_bytes != 223 && base_bytes != 446 && base_bytes != 892 && base_bytes != 1115)
                    throw TESSARY_ERROR("Turbo Base must be 223, 446, 892 or 1115!");
                const char *rates[4] = {"1/2", "1/3", "1/4", "1/6"};
                rate_index = -1;
                for (int i = 0; i < 4; i++)
                    if (rate_name == rates[i])
                        rate_index = i;
                if (rate_index < 0)
                    throw TESSARY_ERROR("Invalid Turbo Rate!");

                const int k = RATE_K[rate_index];
                // Every marker in MARKERS has 8 hex digits per unit of k, so rate 1/2 has 16
                // digits, or 64 bits. A marker of another length would break the digit lookup
                // below.
                asm_length = 32 * k;
                asm_pattern.resize(asm_length);
                const std::string hex = MARKERS[rate_index];
                for (int i = 0; i < asm_length; i++)
                {
                    int nibble = std::stoi(hex.substr(i / 4, 1), nullptr, 16);
                    // Most significant bit first, 1 as +1 and 0 as -1: the digit 3 becomes -1, -1,
                    // +1, +1. With signed values, a marker of opposite polarity correlates just as
                    // strongly but negatively.
                    asm_pattern[i] = (nibble >> (3 - i % 4)) & 1 ? 1.0f : -1.0f;
                }
                // The 4 extra bits are the turbo code's termination. Base 223 at rate 1/2 gives
                // (1784 + 4) * 2 = 3576 values, and 3640 with the marker.
                codeword_length = (8 * base_bytes + 4) * k;
                block_length = asm_length + codeword_length;
                soft.resize(block_length);
                floats.resize(block_length);
                frame.resize(4 + base_bytes);
                name = "CCSDS Turbo r=" + rate_name + " b=" + std::to_string(base_bytes) + " Decoder";
                output_extension = ".cadu";
            }

            nlohmann::json CCSDSTurboDecoderModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["turbo_rate"] = "1/2";
                p["turbo_base"] = 223;
                p["turbo_iters"] = 10;
                return p;
            }

            std::shared_ptr<ProcessingModule> CCSDSTurboDecoderModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<CCSDSTurboDecoderModule>(input_file, output_file_hint, parameters);
            }

            void CCSDSTurboDecoderModule::process()
            {
                logger->info("%s", ("Using input symbols " + input_file).c_str());
                logger->info("%s", ("Decoding to " + output_file).c_str());
                // The base opened the output in init(); a file that could not be created is an
                // error there, never a run that silently writes nothing.

                codings::turbo::CCSDSTurbo turbo((codings::turbo::turbo_base_t)base_bytes, (codings::turbo::turbo_rate_t)rate_index);
                codings::crc::GenericCRC crc(16, 0x1021, 0xFFFF, 0, false, false);
                const uint8_t marker[4] = {0x1A, 0xCF, 0xFC, 0x1D};
                // Written once: the decoder's output goes in from byte 4 onwards, so these four
                // bytes head each frame.
                std::memcpy(frame.data(), marker, 4);
                time_t last_log = 0;

                while (should_run())
                {
                    // A block cut short by the end of the input holds no whole codeword.
                    if (!read_fully((uint8_t *)soft.data(), 0, block_length))
                        break;

                    volk_8i_s32f_convert_32f(floats.data(), soft.data(), 127.0f, block_length);
                    float best = 0;
                    int position = 0;
                    bool inverted = false;
                    // The bound keeps the whole marker window inside the block. Comparing both d
                    // and -d finds the polarity in the same pass, and on equal scores the earliest
                    // position stays.
                    for (int j = 0; j < block_length - asm_length; j++)
                    {
                        float d;
                        volk_32f_x2_dot_prod_32f(&d, &floats[j], asm_pattern.data(), asm_length);
                        if (d > best)
                            best = d, position = j, inverted = false;
                        if (-d > best)
                            best = -d, position = j, inverted = true;
                    }
                    // Says that the strongest match sat at the start of the block, so no shift was
                    // needed; how strong it was is stored separately.
                    locked = position == 0;
                    correlation = best;

                    if (position > 0)
                    {
                        // With a block of 3640 and the marker at 100, 3540 values move to the
                        // front and 100 new ones fill the end. The regions overlap, hence memmove.
                        // The next block then starts right after this codeword, which keeps later
                        // markers at position 0 while no symbols are lost.
                        std::memmove(soft.data(), soft.data() + position, block_length - position);
                        if (!read_fully((uint8_t *)soft.data(), block_length - position, block_length))
                            break;
                    }

                    // Starts after the marker and only once the block is aligned, because the
                    // derandomising sequence has to begin at the first codeword value.
                    derand_ccsds_soft(soft.data() + asm_length, codeword_length);
                    // Converted again because soft has been shifted and derandomised since the
                    // search. VOLK divides by the scalar, so -127 also undoes an inverted signal:
                    // a soft 127 becomes -1.0.
                    volk_8i_s32f_convert_32f(floats.data(), soft.data(), inverted ? -127.0f : 127.0f, block_length);
                    turbo.decode(floats.data() + asm_length, frame.data() + 4, iterations);

                    // The last two decoded bytes hold the CRC, high byte first, and are left out
                    // of the computation: for base 223 they are frame[225] and frame[226].
                    uint16_t received = (uint16_t)(frame[4 + base_bytes - 2] << 8 | frame[4 + base_bytes - 1]);
                    bool good = crc.compute(frame.data() + 4, base_bytes - 2) == received;
                    crc_passed = good;
                    if (good)
                    {
                        write_data(frame.data(), frame.size());
                        frames_written++;
                    }

                    time_t now = std::time(nullptr);
                    // Logs for files when the clock reaches a multiple of ten seconds; last_log
                    // prevents repeats within that second, and the filesize test avoids a division
                    // by zero.
                    if (!input_is_stream && filesize > 0 && now % 10 == 0 && now != last_log)
                    {
                        last_log = now;
                        char percent[32];
                        // Rounds to one decimal: 1234 of 10000 gives 123.4, then 123, then 12.3.
                        snprintf(percent, sizeof(percent), "%f", std::round((double)progress / (double)filesize * 1000.0) / 10.0);
                        logger->info("Progress %s%%, Lock : %s", percent, locked ? "SYNCED" : "NOSYNC");
                    }
                }
                cleanup();
            }

            void CCSDSTurboDecoderModule::drawUI(bool window)
            {
                using namespace module_ui;
                ImGui::Begin(name.c_str(), nullptr, window ? 0 : EMBEDDED_WINDOW_FLAGS);
                // Moves the oldest value to the end, where the next line overwrites it. This
                // happens per drawn window rather than per block, so one correlation can appear
                // several times in the plot.
                std::rotate(history.begin(), history.begin() + 1, history.end());
                history.back() = correlation;
                char corr_text[32];
                std::snprintf(corr_text, sizeof(corr_text), "%f", correlation.load());
                PanelColumn decoding;
                decoding.heading("Correlator")
                    .line("Corr  : ", {Reading::coloured(corr_text, locked ? green() : orange())})
                    .plot("##", history.data(), 200, 0.0f, 100.0f, 50 * ui_scale())
                    .heading("CRC Check")
                    .line("Check  : ", {Reading::coloured(crc_passed ? "PASS" : "FAIL", crc_passed ? green() : orange())});
                decoder_panels::drawColumns({decoding}, 200 * ui_scale(), window, input_is_stream);
                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
