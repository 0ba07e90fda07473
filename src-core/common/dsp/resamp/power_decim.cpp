/*
 * Decimates by powers of two with fixed filter cascades kept in constant tables. The constructor
 * checks the factor, picks the plan and builds one DecimatingFIRFilter per stage; process() passes
 * samples through them in order, using out as the working buffer between stages. work() connects
 * process() to the input and output streams. A factor of 1 leaves stages empty, and process() then
 * copies.
 */
#include "common/dsp/resamp/power_decim.h"

#include "core/exception.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace dsp
{
    namespace power_decim
    {
        namespace
        {
            // Entries are decimation, tap count and tap table, and the decimations of a plan must
            // multiply to the number in its name: plan_2048 is 64 · 8 · 2 · 2. The tap count must
            // match the table's length, as the constructor copies that many floats through a bare
            // pointer.
            const Stage plan_2[] = {{2, 69, fir_2_2_taps}};
            const Stage plan_4[] = {{2, 12, fir_4_2_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_8[] = {{4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_16[] = {{8, 54, fir_16_8_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_32[] = {{8, 44, fir_32_8_taps}, {2, 12, fir_4_2_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_64[] = {{8, 36, fir_64_8_taps}, {4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_128[] = {{16, 72, fir_128_16_taps}, {4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_256[] = {{32, 143, fir_256_32_taps}, {4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_512[] = {{32, 129, fir_512_32_taps}, {8, 54, fir_16_8_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_1024[] = {{64, 257, fir_1024_64_taps}, {8, 54, fir_16_8_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_2048[] = {{64, 329, fir_2048_64_taps}, {8, 44, fir_32_8_taps}, {2, 12, fir_4_2_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_4096[] = {{64, 400, fir_4096_64_taps}, {8, 36, fir_64_8_taps}, {4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
            const Stage plan_8192[] = {{128, 726, fir_8192_128_taps}, {8, 36, fir_64_8_taps}, {4, 27, fir_8_4_taps}, {2, 69, fir_2_2_taps}};
        } // namespace

        // Indexed by log2(decimation) − 1, so the order matters. Each count has to equal the
        // length of its stage array, since the pointer does not carry it.
        const Plan plans[13] = {
            {1, plan_2},    {2, plan_4},    {2, plan_8},    {2, plan_16},   {3, plan_32},   {3, plan_64},   {3, plan_128},
            {3, plan_256},  {3, plan_512},  {3, plan_1024}, {4, plan_2048}, {4, plan_4096}, {4, plan_8192},
        };
    } // namespace power_decim

    template <typename T>
    PowerDecimatorBlock<T>::PowerDecimatorBlock(std::shared_ptr<stream<T>> input, unsigned int d) : Block<T, T>(std::move(input))
    {
        // The upper bound keeps the cast to int below from changing the value.
        if (d == 0 || d > (unsigned int)INT_MAX)
            throw TESSARY_ERROR("Power Decimator decimation must be between 1 and 8192!");
        decimation = (int)d;
        if (decimation <= 1)
            return;
        // 2 gives 0, 8 gives 2 and 8192 gives 12, the last plan.
        int plan_id = (int)(std::log2((double)decimation) - 1);
        if (plan_id > 13)
            throw TESSARY_ERROR("Power Decimator Plan ID over 13!");
        // A power of two has a single bit set, so the AND is zero. 12 & 11 is 8, so 12 is refused;
        // its truncated id of 2 would otherwise pick the plan for 8.
        if ((decimation & (decimation - 1)) != 0)
            throw TESSARY_ERROR("Power Decimator Plan decimation is NOT a power of 2!");
        // Has to come before the table lookup: 16384 gives id 13, one past the last entry.
        if (decimation > max_decim())
            throw TESSARY_ERROR("Power Decimator has no plan above 8192!");

        const power_decim::Plan &plan = power_decim::plans[plan_id];
        for (int s = 0; s < plan.nstages; s++)
        {
            const power_decim::Stage &stage = plan.stages[s];
            std::vector<float> taps(stage.taps, stage.taps + stage.ntaps);
            stages.push_back(std::make_unique<DecimatingFIRFilter<T>>(std::move(taps), stage.decimation));
        }
    }

    template <typename T>
    int PowerDecimatorBlock<T>::process(const T *in, int count, T *out)
    {
        if (count <= 0)
            return 0;
        if (stages.empty())
        {
            if (in != out)
                std::memmove((void *)out, (const void *)in, sizeof(T) * (size_t)count);
            return count;
        }
        // Each stage takes its whole input into its own history before writing: in place is safe.
        int n = stages[0]->process(in, count, out);
        // Later stages read the n samples the previous stage left in out and overwrite them from
        // the start.
        for (size_t s = 1; s < stages.size(); s++)
            n = stages[s]->process(out, n, out);
        return n;
    }

    template <typename T>
    void PowerDecimatorBlock<T>::work()
    {
        int n = this->input_stream->read();
        if (n <= 0)
        {
            this->input_stream->flush();
            return;
        }
        int count = process(this->input_stream->readBuffer, n, this->output_stream->writeBuffer);
        // Flushed after process() returns, because the first stage reads straight from readBuffer.
        this->input_stream->flush();
        this->output_stream->commit(count);
    }

    template class PowerDecimatorBlock<complex_t>;
    template class PowerDecimatorBlock<float>;
} // namespace dsp
