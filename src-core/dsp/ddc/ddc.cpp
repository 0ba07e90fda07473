/*
 * Splits one complex input stream into several outputs, each shifted in frequency, optionally
 * filtered, and decimated on its own. For each input buffer, work() goes through the outputs in
 * use and writes each a buffer of its own from the same samples. The rotation phase, filter and
 * decimation counter stay in the output's record, so they run on across buffers; outputs_mtx
 * guards that record while a buffer is computed.
 */
#include "dsp/ddc/ddc.h"

#include "dsp/ddc/ddc_common.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        // β of an 80 dB Kaiser design, times π as the channel filters have always used it.
        constexpr double KAISER_BETA = 24.68431029334494;
    } // namespace

    void DDC_Block::IOInfo::recalc_bw(double samplerate)
    {
        // Zero bandwidth means no filter. A decimation set during that time never reached the
        // filter, so it is passed along with the new taps below.
        if (bw == 0)
            return;
        fir.replace_taps(ddc::channel_taps(FILTER_HALF_LENGTH, KAISER_BETA, bw, samplerate));
        fir.set_cfg("decimation", dec);
    }

    DDC_Block::DDC_Block() : DownConverterBlock("ddc_c") {}

    DDC_Block::~DDC_Block() = default;

    // An index out of range throws. The reference stays good only while the output keeps its
    // record.
    DDC_Block::IOInfo &DDC_Block::info(int index) { return *std::static_pointer_cast<IOInfo>(outputs.at(index).port_data); }

    bool DDC_Block::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!take_input(in_stream, in))
            return true;

        const uint32_t n = in.size;
        // Room for the count before decimation, because all n shifted samples are first written to
        // the output buffer and then thinned in place.
        const uint32_t room = std::max(in.max_size, n);
        take_outputs();
        for (auto &output : in_use)
            writeOutput(outputs_mtx, flight, *output.stream,
                        [&](DSPStream &stream)
                        {
                            DSPBuffer out;
                            if (!stream.alloc_unless_abandoned((size_t)room * sizeof(complex_t), out))
                                return;
                            uint32_t size = n;
                            {
                                // The output's settings may change between two buffers, never
                                // inside one.
                                std::lock_guard<std::mutex> lock(outputs_mtx);
                                IOInfo &io = *std::static_pointer_cast<IOInfo>(output.record);
                                complex_t *dst = out.samples<complex_t>();
                                const complex_t *src = in.samples<complex_t>();
                                if (io.freq != 0 && n > 0)
                                {
                                    const lv_32fc_t step(io.phase_delta.real, io.phase_delta.imag);
                                    // The rotator advances io.phase itself, so the next buffer
                                    // continues without a phase jump.
                                    volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)dst, (const lv_32fc_t *)src, step, (lv_32fc_t *)&io.phase, n);
                                }
                                else if (n > 0)
                                    std::memcpy((void *)dst, src, sizeof(complex_t) * n);

                                if (io.bw != 0)
                                    size = io.fir.process(dst, n, dst);
                                else if (io.dec > 1 && n > 0)
                                {
                                    size = 0;
                                    // Keeps each dec-th sample, counting across buffers: with dec
                                    // 3 and a counter of 0, 7 samples keep indexes 2 and 5 and
                                    // leave the counter at 1, so the next buffer first keeps index
                                    // 1. Writing in place works since size never passes i.
                                    for (uint32_t i = 0; i < n; i++)
                                        if (++io.dec_counter >= io.dec)
                                        {
                                            dst[size++] = dst[i];
                                            io.dec_counter = 0;
                                        }
                                }
                            }
                            out.type = SAMPLES;
                            out.max_size = room;
                            out.size = size;
                            stream.filled_queue.wait_enqueue(out);
                        });
        in_use.clear();
        // Given back only after the last output, since each one reads the input samples directly.
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    std::shared_ptr<void> DDC_Block::new_output(int j)
    {
        auto io = std::make_shared<IOInfo>();
        io->id = std::to_string(j);
        return io;
    }

    void DDC_Block::input_changed(ddc::Output &io, bool rate_changed)
    {
        // The taps depend on the sample rate but not on the input frequency, so other changes
        // leave the filter alone.
        if (rate_changed)
            static_cast<IOInfo &>(io).recalc_bw(samplerate);
    }

    void DDC_Block::output_changed(ddc::Output &output, const std::string &setting)
    {
        IOInfo &io = static_cast<IOInfo &>(output);
        if (setting == "freq")
            io.set_rotation(frequency, samplerate);
        else if (setting == "bw")
            io.recalc_bw(samplerate);
        else if (io.bw != 0) // a filtered output takes its new decimation at once, as an unfiltered one does
            io.fir.set_cfg("decimation", io.dec);
    }
} // namespace corvane::ndsp
