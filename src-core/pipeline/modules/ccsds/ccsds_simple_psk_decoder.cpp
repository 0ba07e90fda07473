/*
 * Turns soft or packed hard BPSK and QPSK symbols into synchronised frames. The constructor
 * validates the parameters and sizes the buffers that process() reuses for each block:
 * read_block() fills soft, the signs become bits, one or two deframers cut frames out of them, and
 * finishing decides which frames are written. QPSK without differential coding feeds two deframers
 * with differently rotated or delayed versions of the same block, because the phase of the
 * received signal is not known beforehand. While process() runs, the window and the statistics
 * follow it through the two state atomics and the mutex-guarded constellation copy.
 */
#include "pipeline/modules/ccsds/ccsds_simple_psk_decoder.h"
#include "pipeline/modules/ccsds/decoder_panels.h"

#include "common/codings/rotation.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"

#include <algorithm>
#include <cstring>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            namespace
            {
                const std::string NAME = "CCSDS Simple PSK Decoder";
                using params::has;

                // (a, b) pairs to two bits each: first (b > 0), then (a > 0).
                void demodulate(const int8_t *soft, int values, uint8_t *bits)
                {
                    // The second value of a pair gives the earlier bit, so (50, -20) becomes 0, 1.
                    // A value of exactly 0 gives a 0 bit, and the loop bound leaves an unpaired
                    // last value out.
                    for (int i = 0; i + 1 < values; i += 2)
                    {
                        bits[i] = soft[i + 1] > 0;
                        bits[i + 1] = soft[i] > 0;
                    }
                }

                // Offset QPSK: each pair's first value comes from the pair before.
                void delay_first(int8_t *soft, int values, int8_t &carried)
                {
                    // With 9 carried in, the pairs (1, 2), (3, 4) become (9, 2), (1, 4) and 3 is
                    // carried out. The caller has to pass the same carried variable for the next
                    // block, or the delay would break at the block edge.
                    for (int i = 0; i + 1 < values; i += 2)
                        std::swap(soft[i], carried);
                }
            } // namespace

            CCSDSSimplePSKDecoderModule::CCSDSSimplePSKDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
                nlohmann::json &p = this->parameters;
                if (has(p, "ccsds"))
                    ccsds = p["ccsds"].get<bool>();
                // The constellation has no default: a missing key reads as null here, and get()
                // then throws a JSON type error before the check further down is reached.
                constellation = p["constellation"].get<std::string>();
                cadu_size = (int)params::integer(p, "cadu_size", INT32_MIN, INT32_MAX);
                // Rounded up to whole bytes: 8190 bits take 1024 bytes. A size of zero or less
                // gives 0 here and is refused below, before any buffer is sized from it.
                frame_bytes = cadu_size > 0 ? (cadu_size + 7) / 8 : 0;
                for (auto [key, flag] : {std::pair{"qpsk_swap_iq", &qpsk_swap_iq}, std::pair{"qpsk_swap_diff", &qpsk_swap_diff},
                                         std::pair{"oqpsk_delay", &oqpsk_delay}, std::pair{"oqpsk_method2", &oqpsk_method2},
                                         std::pair{"oqpsk_method3", &oqpsk_method3}, std::pair{"nrzm", &nrzm}})
                    if (has(p, key))
                        *flag = p[key].get<bool>();
                finishing.read_derand(p, params::Booleans::Refused);
                finishing.read_rs(p, NAME, params::Booleans::Refused);

                if (constellation == "bpsk")
                    is_qpsk = false;
                else if (constellation == "qpsk")
                    is_qpsk = true;
                else
                    throw TESSARY_ERROR(NAME + " : invalid constellation type!");
                // A block is cadu_size values and QPSK takes them in pairs; a frame must be
                // longer than its marker.
                if (cadu_size <= 32 || (is_qpsk && cadu_size % 2 != 0))
                    throw TESSARY_ERROR(NAME + " : cadu_size must be above 32 (and even for QPSK)!");
                // Has to follow the size check, which ensures that frame_bytes is at least 5 (33
                // bits rounded up).
                finishing.build(frame_bytes, NAME, NAME);

                // Parsed as hexadecimal, with or without a 0x prefix; text that does not start
                // with a hex number makes stoul throw.
                if (has(p, "asm"))
                    asm_word = (uint32_t)std::stoul(p["asm"].get<std::string>(), nullptr, 16);

                // Both deframers look for the same marker and frame length but keep separate sync
                // states, so each can follow its own version of the signal.
                deframer = std::make_shared<deframing::BPSK_CCSDS_Deframer>(cadu_size, asm_word);
                deframer_alt = std::make_shared<deframing::BPSK_CCSDS_Deframer>(cadu_size, asm_word);
                // The list holds copies of the shared pointers, so the settings still reach the
                // two deframers themselves.
                for (auto &d : {deframer, deframer_alt})
                {
                    if (has(p, "asm_acquire_errors"))
                        d->acquire_errors = (int)params::integer(p, "asm_acquire_errors", INT32_MIN, INT32_MAX);
                    if (has(p, "asm_good_frames"))
                        d->good_frames_to_lock = (int)params::integer(p, "asm_good_frames", INT32_MIN, INT32_MAX);
                    if (has(p, "asm_confirm"))
                        d->confirm_frames = p["asm_confirm"].get<bool>();
                }
                main_state = deframer->getState();
                alt_state = deframer_alt->getState();

                if (cadu_size % 8 != 0)
                {
                    // The bits missing to the next whole byte: a cadu_size of 8190 leaves 6 over
                    // and needs 2, which matches the rounding up in frame_bytes.
                    deframer->padding_bits = deframer_alt->padding_bits = 8 - cadu_size % 8;
                    logger->info("Frames will be padded!");
                }

                bits.resize(2 * (size_t)cadu_size);
                soft.resize(cadu_size);
                // Needed just for the offset variants, where the alternate deframer gets a delayed
                // copy while the block itself stays intact for the main one.
                if (is_qpsk && (oqpsk_method2 || oqpsk_method3))
                    soft_copy.resize(cadu_size);
                symbols.resize(2 * (size_t)cadu_size);
                // Both deframers' frames of one block, with the room their contract asks.
                frames.resize(2 * (size_t)(2 * cadu_size / cadu_size + 2) * frame_bytes);
                output_extension = ccsds ? ".cadu" : ".frm";
            }

            nlohmann::json CCSDSSimplePSKDecoderModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["constellation"] = "bpsk";
                p["cadu_size"] = 8192;
                p["ccsds"] = true;
                p["qpsk_swap_iq"] = false;
                p["qpsk_swap_diff"] = true;
                p["oqpsk_delay"] = false;
                p["oqpsk_method2"] = false;
                p["oqpsk_method3"] = false;
                p["nrzm"] = false;
                p["hard_symbols"] = false;
                p["asm"] = "1ACFFC1D";
                p["asm_acquire_errors"] = 0;
                p["asm_good_frames"] = 0;
                p["asm_confirm"] = false;
                FrameFinishing::describe(p);
                return p;
            }

            std::shared_ptr<ProcessingModule> CCSDSSimplePSKDecoderModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<CCSDSSimplePSKDecoderModule>(input_file, output_file_hint, parameters);
            }

            // hard and hard_bit belong to the caller, because a chunk of packed bytes seldom ends
            // where a block does. With a cadu_size of 1000, a full 1024-byte chunk holds 8192
            // bits: the first call stops at hard_bit 1000 and the next resumes there. The count
            // returned can be less than cadu_size when the input runs out.
            int CCSDSSimplePSKDecoderModule::read_block(bool hard_symbols, std::vector<uint8_t> &hard, int &hard_bit)
            {
                if (!hard_symbols)
                    return (int)read_data((uint8_t *)soft.data(), cadu_size);
                int filled = 0;
                while (filled < cadu_size)
                {
                    // Also true on the very first call, when hard is empty and hard_bit is 0, so
                    // the first chunk is loaded by the same path.
                    if (hard_bit >= (int)hard.size() * 8)
                    {
                        if (!should_run())
                            break;
                        hard.resize(1024);
                        int64_t got = read_data(hard.data(), hard.size());
                        // Shrinking to the bytes really read keeps the test above from running
                        // into stale ones; after a failed or empty read, hard is empty and a later
                        // call tries to read again.
                        hard.resize(std::max<int64_t>(got, 0));
                        if (got <= 0)
                            break;
                        hard_bit = 0;
                    }
                    // Bits are taken from the most significant end: the byte 0x80 gives 70 once,
                    // then -70 seven times. The sign then passes the same tests as real soft
                    // input.
                    soft[filled++] = (hard[hard_bit / 8] >> (7 - hard_bit % 8)) & 1 ? 70 : -70;
                    hard_bit++;
                }
                return filled;
            }

            void CCSDSSimplePSKDecoderModule::process()
            {
                logger->info("%s", ("Using input symbols " + input_file).c_str());
                logger->info("%s", ("Decoding to " + output_file_hint + output_extension).c_str());

                bool hard_symbols = has(parameters, "hard_symbols") ? parameters["hard_symbols"].get<bool>() : false;
                std::vector<uint8_t> hard;
                int hard_bit = 0;
                // The differential decoders and the two carries live outside the loop because they
                // link each block to the one before; recreating them per block would damage the
                // bits at every block edge.
                diff::NRZMDiff nrzm_decoder;
                diff::QPSKDiff qpsk_diff;
                qpsk_diff.swap_output_bits = qpsk_swap_diff;
                int8_t delay_carry = 0, method_carry = 0;

                while (should_run())
                {
                    // Only the values read are used: a short last block must not repeat the
                    // block before, and its frames are only those its own bits complete.
                    int values = read_block(hard_symbols, hard, hard_bit);
                    // Clears the lowest bit, so 7 values become 6 and a QPSK pair cut in half is
                    // dropped.
                    if (is_qpsk)
                        values &= ~1;
                    // Nothing usable came; should_run() in the loop condition, not this test,
                    // decides whether to stop.
                    if (values <= 0)
                        continue;
                    {
                        // Taken before any delay or rotation, so the window shows the symbols as
                        // they arrived. The lock is held just for this copy of at most 4096
                        // values, so drawing hardly delays decoding.
                        std::lock_guard<std::mutex> lock(view_mutex);
                        constellation_copy.assign(soft.begin(), soft.begin() + std::min(values, 4096));
                    }

                    int found = 0;
                    if (!is_qpsk)
                    {
                        for (int i = 0; i < values; i++)
                            bits[i] = soft[i] > 0;
                        if (nrzm)
                            nrzm_decoder.decode_bits(bits.data(), values);
                        found = deframer->work(bits.data(), values, frames.data());
                    }
                    else
                    {
                        int8_t *s = soft.data();
                        // The delay must come before the I/Q swap: afterwards the other component
                        // would stand first in each pair and be delayed instead.
                        if (oqpsk_delay)
                            delay_first(s, values, delay_carry);
                        if (qpsk_swap_iq)
                            rotate_soft(s, values, PHASE_0, true);

                        int alt_found = 0;
                        if (nrzm)
                        {
                            // The first value's sign is bit 0 and the second's is bit 1, so (50,
                            // -20) gives 1 and (-50, 20) gives 2. Differential decoding cancels a
                            // constant phase rotation, which is why this path needs just the main
                            // deframer.
                            for (int i = 0; i < values / 2; i++)
                                symbols[i] = (uint8_t)((s[2 * i] > 0) + 2 * (s[2 * i + 1] > 0));
                            qpsk_diff.work(symbols.data(), values / 2, bits.data());
                            // The decoder primes on its first two symbols: only what it gave.
                            found = deframer->work(bits.data(), 2 * qpsk_diff.count, frames.data());
                        }
                        else
                        {
                            if (oqpsk_method3 || oqpsk_method2)
                            {
                                // Copied because delay_first() and rotate_soft() work in place and
                                // the main deframer still needs the undelayed values. With method
                                // 3 the delayed copy is also rotated by 90 degrees and the main
                                // path stays unrotated; with method 2 alone the main path is
                                // rotated instead. If both are set, method 3 wins.
                                std::memcpy(soft_copy.data(), s, values);
                                delay_first(soft_copy.data(), values, method_carry);
                                if (oqpsk_method3)
                                    rotate_soft(soft_copy.data(), values, PHASE_90, false);
                                demodulate(soft_copy.data(), values, bits.data());
                                alt_found = deframer_alt->work(bits.data(), values, frames.data());
                                if (!oqpsk_method3)
                                    rotate_soft(s, values, PHASE_90, false);
                            }
                            else
                            {
                                // Order matters: the alternate deframer takes the bits of the
                                // unrotated block before it is rotated in place for the main one,
                                // which then reuses the same bits buffer.
                                demodulate(s, values, bits.data());
                                alt_found = deframer_alt->work(bits.data(), values, frames.data());
                                rotate_soft(s, values, PHASE_90, false);
                            }
                            demodulate(s, values, bits.data());
                            // Placed behind the alternate's frames: if that one found 2, these
                            // start at 2 * frame_bytes and overwrite nothing.
                            found = deframer->work(bits.data(), values, frames.data() + (size_t)alt_found * frame_bytes);
                        }
                        found += alt_found;
                    }
                    main_state = deframer->getState();
                    alt_state = deframer_alt->getState();

                    for (int i = 0; i < found; i++)
                    {
                        uint8_t *frame = frames.data() + (size_t)i * frame_bytes;
                        // A frame that finish() turns down is not written. Within a block, the
                        // alternate deframer's frames go out before the main one's.
                        if (finishing.finish(frame, frame_bytes))
                            write_data(frame, frame_bytes);
                    }
                }
                cleanup();
            }

            int CCSDSSimplePSKDecoderModule::shown_state() const
            {
                // Both atomics are read once, so the comparison and the result use the same values
                // even if process() updates them meanwhile. A tie goes to the main deframer.
                int m = main_state, a = alt_state;
                return (is_qpsk && !nrzm && a > m) ? a : m;
            }

            nlohmann::json CCSDSSimplePSKDecoderModule::getModuleStats()
            {
                nlohmann::json stats = base::FileStreamToFileStreamModule::getModuleStats();
                // Either deframer in sync counts as lock. On BPSK and differential links the
                // alternate is never fed, so its state stays as the constructor left it.
                stats["deframer_lock"] = main_state == deframer->STATE_SYNCED || alt_state == deframer->STATE_SYNCED;
                if (finishing.rs_i != 0)
                    stats["rs_avg"] = finishing.rs_average();
                int s = shown_state();
                stats["deframer_state"] = s == deframer->STATE_SYNCED ? "SYNCED" : (s == deframer->STATE_SYNCING ? "SYNCING" : "NOSYNC");
                return stats;
            }

            void CCSDSSimplePSKDecoderModule::drawUI(bool window)
            {
                using namespace module_ui;
                ImGui::Begin("CCSDS Simple PSK Decoder", nullptr, window ? 0 : EMBEDDED_WINDOW_FLAGS);
                const float size = 200 * ui_scale();
                // Read once so that the deframer and Reed-Solomon sections of one drawn window
                // agree.
                const int state = shown_state();
                PanelColumn frames;
                frames.heading("Deframer");
                decoder_panels::addDeframerState(frames, true, state, *deframer);
                frames.gap();
                if (finishing.rs_i > 0)
                    decoder_panels::addReedSolomon(frames, finishing, state != deframer->STATE_NOSYNC);
                decoder_panels::drawColumns({frames}, size, window, input_is_stream, decoder_panels::constellationSquare(view_mutex, constellation_copy, !is_qpsk));
                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
