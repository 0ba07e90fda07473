#include "dsp/ddc/fft_ddc.h"

#include "common/dsp/filter/fft_filter.h"
#include "dsp/ddc/ddc_common.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
        // β of a 50 dB Kaiser design, times π as the channel filters have always used it;
        // with 14401 taps the stop band lies far below what single-precision FFTs resolve.
        constexpr double KAISER_BETA = 14.298204980577083;
        // Input collected before the first block, grown as buffers arrive.
        constexpr int INITIAL_BUFFER = 8192;
    } // namespace

    void FFTDDCBlock::IOInfo::initFFTFilter(FFTDDCBlock *block)
    {
        // Before the block's first init() there is nothing to design with; a pass-through
        // output is never filtered, and many of them (one per "noutputs") cost no transforms.
        // Every change that makes an output filtered designs its filter at once.
        if (!block->fft || passthrough())
            return;
        const int size = block->fft_size;
        const int ntaps = block->ntaps;
        if (!ifft || ifft->size() != size)
            ifft = std::make_shared<dsp::FFTPlan>(size, dsp::FFTPlan::Direction::Backward);

        // The low-pass moved onto the channel's offset from the input's centre, phase
        // referenced to the first tap. The angle j·φ reaches thousands of radians over 14401
        // taps: taken in single precision its rounding alone (up to 1e-3 rad) would raise the
        // stop band to about −90 dB, so the phase factor is computed in double.
        std::vector<float> h = ddc::channel_taps(block->half_taps, KAISER_BETA, bw, block->samplerate);
        const double phi = TWO_PI * (freq - block->frequency) / block->samplerate;
        std::vector<complex_t> taps(ntaps);
        for (int j = 0; j < ntaps; j++)
        {
            std::complex<double> c = (double)h[j] * std::polar(1.0, std::fmod(j * phi, TWO_PI));
            taps[j] = complex_t((float)c.real(), (float)c.imag());
        }
        filter_spectrum.resize(size);
        dsp::overlap_add_tap_spectrum(taps.data(), ntaps, *block->fft, filter_spectrum.data());
        overlap.resize(ntaps - 1);
    }

    FFTDDCBlock::FFTDDCBlock() : DownConverterBlock("fft_ddc_c") {}

    FFTDDCBlock::~FFTDDCBlock()
    {
        fft.reset();
        buffer.clear();
    }

    FFTDDCBlock::IOInfo &FFTDDCBlock::info(int index) { return *std::static_pointer_cast<IOInfo>(outputs.at(index).port_data); }

    void FFTDDCBlock::init()
    {
        // Under the lock: a configuring thread may be designing a filter with the forward
        // transform this replaces.
        std::lock_guard<std::mutex> lock(outputs_mtx);
        ntaps = 2 * half_taps + 1;
        int p = (int)std::ceil(std::log((double)ntaps) / 0.6931471805599453);
        fft_size = (int)(2 * std::pow(2.0, p));
        samples_per_fft = fft_size - ntaps + 1;
        printf("TAPS %d FFT %d SAMP %d\n", ntaps, fft_size, samples_per_fft);

        fft.reset();
        fft = std::make_shared<dsp::FFTPlan>(fft_size, dsp::FFTPlan::Direction::Forward);
        buffer.resize(INITIAL_BUFFER);
        buffer_capacity = INITIAL_BUFFER;
        buffer_fill = 0;
        for (size_t o = 0; o < outputs.size(); o++)
            info((int)o).initFFTFilter(this);
    }

    bool FFTDDCBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!take_input(in_stream, in))
            return true;

        const uint32_t n = in.size;
        bool filtering = false;
        take_outputs();
        for (auto &output : in_use)
        {
            bool passthrough;
            {
                std::lock_guard<std::mutex> lock(outputs_mtx);
                passthrough = std::static_pointer_cast<IOInfo>(output.record)->passthrough();
            }
            if (!passthrough)
            {
                filtering = true;
                continue;
            }
            writeOutput(outputs_mtx, flight, *output.stream,
                        [&](DSPStream &stream)
                        {
                            DSPBuffer out;
                            if (!stream.alloc_unless_abandoned((size_t)n * sizeof(complex_t), out))
                                return;
                            if (n > 0)
                                std::memcpy(out.data, in.data, (size_t)n * sizeof(complex_t));
                            out.type = SAMPLES;
                            out.max_size = n;
                            out.size = n;
                            stream.filled_queue.wait_enqueue(out);
                        });
        }
        in_use.clear();

        // Input is collected only while some output filters it.
        if (filtering && n > 0)
        {
            const complex_t *fresh = in.samples<complex_t>();
            uint64_t left = n;
            filter_blocks(fresh, left);
            // What does not yet complete a block waits.
            if (buffer_fill + left > buffer_capacity)
            {
                buffer_capacity = 2 * (buffer_capacity + left);
                buffer.resize(buffer_capacity);
            }
            std::memcpy((void *)(buffer.data() + buffer_fill), fresh, (size_t)left * sizeof(complex_t));
            buffer_fill += left;
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    void FFTDDCBlock::filter_blocks(const complex_t *&fresh, uint64_t &left)
    {
        const int spf = samples_per_fft;
        // Strictly more than a block must wait, as in the FFT filter's framing. A block is
        // the samples waiting, then the new ones, copied straight into the transform.
        while (buffer_fill + left > (uint64_t)spf)
        {
            {
                std::lock_guard<std::mutex> lock(outputs_mtx);
                const uint64_t waiting = std::min(buffer_fill, (uint64_t)spf), taken = (uint64_t)spf - waiting;
                complex_t *fin = fft->in();
                std::memcpy((void *)fin, buffer.data(), (size_t)waiting * sizeof(complex_t));
                std::memcpy((void *)(fin + waiting), fresh, (size_t)taken * sizeof(complex_t));
                if (waiting < buffer_fill) // more than a block was waiting (a block size just made smaller)
                    std::memmove((void *)buffer.data(), buffer.data() + waiting, (size_t)(buffer_fill - waiting) * sizeof(complex_t));
                buffer_fill -= waiting;
                fresh += taken;
                left -= taken;
                std::memset((void *)(fin + spf), 0, (size_t)(fft_size - spf) * sizeof(complex_t));
                fft->execute();
                // Kept apart: the transform is also the scratch of a filter designed while
                // the outputs below wait for room without the lock.
                block_spectrum.assign(fft->out(), fft->out() + fft_size);
            }

            take_outputs();
            for (auto &output : in_use)
                writeOutput(outputs_mtx, flight, *output.stream,
                            [&](DSPStream &stream)
                            {
                                {
                                    std::lock_guard<std::mutex> lock(outputs_mtx);
                                    IOInfo &io = *std::static_pointer_cast<IOInfo>(output.record);
                                    if (io.passthrough() || !io.ifft)
                                        return; // no filtered output is left without its filter (see initFFTFilter)
                                }
                                DSPBuffer out;
                                if (!stream.alloc_unless_abandoned((size_t)spf * sizeof(complex_t), out))
                                    return;
                                uint32_t kept = 0;
                                {
                                    std::lock_guard<std::mutex> lock(outputs_mtx);
                                    IOInfo &io = *std::static_pointer_cast<IOInfo>(output.record);
                                    if (!io.passthrough() && io.ifft) // as above, unless changed meanwhile
                                        kept = filter_into(io, out.samples<complex_t>());
                                }
                                out.type = SAMPLES;
                                out.max_size = spf;
                                out.size = kept;
                                stream.filled_queue.wait_enqueue(out);
                            });
            in_use.clear();
        }
    }

    uint32_t FFTDDCBlock::filter_into(IOInfo &io, complex_t *dst)
    {
        const int spf = samples_per_fft;
        dsp::overlap_add_block(block_spectrum.data(), io.filter_spectrum.data(), *io.ifft, io.overlap.data(), ntaps);
        const complex_t *result = io.ifft->out();
        std::memcpy((void *)io.overlap.data(), result + spf, (size_t)(ntaps - 1) * sizeof(complex_t));
        lv_32fc_t delta = lv_cmake(io.phase_delta.real, io.phase_delta.imag);
        lv_32fc_t phase = lv_cmake(io.phase.real, io.phase.imag);
        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)dst, (const lv_32fc_t *)result, delta, &phase, spf);
        io.phase = complex_t(lv_creal(phase), lv_cimag(phase));

        uint32_t kept = spf;
        if (io.dec > 1)
        {
            // Keep the sample that brings the counter up to dec, then every dec-th: the same
            // samples as counting one by one, without a test per sample.
            int first = std::max(0, io.dec - 1 - io.dec_counter);
            kept = 0;
            int last = -1;
            for (int i = first; i < spf; i += io.dec)
                dst[kept++] = dst[last = i];
            io.dec_counter = last < 0 ? io.dec_counter + spf : spf - 1 - last;
        }
        return kept;
    }

    BlockIO &FFTDDCBlock::add_output(std::string id, double freq, double bw, int dec, bool forward_terminator)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        auto io = std::make_shared<IOInfo>();
        io->id = id;
        io->forward_terminator = forward_terminator;
        io->freq = freq;
        io->bw = bw;
        io->dec = dec;
        io->set_rotation(frequency, samplerate);
        io->initFFTFilter(this);
        outputs.push_back({id, COMPLEX, std::make_shared<DSPStream>(4), io});
        output_count = (int)outputs.size();
        return outputs.back();
    }

    int FFTDDCBlock::remove_output(const std::string &id)
    {
        std::vector<std::shared_ptr<DSPStream>> gone;
        {
            std::unique_lock<std::mutex> lock(outputs_mtx);
            for (size_t o = 0; o < outputs.size();)
            {
                if (info((int)o).id != id)
                {
                    o++;
                    continue;
                }
                gone.push_back(outputs[o].stream);
                outputs.erase(outputs.begin() + (long)o);
            }
            output_count = (int)outputs.size();
            for (auto &stream : gone)
                flight.let_go(lock, *stream);
        }
        // The worker writes them no more: the end marker goes from here, and a consumer slow
        // to give a buffer back for it holds this call only.
        for (auto &stream : gone)
            stream->send_terminator();
        return (int)gone.size();
    }

    std::shared_ptr<void> FFTDDCBlock::new_output(int j)
    {
        auto io = std::make_shared<IOInfo>();
        io->id = std::to_string(j);
        // No decimation, spelt as the "_dec" setting stores it (it raises 0 to 1), so a saved
        // document loads back unchanged.
        io->dec = 1;
        io->set_rotation(frequency, samplerate);
        io->initFFTFilter(this);
        return io;
    }

    void FFTDDCBlock::input_changed(ddc::Output &io, bool)
    {
        static_cast<IOInfo &>(io).initFFTFilter(this);
    }

    void FFTDDCBlock::output_changed(ddc::Output &output, const std::string &setting)
    {
        IOInfo &io = static_cast<IOInfo &>(output);
        if (setting == "freq")
        {
            io.set_rotation(frequency, samplerate);
            io.initFFTFilter(this);
        }
        else if (setting == "bw")
            io.initFFTFilter(this);
        else
        {
            io.dec = std::max(1, io.dec);
            if (!io.ifft)
                io.initFFTFilter(this);
        }
    }
} // namespace corvane::ndsp
