/*
 * Carries baseband samples from a file or a live stream through optional conditioning blocks to a
 * gain control, and takes the soft symbols made from them to a file or ring buffer. The
 * constructor reads the general settings; initb plans the rates, then builds the chain, each block
 * reading the previous one's output stream. start wakes the built blocks and startSource the file
 * reader, after which a symbol loop converts, writes and reports until the input ends. endRun
 * stops a file run and commits its output. A write error is stored on the way and thrown at the
 * end.
 */
#include "pipeline/modules/demod/module_demod_base.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/baseband_type.h"
#include "common/dsp/buffer_size.h"
#include "common/audio/audio_sink.h"
#include "common/dsp/convert/conversion.h"
#include "common/dsp/fft/fft_pan_block.h"
#include "widgets/waterfall_plot.h"
#include "common/dsp/demod/constellation.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/ring_buffer.h"
#include "common/dsp/shift/doppler_correct.h"
#include "common/dsp/shift/freq_shift.h"
#include "common/dsp/splitter/splitter.h"
#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "common/dsp/io/input_file_params.h"
#include "pipeline/module_parameters.h"
#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            namespace
            {
                // A configuration value, or `fallback` when the configuration has none. A
                // value of the wrong kind is the JSON library's type error, as for parameters.
                bool configFlag(const std::string &section, const std::string &key, bool fallback)
                {
                    nlohmann::ordered_json value = corvane_cfg.getSettingValue(section, key);
                    if (value.is_null())
                        return fallback;
                    return value.get<bool>();
                }

                std::string rateText(int32_t symbolrate)
                {
                    char text[64];
                    // The limit itself still prints in ksps: 1000000 gives "1000.000000 ksps",
                    // 2000000 gives "2.000000 Msps".
                    if (symbolrate <= 1000000)
                        std::snprintf(text, sizeof(text), "%f ksps", symbolrate / 1000.0);
                    else
                        std::snprintf(text, sizeof(text), "%f Msps", symbolrate / 1000000.0);
                    return text;
                }

                // Beyond any radio; keeps the rate arithmetic far from overflow.
                constexpr int64_t MAX_SAMPLERATE = 100000000000;
                // Upper limit for min_sps and max_sps in planRates.
                constexpr double MAX_SPS = 1000;

                // The station (longitude, latitude, altitude): from the configuration, each value
                // replaced by a parameter when given. A correction for a station we do not know
                // would be wrong while looking right, so say so when it falls back to zero.
                std::array<double, 3> stationPosition(const nlohmann::json &parameters)
                {
                    std::array<double, 3> qth = {0, 0, 0};
                    const char *keys[3] = {"qth_lon", "qth_lat", "qth_alt"};
                    bool from_config = true;
                    // The first value the configuration cannot give ends the loop. Those read
                    // before it are kept, and the rest stay 0 unless a parameter sets them below.
                    for (int i = 0; i < 3 && from_config; i++)
                    {
                        try
                        {
                            qth[i] = corvane_cfg.getValueFromCorvaneGeneral<double>(keys[i]);
                        }
                        catch (std::exception &)
                        {
                            from_config = false;
                        }
                    }
                    bool all_given = true;
                    for (int i = 0; i < 3; i++)
                    {
                        if (parameters.contains(keys[i]))
                            qth[i] = params::number(parameters, keys[i]);
                        else
                            all_given = false;
                    }
                    // No warning when the configuration or the parameters hold all three values on
                    // their own.
                    if (!from_config && !all_given)
                        logger->warn("Station position is not fully configured, doppler correction uses %f, %f, %f", qth[0], qth[1], qth[2]);
                    return qth;
                }

                // Wall-clock seconds, used for the start time of a run and for pacing the progress
                // log.
                int64_t nowSeconds()
                {
                    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
                }
            } // namespace

            int defaultDemodBufferSize(int64_t samplerate)
            {
                // A two-hundredth of a second of samples, but at least 8193: 6000000 samples per
                // second give 30000, 1000000 would give 5000 and so gets 8193. The stream buffer's
                // size is applied last and wins over both.
                int64_t size = std::max<int64_t>(8193, samplerate / 200);
                return (int)std::min<int64_t>(dsp::STREAM_BUFFER_SIZE, size);
            }

            // Works out the rates from its arguments alone, without touching a module. Resampling
            // is needed when the samples per symbol of the input lie outside min_sps to max_sps;
            // equal limits ask for one exact rate.
            SampleratePlan planSamplerate(int64_t samplerate, int32_t symbolrate, float min_sps, float max_sps, int64_t custom_samplerate,
                                          int buffer_size)
            {
                // Without these the ratios below are infinite and the buffer size undefined.
                if (samplerate < 1)
                    throw TESSARY_ERROR("Samplerate must be at least 1 sample per second!");
                if (symbolrate < 1)
                    throw TESSARY_ERROR("Symbolrate parameter must be present and at least 1!");
                // -1 stands for no custom rate and is the fallback planRates passes.
                if (custom_samplerate == 0 || custom_samplerate < -1)
                    throw TESSARY_ERROR("Custom samplerate must be at least 1 sample per second!");

                SampleratePlan plan;
                // 6000000 samples at 2000000 symbols per second are 3 samples per symbol, which
                // lies within 1.1 to 4 and needs no resampling.
                plan.input_sps = (float)samplerate / (float)symbolrate;
                plan.resample = plan.input_sps > max_sps || plan.input_sps < min_sps;

                // The symbol rate with every digit after the first set to zero (72000 -> 70000),
                // so that strongly decimated streams land on round rates.
                int64_t p = 1;
                // One factor of ten for each digit after the first: 72000 has five digits, so p
                // ends at 10000 and 72000 / 10000 * 10000 is 70000.
                for (size_t i = 1; i < std::to_string(symbolrate).size(); i++)
                    p *= 10;

                // A custom rate comes first, then equal limits, then the limit that was crossed.
                // At 6000000 samples and 72000 symbols per second, 83.3 samples per symbol exceed
                // a max_sps of 4, so the final rate is 4 * 70000 = 280000. The lower limit uses
                // the exact symbol rate, since a rounded one would land below min_sps.
                plan.final_samplerate = (float)samplerate;
                if (custom_samplerate > 0)
                    plan.final_samplerate = (float)custom_samplerate;
                else if (max_sps == min_sps)
                    plan.final_samplerate = max_sps * symbolrate;
                else if (plan.input_sps > max_sps)
                    plan.final_samplerate = max_sps * (float)((symbolrate / p) * p);
                else if (plan.input_sps < min_sps)
                    plan.final_samplerate = min_sps * symbolrate;

                // Above 1 the resampler decimates, below 1 it interpolates. 6000000 to 280000 is
                // about 21.4.
                plan.ratio = (float)samplerate / plan.final_samplerate;
                int64_t size = buffer_size;
                // Enlarging the input buffer by the decimation keeps the buffers after the
                // resampler near the intended size: a ratio of 21.4 multiplies by 22. A ratio
                // below 1 rounds up to 1 and changes nothing.
                if (plan.resample)
                    size = (int64_t)(size * std::ceil(plan.ratio));
                // An interpolating resampler writes more than it reads: leave it room in a
                // stream buffer.
                int64_t cap = std::min<int64_t>(MAX_DEMOD_BUFFER, dsp::STREAM_BUFFER_SIZE);
                // With a ratio of 0.5 each input sample becomes two, so the input may fill half
                // the cap less 16 samples, which come out as the cap less 32. The floor of 1 keeps
                // the cap usable for a very small ratio.
                if (plan.resample && plan.ratio < 1)
                    cap = std::max<int64_t>(1, (int64_t)(cap * plan.ratio) - 16);
                // std::clamp requires that the upper bound is not below the lower one, which the
                // floor of 1 on the cap ensures.
                plan.buffer_size = (int)std::clamp<int64_t>(size, 1, cap);
                // Uses the exact symbol rate again, so rounding shows here: 280000 / 72000 is
                // about 3.89, not 4.
                plan.final_sps = plan.final_samplerate / symbolrate;

                // This looks at the input rate, not the final one: interpolation cannot bring back
                // symbols that were sampled less than once. One sample per symbol is the symbol
                // rate itself, which is why the message gives that as the minimum.
                if (plan.input_sps < 1)
                    throw TESSARY_ERROR("Your sampling rate is too low! Minimum: " + rateText(symbolrate));
                return plan;
            }

            // Reads the settings that do not depend on the chain; the samples per symbol, the
            // baseband format and the doppler target are read while initb builds it. samplerate
            // has to come before buffer_size, whose default is computed from it.
            BaseDemodModule::BaseDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : ProcessingModule(input_file, output_file_hint, params)
            {
                if (!params::has(parameters, "samplerate"))
                    throw TESSARY_ERROR("Samplerate parameter must be present! " + why_input_tells_nothing(input_file) + "; give --samplerate");
                samplerate = params::integer(parameters, "samplerate", 1, MAX_SAMPLERATE, params::Booleans::AsZeroOrOne);

                if (params::has(parameters, "buffer_size"))
                {
                    // A buffer larger than a stream buffer would be written past its end.
                    int64_t size = params::integer(parameters, "buffer_size", INT64_MIN, INT64_MAX, params::Booleans::AsZeroOrOne);
                    // Checked as a 64-bit number before the cast below, so a huge value cannot
                    // wrap into the allowed range.
                    if (size < 1 || size > dsp::STREAM_BUFFER_SIZE)
                        throw TESSARY_ERROR("Buffer size must be between 1 and " + std::to_string(dsp::STREAM_BUFFER_SIZE) + "!");
                    buffer_size = (int32_t)size;
                }
                else
                    buffer_size = defaultDemodBufferSize(samplerate);

                // Any 32-bit number passes here; planSamplerate refuses one below 1 once initb
                // plans the rates.
                symbolrate = (int32_t)params::integer(parameters, "symbolrate", INT32_MIN, INT32_MAX, symbolrate, params::Booleans::AsZeroOrOne);
                agc_rate = (float)params::number(parameters, "agc_rate", 0, 1, agc_rate);
                dc_block = params::flag(parameters, "dc_block", dc_block);
                // Hertz in either direction, limited to the largest sample rate; 0 means that no
                // shift block is built.
                freq_shift = params::integer(parameters, "freq_shift", -MAX_SAMPLERATE, MAX_SAMPLERATE, freq_shift, params::Booleans::AsZeroOrOne);
                iq_swap = params::flag(parameters, "iq_swap", iq_swap);
                doppler_enabled = params::flag(parameters, "enable_doppler", doppler_enabled);
                doppler_alpha = (float)params::number(parameters, "doppler_alpha", 0, 1, doppler_alpha);
                // The registry's default for it is false, and help offers that: it means none.
                if (!(parameters.contains("dump_intermediate") && parameters["dump_intermediate"].is_boolean() && !parameters["dump_intermediate"].get<bool>()))
                    dump_intermediate = params::text(parameters, "dump_intermediate", dump_intermediate);
                // A parameter overrides the user's configured choice.
                if (params::has(parameters, "snr_audio_feedback"))
                    snr_audio_feedback = params::flag(parameters, "snr_audio_feedback");
                else
                    snr_audio_feedback = configFlag("user_interface", "play_audio", false);
                show_waterfall = configFlag("user_interface", "show_waterfall_demod_fft", false);
                soft_buffer.resize(softBufferSize());
            }

            BaseDemodModule::~BaseDemodModule()
            {
                // A run ended by an error keeps what it wrote, under the partial name.
                if (data_out.written() > 0)
                    data_out.keep();
            }

            // Describes the parameters with example values. They are not what an absent key falls
            // back to: the constructor then keeps the member's own value, computes one, or asks
            // the configuration.
            nlohmann::json BaseDemodModule::getParams()
            {
                nlohmann::json p;
                p["samplerate"] = 6000000.0;
                p["buffer_size"] = 0;
                p["symbolrate"] = 2000000.0;
                p["agc_rate"] = 0;
                p["dc_block"] = false;
                p["freq_shift"] = 0;
                p["iq_swap"] = false;
                p["enable_doppler"] = false;
                p["doppler_alpha"] = 0.01;
                p["dump_intermediate"] = false;
                p["baseband_format"] = "cf32";
                p["satellite_frequency"] = 0;
                p["satellite_norad"] = 0;
                p["qth_lon"] = 0;
                p["qth_lat"] = 0;
                p["qth_alt"] = 0;
                p["start_timestamp"] = -1;
                p["min_sps"] = 1.1;
                p["max_sps"] = 4.0;
                p["snr_audio_feedback"] = true;
                p["snr_estimator"] = "m2m4";
                return p;
            }

            // Builds the chain but starts nothing. With resample_here false the rates are planned
            // just the same, but no resampler is built and the gain control receives samples at
            // the input rate, so the caller has to act on the resample flag itself.
            void BaseDemodModule::initb(bool resample_here)
            {
                // Has to come before openBaseband, which creates the file source with the buffer
                // size planned here.
                planRates();
                std::shared_ptr<dsp::stream<complex_t>> chain = openBaseband();

                // A receiver's constant offset sits at zero frequency only until the spectrum is
                // moved, so it is removed before the frequency shift.
                if (dc_block)
                {
                    dc_blocker = std::make_shared<dsp::CorrectIQBlock<complex_t>>(chain, 0.0001f);
                    chain = dc_blocker->output_stream;
                }

                start_time = nowSeconds();

                // Runs ahead of the resampler, hence the input sample rate. It also brings a
                // signal recorded off centre into place before the resampler narrows the band.
                if (freq_shift != 0)
                {
                    freq_shifter = std::make_shared<dsp::FreqShiftBlock>(chain, (double)samplerate, (double)freq_shift);
                    chain = freq_shifter->output_stream;
                }

                if (doppler_enabled)
                    chain = addDopplerCorrection(chain);

                // A file run copies the conditioned baseband to the spectrum window (while it is
                // shown) and, when asked, to a recording for tuning a chain on the exact samples
                // it saw. A live run has neither.
                if (fileInput())
                    chain = addFileTaps(chain);

                // The output rate goes first, the input rate second. The cast drops any fraction
                // of the final rate.
                if (resample && resample_here)
                {
                    resampler = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(chain, (unsigned int)final_samplerate, (unsigned int)samplerate);
                    chain = resampler->output_stream;
                }

                // Built whichever optional blocks exist, so it is the fixed end of the shared
                // chain.
                agc = std::make_shared<dsp::AGCBlock<complex_t>>(chain, agc_rate, 1.0f, 1.0f, 65536.0f);
            }

            // Takes buffer_size as the base size and replaces it with the planned one. A second
            // call would start from the enlarged size and could enlarge it again.
            void BaseDemodModule::planRates()
            {
                min_sps = (float)params::number(parameters, "min_sps", 1, MAX_SPS, min_sps);
                max_sps = (float)params::number(parameters, "max_sps", 1, MAX_SPS, max_sps);
                // Equal limits are allowed and give exactly that many samples per symbol.
                if (max_sps < min_sps)
                {
                    char text[128];
                    std::snprintf(text, sizeof(text), "Parameter max_sps (%g) must not be below min_sps (%g)", max_sps, min_sps);
                    throw TESSARY_ERROR(text);
                }
                // The open lower end lets 0 and other negative numbers through to planSamplerate,
                // which explains the error; -1 means no custom rate, given or not.
                int64_t custom_samplerate = params::integer(parameters, "custom_samplerate", INT64_MIN, MAX_SAMPLERATE, -1, params::Booleans::AsZeroOrOne);

                SampleratePlan plan = planSamplerate(samplerate, symbolrate, min_sps, max_sps, custom_samplerate, buffer_size);
                resample = plan.resample;
                final_samplerate = plan.final_samplerate;
                final_sps = plan.final_sps;
                buffer_size = plan.buffer_size;

                logger->debug("Input SPS : %f", plan.input_sps);
                logger->debug("Resample : %d", (int)resample);
                logger->debug("Samplerate : %f", final_samplerate);
                logger->debug("Dec factor : %f", plan.ratio);
                logger->debug("Final SPS : %f", final_sps);
            }

            // Returns the first stream of the chain. For a live run input_stream must be set
            // before initb is called.
            std::shared_ptr<dsp::stream<complex_t>> BaseDemodModule::openBaseband()
            {
                if (fileInput())
                {
                    if (!params::has(parameters, "baseband_format"))
                        throw TESSARY_ERROR("Baseband format parameter must be present! " + why_input_tells_nothing(input_file) +
                                            "; give --baseband_format (cf32, cs32, cs16, cs8, cu8, wav or ziq)");
                    dsp::BasebandType type;
                    type.from_string(params::text(parameters, "baseband_format"));
                    // The Abort button also ends a wait for a named pipe's writer.
                    file_source = std::make_shared<dsp::FileSourceBlock>(input_file, type, buffer_size, iq_swap, [this] { return stop_requested.load(); });
                    // A file that cannot be read would otherwise look like an empty recording, and
                    // an empty one decode to nothing with success. Damage before the first sample
                    // is the run's to report, as damage anywhere is.
                    std::string why = file_source->whyUnplayable();
                    // A reason together with a readFailure is damage in the recording; the run
                    // goes on and endRun reports it.
                    if (!why.empty() && file_source->readFailure().empty())
                        throw TESSARY_ERROR("Cannot read baseband " + input_file + " : " + why);
                    return file_source->output_stream;
                }
                if (!input_stream)
                    throw TESSARY_ERROR("Demodulator has no input stream!");
                return input_stream;
            }

            std::shared_ptr<dsp::stream<complex_t>> BaseDemodModule::addDopplerCorrection(std::shared_ptr<dsp::stream<complex_t>> chain)
            {
                // A frequency of 0 (an editor's empty field) would correct nothing while
                // the run reports a correction.
                if (!parameters.contains("satellite_frequency") || !(params::number(parameters, "satellite_frequency") > 0))
                    throw TESSARY_ERROR("Satellite Frequency is required for doppler correction!");
                // The shift block has already run when samples reach the corrector, so its offset
                // is added to the satellite's frequency: 1701300000 Hz with a freq_shift of -50000
                // becomes 1701250000 Hz.
                double frequency = params::number(parameters, "satellite_frequency");
                if (freq_shift != 0)
                    frequency += freq_shift;
                if (!parameters.contains("satellite_norad"))
                    throw TESSARY_ERROR("Satellite NORAD is required for doppler correction!");
                int norad = (int)params::integer(parameters, "satellite_norad", 0, INT32_MAX, params::Booleans::AsZeroOrOne);

                // A recording is corrected for the moments it was made: without its start the
                // correction would follow the satellite at some other time.
                if (fileInput() && !has_start_timestamp(parameters))
                    throw TESSARY_ERROR("Doppler correction needs the time the recording started: give it with --start_timestamp (seconds since "
                                        "1970-01-01 UTC), or keep it in the file name as the recorder writes it "
                                        "(2024-05-01_10-20-30_6000000SPS_1701300000Hz.cs16)");

                const std::array<double, 3> qth = stationPosition(parameters);

                // A missing entry surfaces as an empty optional, which on its own would tell the
                // user nothing; here it becomes a message with the NORAD number. Other exceptions
                // pass through unchanged.
                try
                {
                    doppler_corrector = std::make_shared<dsp::DopplerCorrectBlock>(chain, (double)samplerate, doppler_alpha, frequency, norad,
                                                                                   qth[0], qth[1], qth[2]);
                }
                catch (std::bad_optional_access &)
                {
                    throw TESSARY_ERROR("No orbital elements of NORAD " + std::to_string(norad) +
                                        " in the database: doppler correction needs them (add the satellite to the elements to fetch)");
                }

                // Set before the block is started, so the first sample is already corrected for
                // the moment it was recorded. A live run keeps the time the block chose itself.
                if (fileInput())
                    doppler_corrector->current_time = params::number(parameters, "start_timestamp");
                return doppler_corrector->output_stream;
            }

            // Puts a splitter into the chain: its main output carries on to the demodulator, while
            // the named outputs feed the spectrum and, if asked for, the recording.
            std::shared_ptr<dsp::stream<complex_t>> BaseDemodModule::addFileTaps(std::shared_ptr<dsp::stream<complex_t>> chain)
            {
                splitter = std::make_shared<dsp::SplitterBlock>(chain);
                splitter->add_output("fft");
                // While the spectrum is hidden its output stays off, so no samples are copied for
                // it.
                splitter->set_enabled("fft", show_fft);
                if (!dump_intermediate.empty())
                {
                    // The parsed type is not kept, as start parses the name again. Doing it here
                    // makes a failure to parse end the setup before a block is started.
                    dsp::BasebandType check;
                    check.from_string(dump_intermediate);
                    splitter->add_output("intermediate");
                    splitter->set_enabled("intermediate", true);
                    intermediate_sink = std::make_shared<dsp::FileSinkBlock>(splitter->get_output("intermediate"));
                }
                fft_pan = std::make_shared<dsp::FFTPanBlock>(splitter->get_output("fft"));
                // The pan taps the stream before any resampler: its rate is the input's.
                fft_pan->set_fft_settings(8192, (uint64_t)samplerate, 120);
                fft_pan->avg_num = 10;
                if (show_waterfall)
                {
                    // The width must equal the transform size given to set_fft_settings, because
                    // push_fft receives the same array of values.
                    waterfall = std::make_shared<widgets::WaterfallPlot>(8192, 500);
                    waterfall->set_rate(120, 10);
                }
                // The callback uses this module's members, so the pan block has to be stopped
                // before they go away.
                fft_pan->on_fft = [this](float *values) {
                    if (waterfall)
                        waterfall->push_fft(values);
                    std::lock_guard<std::mutex> lock(fft_mutex);
                    // Reads exactly 8192 values, the transform size set above; the two have to
                    // change together. The lock guards this copy against a reader of fft_values
                    // and is not held while the waterfall is fed.
                    fft_values.assign(values, values + 8192);
                };
                return splitter->output_stream;
            }

            // Call after initb. Blocks that the settings did not ask for are null and passed over.
            void BaseDemodModule::start()
            {
                // The file source starts last (startSource): a block started after its input
                // has already ended clears that end and would wait for ever, which a
                // recording shorter than a few buffers makes likely.
                if (dc_blocker)
                    dc_blocker->start();
                if (freq_shifter)
                    freq_shifter->start();
                if (doppler_corrector)
                    doppler_corrector->start();
                if (splitter)
                {
                    if (intermediate_sink)
                    {
                        dsp::BasebandType type;
                        type.from_string(dump_intermediate);
                        // The sample type must be known before begin_recording opens the file,
                        // since it decides how the samples are written.
                        intermediate_sink->set_output_sample_type(type);
                        // Open before the splitter feeds it: live, samples may wait already.
                        std::string recording = intermediate_sink->begin_recording(
                            output_file_hint + "_" + std::to_string(samplerate) + "_intermediate_iq", (uint64_t)samplerate, false);
                        logger->trace("Recording intermediate to " + recording);
                    }
                    splitter->start();
                }
                if (fft_pan)
                    fft_pan->start();
                if (resampler)
                    resampler->start();
                if (agc)
                    agc->start();
            }

            // Call once everything that reads from the chain is running, including blocks added
            // after the gain control. Does nothing for a live input.
            void BaseDemodModule::startSource()
            {
                if (file_source)
                    file_source->start();
            }

            nlohmann::json BaseDemodModule::getModuleStats()
            {
                nlohmann::json stats;
                // A fraction from 0 to 1. A live input has a size of 0 and reports 0 instead of
                // dividing by it.
                stats["progress"] = filesize > 0 ? (double)progress / (double)filesize : 0.0;
                stats["snr"] = snr.load();
                stats["peak_snr"] = peak_snr.load();
                return stats;
            }

            // Stops the source first and then follows the chain, so each block is stopped after
            // the one that feeds it. A live input stream belongs to its provider and is not
            // stopped here.
            void BaseDemodModule::stop()
            {
                if (file_source)
                    file_source->stop();
                if (dc_blocker)
                    dc_blocker->stop();
                if (freq_shifter)
                    freq_shifter->stop();
                if (doppler_corrector)
                    doppler_corrector->stop();
                if (splitter)
                {
                    splitter->stop();
                    if (intermediate_sink)
                    {
                        // The splitter feeding the recording has stopped by now, so the file is
                        // closed after its last samples, and the sink's own work ends after that.
                        intermediate_sink->stop_recording();
                        intermediate_sink->stop();
                    }
                }
                if (fft_pan)
                    fft_pan->stop();
                if (resampler)
                    resampler->stop();
                if (agc)
                    agc->stop();
            }

            void BaseDemodModule::openSoftOutput()
            {
                // This is the name asked for; finishOutput replaces it with the one the file
                // really got.
                output_file = output_file_hint + ".soft";
                openResult(data_out, output_file);
            }

            void BaseDemodModule::logRunStart()
            {
                logger->info("Using input baseband " + input_file);
                logger->info("Demodulating to " + output_file_hint + ".soft");
                logger->info("Buffer size : %d", buffer_size);
            }

            // Sends count bytes to the ring buffer of a live pipeline or to the .soft file. Once a
            // write to the file has failed, output_error is set and later calls write nothing, so
            // the first error is the one reported.
            void BaseDemodModule::writeSoft(const int8_t *soft, int count)
            {
                if (output_type == MODULE_DATA_BYTE_STREAM)
                {
                    if (output_ring)
                        output_ring->write((const uint8_t *)soft, count);
                }
                else if (data_out.is_open() && !output_error)
                {
                    try
                    {
                        writeResult(data_out, output_file, soft, (size_t)count);
                    }
                    catch (std::exception &)
                    {
                        // Thrown from here it would leave the chain running; the run ends
                        // at the next buffer and the error goes on from finishOutput().
                        output_error = std::current_exception();
                        stop_requested = true;
                    }
                }
            }

            void BaseDemodModule::updateSNR(const complex_t *symbols, int n)
            {
                // Only the chosen estimator is fed, so the other holds no measurement and changing
                // the choice during a run would start from nothing.
                if (use_evm_snr)
                {
                    evm_snr_estimator.update(symbols, n);
                    snr = evm_snr_estimator.snr();
                }
                else
                {
                    m2m4_snr_estimator.update(symbols, n);
                    snr = m2m4_snr_estimator.snr();
                }
                // The peak only rises; it is not reset within this code when the signal fades.
                if (snr > peak_snr)
                    peak_snr = snr.load();
            }

            // Called after each buffer of symbols, and once more when the loop ends.
            void BaseDemodModule::updateProgress()
            {
                if (file_source)
                    progress = file_source->getPosition();

                int64_t now = nowSeconds();
                // Logs in seconds divisible by ten, and once in such a second however many buffers
                // arrive in it. A second without a buffer is skipped. The percentage is rounded to
                // one decimal: a fraction of 0.12345 becomes 123 and prints as 12.3.
                if (now % 10 == 0 && now != last_progress_log)
                {
                    last_progress_log = now;
                    // A live input has no size: its line carries the SNR only.
                    if (filesize > 0)
                        logger->info("Progress %f%%, SNR : %fdB, Peak SNR: %fdB", std::round(((double)progress / (double)filesize) * 1000.0) / 10.0,
                                     snr.load(), peak_snr.load());
                    else
                        logger->info("SNR : %fdB, Peak SNR: %fdB", snr.load(), peak_snr.load());
                }
            }

            // For a file this is true only after a stop request; its normal end arrives as -1 from
            // the symbol stream. A live run also ends here once its input is closed.
            bool BaseDemodModule::inputFinished()
            {
                if (stop_requested)
                    return true;
                if (!fileInput() && !input_open)
                    return true;
                return false;
            }

            // Writes one byte per symbol, so out needs room for n. scale sets how much of the
            // signed 8-bit range is used; clamp limits what would exceed it.
            void BaseDemodModule::realSoftSymbols(const float *symbols, int n, float scale, int8_t *out)
            {
                for (int i = 0; i < n; i++)
                    out[i] = dsp::constellation_t::clamp(scale * symbols[i]);
            }

            // Follows buffer_size as it stands at the call: four soft bytes for each sample of a
            // buffer, and at least a full stream buffer.
            size_t BaseDemodModule::softBufferSize() const { return std::max<size_t>(dsp::STREAM_BUFFER_SIZE, 4 * (size_t)buffer_size); }

            // The loop shared by real and complex symbols. convert turns n symbols into soft bytes
            // and returns how many it wrote, which need not be n; soft must be large enough for
            // its largest result.
            template <typename T>
            void BaseDemodModule::symbolLoop(dsp::stream<T> &symbols, int8_t *soft, const std::function<int(const T *, int, int8_t *)> &convert)
            {
                while (!inputFinished())
                {
                    int n = symbols.read();
                    if (n <= 0)
                    {
                        // An empty read is released like a full one, or the writer could not hand
                        // over its next buffer.
                        symbols.flush();
                        // -1: the end of the input went through the whole chain and every
                        // symbol before it has been read (or the chain was stopped).
                        if (n < 0)
                            break;
                        continue;
                    }
                    // Must finish before the flush below, which gives readBuffer back to the
                    // writer. The slower file or ring write then works from soft while the chain
                    // already refills the stream.
                    int count = convert(symbols.readBuffer, n, soft);
                    symbols.flush();
                    writeSoft(soft, count);
                    updateProgress();
                }
                // The source notes how far it read after handing on its last buffer, which may
                // be after the last symbols were taken: the end is read once it has come.
                updateProgress();
                logger->info("Demodulation finished");
            }

            // The two overloads of runSymbolLoop instantiate the template here, so its body need
            // not be in the header.
            void BaseDemodModule::runSymbolLoop(dsp::stream<float> &symbols, int8_t *soft, const std::function<int(const float *, int, int8_t *)> &convert)
            {
                symbolLoop(symbols, soft, convert);
            }

            void BaseDemodModule::runSymbolLoop(dsp::stream<complex_t> &symbols, int8_t *soft,
                                                const std::function<int(const complex_t *, int, int8_t *)> &convert)
            {
                symbolLoop(symbols, soft, convert);
            }

            // alpha and taps come in with the caller's defaults and are changed only by parameters
            // that are present.
            void BaseDemodModule::readRRCParams(float &alpha, int32_t &taps, bool alpha_required)
            {
                if (params::has(parameters, "rrc_alpha"))
                {
                    alpha = (float)params::number(parameters, "rrc_alpha", 0, 1);
                    // The range check above lets 0 through. The test follows the cast, so a number
                    // too small for a float, which turns into 0, is refused as well.
                    if (alpha <= 0)
                        throw TESSARY_ERROR("Parameter rrc_alpha must be above 0, not 0");
                }
                else if (alpha_required)
                    throw TESSARY_ERROR("RRC Alpha parameter must be present!");
                // Any 32-bit count is taken here; checkRRCTaps is the one that limits it.
                taps = (int32_t)params::integer(parameters, "rrc_taps", INT32_MIN, INT32_MAX, taps, params::Booleans::AsZeroOrOne);
            }

            // Call before building a filter from the count, whether it was read from a parameter
            // or set by the caller.
            void BaseDemodModule::checkRRCTaps(int32_t taps)
            {
                if (taps < 1 || taps > 65535)
                    throw TESSARY_ERROR("RRC taps must be between 1 and 65535!");
            }

            // The arguments hold the demodulator's defaults on entry and the values to use on
            // return. with_alpha allows the single setting clock_alpha, from which both gains are
            // derived.
            void BaseDemodModule::readClockParams(float &gain_omega, float &mu, float &gain_mu, float &omega_relative_limit, bool with_alpha)
            {
                if (with_alpha && params::has(parameters, "clock_alpha"))
                {
                    float a = (float)params::number(parameters, "clock_alpha", 0, 1);
                    gain_mu = a;
                    // A quarter of the square: an alpha of 0.02 gives a gain_mu of 0.02 and a
                    // gain_omega of 0.0001.
                    gain_omega = (float)((double)a * (double)a * 0.25);
                }
                // Read after clock_alpha with its results as fallbacks, so a gain given by name
                // overrides the derived one.
                gain_omega = (float)params::number(parameters, "clock_gain_omega", -1e6, 1e6, gain_omega);
                mu = (float)params::number(parameters, "clock_mu", -1e6, 1e6, mu);
                gain_mu = (float)params::number(parameters, "clock_gain_mu", -1e6, 1e6, gain_mu);
                omega_relative_limit = (float)params::number(parameters, "clock_omega_relative_limit", -1e6, 1e6, omega_relative_limit);
            }

            // Call after initb, which creates the file source. Without one the size is 0, which
            // the progress code takes as unknown.
            void BaseDemodModule::openRun(bool soft_file)
            {
                filesize = file_source ? file_source->getFilesize() : 0;
                if (soft_file)
                    openSoftOutput();
            }

            // Ends a run in a fixed order: stop the chain, collect the source's errors, commit the
            // output, then report the errors. When both are set, a failed read is reported rather
            // than damage. A live chain is not stopped here.
            void BaseDemodModule::endRun()
            {
                std::string failure, unread;
                if (fileInput())
                {
                    // Comes first so that no block is still working when the errors are read and
                    // the output is closed.
                    stop();
                    if (file_source)
                    {
                        failure = file_source->readFailure();
                        unread = file_source->error(); // a read that failed part-way
                    }
                    // Nothing at all read is a recording that cannot be used, not an empty one;
                    // a stream tells only at its end that it brought no sample.
                    if (file_source && file_source->samplesRead() == 0 && !stop_requested)
                    {
                        // Thrown before finishOutput, so no empty result is committed. A run
                        // aborted before its first sample does not get here, as stopping it was
                        // the user's choice.
                        if (!failure.empty())
                            throw TESSARY_ERROR("Cannot read baseband " + input_file + " : " + failure);
                        if (std::string why = file_source->whyUnplayable(); !why.empty())
                            throw TESSARY_ERROR(why);
                    }
                }
                finishOutput();
                // What was demodulated up to a failed read is kept and goes on to the next steps,
                // as up to damage; the run then fails, naming the file and the reason.
                if (!unread.empty())
                    throw pipeline::DamagedInputError(unread, __FILE__, __LINE__);
                if (!failure.empty())
                    throw pipeline::DamagedInputError("The recording " + input_file + " is damaged: " + failure, __FILE__, __LINE__);
            }

            // Also used directly by endRun for live runs, where it closes whatever output is open.
            void BaseDemodModule::finishOutput()
            {
                // Done before anything below can throw, so the sound stops even when the run ends
                // with an error.
                if (audio_playing)
                {
                    audio_sink->stop();
                    audio_sink.reset();
                    audio_playing = false;
                }
                // The one figure a user wants from a run without a window.
                logger->info("Signal : SNR %.1f dB at the end, %.1f dB at its peak", (float)snr, (float)peak_snr);
                // Thrown before the commit, so an output with a failed write does not take its
                // final name; the destructor keeps what was written under the partial one.
                if (output_error)
                    std::rethrow_exception(output_error);
                // The name really taken is the one the next step reads.
                output_file = commitResult(data_out, output_file);
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
