/*
 * Keeps an image as one heap buffer of planes, channel after channel and row by row, and
 * implements copying, cropping, resizing, sampling and conversion on it. Sample (c, x, y) sits at
 * (c * height + y) * width + x, in one byte up to depth 8 and in two above. init() sets the buffer
 * and the fields that describe it, and clear() resets them; neither touches the metadata, which is
 * owned separately. Resizing in place and changing the channel count first move or copy the image
 * into a temporary, then call init() and fill the new buffer from it.
 */
#include "image/image.h"
#include "core/exception.h"
#include "image/meta.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Callers pass their own __LINE__, so the exception names the check that failed and
            // not this helper.
            [[noreturn]] void fail(const std::string &message, int line) { throw corvane_exception_t(message, __FILE__, line); }

            // Byte count of a depth/size combination, refusing anything that would wrap: file
            // headers carry these numbers, and a wrapped product would allocate a small
            // buffer that the decoder then writes far past.
            size_t checked_bytes(int depth, size_t width, size_t height, int channels, size_t &samples)
            {
                // The result is in bytes and samples receives the number of values: 3 channels of
                // 4 x 2 at depth 10 give 24 samples and 48 bytes. Zero sizes pass and give 0
                // bytes.
                if (channels < 0)
                    fail("Image channel count must not be negative!", __LINE__);
                if (depth < 0 || depth > 16)
                    fail("Image depth must be between 0 and 16! Depth is " + std::to_string(depth), __LINE__);
                size_t bytes = 0;
                // The builtin returns true when the product does not fit, so the chain stops at
                // the first multiplication that wraps.
                if (__builtin_mul_overflow((size_t)channels, height, &samples) ||
                    __builtin_mul_overflow(samples, width, &samples) ||
                    __builtin_mul_overflow(samples, (size_t)(depth > 8 ? 2 : 1), &bytes))
                    fail("Image dimensions are too large!", __LINE__);
                return bytes;
            }

            void check_not_negative(int width, int height)
            {
                // This has to run while the sizes are still signed: init() takes size_t, where -1
                // would turn into a huge width.
                if (width < 0 || height < 0)
                    fail("Image size must not be negative!", __LINE__);
            }

            template <typename T>
            void resize_bilinear_plane(const T *src, size_t src_w, size_t src_h, T *dst, size_t w, size_t h,
                                       double rx, double ry, bool mask, int maxv, const int *ix, const float *fx)
            {
                // ix and fx hold the left source column and the fraction towards the next one for
                // each output column; resize_bilinear() computes them once for all rows and
                // channels. With mask set, a blend above 0 becomes maxv, so a mask keeps two
                // values; otherwise the fraction of the blend is dropped.
                const size_t plane = src_w * src_h;
                if (src_w >= 2 && src_h >= 2)
                {
                    // Every neighbour exists: the sampled positions stay below the last row and column.
                    for (size_t y = 0; y < h; y++)
                    {
                        // Going from 4 rows to 6, ry is 0.5, so output row 5 samples position 2.5:
                        // rows 2 and 3 in equal parts.
                        double sy = (double)y * ry;
                        size_t iy = (size_t)sy;
                        float fy = (float)(sy - (double)iy);
                        const T *row0 = src + iy * src_w;
                        const T *row1 = row0 + src_w;
                        T *out = dst + y * w;
                        for (size_t x = 0; x < w; x++)
                        {
                            const int i = ix[x];
                            const float f = fx[x];
                            float v = (float)row0[i] * (1 - f) * (1 - fy) + (float)row0[i + 1] * f * (1 - fy) +
                                      (float)row1[i] * fy * (1 - f) + (float)row1[i + 1] * f * fy;
                            if (mask)
                                out[x] = v > 0 ? (T)maxv : 0;
                            else
                                out[x] = (T)(int)v;
                        }
                    }
                    return;
                }

                // One row or one column: some neighbours lie outside the plane and count as 0.
                float a = 0, b = 0, c = 0, d = 0;
                // A single column makes rx 0, so f is 0 and just a and c carry weight; a single
                // row makes ry 0, so fy is 0 and just a and b do. The neighbours that may lie
                // outside the plane are thus multiplied by 0. The bounds tests keep them from
                // being read.
                for (size_t y = 0; y < h; y++)
                {
                    double sy = (double)y * ry;
                    size_t iy = (size_t)sy;
                    float fy = (float)(sy - (double)iy);
                    for (size_t x = 0; x < w; x++)
                    {
                        size_t f_index = iy * src_w + (size_t)ix[x];
                        float f = fx[x];
                        if (f_index < plane)
                            a = src[f_index];
                        if (f_index + 1 < plane)
                            b = src[f_index + 1];
                        if (f_index + src_w < plane)
                            c = src[f_index + src_w];
                        if (f_index + src_w + 1 < plane)
                            d = src[f_index + src_w + 1];
                        float v = a * (1 - f) * (1 - fy) + b * f * (1 - fy) + c * fy * (1 - f) + d * f * fy;
                        if (mask)
                            dst[y * w + x] = v > 0 ? (T)maxv : 0;
                        else
                            dst[y * w + x] = (T)(int)v;
                    }
                }
            }
        } // namespace

        Image::Image(int depth, size_t width, size_t height, int channels) { init(depth, width, height, channels); }

        Image::Image(const void *buffer, int depth, size_t width, size_t height, int channels)
        {
            // buffer must hold width * height * channels samples in this class's plane order, one
            // byte each up to depth 8 and two above. It is not read when the image has no samples.
            init(depth, width, height, channels);
            if (d_data != nullptr)
                std::memcpy(d_data, buffer, d_size * d_typesize);
        }

        Image::Image(const Image &img)
        {
            // init() frees whatever d_data points to, so the pointer must already be null when a
            // constructor gets here.
            init(img.d_depth, img.d_width, img.d_height, img.d_channels);
            if (d_data != nullptr)
                std::memcpy(d_data, img.d_data, d_size * d_typesize);
            copy_meta(img);
        }

        Image::Image(Image &&img) noexcept
            : d_size(img.d_size), d_typesize(img.d_typesize), d_data(img.d_data), d_depth(img.d_depth),
              d_maxv(img.d_maxv), d_width(img.d_width), d_height(img.d_height), d_channels(img.d_channels),
              metadata_obj(img.metadata_obj)
        {
            // Both pointers are now owned by the new image. They must be null before clear() runs
            // and before img is destroyed, or the buffer and the metadata would be freed under
            // their new owner.
            img.d_data = nullptr;
            img.metadata_obj = nullptr;
            img.clear();
        }

        Image &Image::operator=(const Image &img)
        {
            // Without this test, init() would free the pixels that are about to be copied.
            if (this == &img)
                return *this;
            // A source without a buffer has nothing to copy, so the target simply becomes empty.
            if (img.d_data != nullptr)
            {
                init(img.d_depth, img.d_width, img.d_height, img.d_channels);
                std::memcpy(d_data, img.d_data, d_size * d_typesize);
            }
            else
                clear();
            copy_meta(img);
            return *this;
        }

        Image &Image::operator=(Image &&img) noexcept
        {
            if (this == &img)
                return *this;
            // The old buffer and metadata are released first because the assignments below
            // overwrite the pointers to them. The self-assignment test above keeps this from
            // freeing what is about to be taken over.
            std::free(d_data);
            delete metadata_obj;
            d_size = img.d_size;
            d_typesize = img.d_typesize;
            d_data = img.d_data;
            d_depth = img.d_depth;
            d_maxv = img.d_maxv;
            d_width = img.d_width;
            d_height = img.d_height;
            d_channels = img.d_channels;
            metadata_obj = img.metadata_obj;
            img.d_data = nullptr;
            img.metadata_obj = nullptr;
            img.clear();
            return *this;
        }

        Image::~Image()
        {
            std::free(d_data);
            delete metadata_obj;
        }

        void Image::init(int depth, size_t width, size_t height, int channels)
        {
            size_t samples = 0;
            // The size is checked before clear(), so a refused size leaves the image as it was. If
            // the allocation fails after that, the image is left empty but consistent.
            size_t bytes = checked_bytes(depth, width, height, channels, samples);

            clear();
            if (bytes > 0)
            {
                // calloc gives zeroed samples, which callers count on for areas they do not write.
                // An image without samples keeps a null buffer, hence the null tests before copies
                // and fills.
                d_data = std::calloc(bytes, 1);
                if (d_data == nullptr)
                    fail("Could not allocate memory for image!", __LINE__);
            }
            d_size = samples;
            d_typesize = depth > 8 ? 2 : 1;
            d_channels = channels;
            d_width = width;
            d_height = height;
            d_depth = depth;
            // Largest value of the depth: 2u << 7 is 256, giving 255 for depth 8, and depth 10
            // gives 1023. Depth 0 is handled apart because it would shift by -1.
            d_maxv = depth == 0 ? 0 : (int)((2u << (depth - 1)) - 1);
        }

        void Image::clear()
        {
            // Setting the pointer to null after the free lets clear() be called repeatedly and
            // lets init() start with it.
            std::free(d_data);
            d_data = nullptr;
            d_size = 0;
            d_typesize = 0;
            d_depth = 0;
            d_maxv = 0;
            d_width = 0;
            d_height = 0;
            d_channels = 0;
        }

        void Image::copy_meta(const Image &img)
        {
            if (this != &img && has_metadata(img))
                set_metadata(*this, get_metadata(img));
        }

        double Image::clampf(double v)
        {
            // NaN and both infinities become 0, so positive infinity does not end up at 1 as other
            // large values do.
            if (!std::isfinite(v) || v < 0)
                return 0;
            if (v > 1)
                return 1;
            return v;
        }

        void Image::fill(int v)
        {
            if (d_data == nullptr)
                return;
            // v is cut to the sample type and not clamped: 300 in an 8-bit image is stored as 44.
            if (d_typesize == 1)
                std::memset(d_data, (uint8_t)v, d_size);
            else
                std::fill(data16(), data16() + d_size, (uint16_t)v);
        }

        void Image::fill_color(std::vector<double> color)
        {
            if (d_width == 0 || d_height == 0)
                return;
            // Same result as drawing every pixel, one plane fill per channel.
            draw_pixel(0, 0, color);
            const size_t plane = d_width * d_height;
            for (int c = 0; c < d_channels; c++)
            {
                // The colour is read back as stored integers after draw_pixel() has written it, so
                // the conversion from double happens in one place. Plane c starts at c * plane.
                int v = get(c, 0, 0);
                if (d_typesize == 1)
                    std::memset(data8() + c * plane, v, plane);
                else
                    std::fill(data16() + c * plane, data16() + (c + 1) * plane, (uint16_t)v);
            }
        }

        std::vector<double> Image::get_pixel_color(size_t x, size_t y) const
        {
            // A position outside the image gives an empty vector, so callers must check the size
            // before indexing the channels.
            if (x >= d_width || y >= d_height)
                return {};
            std::vector<double> color(d_channels);
            for (int c = 0; c < d_channels; c++)
                color[c] = getf(c, x, y);
            return color;
        }

        int Image::get_pixel_bilinear(int channel, double x, double y) const
        {
            // Non-finite and negative positions have to be refused before the casts to size_t
            // below, which are undefined for them. Past this test, x0 and y0 are valid pixel
            // indexes.
            if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= (double)d_width || y >= (double)d_height ||
                channel < 0 || channel >= d_channels)
                return 0;
            size_t x0 = (size_t)x, y0 = (size_t)y;
            // Position (2.25, 1.5) is passed on as column 2 with fraction 0.25 and row 1 with
            // fraction 0.5.
            return get_pixel_bilinear_xy(channel, x0, x - (double)x0, y0, y - (double)y0);
        }

        int Image::get_pixel_bilinear_xy(int channel, size_t x0, double fx, size_t y0, double fy) const
        {
            if (channel < 0 || channel >= d_channels || x0 >= d_width || y0 >= d_height)
                return 0;
            const size_t plane = d_width * d_height;
            const size_t base = (size_t)channel * plane;
            const size_t i = y0 * d_width + x0;
            int q00 = get(base + i);
            // The last row and last column have no neighbour to blend with, so their sample is
            // returned as it is. Without the column test, i + 1 would be the first pixel of the
            // next row.
            if (i + 1 >= plane || i + d_width >= plane || i + d_width + 1 >= plane || x0 == d_width - 1 || y0 == d_height - 1)
                return q00;
            int q10 = get(base + i + 1);
            int q01 = get(base + i + d_width);
            int q11 = get(base + i + d_width + 1);

            const bool alpha = d_channels == 4 && channel != 3;
            float a00 = 1, a10 = 1, a01 = 1, a11 = 1;
            if (alpha)
            {
                // Colour is weighted by coverage so that transparent neighbours do not darken it.
                const size_t abase = 3 * plane;
                a00 = (float)get(abase + i) / (float)d_maxv;
                a10 = (float)get(abase + i + 1) / (float)d_maxv;
                a01 = (float)get(abase + i + d_width) / (float)d_maxv;
                a11 = (float)get(abase + i + d_width + 1) / (float)d_maxv;
                q00 = (int)(q00 * a00);
                q10 = (int)(q10 * a10);
                q01 = (int)(q01 * a01);
                q11 = (int)(q11 * a11);
            }

            double s = q00 * (1 - fx) * (1 - fy) + q10 * fx * (1 - fy) + q01 * fy * (1 - fx) + q11 * fx * fy;
            int v = clamp((int)s);
            if (alpha)
            {
                // Dividing by the blended coverage undoes the weighting. Halfway between an opaque
                // 200 and a transparent pixel, s is 100 and weight is 0.5, so the result is 200
                // again and not a darkened 100.
                double weight = a00 * (1 - fx) * (1 - fy) + a10 * fx * (1 - fy) + a01 * (1 - fx) * fy + a11 * fx * fy;
                // All four neighbours transparent: there is no colour to recover.
                if (!(weight > 0))
                    return 0;
                v = (int)(v / weight);
            }
            return v;
        }

        void Image::get_pixel_bilinear_row(int channel, size_t y0, double fy, int32_t *out, size_t count) const
        {
            // Fills out for columns 0 to count - 1 of a row, blending vertically only. For images
            // wider than one column, a column inside the image gets what get_pixel_bilinear_xy()
            // returns for it with fx = 0, but from two neighbours and not four. The two must be
            // changed together to stay equal.
            if (y0 >= d_height || channel < 0 || channel >= d_channels || d_width <= 1)
            {
                std::fill(out, out + count, 0);
                return;
            }
            const size_t plane = d_width * d_height;
            const size_t base = (size_t)channel * plane + y0 * d_width;
            const bool last_row = y0 == d_height - 1;
            const bool alpha = d_channels == 4 && channel != 3;
            const size_t abase = 3 * plane + y0 * d_width;
            for (size_t x = 0; x < count; x++)
            {
                // count may exceed the width; the surplus entries are set to 0 so that the
                // caller's buffer is written in full.
                if (x >= d_width)
                {
                    out[x] = 0;
                    continue;
                }
                int q00 = get(base + x);
                // The last column is returned unblended although a row below may exist, matching
                // the edge rule of get_pixel_bilinear_xy().
                if (last_row || x == d_width - 1)
                {
                    out[x] = q00;
                    continue;
                }
                int q01 = get(base + x + d_width);
                float a00 = 1, a01 = 1;
                if (alpha)
                {
                    a00 = (float)get(abase + x) / (float)d_maxv;
                    a01 = (float)get(abase + x + d_width) / (float)d_maxv;
                    q00 = (int)(q00 * a00);
                    q01 = (int)(q01 * a01);
                }
                double s = q00 * (1 - fy) + q01 * fy;
                int v = clamp((int)s);
                if (alpha)
                {
                    double weight = a00 * (1 - fy) + a01 * fy;
                    v = weight > 0 ? (int)(v / weight) : 0;
                }
                out[x] = v;
            }
        }

        Image Image::to8bits() const
        {
            if (d_depth == 8)
                return *this;
            // Sources of other depths are refused, since the shift by 8 below keeps the high byte
            // of a full 16-bit sample: 0xABCD becomes 0xAB.
            if (d_depth != 16)
                fail("Error in to8bits() : Depth is " + std::to_string(d_depth), __LINE__);
            Image out(8, d_width, d_height, d_channels);
            for (size_t i = 0; i < d_size; i++)
                out.data8()[i] = data16()[i] >> 8;
            return out;
        }

        Image Image::to16bits() const
        {
            if (d_depth == 16)
                return *this;
            if (d_depth < 1 || d_depth > 16)
                fail("Error in to16bits() : Depth is " + std::to_string(d_depth), __LINE__);
            Image out(16, d_width, d_height, d_channels);
            // Samples are moved up to the top bits and the low bits stay 0. An 8-bit 255 becomes
            // 65280 and a 10-bit 1023 becomes 65472, so full scale lands slightly below 65535.
            const int shift = 16 - d_depth;
            if (d_typesize == 1)
                for (size_t i = 0; i < d_size; i++)
                    out.data16()[i] = (uint16_t)(data8()[i] << shift);
            else
                for (size_t i = 0; i < d_size; i++)
                    out.data16()[i] = (uint16_t)(data16()[i] << shift);
            return out;
        }

        // The result has depth 8 or 16, whatever depth is asked for: 10 gives a 16-bit image.
        // Asking for 8 or less throws for sources that are neither 8 nor 16 bits deep.
        Image Image::to_depth(int depth) const { return depth < 9 ? to8bits() : to16bits(); }

        void Image::to_rgb()
        {
            // Images with two or three channels are left as they are.
            if (d_channels != 1 && d_channels != 4)
                return;
            // The move hands buffer and metadata to source without copying pixels and leaves this
            // image empty, so init() cannot free the samples still needed. The metadata is then
            // taken back, with source's pointer set to null so that its destructor does not delete
            // it.
            Image source(std::move(*this));
            metadata_obj = source.metadata_obj;
            source.metadata_obj = nullptr;
            init(source.d_depth, source.d_width, source.d_height, 3);
            const size_t plane_bytes = d_width * d_height * d_typesize;
            if (plane_bytes == 0)
                return;
            for (int c = 0; c < 3; c++)
                std::memcpy((uint8_t *)d_data + c * plane_bytes,
                            (const uint8_t *)source.d_data + (source.d_channels == 1 ? 0 : c) * plane_bytes, plane_bytes);
        }

        void Image::to_rgba()
        {
            // One channel is taken as grey, two as grey with alpha, three as colour. Four or more,
            // or none, leave the image unchanged.
            if (d_channels < 1 || d_channels > 3)
                return;
            Image source(std::move(*this));
            metadata_obj = source.metadata_obj;
            source.metadata_obj = nullptr;
            init(source.d_depth, source.d_width, source.d_height, 4);
            const size_t plane = d_width * d_height;
            const size_t plane_bytes = plane * d_typesize;
            if (plane_bytes == 0)
                return;
            auto plane_ptr = [](const Image &img, int c, size_t plane_bytes) { return (uint8_t *)img.d_data + c * plane_bytes; };
            for (int c = 0; c < 3; c++)
                std::memcpy(plane_ptr(*this, c, plane_bytes), plane_ptr(source, source.d_channels == 3 ? c : 0, plane_bytes),
                            plane_bytes);
            // The second plane of a two-channel source becomes the alpha; otherwise the alpha is
            // filled with the depth's largest value, which is fully opaque.
            if (source.d_channels == 2)
                std::memcpy(plane_ptr(*this, 3, plane_bytes), plane_ptr(source, 1, plane_bytes), plane_bytes);
            else if (d_typesize == 1)
                std::memset(plane_ptr(*this, 3, plane_bytes), d_maxv, plane);
            else
                std::fill(data16() + 3 * plane, data16() + 4 * plane, (uint16_t)d_maxv);
        }

        void Image::crop(int x0, int y0, int x1, int y1)
        {
            // The right and bottom edges are exclusive and the rectangle is cut to the image:
            // cropping 100 x 50 to (-10, 10, 40, 60) keeps columns 0 to 39 and rows 10 to 49. If
            // nothing overlaps, the image stays as it is.
            int64_t l = std::max<int64_t>(x0, 0), t = std::max<int64_t>(y0, 0);
            int64_t r = std::min<int64_t>(x1, (int64_t)d_width), b = std::min<int64_t>(y1, (int64_t)d_height);
            if (l >= r || t >= b)
                return;
            const size_t w = r - l, h = b - t;
            // The new buffer is allocated before the old one is freed, so a failed allocation
            // leaves the image intact.
            void *buffer = std::malloc(d_channels * d_typesize * w * h);
            if (buffer == nullptr)
                fail("Could not allocate memory for image!", __LINE__);
            for (int c = 0; c < d_channels; c++)
                for (size_t y = 0; y < h; y++)
                    std::memcpy((uint8_t *)buffer + ((c * h + y) * w) * d_typesize,
                                (uint8_t *)d_data + ((c * d_height + t + y) * d_width + l) * d_typesize, w * d_typesize);
            std::free(d_data);
            d_data = buffer;
            // The old width and height are needed for the source offsets above, so they change
            // only after the copy. Depth, sample size and channel count stay valid.
            d_width = w;
            d_height = h;
            d_size = w * h * d_channels;
        }

        void Image::crop(int x0, int x1) { crop(x0, 0, x1, (int)d_height); }

        Image Image::crop_to(int x0, int y0, int x1, int y1) const
        {
            int64_t l = std::max<int64_t>(x0, 0), t = std::max<int64_t>(y0, 0);
            int64_t r = std::min<int64_t>(x1, (int64_t)d_width), b = std::min<int64_t>(y1, (int64_t)d_height);
            // Unlike crop(), a rectangle that misses the image gives an empty image here.
            if (l >= r || t >= b)
                return Image();
            const size_t w = r - l, h = b - t;
            Image out(d_depth, w, h, d_channels);
            for (int c = 0; c < d_channels; c++)
                for (size_t y = 0; y < h; y++)
                    std::memcpy((uint8_t *)out.d_data + ((c * h + y) * w) * d_typesize,
                                (uint8_t *)d_data + ((c * d_height + t + y) * d_width + l) * d_typesize, w * d_typesize);
            return out;
        }

        Image Image::crop_to(int x0, int x1) const { return crop_to(x0, 0, x1, (int)d_height); }

        namespace
        {
            void resize_nearest(const Image &src, Image &dst)
            {
                const size_t w = dst.width(), h = dst.height();
                if (w == 0 || h == 0)
                    return;
                // Output column x takes source column floor(x * rx): 4 columns reduced to 2 take
                // columns 0 and 2, and 3 enlarged to 6 take 0, 0, 1, 1, 2, 2. The column list is
                // worked out once and reused for all rows and channels.
                const double rx = (double)src.width() / (double)w, ry = (double)src.height() / (double)h;
                std::vector<size_t> columns(w);
                for (size_t x = 0; x < w; x++)
                    columns[x] = (size_t)std::floor((double)x * rx);
                for (int c = 0; c < dst.channels(); c++)
                    for (size_t y = 0; y < h; y++)
                    {
                        size_t sy = (size_t)std::floor((double)y * ry);
                        for (size_t x = 0; x < w; x++)
                            dst.set(c, x, y, src.get(c, columns[x], sy));
                    }
            }
        } // namespace

        void Image::resize(int width, int height)
        {
            check_not_negative(width, height);
            // The pixels are copied because init() frees the buffer. Metadata stays in place
            // throughout, and a size that init() refuses leaves the image unchanged.
            Image source(*this);
            init(d_depth, width, height, d_channels);
            resize_nearest(source, *this);
        }

        Image Image::resize_to(int width, int height) const
        {
            check_not_negative(width, height);
            Image out(d_depth, width, height, d_channels);
            // An output without samples has nothing to fill, so it is returned with the requested
            // size.
            if (d_channels == 0 || width == 0 || height == 0)
                return out;
            resize_nearest(*this, out);
            return out;
        }

        void Image::resize_bilinear(int width, int height, bool mask)
        {
            check_not_negative(width, height);
            const size_t src_w = d_width, src_h = d_height;
            // The cast to double comes before the subtraction, so a source width of 0 gives -1 and
            // does not wrap. With width 0 the division gives an infinity or NaN, which goes unused
            // because the empty result returns below.
            const double rx = ((double)src_w - 1) / (double)width, ry = ((double)src_h - 1) / (double)height;
            Image source(std::move(*this));
            metadata_obj = source.metadata_obj;
            source.metadata_obj = nullptr;
            init(source.d_depth, width, height, source.d_channels);
            if (src_w == 0 || src_h == 0 || d_size == 0)
                return;

            std::vector<int> ix(width);
            std::vector<float> fx(width);
            for (int x = 0; x < width; x++)
            {
                // Spreading src_w - 1 steps over width outputs keeps sx below the last column:
                // from 4 to 6 columns rx is 0.5 and the last sample is at 2.5. That is what lets
                // resize_bilinear_plane() read column ix + 1 unchecked.
                double sx = (double)x * rx;
                ix[x] = (int)sx;
                fx[x] = (float)(sx - ix[x]);
            }
            const size_t src_plane = src_w * src_h, plane = d_width * d_height;
            for (int c = 0; c < d_channels; c++)
            {
                if (d_typesize == 1)
                    resize_bilinear_plane(source.data8() + c * src_plane, src_w, src_h, data8() + c * plane, d_width,
                                          d_height, rx, ry, mask, d_maxv, ix.data(), fx.data());
                else
                    resize_bilinear_plane(source.data16() + c * src_plane, src_w, src_h, data16() + c * plane, d_width,
                                          d_height, rx, ry, mask, d_maxv, ix.data(), fx.data());
            }
        }

        void Image::mirror(bool horizontal, bool vertical)
        {
            const size_t plane = d_width * d_height;
            for (int c = 0; c < d_channels; c++)
            {
                if (vertical)
                    for (size_t y = 0; y < d_height / 2; y++)
                    {
                        size_t top = c * plane + y * d_width, bottom = c * plane + (d_height - 1 - y) * d_width;
                        if (d_typesize == 1)
                            std::swap_ranges(data8() + top, data8() + top + d_width, data8() + bottom);
                        else
                            std::swap_ranges(data16() + top, data16() + top + d_width, data16() + bottom);
                    }
                // Both flags together turn the image by 180 degrees, as the two steps are
                // independent of each other.
                if (horizontal)
                    for (size_t y = 0; y < d_height; y++)
                    {
                        size_t row = c * plane + y * d_width;
                        if (d_typesize == 1)
                            std::reverse(data8() + row, data8() + row + d_width);
                        else
                            std::reverse(data16() + row, data16() + row + d_width);
                    }
            }
        }

        void imemcpy(Image &img1, size_t pos1, const Image &img2, size_t pos2, size_t count)
        {
            // Positions and count are in samples, not bytes or pixels, and a range may run across
            // rows and planes. Equal depths also guarantee equal sample sizes, so one byte count
            // fits both sides.
            if (img1.depth() != img2.depth())
                fail("image::memcpy both images must be the same bit depth!", __LINE__);
            // Testing pos1 first keeps the subtraction from wrapping, and subtracting avoids the
            // sum pos1 + count, which could overflow and pass.
            if (pos1 > img1.size() || count > img1.size() - pos1)
                fail("image::memcpy pos1 + px_size exceeds img1 size!", __LINE__);
            if (pos2 > img2.size() || count > img2.size() - pos2)
                fail("image::memcpy pos2 + px_size exceeds img2 size!", __LINE__);
            // Empty images have a null buffer, so a copy of nothing ends before memcpy sees the
            // pointers. The two ranges must not overlap if both arguments are the same image.
            if (count == 0)
                return;
            std::memcpy((uint8_t *)img1.sample_buffer() + pos1 * img1.typesize(),
                        (const uint8_t *)img2.sample_buffer() + pos2 * img2.typesize(), count * img1.typesize());
        }
    } // namespace image
} // namespace corvane
