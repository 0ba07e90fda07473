/*
 * Predicts a run of n-bit values from their predecessors, folds the differences into unsigned
 * numbers and codes those sixteen at a time. The mapped array links the two halves: an encoder
 * fills it with a mapper and passes it to encodeGaggles, a decoder fills it with decodeGaggles and
 * then runs the matching de-mapper. Both sides need the same n and GaggleParameters, since neither
 * is written to the stream here. On the reading side the context's budget_reached and segment_full
 * flags end the loops early.
 */
#include "image/ccsds122/gaggle.h"

#include <algorithm>

namespace ccsds122
{
    // The all-ones identifier stands for uncoded, so largest_k has to stay below it. Three
    // identifier bits for n = 5 to 8 give k = 0 to 6 and leave 7 for uncoded; with four bits for n
    // = 9 or 10 the identifiers 9 to 14 go unused.
    GaggleParameters dcParameters(int n)
    {
        if (n == 2)
            return {1, 0};
        if (n >= 3 && n <= 4)
            return {2, 2};
        if (n >= 5 && n <= 8)
            return {3, 6};
        if (n >= 9 && n <= 10)
            return {4, 8};
        // No value is returned past this point, so ErrorMsg must not come back.
        ErrorMsg(BPE_DATA_ERROR);
    }

    GaggleParameters bitDepthParameters(int n)
    {
        if (n == 2)
            return {1, 0};
        if (n >= 3 && n <= 4)
            return {2, 2};
        if (n == 5)
            return {3, 6};
        ErrorMsg(BPE_DATA_ERROR);
    }

    namespace
    {
        // Within distance t of the previous value both signs are possible and interleave as 0, -1,
        // 1, -2, 2 to 0, 1, 2, 3, 4. Further out just one sign still fits the range, so no sign is
        // coded. With range 0 to 7 and previous 2, t is 2: current 0 maps to 3 and current 5 to 2
        // + 3 = 5. The result stays within 0 to high - low if both inputs are in range.
        inline uint64_t mapDifference(int64_t previous, int64_t current, int64_t low, int64_t high)
        {
            const int64_t d = current - previous;
            const int64_t t = std::min(previous - low, high - previous);
            const int64_t magnitude = d < 0 ? -d : d;
            if (d >= 0 && d <= t)
                return (uint64_t)(2 * d);
            if (d < 0 && -t <= d)
                return (uint64_t)(2 * magnitude - 1);
            return (uint64_t)(t + magnitude);
        }
    } // namespace

    void DPCM_DCMapper(int64_t *values, uint64_t *mapped, uint32_t count, int n)
    {
        if (count == 0)
            return;
        const int64_t low = -(int64_t(1) << (n - 1)), high = (int64_t(1) << (n - 1)) - 1;
        // Taken before the loop below, which turns values[0] into a signed number.
        mapped[0] = (uint64_t)values[0];
        // Expects plain patterns with nothing above bit n - 1: for n = 4 the pattern 13 becomes
        // -3. A second pass over the same array would subtract 16 again.
        for (uint32_t i = 0; i < count; i++)
            if ((values[i] >> (n - 1)) & 1)
                values[i] -= int64_t(1) << n;
        for (uint32_t i = 1; i < count; i++)
            mapped[i] = mapDifference(values[i - 1], values[i], low, high);
    }

    void DPCM_ACMapper(const uint64_t *values, uint64_t *mapped, uint32_t count, int n)
    {
        if (count == 0)
            return;
        const int64_t high = (int64_t(1) << n) - 1;
        mapped[0] = values[0];
        for (uint32_t i = 1; i < count; i++)
            mapped[i] = mapDifference((int64_t)values[i - 1], (int64_t)values[i], 0, high);
    }

    // Values built from hostile mapped values may wander outside their range; the sums
    // wrap (unsigned) instead of overflowing.
    void DPCM_DCDeMapper(const uint64_t *mapped, int64_t *values, uint32_t count, int n)
    {
        if (count == 0)
            return;
        const int64_t low = -(int64_t(1) << (n - 1)), high = (int64_t(1) << (n - 1)) - 1;
        uint64_t reference = mapped[0] & ((1ULL << n) - 1);
        values[0] = ((reference >> (n - 1)) & 1) ? (int64_t)(reference - (1ULL << n)) : (int64_t)reference;
        for (uint32_t i = 1; i < count; i++)
        {
            const int64_t previous = values[i - 1];
            const uint64_t t = (uint64_t)std::min(previous - low, high - previous);
            const uint64_t m = mapped[i];
            uint64_t difference;
            // Undoes the interleaving: odd codes are negative, even ones positive or zero, in
            // wrapping unsigned arithmetic.
            if (m <= 2 * t)
                difference = (m & 1) ? (uint64_t)0 - (m + 1) / 2 : m / 2;
            else
                difference = previous < 0 ? m - t : t - m;
            values[i] = (int64_t)((uint64_t)previous + difference);
        }
    }

    void DPCM_ACDeMapper(const uint64_t *mapped, uint64_t *values, uint32_t count, int n)
    {
        if (count == 0)
            return;
        const uint64_t high = (1ULL << n) - 1;
        values[0] = mapped[0];
        for (uint32_t i = 1; i < count; i++)
        {
            const uint64_t previous = values[i - 1];
            // previous stays within 0 .. high only for sound streams; clamp the distance.
            const uint64_t t = previous > high ? 0 : std::min(previous, high - previous);
            const uint64_t m = mapped[i];
            if (m <= 2 * t)
                values[i] = previous + ((m & 1) ? (uint64_t)0 - (m + 1) / 2 : m / 2);
            else
            {
                // Tries the upward step first; landing above high shows that the step went down.
                // With n = 3 and previous 5, t is 2, so code 6 gives 9, which exceeds 7, and the
                // value is 5 - 4 = 1.
                uint64_t up = previous + (m - t);
                values[i] = up > high ? previous - (m - t) : up;
            }
        }
    }

    void encodeGaggle(bpe_context *ctx, const uint64_t *mapped, uint32_t first, uint32_t count, int n,
                      GaggleParameters parameters, bool optimal, bool dc_sums)
    {
        const bool has_reference = first == 0;
        const uint32_t start = has_reference ? 1 : 0;
        // The raw reference takes no part in choosing k. A first gaggle of one block has j_count
        // 0, and both selection methods then end at uncoded.
        const uint64_t j_count = count - start;
        uint64_t sum = 0;
        if (dc_sums)
        {
            uint32_t wrapped = 0;
            for (uint32_t i = start; i < count; i++)
                wrapped += (uint32_t)mapped[first + i];
            sum = wrapped;
        }
        else
        {
            for (uint32_t i = start; i < count; i++)
                sum += (uint16_t)mapped[first + i];
        }

        const int uncoded_id = (1 << parameters.id_bits) - 1;
        int k = -1; // -1: uncoded
        if (!optimal)
        {
            // Integer thresholds on the mean, with no division. For n = 8 and sixteen values
            // summing to 160, the loop below accepts k = 3 because 16 * 1024 <= 128 * 160 + 49 *
            // 16 = 21264, and rejects k = 4, which needs 32768.
            if (64 * sum >= 23 * j_count * (1ULL << n))
                k = -1;
            else if (128 * sum < 207 * j_count)
                k = 0;
            else if (128 * sum + 49 * j_count >= j_count * (1ULL << (n + 5)))
                k = n - 2;
            else
            {
                k = 0;
                while (k + 1 <= n - 2 && j_count * (1ULL << (k + 1 + 7)) <= 128 * sum + 49 * j_count)
                    k++;
            }
        }
        else
        {
            uint64_t best_length = ~0ULL;
            for (int option = 0; option <= parameters.largest_k; option++)
            {
                // The identifier costs the same for every option and is left out. The reference is
                // counted because the uncoded length it is compared with, count * n, includes it.
                uint64_t length = has_reference ? (uint64_t)n : 0;
                for (uint32_t i = start; i < count; i++)
                    length += (mapped[first + i] >> option) + 1 + option;
                // The strict comparison keeps the smallest k on a tie, while a tie with uncoded
                // goes to uncoded.
                if (length < best_length)
                {
                    best_length = length;
                    k = option;
                }
            }
            if (best_length >= (uint64_t)count * n)
                k = -1;
        }

        BitsOutput(ctx, k < 0 ? (uint64_t)uncoded_id : (uint64_t)k, parameters.id_bits);
        for (uint32_t i = 0; i < count; i++)
        {
            const uint64_t m = mapped[first + i];
            if ((has_reference && i == 0) || k < 0)
                BitsOutput(ctx, m, n);
            else
            {
                // The high part goes out as a run of zeros closed by a one. For m = 13 and k = 2
                // that is 0001, and the low bits 01 follow in the last loop, after the high parts
                // of the whole gaggle.
                uint64_t zeros = m >> k;
                if (zeros > 0)
                    BitsOutput(ctx, 0, (int)zeros);
                BitsOutput(ctx, 1, 1);
            }
        }
        if (k > 0)
            for (uint32_t i = start; i < count; i++)
                BitsOutput(ctx, mapped[first + i] & ((1ULL << k) - 1), k);
    }

    void decodeGaggle(bpe_context *ctx, uint64_t *mapped, uint32_t first, uint32_t count, int n, GaggleParameters parameters)
    {
        auto stopped = [ctx] { return ctx->budget_reached || ctx->segment_full; };
        const bool has_reference = first == 0;
        const uint32_t start = has_reference ? 1 : 0;
        uint64_t id;
        BitsRead(ctx, &id, parameters.id_bits);
        if (stopped())
            return;
        const uint64_t uncoded_id = (1u << parameters.id_bits) - 1;
        const bool uncoded = id == uncoded_id;
        // Identifiers beyond the largest k of this width exist only in damaged streams.
        if (!uncoded && id > (uint64_t)parameters.largest_k)
            ErrorMsg(BPE_RICE_CODING_ERROR);
        // Setting k to 0 for uncoded values also skips the low-bit pass at the end.
        const int k = uncoded ? 0 : (int)id;
        for (uint32_t i = 0; i < count; i++)
        {
            if ((has_reference && i == 0) || uncoded)
                BitsRead(ctx, &mapped[first + i], n);
            else
            {
                uint64_t zeros = 0, bit = 0;
                while (true)
                {
                    BitsRead(ctx, &bit, 1);
                    // A stopped read delivers zeros, so without this test the loop would not end.
                    // A one that was the last bit of the budget still completes its value, which
                    // is stored before the check further down returns.
                    if (stopped() && bit == 0)
                        return;
                    if (bit)
                        break;
                    zeros++;
                }
                mapped[first + i] = zeros << k;
            }
            if (stopped())
                return;
        }
        if (k > 0)
            for (uint32_t i = start; i < count; i++)
            {
                uint64_t low;
                BitsRead(ctx, &low, k);
                // Added before the stop check so that the bits a cut-short read did deliver count.
                // Values after the stop keep their high part alone.
                mapped[first + i] += low;
                if (stopped())
                    return;
            }
    }

    void encodeGaggles(bpe_context *ctx, const uint64_t *mapped, uint32_t count, int n, GaggleParameters parameters,
                       bool optimal, bool dc_sums, bool stop_when_full)
    {
        for (uint32_t first = 0; first < count; first += 16)
        {
            // The last gaggle holds the remainder: 40 blocks give 16, 16 and 8.
            uint32_t size = count - first < 16 ? count - first : 16;
            encodeGaggle(ctx, mapped, first, size, n, parameters, optimal, dc_sums);
            if (stop_when_full && ctx->segment_full)
                return;
        }
    }

    void decodeGaggles(bpe_context *ctx, uint64_t *mapped, uint32_t count, int n, GaggleParameters parameters)
    {
        for (uint32_t first = 0; first < count; first += 16)
        {
            uint32_t size = count - first < 16 ? count - first : 16;
            decodeGaggle(ctx, mapped, first, size, n, parameters);
            if (ctx->budget_reached || ctx->segment_full)
                return;
        }
    }
} // namespace ccsds122
