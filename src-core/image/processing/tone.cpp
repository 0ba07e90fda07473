/*
 * Changes the tones and colours of an image in place, sample by sample. Several functions walk a
 * flat index over consecutive planes, so stopping after the colour planes is what leaves alpha
 * alone. hue_saturation takes each pixel to HSL, shifts it through the map functions and converts
 * it back. White balance, equalisation and normalisation first measure the samples and only then
 * rewrite them. Brightness and hue work on a scale of maxval - 1, while the others use the full
 * maxval.
 */
#include "image/processing/tone.h"

#include "core/exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Leaves out the last plane of 2 or 4 channels as alpha; with 5 or more, all planes
            // count as colour.
            int colour_planes(const Image &img) // white balance, normalisation, inversion
            {
                const int c = img.channels();
                return c == 2 ? 1 : (c == 4 ? 3 : c);
            }
        } // namespace

        void brightness_contrast(Image &img, float brightness, float contrast, float *progress)
        {
            // Contrast 0 gives slope 1 and changes nothing, -1 gives slope 0 and a flat mid grey,
            // and 0.5 gives about 2.4. The curve turns around mid grey, which keeps its value.
            const float slope = std::tan(0.7853982f * (contrast + 1));
            // Differs from colour_planes(): with 2 channels both planes are adjusted.
            const int planes = img.channels() == 4 ? 3 : img.channels();
            const size_t plane_size = img.width() * img.height();
            const size_t n = (size_t)planes * plane_size;
            if (n == 0)
                return;
            const size_t row = std::max<size_t>(img.width(), 1);
            // Halved, so that full brightness moves a sample only halfway to white and -1 halves
            // it.
            const float b = brightness * 0.5f;
            // One below the maximum, so the brightest output is maxval - 1.
            const float top = (float)(img.maxval() - 1);
            for (size_t j = 0; j < n; j++)
            {
                float v = (float)img.get(j) / top;
                // Darkening scales towards 0, brightening closes part of the gap to 1. A value of
                // 0.4 with brightness 0.5 becomes 0.4 + 0.6 × 0.25 = 0.55, and a slope of 2 then
                // takes it to 0.6.
                if (b < 0)
                    v = (float)((double)v * (1.0 + (double)b));
                else
                    v = (float)((double)v + (1.0 - (double)v) * (double)b);
                float out = (float)(((double)v - 0.5) * (double)slope + 0.5) * top;
                out = std::min(std::max(out, 0.0f), top);
                img.set(j, (int)out);
                // Reported at the end of each row and at the last sample, not for every sample.
                if (progress != nullptr && (j % row == row - 1 || j + 1 == n))
                    *progress = (float)((double)j / (double)n);
            }
        }

        HueSaturation::HueSaturation()
        {
            // Zeros are the neutral setting: no hue shift, saturation times 1, lightness
            // unchanged, no blending.
            for (int i = 0; i < 7; i++)
                hue[i] = saturation[i] = lightness[i] = 0;
            overlap = 0;
        }

        void to_json(nlohmann::json &j, const HueSaturation &hs)
        {
            j = nlohmann::json::object();
            // Indexing a null JSON value by number turns it into an array, so the three lists grow
            // as i ascends.
            for (int i = 0; i < 7; i++)
            {
                j["hue"][i] = (double)hs.hue[i];
                j["saturation"][i] = (double)hs.saturation[i];
                j["lightness"][i] = (double)hs.lightness[i];
            }
            j["overlap"] = (double)hs.overlap;
        }

        namespace
        {
            // Corrects by a single turn, which is enough for inputs from -1 to 2: -0.1 becomes
            // 0.9.
            double wrap_hue(double v)
            {
                if (v < 0)
                    return v + 1;
                if (v > 1)
                    return v - 1;
                return v;
            }
        } // namespace

        double map_hue(HueSaturation hs, HueRange range, double hue)
        {
            // With master and range both at 0.5 the shift is 0.5, so hue 0.8 goes to 1.3 and wraps
            // to 0.3.
            return wrap_hue((hs.hue[0] + hs.hue[range]) * 0.5 + hue);
        }

        double map_hue_overlap(HueSaturation hs, HueRange primary, HueRange secondary, double hue, double primary_weight,
                               double secondary_weight)
        {
            // Weights the two shifts and wraps once at the end. Averaging two hues already
            // wrapped, such as 0.95 and 0.05, would give 0.5, the opposite side of the circle. The
            // master shift applies in full.
            return wrap_hue((hs.hue[0] + primary_weight * hs.hue[primary] + secondary_weight * hs.hue[secondary]) * 0.5 + hue);
        }

        double map_saturation(HueSaturation hs, HueRange range, double saturation)
        {
            // Settings add up before they scale: 0.2 and 0.3 turn a saturation of 0.8 into 1.2,
            // held at 1. A sum below -1 would go negative and is held at 0.
            const double v = (hs.saturation[0] + hs.saturation[range] + 1) * saturation;
            return v > 1 ? 1 : std::max(0.0, v);
        }

        double map_lightness(HueSaturation hs, HueRange range, double lightness)
        {
            // A negative offset scales towards black, a positive one moves towards white:
            // lightness 0.4 becomes 0.2 at -0.5 and 0.7 at +0.5. Sums beyond ±1 leave the range 0
            // to 1, which hue_saturation limits when it stores the pixel.
            const double offset = hs.lightness[0] + hs.lightness[range];
            if (offset < 0)
                return lightness * (offset + 1);
            return lightness + offset * (1 - lightness);
        }

        void rgb_to_hsl(double r, double g, double b, double &h, double &s, double &l)
        {
            const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
            l = (mx + mn) / 2;
            // Greys leave here because the hue formulas divide by the difference, which is 0 for
            // them.
            if (mx == mn)
            {
                s = 0;
                h = -1;
                return;
            }
            const double d = mx - mn;
            s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
            // Hue in sixths of the circle, counted from the largest component. Red 1, green 0,
            // blue 0.5 gives -0.5, which the last step turns into 5.5 sixths.
            if (r == mx)
                h = (g - b) / d;
            else if (g == mx)
                h = (b - r) / d + 2;
            else
                h = (r - g) / d + 4;
            h /= 6;
            if (h < 0)
                h += 1;
        }

        // One colour component as a function of hue in sixths: it rises from m1 to m2 up to 1,
        // stays at m2 up to 3, falls back by 4 and then rests at m1. A single wrap is enough, as
        // hsl_to_rgb passes -2 to 8 for hues of 0 to 1.
        double hsl_value(double m1, double m2, double t)
        {
            if (t > 6)
                t -= 6;
            else if (t < 0)
                t += 6;
            if (t < 1)
                return m1 + (m2 - m1) * t;
            if (t < 3)
                return m2;
            if (t < 4)
                return m1 + (m2 - m1) * (4 - t);
            return m1;
        }

        void hsl_to_rgb(double h, double s, double l, double &r, double &g, double &b)
        {
            // The hue is not used here, so the -1 that rgb_to_hsl gives greys never reaches the
            // formulas below.
            if (s == 0)
            {
                r = g = b = l;
                return;
            }
            const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
            const double m1 = 2 * l - m2;
            // The same curve read at three offsets: for hue 0 with full saturation and lightness
            // 0.5, red reads it at 2 and gets 1, while green and blue get 0.
            r = hsl_value(m1, m2, 6 * h + 2);
            g = hsl_value(m1, m2, 6 * h);
            b = hsl_value(m1, m2, 6 * h - 2);
        }

        void hue_saturation(Image &img, HueSaturation hs, float *progress)
        {
            if (img.channels() < 3)
                throw TESSARY_ERROR("Hue Saturation requires as least 3 channels!");
            const float top = (float)(img.maxval() - 1);
            const float a = (float)(hs.overlap / 100.0 * 0.5); // half a blending zone, in sixths
            const size_t n = img.width() * img.height();
            const size_t row = std::max<size_t>(img.width(), 1);
            const int maxval = img.maxval();
            auto store = [&](int c, size_t j, double v) {
                // Lightness offsets beyond ±1 overshoot the range: limit, never wrap.
                const double scaled = v * top;
                img.set(c, j, scaled <= 0 ? 0 : (scaled >= maxval ? maxval : (int)scaled));
            };
            for (size_t j = 0; j < n; j++)
            {
                const double r = (float)img.get(0, j) / top, g = (float)img.get(1, j) / top, b = (float)img.get(2, j) / top;
                double h, s, l;
                rgb_to_hsl(r, g, b, h, s, l);

                const double t6 = 6 * h;
                HueRange range = HUE_RANGE_RED;
                double border = 0;
                bool blend_possible = true;
                static const double borders[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
                int k = 0;
                // Finds the first range whose upper border, widened by a, lies above the hue. With
                // overlap 20, a is 0.1, so 1.45 sixths stops at border 1.5, yellow. Greys have t6
                // = -6 and stop at once, so they follow the red range's lightness, unblended.
                while (k < 6 && !(t6 < borders[k] + a))
                    k++;
                if (k < 6)
                {
                    range = (HueRange)(k + 1);
                    border = borders[k];
                }
                else
                    blend_possible = false; // past magenta's zone: red, unblended

                double nh, ns, nl;
                // Blends only within a of the border; a > 0 also guards the division by 2a.
                if (blend_possible && a > 0 && t6 > border - a)
                {
                    // The circle closes here: magenta's neighbour is red, and range + 1 would
                    // index past the arrays.
                    const HueRange next = range == HUE_RANGE_MAGENTA ? HUE_RANGE_RED : (HueRange)(range + 1);
                    // Share of the next range, 0 to 1 across the zone: 1.45 sixths with a = 0.1
                    // gives 0.25, so yellow counts 75% and green 25%.
                    const float w = (float)((t6 - border + a) / (2 * (double)a));
                    const float pw = 1 - w;
                    nh = map_hue_overlap(hs, range, next, h, pw, w);
                    ns = map_saturation(hs, range, s) * pw + map_saturation(hs, next, s) * w;
                    nl = map_lightness(hs, range, l) * pw + map_lightness(hs, next, l) * w;
                }
                else
                {
                    nh = map_hue(hs, range, h);
                    ns = map_saturation(hs, range, s);
                    nl = map_lightness(hs, range, l);
                }
                double nr, ng, nb;
                hsl_to_rgb(nh, ns, nl, nr, ng, nb);
                store(0, j, nr);
                store(1, j, ng);
                store(2, j, nb);
                if (progress != nullptr && (j % row == row - 1 || j + 1 == n))
                    *progress = (float)((double)j / (double)n);
            }
        }

        int percentile(int *sorted, int count, float percent)
        {
            if (count < 1)
                return 0;
            const float k = percent * (float)(count + 1) / 100.0f;
            if (k <= 1)
                return sorted[0];
            if (k >= count - 1)
                return sorted[count - 1];
            // k is a rank counted from 1, hence the i - 1. The checks above leave i between 1 and
            // count - 2, so both neighbours exist. Nine values at 25 percent give rank 2.5, midway
            // between the second and third.
            const int i = (int)k;
            return (int)((k - (float)i) * (float)(sorted[i] - sorted[i - 1]) + (float)sorted[i - 1]);
        }

        void white_balance(Image &img, float percent)
        {
            const int planes = colour_planes(img);
            const size_t n = img.width() * img.height();
            // percentile() takes its count as an int, so larger planes are left unchanged.
            if (planes == 0 || n == 0 || n > (size_t)std::numeric_limits<int>::max())
                return;
            const int maxval = img.maxval();
            std::vector<int> work(n);
            // Each plane gets its own limits, which is what shifts the balance between colours.
            for (int c = 0; c < planes; c++)
            {
                // Sorts a copy, since the image must keep its pixel order.
                for (size_t i = 0; i < n; i++)
                    work[i] = img.get(c, i);
                std::sort(work.begin(), work.end());
                const int lo = percentile(work.data(), (int)n, percent);
                const int hi = percentile(work.data(), (int)n, 100 - percent);
                // A span of 0 would divide by zero below; the plane stays as it is.
                if (lo == hi)
                    continue;
                for (size_t i = 0; i < n; i++)
                {
                    // With limits 10 and 210 and maxval 255, a sample of 110 becomes 127. The wide
                    // type matters for 16-bit outliers: over a span of 1 the product can pass the
                    // int range.
                    const int64_t v = (int64_t)((float)(img.get(c, i) - lo) * (float)maxval / (float)(hi - lo));
                    img.set(c, i, v < 0 ? 0 : (v > maxval ? maxval : (int)v));
                }
            }
        }

        namespace
        {
            // Equalises samples [first, first + count) of the buffer on their own histogram.
            void equalize_range(Image &img, size_t first, size_t count)
            {
                if (count == 0)
                    return;
                const int maxval = img.maxval();
                std::vector<uint64_t> cdf(maxval + 1, 0);
                for (size_t i = first; i < first + count; i++)
                    cdf[img.clamp(img.get(i))]++;
                // Turns the counts into running totals, so each entry is the number of samples at
                // or below that value.
                for (int k = 1; k <= maxval; k++)
                    cdf[k] += cdf[k - 1];
                // Scales running totals to the sample range: of 100 samples, 40 at or below a
                // value map it to 102 when maxval is 255. The highest value present maps to
                // maxval.
                const float f = (float)maxval / (float)count;
                std::vector<int> lut(maxval + 1);
                for (int k = 0; k <= maxval; k++)
                    lut[k] = img.clamp((int)std::round((float)cdf[k] * f));
                for (size_t i = first; i < first + count; i++)
                    img.set(i, lut[img.clamp(img.get(i))]);
            }
        } // namespace

        void equalize(Image &img, bool per_channel)
        {
            const size_t plane = img.width() * img.height();
            // Separate histograms give each plane its own curve and can shift colours; the joint
            // one maps equal samples alike in every plane.
            if (per_channel)
            {
                const int planes = std::min(img.channels(), img.channels() == 2 ? 2 : 3);
                for (int c = 0; c < planes; c++)
                    equalize_range(img, (size_t)c * plane, plane);
            }
            else
                equalize_range(img, 0, plane * img.channels());
        }

        void normalize(Image &img)
        {
            const size_t n = (size_t)colour_planes(img) * img.width() * img.height();
            if (n == 0)
                return;
            // Starts with the limits reversed, so that the first samples set them.
            int lo = img.maxval(), hi = 0;
            for (size_t i = 0; i < n; i++)
            {
                const int v = img.get(i);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // A flat image has no span to stretch and would divide by zero.
            if (lo >= hi)
                return;
            // With samples from 50 to 101 and maxval 255 the factor is 5, so 60 becomes 50.
            const float f = (float)img.maxval() / (float)(hi - lo);
            for (size_t i = 0; i < n; i++)
                img.set(i, img.clamp((int)((float)(img.get(i) - lo) * f)));
        }

        void linear_invert(Image &img)
        {
            const size_t n = (size_t)colour_planes(img) * img.width() * img.height();
            const int maxval = img.maxval();
            // Mirrors the full range, 0 becoming maxval, so a second call restores the samples.
            for (size_t i = 0; i < n; i++)
                img.set(i, maxval - img.get(i));
        }
    } // namespace image
} // namespace corvane
