/*
 * Turns soft symbols into LDPC-decoded frames. The constructor fixes the code, the marker and all
 * buffer sizes; process() then reads one frame at a time, finds the marker by correlation,
 * realigns the block, undoes the phase rotation and derandomises the codeword. Codewords collect
 * in a batch, and run_batch() scales them to LLRs, decodes them and writes either marked codewords
 * or the frames an inner deframer finds in the information bits. The statistics and the window
 * read the atomics and the constellation copy that these steps leave behind.
 */
#include "pipeline/modules/ccsds/ccsds_ldpc_decoder.h"
#include "pipeline/modules/ccsds/decoder_panels.h"

#include "common/codings/randomization.h"
#include "common/codings/rotation.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            namespace
            {
                const std::string NAME = "CCSDS LDPC Decoder";
                using params::has;
                // The marker is kept in 64 bits for both lengths; asm_size tells how many of the
                // low bits count.
                constexpr uint64_t MARKER_64 = 0x034776C7272895B0ULL;
                constexpr uint64_t MARKER_32 = 0x1ACFFC1DULL;
            } // namespace

            CCSDSLDPCDecoderModule::CCSDSLDPCDecoderModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
                // The order matters: buildCode() needs the rate and block size,
                // buildSynchronisers() needs the marker and frame size that buildCode() derives,
                // and configureDecoder() writes into the decoder held by ldpc and falls back on
                // the iterations read first. The buffers come last because their sizes depend on
                // all of this.
                readStreamSettings();
                buildCode();
                buildSynchronisers();
                configureDecoder();

                block.resize(frame_size);
                batch.resize((size_t)codeword_size * batch_size);
                // The decoder writes its own frame length per codeword (fill bits included).
                decoded.resize((size_t)std::max(codeword_size, (int)ldpc->d_frame_size) * batch_size);
                // Scratch space shared by the packed codeword, the small decoder's result and the
                // frames returned by the inner deframer, so its content lasts only until the next
                // use.
                output.resize((size_t)frame_size * 64);
                output_extension = ccsds ? ".cadu" : ".frm";
            }

            // Optional keys leave the member's initial value in place when absent. The
            // constellation and ldpc_rate are read without that test, so a missing one ends in a
            // JSON type error and the module is not built.
            void CCSDSLDPCDecoderModule::readStreamSettings()
            {
                nlohmann::json &p = this->parameters;
                if (has(p, "ccsds"))
                    ccsds = p["ccsds"].get<bool>();
                if (has(p, "ldpc2"))
                    ldpc2 = p["ldpc2"].get<bool>();
                std::string constellation_name = p["constellation"].get<std::string>();
                if (has(p, "derandomize"))
                    derandomize = p["derandomize"].get<bool>();
                if (has(p, "long_poly"))
                    long_poly = p["long_poly"].get<bool>();
                rate_name = p["ldpc_rate"].get<std::string>();
                if (has(p, "ldpc_block_size"))
                    block_size = (int)params::integer(p, "ldpc_block_size", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                iterations = (int)params::integer(p, "ldpc_iterations", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                if (has(p, "internal_stream"))
                {
                    internal_stream = p["internal_stream"].get<bool>();
                    internal_cadu_size = (int)params::integer(p, "internal_cadu_size", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                    // Rounds up to whole bytes: 1020 bits give (1020 + 7) / 8 = 128 bytes. This
                    // must agree with the padding set on the deframer, since run_batch() steps
                    // through its output by this length. A size of zero or less gives 0 and is
                    // refused in buildSynchronisers().
                    internal_cadu_bytes = internal_cadu_size > 0 ? (internal_cadu_size + 7) / 8 : 0;
                }

                if (constellation_name == "bpsk")
                    constellation = dsp::BPSK;
                else if (constellation_name == "qpsk")
                    constellation = dsp::QPSK;
                else if (constellation_name == "oqpsk")
                    constellation = dsp::OQPSK;
                else
                    throw TESSARY_ERROR(NAME + " : invalid constellation type!");
            }

            // Derives every length the module works with from the rate and block size. The
            // CCSDSLDPC object is built even when ldpc2 is set, because codeword_size and
            // info_size come from it in both cases.
            void CCSDSLDPCDecoderModule::buildCode()
            {
                using namespace codings::ldpc;
                ldpc_rate_t rate = ldpc_rate_from_string(rate_name);
                ldpc = std::make_unique<CCSDSLDPC>(rate, block_size);
                codeword_size = ldpc->d_frame_size;
                info_size = ldpc->d_data_size;
                batch_size = ldpc->d_simd;

                if (ldpc2)
                {
                    // The small decoder takes a single codeword per call, so run_batch() must run
                    // after each frame instead of after d_simd of them.
                    batch_size = 1;
                    labrador::ldpc_code_t code;
                    // Only these six pairs of block size and rate have a small code; block size
                    // 1024 at rate 1/2 picks TM2048, for example. Any other pair throws here,
                    // before data is read.
                    if (block_size == 1024 && rate == RATE_4_5)
                        code = labrador::TM1280;
                    else if (block_size == 1024 && rate == RATE_2_3)
                        code = labrador::TM1536;
                    else if (block_size == 1024 && rate == RATE_1_2)
                        code = labrador::TM2048;
                    else if (block_size == 4096 && rate == RATE_4_5)
                        code = labrador::TM5120;
                    else if (block_size == 4096 && rate == RATE_2_3)
                        code = labrador::TM6144;
                    else if (block_size == 4096 && rate == RATE_1_2)
                        code = labrador::TM8192;
                    else
                        throw TESSARY_ERROR("Invalid LDPC Option for LDPC2!");
                    small_code = labrador::get_code_params(code);
                    // The code's parameters dictate the work areas. full_bits may exceed
                    // codeword_size, and run_batch() fills that tail with zeros.
                    small_llrs.resize(small_code.full_bits);
                    small_working.resize(small_code.work_len);
                    small_working_u8.resize(small_code.work_u8_len);
                }

                // Rate 7/8 uses the 32-bit marker and the other rates the 64-bit one. One soft
                // value stands for one bit, so a 2048-bit codeword behind a 64-bit marker makes a
                // frame_size of 2112 bytes of input.
                asm_size = rate == RATE_7_8 ? 32 : 64;
                sync_marker = rate == RATE_7_8 ? MARKER_32 : MARKER_64;
                frame_size = asm_size + codeword_size;
            }

            // Sets up the correlator that finds codewords and, for an internal stream, the
            // deframer that finds frames inside the decoded bits. These are two separate levels of
            // synchronisation, each with its own marker and lock state.
            void CCSDSLDPCDecoderModule::buildSynchronisers()
            {
                using namespace codings::ldpc;
                nlohmann::json &p = this->parameters;
                if (has(p, "correlator_lock_after"))
                    lock_after = (int)params::integer(p, "correlator_lock_after", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                if (has(p, "correlator_drop_after"))
                    drop_after = (int)params::integer(p, "correlator_drop_after", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                if (has(p, "correlator_search_window"))
                    search_window = (int)params::integer(p, "correlator_search_window", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                // Any text other than "calibrated" selects the heuristic scale.
                if (has(p, "llr_scaling"))
                    calibrated = p["llr_scaling"].get<std::string>() == "calibrated";

                // This estimator feeds the displayed MER and is updated only under lock;
                // llr_estimator sets the LLR scale and runs on every batch. They are kept apart so
                // that resetting the display on loss of lock does not disturb the scaling.
                mer_estimator = MerEstimator(constellation == dsp::BPSK ? 2 : 4, 0.001f);
                // BPSK samples lie on the real axis: measured against QPSK points their
                // quadrature would count as noise and shrink every LLR.
                llr_estimator = MerEstimator(constellation == dsp::BPSK ? 2 : 4, 0.001f);

                if (has(p, "correlator_threshold"))
                    threshold = p["correlator_threshold"].get<float>();
                // The marker is expanded to exactly asm_size bits. Expanding the 32-bit marker as
                // a 64-bit value would put 32 zero bits in front of the pattern.
                correlator = std::make_unique<CorrelatorGeneric>(
                    constellation, asm_size == 32 ? unsigned_to_bitvec<uint32_t>((uint32_t)sync_marker) : unsigned_to_bitvec<uint64_t>(sync_marker), frame_size,
                    threshold);
                logger->trace("LDPC Frame size %d, SIMD %d", frame_size, batch_size);

                if (internal_stream)
                {
                    uint32_t internal_asm = 0x1ACFFC1D;
                    // Read as hexadecimal text, with or without a 0x prefix; text that does not
                    // start as a number makes std::stoul throw.
                    if (has(p, "internal_asm"))
                        internal_asm = (uint32_t)std::stoul(p["internal_asm"].get<std::string>(), nullptr, 16);
                    // The deframer needs frames longer than their marker.
                    if (internal_cadu_size <= 32)
                        throw TESSARY_ERROR(NAME + " : internal_cadu_size must be above 32!");
                    deframer = std::make_unique<deframing::BPSK_CCSDS_Deframer>(internal_cadu_size, internal_asm);
                    // Published before process() starts, so the window shows the deframer's real
                    // state from the first redraw.
                    deframer_state = deframer->getState();
                    if (internal_cadu_size % 8 != 0)
                    {
                        // Fills the last byte: 1020 bits leave 1020 % 8 = 4, so 4 padding bits
                        // bring the frame to 1024 bits, the 128 bytes held in internal_cadu_bytes.
                        deframer->padding_bits = 8 - internal_cadu_size % 8;
                        logger->info("Frames will be padded!");
                    }
                }
            }

            // Checks the tuning values and copies them into the decoder of the ldpc object. The
            // small decoder used with ldpc2 sees none of these settings and runs with
            // ldpc_iterations.
            void CCSDSLDPCDecoderModule::configureDecoder()
            {
                using namespace codings::ldpc;
                nlohmann::json &p = this->parameters;
                if (has(p, "ldpc_algorithm"))
                    algorithm = ldpc_algorithm_from_string(p["ldpc_algorithm"].get<std::string>());
                float alpha = has(p, "ldpc_nms_alpha") ? p["ldpc_nms_alpha"].get<float>() : 205.0f / 256.0f;
                float beta = has(p, "ldpc_offset_beta") ? p["ldpc_offset_beta"].get<float>() : 0.0f;
                // Written as a negated range test so that NaN, for which each comparison is false,
                // is refused too.
                if (!(alpha > 0 && alpha <= 1))
                    throw TESSARY_ERROR(NAME + " : ldpc_nms_alpha must be in (0, 1]!");
                if (!(beta >= 0 && beta <= 1))
                    throw TESSARY_ERROR(NAME + " : ldpc_offset_beta must be in [0, 1]!");
                // Fixed point with 8 fractional bits: 0.75 becomes 192, the default 205/256
                // becomes 205 and the upper limit 1 becomes 256, which still fits in 16 bits.
                alpha_q8 = (int16_t)std::lroundf(alpha * 256);
                beta_q8 = (int16_t)std::lroundf(beta * 256);
                // When both are given, ldpc_max_iterations wins over ldpc_iterations for the batch
                // decoder.
                max_iterations = has(p, "ldpc_max_iterations") ? (int)params::integer(p, "ldpc_max_iterations", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne) : iterations;
                if (has(p, "ldpc_min_iterations"))
                    min_iterations = (int)params::integer(p, "ldpc_min_iterations", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                if (has(p, "ldpc_early_termination"))
                    early_termination = p["ldpc_early_termination"].get<bool>();
                // The value is limited as a 64-bit number before the cast, so a huge setting
                // cannot wrap: 300 becomes 127 and -5 becomes 0. A clamp of 0 turns every LLR into
                // 0 and leaves the decoder nothing to work with.
                if (has(p, "ldpc_llr_clamp"))
                    llr_clamp = (int)std::clamp<int64_t>(params::integer(p, "ldpc_llr_clamp", INT64_MIN, INT64_MAX, params::Booleans::AsZeroOrOne), 0, 127); // the table holds 8-bit values

                LDPCDecoder *decoder = ldpc->d_decoder;
                decoder->d_alpha_q8 = alpha_q8;
                decoder->d_beta_q8 = beta_q8;
                decoder->d_min_iterations = min_iterations;
                decoder->d_early_termination = early_termination;
                decoder->set_algorithm(algorithm);
                logger->info("LDPC algorithm: %s (alpha %.3f, offset-beta %.3f), %d iterations", ldpc_algorithm_to_string(algorithm).c_str(), alpha_q8 / 256.0,
                             beta_q8 / 256.0, max_iterations);
            }

            // The alpha shown equals 205/256, the fallback in configureDecoder(), so passing it or
            // omitting it gives the same decoder.
            nlohmann::json CCSDSLDPCDecoderModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["constellation"] = "bpsk";
                p["ccsds"] = true;
                p["ldpc2"] = false;
                p["derandomize"] = true;
                p["long_poly"] = false;
                p["ldpc_rate"] = "7/8";
                p["ldpc_block_size"] = 0;
                p["ldpc_iterations"] = 10;
                p["internal_stream"] = false;
                p["internal_cadu_size"] = 0;
                p["internal_asm"] = "1ACFFC1D";
                p["correlator_lock_after"] = 3;
                p["correlator_drop_after"] = 5;
                p["correlator_search_window"] = 0;
                p["correlator_threshold"] = 0.5;
                p["llr_scaling"] = "calibrated";
                p["ldpc_algorithm"] = "min_sum";
                p["ldpc_nms_alpha"] = 0.80078125;
                p["ldpc_offset_beta"] = 0.0;
                p["ldpc_max_iterations"] = 10;
                p["ldpc_min_iterations"] = 0;
                p["ldpc_early_termination"] = true;
                p["ldpc_llr_clamp"] = 127;
                return p;
            }

            std::shared_ptr<ProcessingModule> CCSDSLDPCDecoderModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<CCSDSLDPCDecoderModule>(input_file, output_file_hint, parameters);
            }

            // Handles one frame per turn. Lock steers the search window and the MER, but it does
            // not gate decoding: a frame with a weak correlation still goes into the batch.
            void CCSDSLDPCDecoderModule::process()
            {
                while (should_run())
                {
                    // A block cut short by the end of the input holds no whole codeword.
                    if (!read_fully((uint8_t *)block.data(), 0, frame_size))
                        break;

                    phase_t phase = PHASE_0;
                    bool swap = false;
                    float raw = 0;
                    // The narrow window is used only under lock, when the marker is expected near
                    // the start of the block. Otherwise, or with a window of 0, the correlator is
                    // given -1.
                    int window = locked && search_window > 0 ? search_window : -1;
                    int position = correlator->correlate(block.data(), phase, swap, raw, frame_size, 0, window);
                    corr = raw;
                    corr_norm = correlator->correlation;

                    // Lock has hysteresis. A hit clears the miss count and a miss clears the hit
                    // count, so only unbroken runs matter: with lock_after 3 and drop_after 5,
                    // three hits in a row set the lock and five misses in a row release it.
                    if (correlator->correlation >= threshold)
                    {
                        bad_count = 0;
                        if (++good_count >= lock_after)
                            locked = true;
                    }
                    else
                    {
                        good_count = 0;
                        if (++bad_count >= drop_after)
                        {
                            // Only a real loss of lock clears the MER figures; further misses
                            // while unlocked skip this. The peak survives.
                            if (locked)
                            {
                                mer = 0;
                                avg_mer = 0;
                                mer_estimator.reset();
                            }
                            locked = false;
                        }
                    }

                    // Moves the marker to the front and tops up the block from the input. With
                    // frame_size 2112 and position 100, 2012 values move down and 100 are read, so
                    // the next read starts on a frame boundary. The ranges overlap, hence memmove.
                    if (position > 0 && position < frame_size)
                    {
                        std::memmove(block.data(), block.data() + position, frame_size - position);
                        if (!read_fully((uint8_t *)block.data(), frame_size - position, frame_size))
                            break;
                    }

                    if (constellation == dsp::OQPSK)
                    {
                        // For OQPSK the swap flag is not passed to the rotation; it is handled
                        // below as a shift of one rail.
                        rotate_soft(block.data(), frame_size, phase, false);
                        if (swap)
                        {
                            // Moves each odd value one pair earlier: index 1 takes index 3, index
                            // 3 takes index 5. The last one has no successor in this block and
                            // becomes 0, which favours neither bit value.
                            for (int i = 1; i + 2 < frame_size; i += 2)
                                block[i] = block[i + 2];
                            block[frame_size - 1] = 0;
                        }
                    }
                    else
                        rotate_soft(block.data(), frame_size, phase, swap);

                    {
                        // The window reads this copy under the same mutex, so it does not see
                        // block while it is being realigned or rotated.
                        std::lock_guard<std::mutex> lock(view_mutex);
                        constellation_copy.assign(block.begin(), block.begin() + std::min(frame_size, 4096));
                    }

                    if (locked)
                    {
                        const bool bpsk = constellation == dsp::BPSK;
                        // BPSK gives one sample per soft value with a zero imaginary part; the
                        // other kinds pair two neighbours as real and imaginary. Dividing by 127
                        // maps full scale to 1.0.
                        const int count = bpsk ? frame_size : frame_size / 2;
                        if ((int)samples.size() < count)
                            samples.resize(count);
                        for (int i = 0; i < count; i++)
                            samples[i] = bpsk ? complex_t(block[i] / 127.0f, 0) : complex_t(block[2 * i] / 127.0f, block[2 * i + 1] / 127.0f);
                        mer_estimator.update(samples.data(), count);
                        float current = mer_estimator.snr();
                        mer = current;
                        if (current > peak_mer)
                            peak_mer = current;
                        // Slow average in which each frame weighs 1%. It restarts from 0 after a
                        // loss of lock, so a steady 10 dB shows 0.1 after one frame and about 6.3
                        // after a hundred.
                        avg_mer = 0.99f * avg_mer + 0.01f * current;
                    }

                    // The derandomiser must start at the first codeword value, so the marker is
                    // skipped. It works on soft values here, ahead of the decoder.
                    int8_t *codeword = block.data() + asm_size;
                    if (derandomize)
                    {
                        if (long_poly)
                            derand_ccsds17_soft(codeword, codeword_size);
                        else
                            derand_ccsds_soft(codeword, codeword_size);
                    }
                    // Codewords lie back to back in the batch without markers, which is the layout
                    // run_batch() passes to the decoder.
                    std::memcpy(batch.data() + (size_t)batch_fill * codeword_size, codeword, codeword_size);
                    if (++batch_fill == batch_size)
                    {
                        run_batch();
                        batch_fill = 0;
                    }
                }
                cleanup();
            }

            // Decodes one full batch: estimate the signal quality, turn soft values into LLRs in
            // place, decode, then write. The batch content is overwritten, so it cannot be scaled
            // a second time.
            void CCSDSLDPCDecoderModule::run_batch()
            {
                const int n = batch_size * codeword_size;
                const bool bpsk = constellation == dsp::BPSK;
                // Measures at most 4096 samples, spread over the batch. For QPSK with n = 130560
                // there are 65280 pairs, so m is 4096 and step is 65280 / 4096 = 15; the last pair
                // read is 4095 * 15 = 61425, still inside.
                const int m = bpsk ? std::min(n, 4096) : std::min(n / 2, 4096);
                const int step = bpsk ? n / m : (n / 2) / m;
                if ((int)samples.size() < m)
                    samples.resize(m);
                for (int i = 0; i < m; i++)
                    samples[i] = bpsk ? complex_t(batch[(size_t)i * step] / 127.0f, 0)
                                      : complex_t(batch[2 * (size_t)i * step] / 127.0f, batch[2 * (size_t)i * step + 1] / 127.0f);
                llr_estimator.update(samples.data(), m);
                llr_snr = llr_estimator.snr();

                float scale;
                if (calibrated)
                {
                    // Converts dB to linear power. With S = 1 and N = 0.01 the scale is 0.5 *
                    // sqrt(100), about 5. The variance is per axis, so N is halved unless BPSK,
                    // and is expressed in soft-value units; it is only reported in the statistics.
                    float S = std::pow(10.0f, llr_estimator.signal_db() / 10), N = std::pow(10.0f, llr_estimator.noise_db() / 10);
                    llr_sigma2 = std::max(1e-6f, N / (bpsk ? 1.0f : 2.0f)) * 127 * 127;
                    scale = 0.5f * std::sqrt(S / (N + 1e-6f));
                }
                else
                    scale = 1.0f / (2.0f * std::pow(10.0f, -llr_snr / 20.0f));
                // Keeps a poor or extreme estimate from erasing or saturating the LLRs. The limits
                // are reached near -6 dB and 24 dB.
                scale = std::clamp(scale, 0.25f, 8.0f);
                llr_scale = scale;
                // One entry for each of the 256 possible soft values, indexed by the bit pattern,
                // so -1 lands at 255. With scale 5 and clamp 127, 10 becomes 50 and 30 becomes 127
                // instead of 150. Truncation goes towards zero.
                for (int v = -128; v < 128; v++)
                    llr_table[(uint8_t)(int8_t)v] = (int8_t)std::trunc(std::clamp(v * scale, (float)-llr_clamp, (float)llr_clamp));
                for (auto &s : batch)
                    s = llr_table[(uint8_t)s];

                auto write_marker = [&]() {
                    uint8_t marker[8];
                    int bytes = asm_size / 8;
                    // Writes the most significant byte first whatever the host's byte order: the
                    // 32-bit marker goes out as 1A CF FC 1D.
                    for (int i = 0; i < bytes; i++)
                        marker[i] = (uint8_t)(sync_marker >> (8 * (bytes - 1 - i)));
                    write_data(marker, bytes);
                };

                if (ldpc2)
                {
                    // The small decoder gets the opposite sign and a quarter of the size: 127
                    // becomes -31 and -100 becomes 25, while values from -3 to 3 become 0.
                    for (int i = 0; i < codeword_size; i++)
                        small_llrs[i] = (int8_t)(-batch[i] / 4);
                    std::fill(small_llrs.begin() + codeword_size, small_llrs.end(), 0); // punctured: no information
                    size_t iters = 0;
                    // The result arrives as packed bytes, so no bit packing follows. In this
                    // branch ldpc_corr holds the iteration count, and the return comes before the
                    // deframer branch.
                    labrador::decode_ms<int8_t>(small_code, small_llrs.data(), output.data(), small_working.data(), small_working_u8.data(), iterations, &iters);
                    ldpc_corr = (int)iters;
                    write_marker();
                    write_data(output.data(), codeword_size / 8);
                    return;
                }

                ldpc_corr = ldpc->decode(batch.data(), decoded.data(), max_iterations);
                last_iterations = ldpc->d_decoder->last_iterations();
                converged = ldpc->d_decoder->converged();
                // The decoder lays out codewords by its own frame length, one byte per bit;
                // stepping by anything else would read across codewords.
                const int stride = ldpc->d_frame_size;
                for (int c = 0; c < batch_size; c++)
                {
                    const uint8_t *bits = decoded.data() + (size_t)c * stride;
                    if (internal_stream)
                    {
                        // Only the information bits are passed on, without the parity. The same
                        // deframer serves every codeword, so a frame may begin in one and end in a
                        // later one, and a call may return no frame or several. They lie
                        // internal_cadu_bytes apart in output.
                        int frames = deframer->work(const_cast<uint8_t *>(bits), info_size, output.data());
                        deframer_state = deframer->getState();
                        for (int f = 0; f < frames; f++)
                            write_data(output.data() + (size_t)f * internal_cadu_bytes, internal_cadu_bytes);
                        continue;
                    }
                    // Packs eight decoded bits into a byte, first bit highest: 1,0,1,0,0,0,0,1
                    // gives 0xA1. The whole codeword is packed, parity included.
                    for (int i = 0; i < codeword_size / 8; i++)
                    {
                        uint8_t byte = 0;
                        for (int b = 0; b < 8; b++)
                            byte = (uint8_t)(byte << 1 | (bits[i * 8 + b] & 1));
                        output[i] = byte;
                    }
                    write_marker();
                    write_data(output.data(), codeword_size / 8);
                }
            }

            nlohmann::json CCSDSLDPCDecoderModule::getModuleStats()
            {
                nlohmann::json stats = base::FileStreamToFileStreamModule::getModuleStats();
                // The deframer exists only with an internal stream. The lambda dereferences it
                // when called, so its call must stay behind the internal_stream test.
                auto state_name = [this](int s) { return s == deframer->STATE_SYNCED ? "SYNCED" : (s == deframer->STATE_SYNCING ? "SYNCING" : "NOSYNC"); };
                if (internal_stream)
                    stats["deframer_lock"] = deframer_state == deframer->STATE_SYNCED;
                stats["correlator_lock"] = locked.load();
                stats["correlator_corr"] = corr.load();
                stats["correlator_corr_norm"] = corr_norm.load();
                stats["ldpc_corr"] = ldpc_corr.load();
                stats["ldpc_iterations"] = last_iterations.load();
                stats["ldpc_algorithm"] = codings::ldpc::ldpc_algorithm_to_string(algorithm);
                stats["ldpc_nms_alpha"] = alpha_q8 / 256.0f;
                stats["ldpc_offset_beta"] = beta_q8 / 256.0f;
                stats["ldpc_converged"] = converged.load();
                stats["llr_snr"] = llr_snr.load();
                stats["llr_scale"] = llr_scale.load();
                stats["llr_sigma2"] = llr_sigma2.load();
                stats["llr_scaling"] = calibrated ? "calibrated" : "heuristic";
                // The key is left out without lock, so a reader must not rely on it being present.
                // lock_state below follows the correlator, not the inner deframer.
                if (locked)
                    stats["mer_db"] = mer.load();
                stats["lock_state"] = locked ? "SYNCED" : "NOSYNC";
                if (internal_stream)
                    stats["deframer_state"] = state_name(deframer_state);
                return stats;
            }

            std::string CCSDSLDPCDecoderModule::windowTitle() const
            {
                char alpha[32];
                snprintf(alpha, sizeof(alpha), "%.2f", alpha_q8 / 256.0);
                // Indexed by the algorithm's enum value, so the order must match that enum and a
                // new algorithm needs an entry here. The two normalised kinds get alpha appended:
                // 205 gives "NMS a=0.80".
                const char *labels[] = {"Min-Sum", "NMS a=", "SCMS", "Sum-Product", "Layered MS", "Layered NMS a="};
                std::string label = labels[algorithm];
                if (algorithm == codings::ldpc::LDPC_NORMALIZED_MIN_SUM || algorithm == codings::ldpc::LDPC_LAYERED_NORMALIZED_MIN_SUM)
                    label += alpha;
                return "CCSDS LDPC Decoder (" + label + ")";
            }

            // Builds the same two-column layout as the other decoders' windows. The lock is read
            // once so that the correlator, deframer and MER panels agree within a redraw.
            void CCSDSLDPCDecoderModule::drawUI(bool window)
            {
                using namespace module_ui;
                ImGui::Begin(windowTitle().c_str(), nullptr, window ? 0 : EMBEDDED_WINDOW_FLAGS);
                const float w = decoder_panels::columnWidth(input_is_stream ? 2 : 3);
                const bool lock = locked;
                char iterations[32];
                std::snprintf(iterations, sizeof(iterations), "%d / %d", last_iterations.load(), max_iterations);

                PanelColumn decoding;
                // The plot range follows the marker length, as a 64-bit marker can reach a higher
                // raw correlation than a 32-bit one.
                decoder_panels::addSyncedValue(decoding, "Correlator", lock, orange(), "Corr  : ", corr, corr_history, "##cor", asm_size == 32 ? 15.0f : 25.0f,
                                               asm_size == 32 ? 35.0f : 70.0f);
                // Fewer iterations than the limit show green because the decoder stopped early;
                // reaching the limit shows orange.
                decoding.heading("LDPC")
                    .line("Iter  : ", {Reading::coloured(iterations, last_iterations < max_iterations ? green() : orange())})
                    .line("Diff  : ", {Reading::coloured(std::to_string(ldpc_corr.load()), ldpc_corr > 10 ? orange() : green())})
                    .line("Sync  : ", {Reading::coloured(converged ? "Converged" : "Not conv", converged ? green() : orange())});
                if (internal_stream)
                {
                    decoding.heading("Deframer");
                    decoder_panels::addDeframerState(decoding, lock, deframer_state, *deframer);
                }

                char snr_text[32], scale_text[32];
                std::snprintf(snr_text, sizeof(snr_text), "%.1f dB", llr_snr.load());
                std::snprintf(scale_text, sizeof(scale_text), "%.2fx", llr_scale.load());
                PanelColumn quality;
                quality.heading("LLR").line("SNR   : ", {Reading::coloured(snr_text, green())}).line("Scale : ", {Reading::coloured(scale_text, green())});
                decoder_panels::addMER(quality, mer, peak_mer, avg_mer, lock, mer_history);

                // The constellation square is built only for file input and takes the third
                // column. Its copy of the symbols is read under view_mutex, which process() holds
                // while writing it.
                decoder_panels::drawColumns({decoding, quality}, w, window, input_is_stream,
                                            input_is_stream ? nullptr : decoder_panels::constellationSquare(view_mutex, constellation_copy, constellation == dsp::BPSK));
                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
