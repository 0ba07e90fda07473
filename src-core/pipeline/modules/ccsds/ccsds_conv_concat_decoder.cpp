/*
 * Turns a stream of soft symbols into frames: Viterbi decoding, optional NRZ-M decoding, deframing
 * on a sync marker, then finishing and writing each accepted frame. The constructor reads and
 * checks the settings and sizes all buffers; process() then runs one buffer at a time through
 * decode_buffer(), the selected slot's output and the deframer. Each ViterbiSlot is one candidate
 * code rate, and with automatic rate all of them decode the same input while select_auto_rate()
 * picks whose bits go on. A watchdog rebuilds the decoders when Viterbi is locked but no frames
 * are found. The rate name and constellation copy are written under shared_mutex, so that
 * getRateName() can be called during decoding.
 */
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"

#include "common/codings/rotation.h"
#include "common/dsp/demod/constellation.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
                const char *const NAME = "CCSDS Concatenated Decoder : ";
                const char *const NAME_12 = "CCSDS Concatenated 1/2 Decoder : ";

                // file and line come from the caller, so the exception points at the failed check
                // and not at this helper.
                [[noreturn]] void fail(const std::string &prefix, const std::string &what, const char *file, int line)
                {
                    throw corvane_exception_t(prefix + what, file, line);
                }

            } // namespace

            // The position is the rate number used by ViterbiSlot::reinit() and buildSlots(); a
            // new name needs a case in that switch and a wider loop for "auto".
            const std::array<const char *, 5> CCSDSConvConcatDecoderModule::RATE_NAMES = {"1/2", "2/3", "3/4", "5/6", "7/8"};

            // Replaces the decoder with a fresh one, which drops its lock and history. It reads
            // the slot's settings, so they must be filled in first; the output buffer keeps its
            // size and only its count is cleared.
            void CCSDSConvConcatDecoderModule::ViterbiSlot::reinit()
            {
                if (rate == 0)
                {
                    decoder = std::make_shared<viterbi::Viterbi1_2>(ber_threshold, outsync_after, buffer_size, phases, check_iq_swap);
                }
                else
                {
                    std::shared_ptr<viterbi::puncturing::GenericDepunc> depunc;
                    switch (rate)
                    {
                    case 1: depunc = std::make_shared<viterbi::puncturing::Depunc23>(); break;
                    case 2: depunc = std::make_shared<viterbi::puncturing::Depunc34>(); break;
                    case 3: depunc = std::make_shared<viterbi::puncturing::Depunc56>(); break;
                    default: depunc = std::make_shared<viterbi::puncturing::Depunc78>(); break;
                    }
                    decoder = std::make_shared<viterbi::Viterbi_Depunc>(depunc, ber_threshold, outsync_after, buffer_size, phases, check_iq_swap);
                }
                output_count = 0;
            }

            int CCSDSConvConcatDecoderModule::ViterbiSlot::work(int8_t *soft, int size)
            {
                // The count is kept in the slot because process() chooses a slot only after they
                // have run. output must already be large enough; its size is not passed on.
                output_count = decoder->work(soft, size, output.data());
                return output_count;
            }

            // Callers treat any state other than 0 as locked.
            int CCSDSConvConcatDecoderModule::ViterbiSlot::getState() const { return decoder->getState(); }
            float CCSDSConvConcatDecoderModule::ViterbiSlot::ber() const { return decoder->ber(); }

            CCSDSConvConcatDecoderModule::CCSDSConvConcatDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters),
                  mer_estimator(4, 0.001f)
            {
                // The order matters. readSettings() fills in what the later steps use,
                // prepareDemapping() gives the input size the slots are built for, and
                // readSyncMarker() refuses a cadu_size of 32 or less before buildDeframer()
                // divides by it.
                readSettings();
                const int decoder_size = prepareDemapping();
                finishing.build(frame_bytes, "CCSDS Concatenated Decoder", "CCSDS Concatenated 1/2 Decoder");
                readSyncMarker();
                buildSlots(decoder_size);
                buildDeframer();
                output_extension = ccsds ? ".cadu" : ".frm";
            }

            // Copies the parameters into members. Where a member is passed as the fallback, its
            // initial value is the default. constellation, cadu_size, viterbi_outsync_after and
            // viterbi_ber_thresold have no fallback and must be given.
            void CCSDSConvConcatDecoderModule::readSettings()
            {
                nlohmann::json &p = this->parameters;
                ccsds = params::flag(p, "ccsds", true);
                constellation_name = params::text(p, "constellation");
                iq_invert = params::flag(p, "iq_invert", false);
                // A frame is held whole in memory: 8 Mbit is far past any CCSDS frame.
                cadu_size = (int)params::integer(p, "cadu_size", INT32_MIN, 8 << 20, params::Booleans::AsZeroOrOne);
                viterbi_outsync_after = (int)params::integer(p, "viterbi_outsync_after", 0, INT32_MAX, params::Booleans::AsZeroOrOne);
                viterbi_ber_threshold = (float)params::number(p, "viterbi_ber_thresold", 0, 1);
                // In seconds; 0 keeps the watchdog from running.
                deframer_nosync_timeout = params::number(p, "deframer_nosync_timeout", 0, 1e9, deframer_nosync_timeout);
                nrzm = params::flag(p, "nrzm", nrzm);
                finishing.read_derand(p, params::Booleans::AsZeroOrOne);
                conv_rate = params::text(p, "conv_rate", conv_rate);
                finishing.read_rs(p, "CCSDS Concatenated Decoder", params::Booleans::AsZeroOrOne);

                // Rounded up to whole bytes: 8190 bits take 1024 bytes. A zero or negative
                // cadu_size passes as 0 here and is refused in readSyncMarker().
                frame_bytes = cadu_size > 0 ? (cadu_size + 7) / 8 : 0;
                // Soft values read per pass, one byte each; short frames still get 8192 so that
                // each pass has enough to work on.
                buffer_size = std::max(cadu_size, 8192);

                int mer_order = 4;
                // Besides the kind, each name sets how ambiguity is resolved. The PSK kinds up to
                // QPSK leave phases to the Viterbi decoder, while 8psk and 16apsk are demapped
                // here and tried at rotation_count angles, 45 and 90 degrees apart.
                if (constellation_name == "bpsk")
                    constellation_kind = dsp::BPSK, mer_order = 2;
                else if (constellation_name == "bpsk_90")
                    constellation_kind = dsp::BPSK, bpsk_90 = true, mer_order = 2;
                else if (constellation_name == "qpsk")
                    constellation_kind = dsp::QPSK;
                else if (constellation_name == "oqpsk")
                    constellation_kind = dsp::QPSK, oqpsk = true;
                else if (constellation_name == "8psk")
                    constellation_kind = dsp::PSK8, soft_demapping = true, rotation_count = 8, mer_order = 8;
                else if (constellation_name == "16apsk")
                    constellation_kind = dsp::APSK16, soft_demapping = true, rotation_count = 4;
                else
                    fail(NAME_12, "invalid constellation type!", __FILE__, __LINE__);
                // Replaces the estimator made in the constructor's initialiser list, when the
                // order was not yet known.
                mer_estimator = MerEstimator(mer_order, 0.001f);
            }

            int CCSDSConvConcatDecoderModule::prepareDemapping()
            {
                // The decoders see one soft value per coded bit: for the demapped kinds that is
                // bits per symbol times the symbol count, not the symbol byte count.
                int decoder_size = buffer_size;
                if (soft_demapping)
                {
                    demap_constellation = std::make_unique<dsp::constellation_t>(constellation_kind, 0.0f, 0.0f);
                    // Two soft values make one symbol: 8192 of them are 4096 symbols, which at 3
                    // bits each for 8PSK give 12288 soft bits.
                    decoder_size = demap_constellation->bits * (buffer_size / 2);
                    soft_bits.resize(decoder_size);
                }
                return decoder_size;
            }

            // Reads the optional marker and checks the frame length. Without "asm", asm_word keeps
            // its initial value.
            void CCSDSConvConcatDecoderModule::readSyncMarker()
            {
                nlohmann::json &p = this->parameters;
                if (params::has(p, "asm"))
                {
                    std::string text = params::text(p, "asm");
                    size_t used = 0;
                    unsigned long word = 0;
                    try
                    {
                        word = std::stoul(text, &used, 16);
                    }
                    catch (std::exception &)
                    {
                        used = 0;
                    }
                    // used must reach the end of the text, or "1ACFFC1Dxyz" would pass on its
                    // valid start. The size test matters where unsigned long has 64 bits, as ten
                    // hex digits then parse without an exception.
                    if (used == 0 || used != text.size() || word > 0xFFFFFFFFul)
                        fail(NAME, "asm must be a 32-bit hexadecimal word (1ACFFC1D), not " + text, __FILE__, __LINE__);
                    asm_word = (uint32_t)word;
                }

                // A frame shorter than its marker has nothing to find.
                if (cadu_size <= 32)
                    fail(NAME, "cadu_size must be above 32!", __FILE__, __LINE__);
            }

            void CCSDSConvConcatDecoderModule::buildSlots(int decoder_size)
            {
                std::vector<phase_t> phases;
                // QPSK, with OQPSK, is tried at two phases by the decoder itself. The demapped
                // kinds get PHASE_0 alone, because demap_rotated() has already turned their
                // symbols.
                if (constellation_kind == dsp::QPSK)
                    phases = {PHASE_0, PHASE_90};
                else if (bpsk_90)
                    phases = {PHASE_90};
                else
                    phases = {PHASE_0};

                auto add_slot = [&](int rate) {
                    ViterbiSlot slot;
                    slot.rate = rate;
                    slot.name = RATE_NAMES[rate];
                    slot.ber_threshold = viterbi_ber_threshold;
                    slot.outsync_after = viterbi_outsync_after;
                    slot.buffer_size = decoder_size;
                    slot.phases = phases;
                    slot.check_iq_swap = oqpsk;
                    // All slots get the same output size, which lets buildDeframer() size its
                    // buffer from the first one.
                    slot.output.resize(4 * (size_t)decoder_size);
                    // Must follow the assignments above, since the decoder is built from them.
                    slot.reinit();
                    slots.push_back(std::move(slot));
                };
                // With "auto" the slots stand in RATE_NAMES order, so slot index and rate number
                // agree. With a fixed rate there is one slot at index 0, whatever its rate number.
                if (conv_rate == "auto")
                {
                    auto_rate = true;
                    for (int r = 0; r < 5; r++)
                        add_slot(r);
                }
                else
                {
                    // conv_rate is a std::string, so this compares the characters and not the
                    // pointers. "3/4" is found at index 2, which reinit() maps to Depunc34.
                    auto it = std::find(RATE_NAMES.begin(), RATE_NAMES.end(), conv_rate);
                    if (it == RATE_NAMES.end())
                        fail(NAME, "invalid conv_rate!", __FILE__, __LINE__);
                    add_slot((int)(it - RATE_NAMES.begin()));
                }

                soft_buffer.resize(buffer_size);
                selected_slot = 0;
                selected_rate_name = slots[0].name;
            }

            void CCSDSConvConcatDecoderModule::buildDeframer()
            {
                deframer = std::make_shared<deframing::BPSK_CCSDS_Deframer>(cadu_size, asm_word);
                deframer_state = deframer->getState();
                // Room for every frame the largest decoder output can complete.
                frame_buffer.resize((size_t)(slots[0].output.size() / cadu_size + 2) * frame_bytes);

                // Frames are stored in whole bytes, so the deframer is told how many bits fill the
                // last one: 8190 % 8 is 6, which leaves 2. This agrees with the rounding up in
                // frame_bytes.
                if (cadu_size % 8 != 0)
                {
                    deframer->padding_bits = 8 - cadu_size % 8;
                    logger->info("Frames will be padded!");
                }
            }

            // Builds an example parameter set under the same keys that readSettings() and
            // readSyncMarker() read; FrameFinishing adds its own keys.
            nlohmann::json CCSDSConvConcatDecoderModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["constellation"] = "qpsk";
                p["cadu_size"] = 8192;
                p["viterbi_outsync_after"] = 20;
                p["viterbi_ber_thresold"] = 0.3;
                p["iq_invert"] = false;
                p["ccsds"] = true;
                p["nrzm"] = false;
                p["conv_rate"] = "1/2";
                p["deframer_nosync_timeout"] = 0;
                p["asm"] = "1ACFFC1D";
                FrameFinishing::describe(p);
                return p;
            }

            std::shared_ptr<ProcessingModule> CCSDSConvConcatDecoderModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<CCSDSConvConcatDecoderModule>(input_file, output_file_hint, parameters);
            }

            std::string CCSDSConvConcatDecoderModule::getRateName() const
            {
                // The decoding loop can assign this string at any moment, so it is copied under
                // the lock.
                std::lock_guard<std::mutex> lock(shared_mutex);
                return selected_rate_name;
            }

            std::string CCSDSConvConcatDecoderModule::windowTitle() const
            {
                // Reads the slot's name without the lock, because slot names stay fixed after
                // construction; only selected_rate_name changes.
                return auto_rate ? "CCSDS Auto-Rate Concatenated Decoder" : "CCSDS r=" + slots[0].name + " Concatenated Decoder";
            }

            // Turns the symbols by index / rotation_count of a full circle (index 1 of 8 is 45
            // degrees) and demaps them into soft_bits. soft_buffer is left as it was, so each
            // angle can be tried from the same input.
            void CCSDSConvConcatDecoderModule::demap_rotated(int index)
            {
                const float angle = 2.0f * (float)M_PI * (float)index / (float)rotation_count;
                const float c = std::cos(angle), s = std::sin(angle);
                const int bits = demap_constellation->bits;
                for (int i = 0; i < buffer_size / 2; i++)
                {
                    float re = soft_buffer[2 * i], im = soft_buffer[2 * i + 1];
                    // Turning can push one axis past the input range: (127, 127) turned by 45
                    // degrees becomes about (0, 179.6). It is therefore clamped before scaling.
                    float rr = dsp::constellation_t::clamp(c * re - s * im) / 50.0f;
                    float ri = dsp::constellation_t::clamp(s * re + c * im) / 50.0f;
                    demap_constellation->demod_soft_lut(complex_t(rr, ri), &soft_bits[(size_t)i * bits], nullptr);
                }
            }

            // Runs the slots on the current soft_buffer and leaves each result in its slot.
            // Demapped kinds also need the right rotation: it is searched for while no slot is
            // locked and then kept in rotation_index.
            void CCSDSConvConcatDecoderModule::decode_buffer()
            {
                if (!soft_demapping)
                {
                    // All slots run even when the selected one is locked, so the others have a
                    // current state and error rate if a switch is needed.
                    for (auto &slot : slots)
                        slot.work(soft_buffer.data(), buffer_size);
                    return;
                }

                const int size = (int)soft_bits.size();
                bool any_locked = std::any_of(slots.begin(), slots.end(), [](const ViterbiSlot &s) { return s.getState() != 0; });
                // A single locked slot is enough to keep the angle; searching on would feed that
                // decoder wrongly turned symbols and could cost it the lock.
                if (any_locked)
                {
                    demap_rotated(rotation_index);
                    for (auto &slot : slots)
                        slot.work(soft_bits.data(), size);
                    return;
                }
                // If no angle gives a lock, the slots keep the output of the last one tried and
                // the search starts again with the next buffer.
                for (int r = 0; r < rotation_count; r++)
                {
                    demap_rotated(r);
                    for (auto &slot : slots)
                    {
                        slot.work(soft_bits.data(), size);
                        if (slot.getState() != 0)
                        {
                            rotation_index = r;
                            // Stops before the remaining slots see this angle. None was locked
                            // when the search began, so this is the one locked slot and
                            // select_auto_rate() will move to it.
                            return;
                        }
                    }
                }
            }

            void CCSDSConvConcatDecoderModule::select_auto_rate()
            {
                // A locked slot stays selected even if another shows a lower error rate, which
                // avoids jumping between rates in mid-stream.
                if (slots[selected_slot].getState() != 0)
                    return;
                int best = -1;
                float best_ber = 999;
                for (int i = 0; i < (int)slots.size(); i++)
                {
                    // The strict comparison gives a tie to the lower index. If no slot is locked,
                    // the selection stays as it is.
                    if (slots[i].getState() != 0 && slots[i].ber() < best_ber)
                        best = i, best_ber = slots[i].ber();
                }
                if (best >= 0)
                {
                    logger->info("Puncture rate switch: %s -> %s", slots[selected_slot].name.c_str(), slots[best].name.c_str());
                    selected_slot = best;
                }
            }

            // Updates the MER figures from the symbols in soft_buffer. values is the number of
            // soft values really read; BPSK uses one per point, the other kinds an I/Q pair.
            void CCSDSConvConcatDecoderModule::measure_mer(int values)
            {
                const bool bpsk = constellation_kind == dsp::BPSK;
                const int points = bpsk ? values : values / 2;
                // A slowly moving average needs no more than an even spread of 256 points per
                // buffer; measuring all of them would cost as much as the decoding.
                const int step = std::max(1, points / 256);
                // For QPSK, 8192 values are 4096 points, so the step is 16 and 256 are measured.
                // With 300 points the step is 1 and all 300 are used.
                const int count = points / step;
                if ((int)mer_samples.size() < count)
                    mer_samples.resize(count);
                for (int i = 0; i < count; i++)
                {
                    const int k = i * step;
                    mer_samples[i] = bpsk ? complex_t(soft_buffer[k] / 127.0f, 0) : complex_t(soft_buffer[2 * k] / 127.0f, soft_buffer[2 * k + 1] / 127.0f);
                }
                mer_estimator.update(mer_samples.data(), count);
                float current = mer_estimator.snr();
                mer = current;
                if (current > peak_mer)
                    peak_mer = current;
                // Each buffer counts for one percent: starting from 0, a first reading of 10 moves
                // the average to 0.1.
                avg_mer = 0.99f * avg_mer + 0.01f * current;
            }

            // Adds up the time during which Viterbi is locked but the deframer is not synced, and
            // past deframer_nosync_timeout starts decoding afresh. A synced deframer clears both
            // the time and the attempt count.
            void CCSDSConvConcatDecoderModule::run_watchdog(double elapsed)
            {
                if (deframer->getState() == deframer->STATE_SYNCED)
                {
                    time_without_frame_lock = 0;
                    forced_outsync_attempts = 0;
                    return;
                }
                // Without a Viterbi lock no frames can be expected, so the time is neither counted
                // nor cleared.
                if (viterbi_lock == 0)
                    return;
                time_without_frame_lock += elapsed;
                if (time_without_frame_lock < deframer_nosync_timeout)
                    return;

                int n = ++forced_outsync_attempts;
                // Doubles with each attempt and stops at eight times the timeout: a timeout of 10
                // s gives 10, 20, 40, 80 and then 80 again.
                double cooldown = deframer_nosync_timeout * std::pow(2.0, std::min(n - 1, 3));
                logger->warn("Deframer failed to sync for %.1f s — forcing outsync (attempt %d, cooldown %.1f s)", deframer_nosync_timeout, n, cooldown);
                for (auto &slot : slots)
                    slot.reinit();
                // The fresh decoders have no preferred rate yet, so selection and shown name go
                // back to the first slot together.
                selected_slot = 0;
                {
                    std::lock_guard<std::mutex> lock(shared_mutex);
                    selected_rate_name = slots[0].name;
                }
                deframer->reset();
                deframer_state = deframer->getState();
                // The published state is refreshed too, so that the statistics do not show the
                // discarded lock until the next buffer.
                viterbi_lock = slots[0].getState();
                mer = 0;
                avg_mer = 0;
                mer_estimator.reset();
                // Starting below zero puts the cooldown in front of the next timeout: after the
                // first attempt with 10 s, the time runs from -10 to 10, so 20 s must pass.
                time_without_frame_lock = -cooldown;
            }

            // The main loop: one buffer per pass, from reading to writing frames, until
            // should_run() ends it.
            void CCSDSConvConcatDecoderModule::process()
            {
                auto previous = std::chrono::steady_clock::now();
                nrzm_decoder.last_bit = 0;

                while (should_run())
                {
                    int64_t got = read_data((uint8_t *)soft_buffer.data(), buffer_size);
                    // Nothing was read, so should_run() decides whether to try again or stop.
                    if (got <= 0)
                        continue;
                    // A short last read: the rest would otherwise hold the previous buffer's
                    // symbols and decode into repeated frames. Zeros carry no information, and
                    // only the bits of the symbols really read go on to the deframer.
                    if (got < buffer_size)
                        std::memset(soft_buffer.data() + got, 0, buffer_size - got);

                    // One call serves both flags, so with both set the buffer is still changed
                    // only once. It works in place, so decoding, MER and the constellation copy
                    // all see the result.
                    if (bpsk_90 || iq_invert)
                        rotate_soft(soft_buffer.data(), buffer_size, PHASE_0, true);

                    decode_buffer();
                    if (auto_rate)
                        select_auto_rate();

                    ViterbiSlot &slot = slots[selected_slot];
                    int bit_count = slot.output_count;
                    // Scaled by the share really read: with 2048 of 8192 values, 4096 decoded bits
                    // become 1024. The product is taken in 64 bits because large buffers could
                    // overflow an int.
                    if (got < buffer_size)
                        bit_count = (int)((int64_t)bit_count * got / buffer_size);
                    viterbi_ber = slot.ber();
                    viterbi_lock = slot.getState();
                    {
                        std::lock_guard<std::mutex> lock(shared_mutex);
                        if (selected_rate_name != slot.name)
                            selected_rate_name = slot.name;
                        // At most 4096 values are copied, which keeps the time under the lock
                        // short for large buffers.
                        constellation_copy.assign(soft_buffer.begin(), soft_buffer.begin() + std::min(buffer_size, 4096));
                    }

                    // Measured only under lock, and over got values, so the zeros filled in after
                    // a short read do not count.
                    if (viterbi_lock != 0)
                        measure_mer((int)got);

                    // Must come before the deframer, which looks for the marker in the plain bits
                    // and not in their differential form.
                    if (nrzm)
                        nrzm_decoder.decode_bits(slot.output.data(), bit_count);

                    int frames = deframer->work(slot.output.data(), bit_count, frame_buffer.data());
                    deframer_state = deframer->getState();

                    auto now = std::chrono::steady_clock::now();
                    // elapsed covers the whole pass, including any wait for input. A restart here
                    // does not discard the frames already in frame_buffer; they are still finished
                    // below.
                    if (deframer_nosync_timeout > 0)
                        run_watchdog(std::chrono::duration<double>(now - previous).count());
                    previous = now;

                    for (int i = 0; i < frames; i++)
                    {
                        uint8_t *frame = frame_buffer.data() + (size_t)i * frame_bytes;
                        // finish() may change the frame in place and decides whether it is
                        // written.
                        if (finishing.finish(frame, frame_bytes))
                            write_data(frame, frame_bytes);
                    }

                    // Without a window the log is the only sign of life on a long file.
                    time_t wall = std::time(nullptr);
                    // Logs in seconds divisible by ten; last_progress_log stops the many passes
                    // within one such second from repeating the line.
                    if (wall % 10 == 0 && wall != last_progress_log)
                    {
                        last_progress_log = wall;
                        logProgress();
                    }
                }

                // The frames decoded before a read of the input failed are kept, and said.
                auto summary = [&] { logger->info("Decoded " + finishing.summary() + (output_type == MODULE_DATA_FILE ? " into " + output_file : "")); };
                try
                {
                    // cleanup() can report damaged input by throwing. The summary is then logged
                    // before the error is passed on, as the normal one after this block would not
                    // be reached.
                    cleanup();
                }
                catch (DamagedInputError &)
                {
                    summary();
                    throw;
                }
                summary();
            }

            void CCSDSConvConcatDecoderModule::logProgress()
            {
                const char *deframer_text = deframer_state == deframer->STATE_SYNCED ? "SYNCED" : (deframer_state == deframer->STATE_SYNCING ? "SYNCING" : "NOSYNC");
                char line[256];
                // A percentage needs a known total, so streams and empty files get the line
                // without it. 1234 of 10000 becomes 123.4, rounds to 123 and is shown as 12.3%.
                if (!input_is_stream && filesize > 0)
                    snprintf(line, sizeof(line), "Progress %.1f%%, Viterbi : %s BER : %.3f, Deframer : %s, Frames : %llu", std::round((double)progress / (double)filesize * 1000.0) / 10.0,
                             viterbi_lock != 0 ? "SYNCED" : "NOSYNC", viterbi_ber.load(), deframer_text, (unsigned long long)finishing.totals.frames.load());
                else
                    snprintf(line, sizeof(line), "Viterbi : %s BER : %.3f, Deframer : %s, Frames : %llu", viterbi_lock != 0 ? "SYNCED" : "NOSYNC", viterbi_ber.load(),
                             deframer_text, (unsigned long long)finishing.totals.frames.load());
                // Passed as an argument because the line itself contains a percent sign, which
                // would be read as a format.
                logger->info("%s", line);
            }

            nlohmann::json CCSDSConvConcatDecoderModule::getModuleStats()
            {
                nlohmann::json stats = base::FileStreamToFileStreamModule::getModuleStats();
                // Read once, so the flag and the text reported below agree even if decoding
                // changes the state meanwhile.
                const int state = deframer_state;
                const int lock = viterbi_lock;
                stats["deframer_lock"] = state == deframer->STATE_SYNCED;
                stats["viterbi_ber"] = viterbi_ber.load();
                stats["viterbi_lock"] = lock;
                // getRateName() takes shared_mutex itself, so it must not be held here.
                stats["viterbi_rate"] = getRateName();
                // The Reed-Solomon keys are left out when rs_i is 0, so readers must not expect
                // them in each report.
                if (finishing.rs_i != 0)
                    stats["rs_avg"] = finishing.rs_average();
                stats["frames"] = finishing.totals.frames.load();
                if (finishing.rs_i != 0)
                {
                    stats["frames_rs_corrected"] = finishing.totals.frames_corrected.load();
                    stats["frames_rs_uncorrectable"] = finishing.totals.frames_uncorrectable.load();
                }
                stats["viterbi_state"] = lock != 0 ? "SYNCED" : "NOSYNC";
                stats["deframer_state"] = state == deframer->STATE_SYNCED ? "SYNCED" : (state == deframer->STATE_SYNCING ? "SYNCING" : "NOSYNC");
                // mer keeps its last value when the lock is lost, so it is reported only while
                // locked.
                if (lock != 0)
                    stats["mer_db"] = mer.load();
                return stats;
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
