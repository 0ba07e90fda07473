/*
 * Adds explanations to a set of module parameters. describeParameters goes through the names of a
 * JSON object, looks each one up in a fixed table, and replaces a bare value whose name it finds
 * with an object holding the value and its text. Other entries are copied as they are, and the
 * caller's object is not changed. The table is shared by all calls and only read after it is
 * built, so the result depends on nothing but the argument.
 */
#include "pipeline/modules/parameter_descriptions.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace corvane
{
    namespace pipeline
    {
        namespace
        {
            // One text per parameter name: the modules that share a name give it the same
            // meaning, so a user reads one explanation whichever module asks.
            const std::map<std::string, const char *> &descriptions()
            {
                // Built on the first call and kept until the program ends; C++ makes that first
                // initialisation happen once even when several threads call at the same time. Keys
                // are compared exactly, letter case and spelling included, so a key changed here
                // but not in the parameter's own name leaves that parameter without a text. Two
                // entries with one key compile without an error, but only one of them is kept. The
                // order of entries has no effect, as the map sorts them. The values are plain
                // pointers, which is enough for string literals because they last as long as the
                // program; a text put together at run time would need storage of its own.
                static const std::map<std::string, const char *> texts = {
                    // The baseband and the demodulators' common settings.
                    {"samplerate", "Sample rate of the input, samples per second (read from a WAV or ZIQ header, or from the file name, when not given)"},
                    {"baseband_format", "Sample format of a raw recording: cf32, cs32, cs16, cs8, cu8, wav or ziq (read from a header or the file name when not given)"},
                    {"buffer_size", "Samples handled at a time; 0 chooses from the sample and symbol rates"},
                    {"symbolrate", "Symbols per second of the link"},
                    {"agc_rate", "Rate at which the automatic gain control follows the signal level"},
                    {"dc_block", "Remove the receiver's DC spike from the baseband"},
                    {"freq_shift", "Shift the baseband by this many hertz before demodulating"},
                    {"iq_swap", "Exchange I and Q (for a mirrored spectrum)"},
                    {"enable_doppler", "Remove the pass's Doppler shift, from the satellite's elements, the station and the start time"},
                    {"doppler_alpha", "How fast the Doppler correction follows its prediction"},
                    {"dump_intermediate", "Also write the baseband as it enters the demodulator, for inspection, in the format named (cs16, cf32, wav…); false: none"},
                    {"satellite_frequency", "Downlink frequency in Hz, for the Doppler correction"},
                    {"satellite_norad", "NORAD number of the satellite, for the Doppler correction (its elements come from the element database)"},
                    {"qth_lon", "Station longitude in degrees, for the Doppler correction (the settings' station when not given)"},
                    {"qth_lat", "Station latitude in degrees, for the Doppler correction (the settings' station when not given)"},
                    {"qth_alt", "Station altitude in metres, for the Doppler correction (the settings' station when not given)"},
                    {"start_timestamp", "When the recording started, UNIX seconds (read from the file name when not given); the Doppler correction needs it"},
                    {"min_sps", "Fewest samples per symbol the demodulator resamples to"},
                    {"max_sps", "Most samples per symbol the demodulator keeps before it decimates"},
                    {"snr_audio_feedback", "Play a tone that follows the signal-to-noise ratio"},
                    {"snr_estimator", "How the signal-to-noise ratio is measured: m2m4, or evm"},

                    // Carrier, filters and clock recovery.
                    {"constellation", "Modulation of the symbols: bpsk, qpsk, oqpsk or 8psk (the decoders take bpsk or qpsk)"},
                    {"rrc_alpha", "Roll-off of the transmitter's root-raised-cosine pulses"},
                    {"rrc_taps", "Length of the matched root-raised-cosine filter, in taps"},
                    {"pll_bw", "Carrier loop bandwidth, radians per sample: wide enough to pull in the carrier offset, narrow to hold a weak signal"},
                    {"pll_max_offset", "Largest frequency the carrier loop may move to, radians per sample"},
                    {"costas_bw", "Bandwidth of the Costas loop on the subcarrier, radians per sample"},
                    {"costas_max_offset", "Largest frequency offset the Costas loop may follow, in Hz"},
                    {"post_costas_dc", "Remove a constant offset from the symbols after the carrier loop"},
                    {"has_carrier", "The signal keeps a residual carrier: lock a carrier loop on it first"},
                    {"carrier_pll_bw", "Bandwidth of the loop on the residual carrier, radians per sample"},
                    {"carrier_pll_max_offset", "Largest frequency the residual-carrier loop may move to, radians per sample"},
                    {"clock_alpha", "Clock recovery gain in one number: sets clock_gain_mu to it and clock_gain_omega to a quarter of its square"},
                    {"clock_gain_omega", "Clock recovery: gain of the symbol-period correction (0 for the usual value)"},
                    {"clock_mu", "Clock recovery: initial fractional sample phase (0 for the usual value)"},
                    {"clock_gain_mu", "Clock recovery: gain of the phase correction (0 for the usual value)"},
                    {"clock_omega_relative_limit", "Clock recovery: largest relative deviation of the symbol period (0 for the usual value)"},
                    {"resample_after_pll", "Resample to the symbol rate after the carrier loop rather than before it"},
                    {"subcarrier_offset", "Subcarrier frequency in Hz; 0 puts it at the symbol rate"},
                    {"basic_shaping", "Use a plain low-pass filter instead of the root-raised-cosine matched filter"},
                    {"fsk_deviation", "Frequency deviation in Hz; 0 or less leaves the demodulator gain at 1"},
                    {"lpf_transition_width", "Transition width of the low-pass filter in Hz; 0 or less chooses it"},
                    {"zc_sps", "Samples per symbol of the zero-crossing clock recovery; below 1 chooses it"},
                    {"zc_alpha", "Loop gain of the zero-crossing clock recovery"},
                    {"soft_scale", "Factor from a symbol's value to its soft byte"},
                    {"agc_target", "Level the gain control brings the signal to"},
                    {"agc_bias", "How fast the gain control follows a constant offset"},
                    {"agc_gain", "How fast the gain control follows the signal's magnitude"},

                    // Frames: synchronisation, codes and derandomisation.
                    {"cadu_size", "Frame length in bits, sync marker included"},
                    {"asm", "Attached sync marker, as hexadecimal digits (1ACFFC1D)"},
                    {"asm_acquire_errors", "Bit errors accepted in the sync marker while acquiring"},
                    {"asm_good_frames", "Good sync markers needed before the frames count as synchronised"},
                    {"asm_confirm", "Hold each frame until the next sync marker confirms it"},
                    {"ccsds", "Name the output .cadu (true) or .frm (false)"},
                    {"nrzm", "Decode NRZ-M (BPSK) or differential QPSK before frame synchronisation"},
                    {"iq_invert", "Exchange I and Q of every soft symbol before decoding"},
                    {"hard_symbols", "The input holds packed hard bits instead of soft symbols"},
                    {"qpsk_swap_iq", "QPSK: exchange the two values of every symbol first"},
                    {"qpsk_swap_diff", "QPSK with nrzm: order of the two bits the differential decoder gives per symbol"},
                    {"oqpsk_delay", "Offset QPSK: delay the first value of every symbol by one symbol"},
                    {"oqpsk_method2", "Offset QPSK: search the symbol alignment, second method"},
                    {"oqpsk_method3", "Offset QPSK: search the symbol alignment, third method (wins over the second)"},
                    {"conv_rate", "Rate of the convolutional code: 1/2, 2/3, 3/4, 5/6, 7/8, or auto"},
                    {"viterbi_outsync_after", "Buffers in a row above the error threshold before the Viterbi decoder drops its lock"},
                    {"viterbi_ber_thresold", "Bit-error rate above which a buffer counts against the Viterbi decoder's lock"},
                    {"deframer_nosync_timeout", "Seconds of Viterbi lock without frame lock before the decoders search again; 0 turns this off"},
                    {"derandomize", "Remove the CCSDS pseudo-random sequence from each frame"},
                    {"long_poly", "Derandomise with the 17-bit-register sequence instead of the 255-byte one"},
                    {"derand_after_rs", "Derandomise after Reed-Solomon decoding instead of before"},
                    {"derand_start", "First frame byte that is derandomised (4 leaves the sync marker alone)"},
                    {"rs_i", "Reed-Solomon interleaving depth, at most 10; 0 turns Reed-Solomon off"},
                    {"rs_type", "Reed-Solomon code: rs223 for (255,223), rs239 for (255,239)"},
                    {"rs_dualbasis", "The Reed-Solomon codewords are in dual-basis representation"},
                    {"rs_fill_bytes", "Virtual fill bytes of each shortened Reed-Solomon codeword; -1 for none"},
                    {"rs_usecheck", "Drop a frame when one of its codewords cannot be corrected"},
                    {"ldpc2", "Decode with the small-code min-sum decoder instead of the CCSDS LDPC decoder"},
                    {"ldpc_rate", "LDPC code rate: 1/2, 2/3, 4/5 or 7/8"},
                    {"ldpc_block_size", "Information bits of an AR4JA codeword: 1024, 4096 or 16384 (not for 7/8)"},
                    {"ldpc_iterations", "LDPC iterations: the usual limit of both decoders"},
                    {"ldpc_max_iterations", "Iteration limit of the CCSDS LDPC decoder"},
                    {"ldpc_min_iterations", "Iterations the LDPC decoder always runs"},
                    {"ldpc_algorithm", "LDPC decoding algorithm: min_sum, normalized_min_sum, sum_product, layered_min_sum and the like"},
                    {"ldpc_nms_alpha", "Normalisation factor of the normalised algorithms, above 0 and at most 1"},
                    {"ldpc_offset_beta", "Offset of the offset algorithms, from 0 to 1"},
                    {"ldpc_early_termination", "Stop decoding a codeword once all parity checks hold"},
                    {"ldpc_llr_clamp", "Largest soft-value magnitude after scaling"},
                    {"llr_scaling", "How soft symbols become likelihoods: calibrated (from the measured noise) or heuristic"},
                    {"internal_stream", "Cut inner frames out of the decoded data"},
                    {"internal_cadu_size", "Inner frame size in bits, sync marker included"},
                    {"internal_asm", "Sync marker of the inner frames, as hexadecimal digits"},
                    {"correlator_lock_after", "Good correlations in a row that lock the codeword correlator"},
                    {"correlator_drop_after", "Bad correlations in a row that unlock the codeword correlator"},
                    {"correlator_threshold", "Normalised correlation from which a block counts as good"},
                    {"correlator_search_window", "While locked: start positions searched (0: the whole block)"},
                    {"turbo_rate", "Turbo code rate: 1/2, 1/3, 1/4 or 1/6"},
                    {"turbo_base", "Information block length of the turbo code in bytes: 223, 446, 892 or 1115"},
                    {"turbo_iters", "Turbo decoder iterations per codeword"},

                    // Network and transport streams.
                    {"server_mode", "default: publish over NNG on TCP; udp_send: send UDP datagrams"},
                    {"client_mode", "default: subscribe over NNG on TCP; udp_listen: receive UDP datagrams"},
                    {"server_address", "Address to serve on (NNG), send to (UDP), or connect to (client)"},
                    {"server_port", "TCP port to serve on or connect to, or the UDP port to send to or listen on"},
                    {"pkt_size", "Bytes per message or datagram"},
                    {"listen_address", "UDP: the local address to listen on"},
                    {"peer_address", "UDP: take datagrams from this sender only (empty: from any)"},
                    {"address", "Address to listen on"},
                    {"nanomsg_port", "TCP port to listen on"},
                    {"pid", "Transport-stream PID that carries the frames"},
                    {"bb_size", "Baseband frame size in bits"},
                    {"ts_input", "The input is 188-byte transport-stream packets rather than baseband frames"},
                };
                // Hands out a reference to the one table, which describeParameters relies on: it
                // calls this function once for find and again for end, and the two iterators can
                // only be compared if they belong to the same map. Returned by value, each call
                // would give a different map, and the iterator found in the first would dangle
                // before its text was read.
                return texts;
            }
        } // namespace

        // Example: with pkt_size 1024 and a name x1 that the table lacks, pkt_size becomes an
        // object with value 1024 and description "Bytes per message or datagram", while x1 keeps
        // its bare value. Code that reads the result must therefore accept both forms. Only the
        // top level is walked: names inside a nested object are not looked up. Passing a result
        // through again changes nothing, because wrapped entries are recognised by their "value"
        // key and the others are still unknown.
        nlohmann::json describeParameters(const nlohmann::json &params)
        {
            // Anything without names is handed back unchanged. A default-constructed json is null,
            // and comes back as null rather than as an empty object. An array has to stop here
            // too: items() would give its positions "0", "1" and so on as names, and the loop
            // would turn the array into an object.
            if (!params.is_object())
                return params;
            // Made an object explicitly because a default-constructed json is null: without this,
            // empty parameters would go in as an object and come out as null.
            nlohmann::json described = nlohmann::json::object();
            // name and value refer to the entry inside params, which is const, so the assignments
            // below copy the value and leave the caller's object as it was. An object holds a name
            // once, so no assignment to described overwrites an earlier one.
            for (auto &[name, value] : params.items())
            {
                // The end test comes first in the condition below, so text->second is read only
                // for a name that was found. What marks a value as already wrapped is a "value"
                // key, not a "description": an object with just "value" is copied as it stands and
                // gets no text. An object without that key is an ordinary value and is wrapped
                // whole. In the last branch the nested braces become a JSON object, not an array,
                // because each inner pair starts with a string.
                auto text = descriptions().find(name);
                // A parameter that already carries its description keeps it.
                if (text == descriptions().end() || (value.is_object() && value.contains("value")))
                    described[name] = value;
                else
                    described[name] = {{"value", value}, {"description", text->second}};
            }
            // Holds exactly the names params had: table entries that params lacks are not added,
            // and unknown names are not dropped. The texts were copied into it, so it does not
            // refer to the table.
            return described;
        }
    } // namespace pipeline
} // namespace corvane
