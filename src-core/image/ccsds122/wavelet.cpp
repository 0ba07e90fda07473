/*
 * Transforms images to wavelet subbands and back, in an exact integer form and a floating form,
 * and moves coefficients between the subband image and 8 x 8 blocks. Going forward, DWT_ leaves a
 * three-level subband image in place of the pixels and CoeffRegroup gathers it into blocks; going
 * back, CoeffDegroup comes before DWT_Reverse or DWT_ReverseFloating. The one-dimensional kernels
 * work in place on a line and share a scratch buffer that transform2D allocates. Rows and columns
 * must be multiples of 8 for the three levels.
 */
#include "image/ccsds122/block_layout.h"
#include "image/ccsds122/bpe_internal.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace ccsds122
{
    namespace
    {
        // Whole-sample symmetric extension of a line of n samples: x(-k) = x(k),
        // x(n-1+k) = x(n-1-k), repeated as often as short lines need.
        inline uint32_t mirror(int64_t k, uint32_t n)
        {
            // A single sample would make the period 0 and the modulo below undefined.
            if (n == 1)
                return 0;
            // The extended line repeats every 2(n - 1) samples. For n = 8 the period is 14: k = -2
            // becomes 12 and maps to 2, and k = 9 maps to 5.
            int64_t period = 2 * (int64_t)(n - 1);
            k %= period;
            if (k < 0)
                k += period;
            return (uint32_t)(k < n ? k : period - k);
        }

        // Extensions of the low-pass (C) and high-pass (D) halves of m values each for
        // synthesis: C(-k) = C(k), C(m-1+k) = C(m-k); D(-1-k) = D(k), D(m-1+k) = D(m-1-k).
        inline uint32_t mirrorLow(int64_t k, uint32_t m)
        {
            // Low-pass values sit at even positions, so the mirror at the right end falls between
            // two of them and repeats the last one. For m = 4 the period is 7: k = -1 maps to 1
            // and k = 4 to 3.
            int64_t period = 2 * (int64_t)m - 1;
            k %= period;
            if (k < 0)
                k += period;
            return (uint32_t)(k < m ? k : period - k);
        }

        inline uint32_t mirrorHigh(int64_t k, uint32_t m)
        {
            // The counterpart for odd positions, where the first value is the one repeated: for m
            // = 4, k = -1 maps to 0 and k = 4 to 2.
            int64_t period = 2 * (int64_t)m - 1;
            k %= period;
            if (k < 0)
                k += period;
            return (uint32_t)(k < m ? k : 2 * (int64_t)(m - 1) - k);
        }

        constexpr int EDGE = 4; // samples of extension kept on each side

        // x[first .. last) of the symmetric extension of line (n samples) into x.
        template <typename In, typename Out>
        inline void extend(const In *line, uint32_t n, Out *x, int64_t first, int64_t last)
        {
            // Split into three ranges so that the modulo in mirror runs just for samples outside
            // the line. x points inside the buffer, which makes negative indices valid.
            for (int64_t k = first; k < std::min<int64_t>(0, last); k++)
                x[k] = line[mirror(k, n)];
            for (int64_t k = std::max<int64_t>(first, 0); k < std::min<int64_t>(n, last); k++)
                x[k] = line[k];
            for (int64_t k = std::max<int64_t>(first, n); k < last; k++)
                x[k] = line[mirror(k, n)];
        }

        template <typename In, typename Out>
        inline void extendLow(const In *half, uint32_t m, Out *c, int64_t first, int64_t last)
        {
            for (int64_t k = first; k < last; k++)
                c[k] = (k >= 0 && k < m) ? half[k] : half[mirrorLow(k, m)];
        }

        template <typename In, typename Out>
        inline void extendHigh(const In *half, uint32_t m, Out *d, int64_t first, int64_t last)
        {
            for (int64_t k = first; k < last; k++)
                d[k] = (k >= 0 && k < m) ? half[k] : half[mirrorHigh(k, m)];
        }

        // Integer prediction and update steps, exact in 64 bits:
        // floor(9/16 (a + b) - 1/16 (c + d) + 1/2) and floor(-1/4 (a + b) + 1/2).
        inline int64_t predict(int64_t a, int64_t b, int64_t c, int64_t d) { return (9 * (a + b) - (c + d) + 8) >> 4; }
        // The added 2 rounds to nearest, and the shift rounds down for negative sums too:
        // update(3, 4) is -5 >> 2 = -2. Both directions call these same two functions, so the
        // rounding cancels on reconstruction.
        inline int64_t update(int64_t a, int64_t b) { return (2 - (a + b)) >> 2; }

        // Runs the forward or backward line kernel over rows and columns of the shrinking top-left
        // area. Integer images get 64-bit scratch values, float images float ones.
        template <typename T>
        void transform2D(T *image, uint32_t rows, uint32_t columns, int levels, bool inverse,
                         void (*forward)(T *, uint32_t, std::conditional_t<std::is_same_v<T, float>, float, int64_t> *),
                         void (*backward)(T *, uint32_t, std::conditional_t<std::is_same_v<T, float>, float, int64_t> *))
        {
            using Work = std::conditional_t<std::is_same_v<T, float>, float, int64_t>;
            // The bound on levels is tested first because shifting by 32 or more would be
            // undefined. A size that does not halve evenly at every level is refused.
            if (levels < 0 || levels > 31 || (columns % (1u << levels)) != 0 || (rows % (1u << levels)) != 0)
                ErrorMsg(BPE_FILE_ERROR);
            if (rows == 0 || columns == 0)
                return;
            uint32_t longest = std::max(rows, columns);
            // inversef97M needs the most scratch: its three arrays end at 2n + 21 for a line of n,
            // which this size covers. Changing the layout in a kernel means checking this figure
            // again.
            std::vector<Work> work(3 * (size_t)longest + 4 * EDGE + 8);
            // Columns are transformed a few at a time through a transposed strip so that
            // the image is read and written row-wise.
            constexpr uint32_t STRIP = 8;
            std::vector<T> strip((size_t)STRIP * rows);
            // r and c are the size at the current level, while columns remains the row stride of
            // the full image. The strip stores up to eight columns one after another, r values
            // each.
            auto doColumns = [&](uint32_t r, uint32_t c, bool inv)
            {
                for (uint32_t c0 = 0; c0 < c; c0 += STRIP)
                {
                    uint32_t width = std::min(STRIP, c - c0);
                    for (uint32_t y = 0; y < r; y++)
                        for (uint32_t s = 0; s < width; s++)
                            strip[(size_t)s * r + y] = image[(size_t)y * columns + c0 + s];
                    for (uint32_t s = 0; s < width; s++)
                        (inv ? backward : forward)(&strip[(size_t)s * r], r, work.data());
                    for (uint32_t y = 0; y < r; y++)
                        for (uint32_t s = 0; s < width; s++)
                            image[(size_t)y * columns + c0 + s] = strip[(size_t)s * r + y];
                }
            };
            if (!inverse)
            {
                // Each level splits the low-pass quarter left by the one before. A 64 x 48 image
                // is handled as 64 x 48, 32 x 24 and 16 x 12.
                for (int l = 0; l < levels; l++)
                {
                    uint32_t r = rows >> l, c = columns >> l;
                    for (uint32_t y = 0; y < r; y++)
                        forward(image + (size_t)y * columns, c, work.data());
                    doColumns(r, c, false);
                }
            }
            else
            {
                // Levels run from coarse to fine, and columns come before rows, the reverse of the
                // forward order. The integer steps round, so another order would not restore the
                // pixels exactly.
                for (int l = levels - 1; l >= 0; l--)
                {
                    uint32_t r = rows >> l, c = columns >> l;
                    doColumns(r, c, true);
                    for (uint32_t y = 0; y < r; y++)
                        backward(image + (size_t)y * columns, c, work.data());
                }
            }
        }

        // Region of a subband in the subband-ordered image of three levels.
        struct Region
        {
            // Half-open ranges: row1 and col1 lie just past the region.
            uint32_t row0, row1, col0, col1;
        };

        // HL bands lie to the right of the low-pass part and LH bands below it. In a 64 x 64 image
        // HL2 covers rows 0 to 15 and columns 16 to 31.
        Region regionOf(Subband band, uint32_t rows, uint32_t columns)
        {
            uint32_t r8 = rows / 8, c8 = columns / 8, r4 = rows / 4, c4 = columns / 4, r2 = rows / 2, c2 = columns / 2;
            switch (band)
            {
            case LL3:
                return {0, r8, 0, c8};
            case HL3:
                return {0, r8, c8, c4};
            case LH3:
                return {r8, r4, 0, c8};
            case HH3:
                return {r8, r4, c8, c4};
            case HL2:
                return {0, r4, c4, c2};
            case LH2:
                return {r4, r2, 0, c4};
            case HH2:
                return {r4, r2, c4, c2};
            case HL1:
                return {0, r2, c2, columns};
            case LH1:
                return {r2, rows, 0, c2};
            case HH1:
            default:
                return {r2, rows, c2, columns};
            }
        }

        // Where position (i, j) of block (n, m) comes from in the subband image.
        inline void sourceOf(uint32_t i, uint32_t j, uint32_t n, uint32_t m, uint32_t rows, uint32_t columns, uint32_t &row, uint32_t &col)
        {
            // A block draws one coefficient from each level 3 band, 2 x 2 from each level 2 band
            // and 4 x 4 from each level 1 band; the larger index picks the level. For i = 5, j = 2
            // in block (3, 1) of a 64 x 64 image, s is 4, giving row 12 + 1 + 32 = 45 and column 4
            // + 2 = 6, inside LH1.
            uint32_t larger = std::max(i, j);
            uint32_t s = larger < 2 ? 1 : (larger < 4 ? 2 : 4);
            uint32_t level = larger < 2 ? 3 : (larger < 4 ? 2 : 1);
            row = s * n + (i % s) + (i >= s ? (rows >> level) : 0);
            col = s * m + (j % s) + (j >= s ? (columns >> level) : 0);
        }
    } // namespace

    // Lifting on an even-length line: odd samples become prediction errors, then even samples are
    // smoothed with them. The low half lands in front, the high half behind. A constant line of 5
    // predicts (90 - 10 + 8) >> 4 = 5, so its high half is 0 and its low half stays 5.
    void forwardf97M(int32_t *line, uint32_t n, int64_t *work)
    {
        const uint32_t half = n / 2;
        int64_t *x = work + EDGE; // x[-EDGE .. n + EDGE)
        extend(line, n, x, -EDGE, (int64_t)n + EDGE);
        // Starts one past the end of x so that d[-1] has a place of its own.
        int64_t *d = work + n + 2 * EDGE + 1; // d[-1 .. half)
        for (int64_t j = 0; j < half; j++)
            d[j] = x[2 * j + 1] - predict(x[2 * j], x[2 * j + 2], x[2 * j - 2], x[2 * j + 4]);
        // The sample at -1 mirrors the one at 1, so the error before the first equals the first.
        d[-1] = d[0];
        for (uint32_t j = 0; j < half; j++)
            line[j] = (int32_t)(x[2 * j] - update(d[(int64_t)j - 1], d[j]));
        for (uint32_t j = 0; j < half; j++)
            line[half + j] = (int32_t)d[j];
    }

    // Repeats the lifting steps backwards: even samples are recovered from the low half, then odd
    // samples from those. The line is copied into c and dd first and overwritten at the end.
    void inversef97M(int32_t *line, uint32_t n, int64_t *work)
    {
        const uint32_t m = n / 2;
        // c[-2 .. m + 3), dd[-3 .. m + 3), x[-4 .. n + 6)
        int64_t *c = work + 2;
        // The first 3 is the tail of the array in front, the second the room for dd's negative
        // indices; x below follows the same pattern with 4.
        int64_t *dd = c + m + 3 + 3;
        int64_t *x = dd + m + 3 + 4;
        extendLow(line, m, c, -2, (int64_t)m + 3);
        extendHigh(line + m, m, dd, -3, (int64_t)m + 3);
        // Goes one step beyond the line on the left and two on the right because the prediction of
        // the first and last odd samples reads x[-2] and x[n + 2].
        for (int64_t j = -1; j <= (int64_t)m + 1; j++)
            x[2 * j] = c[j] + update(dd[j - 1], dd[j]);
        for (int64_t j = 0; j < m; j++)
            x[2 * j + 1] = dd[j] + predict(x[2 * j], x[2 * j + 2], x[2 * j - 2], x[2 * j + 4]);
        for (uint32_t k = 0; k < n; k++)
            line[k] = (int32_t)x[k];
    }

    void forwardf97f(float *line, uint32_t n, float *work)
    {
        const uint32_t half = n / 2;
        float *x = work + EDGE;
        extend(line, n, x, -EDGE, (int64_t)n + EDGE);
        // Direct filtering rather than lifting: nine taps centred on the even sample, seven on the
        // odd one. The low-pass taps sum to about 1.41421, the square root of 2, and the high-pass
        // taps to about 0, so a constant area grows by 2 per two-dimensional level and by 8 over
        // three.
        for (int64_t j = 0; j < half; j++)
        {
            const float *s = x + 2 * j;
            line[j] = 0.8526986837f * s[0] + 0.3774028420f * (s[-1] + s[1]) - 0.1106244028f * (s[-2] + s[2]) -
                      0.02384946495f * (s[-3] + s[3]) + 0.03782845661f * (s[-4] + s[4]);
            line[half + j] = -0.7884855866f * s[1] + 0.4180922806f * (s[0] + s[2]) + 0.04068941623f * (s[-1] + s[3]) -
                             0.06453888118f * (s[-2] + s[4]);
        }
    }

    void inversef97f(float *line, uint32_t n, float *work)
    {
        const uint32_t m = n / 2;
        float *c = work + 2;
        float *dd = c + m + 3 + 3;
        extendLow(line, m, c, -2, (int64_t)m + 3);
        extendHigh(line + m, m, dd, -3, (int64_t)m + 3);
        // Even and odd outputs are independent sums over both halves, reaching from dd[k - 2] to
        // dd[k + 2], which the extension covers. Being floating point, this restores samples
        // approximately, and the result needs rounding.
        for (int64_t k = 0; k < m; k++)
        {
            line[2 * k] = 0.788486f * c[k] - 0.0406894f * (c[k - 1] + c[k + 1]) + 0.377403f * (dd[k - 1] + dd[k]) -
                          0.023849f * (dd[k - 2] + dd[k + 1]);
            line[2 * k + 1] = 0.418092f * (c[k] + c[k + 1]) - 0.0645389f * (c[k - 1] + c[k + 2]) - 0.852699f * dd[k] +
                              0.110624f * (dd[k - 1] + dd[k + 1]) - 0.037829f * (dd[k - 2] + dd[k + 2]);
        }
    }

    void lifting_M97_2D(int32_t *image, uint32_t rows, uint32_t columns, int levels, bool inverse)
    {
        transform2D<int32_t>(image, rows, columns, levels, inverse, forwardf97M, inversef97M);
    }

    void lifting_f97_2D(float *image, uint32_t rows, uint32_t columns, int levels, bool inverse)
    {
        transform2D<float>(image, rows, columns, levels, inverse, forwardf97f, inversef97f);
    }

    void CoefficientsScaling(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header)
    {
        for (int band = 0; band < SUBBAND_COUNT; band++)
        {
            int w = subbandWeight(header, (Subband)band);
            if (w == 0)
                continue;
            Region r = regionOf((Subband)band, rows, columns);
            for (uint32_t y = r.row0; y < r.row1; y++)
                for (uint32_t x = r.col0; x < r.col1; x++)
                {
                    int32_t &v = image[(size_t)y * columns + x];
                    // Multiplies by 2 to the power w. The shift is done unsigned so that negative
                    // coefficients are well defined: -3 with w = 2 becomes -12.
                    v = (int32_t)((uint32_t)v << w);
                }
        }
    }

    void CoefficientsRescaling(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header)
    {
        for (int band = 0; band < SUBBAND_COUNT; band++)
        {
            int w = subbandWeight(header, (Subband)band);
            if (w == 0)
                continue;
            // Division truncates towards zero where a right shift would round down: -7 / 4 is -1,
            // but -7 >> 2 is -2. Values scaled by CoefficientsScaling and left unchanged come back
            // exactly.
            const int32_t divisor = 1 << w;
            Region r = regionOf((Subband)band, rows, columns);
            for (uint32_t y = r.row0; y < r.row1; y++)
                for (uint32_t x = r.col0; x < r.col1; x++)
                    image[(size_t)y * columns + x] /= divisor;
        }
    }

    // Type 1 takes the integer transform with subband weights; other types go through floats and
    // are not weighted.
    void DWT_(bpe_context *ctx, int32_t *pixels, uint32_t rows, uint32_t columns)
    {
        if (ctx->header.DWTtype == 1)
        {
            lifting_M97_2D(pixels, rows, columns, 3, false);
            CoefficientsScaling(pixels, rows, columns, ctx->header);
            return;
        }
        const size_t count = (size_t)rows * columns;
        std::vector<float> values(count);
        for (size_t i = 0; i < count; i++)
            values[i] = (float)pixels[i];
        lifting_f97_2D(values.data(), rows, columns, 3, false);
        for (size_t i = 0; i < count; i++)
        {
            float v = values[i];
            // The cast truncates towards zero, so half is added away from zero first: -2.6 becomes
            // -3.1 and then -3.
            pixels[i] = v >= 0 ? (int32_t)(v + 0.5f) : (int32_t)(v - 0.5f);
        }
    }

    void DWT_Reverse(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header)
    {
        // Weights come off before the inverse transform, mirroring the order in DWT_.
        CoefficientsRescaling(image, rows, columns, header);
        lifting_M97_2D(image, rows, columns, 3, true);
    }

    void DWT_ReverseFloating(float *image, uint32_t rows, uint32_t columns, uint32_t width)
    {
        lifting_f97_2D(image, rows, columns, 3, true);
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < width && x < columns; x++)
            {
                float &v = image[(size_t)y * columns + x];
                // Only shifts the value; the fraction stays until a later cast to integer
                // completes the rounding, as 2.7 becomes 3.2 and then 3. Columns from width
                // onwards are left as they are.
                v = v >= 0 ? v + 0.5f : v - 0.5f;
            }
    }

    int64_t ConvTwosComp(int64_t value, int width)
    {
        if (width <= 0 || width > 63)
            ErrorMsg(BPE_DATA_ERROR);
        if (value >= 0)
            return value;
        const uint64_t mask = (1ULL << width) - 1;
        // Gives the width-bit pattern of a negative value: -3 at width 4 becomes (-4 & 15) + 1 =
        // 13. A negative multiple of 16 would give 16 here, not 0. Values of zero or more return
        // unchanged above, without a check that they fit.
        return (int64_t)((((uint64_t)value - 1) & mask) + 1);
    }

    int64_t DeConvTwosComp(uint64_t code, int width)
    {
        if (width <= 0 || width > 63)
            ErrorMsg(BPE_DATA_ERROR);
        if (((code >> (width - 1)) & 1) == 0)
            return (int64_t)code;
        // Fills the bits above the sign with ones, so 13 at width 4 becomes -3. The code is
        // expected to have nothing set above width.
        return (int64_t)(code | ~((1ULL << width) - 1));
    }

    // Blocks follow one another in row order, 64 values each, so block (n, m) starts at 64 * (n *
    // block_columns + m). Source and destination must not overlap, since values are read from all
    // over the image while blocks are written.
    template <typename T>
    void CoeffRegroup(const T *subbands, uint32_t rows, uint32_t columns, T *blocks)
    {
        const uint32_t block_rows = rows / 8, block_columns = columns / 8;
        size_t k = 0;
        for (uint32_t n = 0; n < block_rows; n++)
            for (uint32_t m = 0; m < block_columns; m++, k++)
                for (uint32_t i = 0; i < 8; i++)
                    for (uint32_t j = 0; j < 8; j++)
                    {
                        uint32_t row, col;
                        sourceOf(i, j, n, m, rows, columns, row, col);
                        blocks[k * 64 + i * 8 + j] = subbands[(size_t)row * columns + col];
                    }
    }

    // The exact inverse of CoeffRegroup: both take positions from sourceOf, so a change there
    // keeps them in step.
    template <typename T>
    void CoeffDegroup(const T *blocks, uint32_t rows, uint32_t columns, T *subbands)
    {
        const uint32_t block_rows = rows / 8, block_columns = columns / 8;
        size_t k = 0;
        for (uint32_t n = 0; n < block_rows; n++)
            for (uint32_t m = 0; m < block_columns; m++, k++)
                for (uint32_t i = 0; i < 8; i++)
                    for (uint32_t j = 0; j < 8; j++)
                    {
                        uint32_t row, col;
                        sourceOf(i, j, n, m, rows, columns, row, col);
                        subbands[(size_t)row * columns + col] = blocks[k * 64 + i * 8 + j];
                    }
    }

    // The template bodies live in this source file, so the types other files link against have to
    // be instantiated here.
    template void CoeffRegroup<int32_t>(const int32_t *, uint32_t, uint32_t, int32_t *);
    template void CoeffRegroup<float>(const float *, uint32_t, uint32_t, float *);
    template void CoeffDegroup<int32_t>(const int32_t *, uint32_t, uint32_t, int32_t *);
    template void CoeffDegroup<float>(const float *, uint32_t, uint32_t, float *);
} // namespace ccsds122
