#pragma once

// Shared by the demodulator tests: running a module over a recording (from a file or as
// live samples), and lining its output up with what the recording carries.

#include "common/dsp/complex.h"
#include "common/dsp/ring_buffer.h"
#include "common/dsp/stream.h"
#include "pipeline/module.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/timing.h"

extern "C"
{
#include <fec.h>
}

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace demod_test
{
    inline const std::string DATA = std::string(TESSARY_TEST_DATA_DIR) + "/demod/";

    struct DemodRun
    {
        std::vector<int8_t> soft;
        nlohmann::json stats;
    };

    // Demodulates a file to `<dir>/out.soft` and returns the soft bytes.
    template <typename Module = corvane::pipeline::demod::PSKDemodModule>
    inline DemodRun demodulate(const std::string &input, nlohmann::json params)
    {
        using namespace corvane::pipeline;
        test_support::TempDir dir;
        auto module = std::make_shared<Module>(input, dir.file("out"), params);
        module->setInputType(MODULE_DATA_FILE);
        module->setOutputType(MODULE_DATA_FILE);
        module->init();
        module->process();
        EXPECT_EQ(module->getOutput(), dir.file("out.soft"));
        auto bytes = test_support::readFileBytes(dir.file("out.soft"));
        return {std::vector<int8_t>(bytes.begin(), bytes.end()), module->getModuleStats()};
    }

    // The lowest error rate of one demodulated axis against any of the reference bit streams,
    // with either sign (or positive for a one only) and any offset, past the symbols the
    // loops take to settle.
    inline double axisErrorRate(const std::vector<float> &axis, const std::vector<std::vector<uint8_t>> &refs, size_t settle,
                                bool either_sign = true)
    {
        double best_rate = 1;
        for (const auto &ref : refs)
            for (int sign : {1, -1})
            {
                if (sign < 0 && !either_sign)
                    continue;
                long best_offset = 0;
                size_t best_errors = SIZE_MAX;
                for (long offset = -300; offset <= 300; offset++)
                {
                    size_t errors = 0;
                    for (size_t k = settle; k < settle + 600 && k < axis.size(); k++)
                    {
                        long e = (long)k + offset;
                        errors += e < 0 || (size_t)e >= ref.size() || (sign * axis[k] > 0) != (ref[e] == 1);
                    }
                    if (errors < best_errors)
                        best_errors = errors, best_offset = offset;
                }
                size_t errors = 0, count = 0;
                for (size_t k = settle; k < axis.size(); k++)
                {
                    long e = (long)k + best_offset;
                    if (e < 0 || (size_t)e >= ref.size())
                        continue;
                    errors += (sign * axis[k] > 0) != (ref[e] == 1);
                    count++;
                }
                if (count > 1000)
                    best_rate = std::min(best_rate, (double)errors / count);
            }
        return best_rate;
    }

    inline double qfunc(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

    // CCSDS rate-1/2 K=7 code of `bits`, and the soft symbols of a demodulator lined up with
    // it and decoded by libfec.
    inline std::vector<uint8_t> ccsdsEncode(const std::vector<uint8_t> &bits)
    {
        std::vector<uint8_t> code(2 * bits.size());
        unsigned state = 0;
        for (size_t i = 0; i < bits.size(); i++)
        {
            state = ((state << 1) | bits[i]) & 0x7F;
            code[2 * i] = __builtin_parity(state & 0x4F);
            code[2 * i + 1] = __builtin_parity(state & 0x6D);
        }
        return code;
    }

    // Soft values (one per code bit) lined up with the code: the carrier phase and the
    // symbol offset the demodulator settled on are found by trying them all on hard decisions.
    struct Aligned
    {
        std::vector<int8_t> soft; // soft[i] belongs to code bit first_bit + i
        size_t first_bit = 0;
        double ber = 1; // code-bit errors after the loops settled
    };

    // `settle` output symbols are skipped; offsets from `offset_from` to `offset_to` are tried.
    inline Aligned align(const std::vector<int8_t> &soft, const std::vector<uint8_t> &code, int per_symbol, long settle = 1500,
                         long offset_from = -300, long offset_to = 300)
    {
        const int rotations = per_symbol == 1 ? 2 : 4;
        const size_t nsym = soft.size() / per_symbol;
        auto rotated = [&](size_t k, int r, int axis) -> int {
            int i = soft[per_symbol * k], q = per_symbol == 2 ? soft[per_symbol * k + 1] : 0;
            for (int t = 0; t < r; t++)
            {
                if (per_symbol == 1)
                    i = -i;
                else
                {
                    int ni = -q;
                    q = i;
                    i = ni;
                }
            }
            return axis == 0 ? i : q;
        };

        long best_offset = 0;
        int best_rot = 0;
        size_t best_errors = SIZE_MAX, best_count = 1;
        for (int r = 0; r < rotations; r++)
            for (long offset = offset_from; offset <= offset_to; offset++) // expected symbol = output symbol + offset
            {
                size_t errors = 0, count = 0;
                for (size_t k = settle; k < nsym && k < (size_t)settle + 600; k++)
                {
                    long e = (long)k + offset;
                    if (e < 0 || (size_t)(e + 1) * per_symbol > code.size())
                        continue;
                    for (int a = 0; a < per_symbol; a++)
                    {
                        errors += (rotated(k, r, a) > 0) != (code[e * per_symbol + a] == 1);
                        count++;
                    }
                }
                if (count > 500 && errors * best_count < best_errors * count)
                    best_errors = errors, best_count = count, best_offset = offset, best_rot = r;
            }

        Aligned out;
        size_t first_k = settle;
        out.first_bit = (size_t)((long)first_k + best_offset) * per_symbol;
        size_t errors = 0;
        for (size_t k = first_k; k < nsym; k++)
        {
            long e = (long)k + best_offset;
            if ((size_t)(e + 1) * per_symbol > code.size())
                break;
            for (int a = 0; a < per_symbol; a++)
            {
                int v = rotated(k, best_rot, a);
                out.soft.push_back((int8_t)v);
                errors += (v > 0) != (code[e * per_symbol + a] == 1);
            }
        }
        out.ber = out.soft.empty() ? 1 : (double)errors / out.soft.size();
        return out;
    }

    // libfec decodes from state 0 and traces back from state 0: the first and last few dozen
    // bits of a stretch cut from the middle of a stream are not trusted.
    inline size_t viterbiErrors(const Aligned &a, const std::vector<uint8_t> &bits, size_t margin, size_t *checked)
    {
        size_t nbits = a.soft.size() / 2;
        size_t first_info = a.first_bit / 2;
        std::vector<uint8_t> sym(2 * nbits);
        for (size_t i = 0; i < sym.size(); i++)
            sym[i] = (uint8_t)(a.soft[i] + 128);
        int polys[2] = {0x4F, 0x6D};
        set_viterbi27_polynomial(polys);
        void *vp = create_viterbi27((int)nbits);
        init_viterbi27(vp, 0);
        update_viterbi27_blk(vp, sym.data(), (int)nbits);
        std::vector<uint8_t> packed(nbits / 8 + 1);
        chainback_viterbi27(vp, packed.data(), (unsigned)nbits, 0);
        delete_viterbi27(vp);

        size_t errors = 0;
        *checked = 0;
        for (size_t i = margin; i + margin < nbits && first_info + i < bits.size(); i++)
        {
            errors += ((packed[i / 8] >> (7 - i % 8)) & 1) != bits[first_info + i];
            (*checked)++;
        }
        return errors;
    }


    // The cs16 recording at `path` as complex floats.
    inline std::vector<complex_t> readCs16(const std::string &path)
    {
        auto raw = test_support::readFileBytes(path);
        std::vector<complex_t> out(raw.size() / 4);
        for (size_t i = 0; i < out.size(); i++)
        {
            int16_t iq[2];
            std::memcpy(iq, &raw[4 * i], 4);
            out[i] = complex_t{iq[0] / 32767.0f, iq[1] / 32767.0f};
        }
        return out;
    }

    struct LiveRun
    {
        size_t received = 0;
        nlohmann::json stats;
        bool soft_file = false;
    };

    // The live pipeline's order: samples into the module's input stream, soft bytes out of
    // its ring, then the input closed and stop() called from another thread while process()
    // may still be waiting for symbols.
    template <typename Module>
    inline LiveRun runLive(const std::string &recording, nlohmann::json params, size_t expect)
    {
        using namespace corvane::pipeline;
        test_support::TempDir dir;
        params.erase("baseband_format");
        auto module = std::make_shared<Module>("", dir.file("live"), params);
        auto input = std::make_shared<dsp::stream<complex_t>>();
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
        module->input_stream = input;
        module->output_ring = ring;
        module->setInputType(MODULE_DATA_SAMPLE_STREAM);
        module->setOutputType(MODULE_DATA_BYTE_STREAM);
        module->input_open = true;
        module->init();

        std::thread processing([&] { module->process(); });
        std::atomic<size_t> received{0};
        std::thread reader([&] {
            uint8_t buf[64];
            int delivered = 0;
            while (ring->read(buf, 64, &delivered) == 64)
                received += 64;
            received += delivered;
        });

        auto samples = readCs16(recording);
        for (size_t done = 0; done < samples.size();)
        {
            size_t n = std::min<size_t>(4096, samples.size() - done);
            std::copy(samples.begin() + done, samples.begin() + done + n, input->writeBuffer);
            input->commit((int)n);
            done += n;
        }
        // However long the chain takes on a loaded machine; the deadline only ends a run that
        // would never get there.
        test_support::waitUntil([&] { return received >= expect; });

        module->input_open = false;
        input->stopReader();
        input->stopWriter();
        module->stop();
        processing.join();
        ring->stopReader();
        ring->stopWriter();
        reader.join();
        return {received.load(), module->getModuleStats(), std::filesystem::exists(dir.file("live.soft"))};
    }

} // namespace demod_test
