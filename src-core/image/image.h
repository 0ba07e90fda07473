#pragma once

// The raster image every decoder, product, projection and viewer passes around: 1 to N
// planes of unsigned 8-bit or 16-bit samples (depths up to 8 in bytes, 9 to 16 in host-order
// 16-bit words) with an optional JSON metadata value.
//
// Sample layout: plane after plane, rows top to bottom, samples left to right, so that
// channel c, column x, row y lies at c * width * height + y * width + x.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace corvane
{
    namespace image
    {
        class Image
        {
        private:
            uint64_t d_size = 0;     // width * height * channels
            uint64_t d_typesize = 0; // 1 or 2 bytes per sample
            void *d_data = nullptr;  // owned, C heap
            int d_depth = 0;
            int d_maxv = 0;
            uint64_t d_width = 0;
            uint64_t d_height = 0;
            int d_channels = 0;
            nlohmann::json *metadata_obj = nullptr; // owned; null when the image has none

            friend bool has_metadata(const Image &img);
            friend void free_metadata(Image &img);
            friend void set_metadata(Image &img, const nlohmann::json &metadata);
            friend nlohmann::json get_metadata(const Image &img);
            friend bool has_metadata_proj_cfg(const Image &img);
            friend nlohmann::json get_metadata_proj_cfg(const Image &img);
            friend void set_metadata_proj_cfg(Image &img, const nlohmann::json &proj_cfg);
            friend bool has_metadata_calib_cfg(const Image &img);
            friend nlohmann::json get_metadata_calib_cfg(const Image &img);
            friend void set_metadata_calib_cfg(Image &img, const nlohmann::json &calib_cfg);

            uint8_t *data8() const { return (uint8_t *)d_data; }
            uint16_t *data16() const { return (uint16_t *)d_data; }

        public:
            Image() = default;
            Image(int depth, size_t width, size_t height, int channels);
            Image(const void *buffer, int depth, size_t width, size_t height, int channels);
            Image(const Image &img);
            Image(Image &&img) noexcept;
            Image &operator=(const Image &img);
            Image &operator=(Image &&img) noexcept;
            ~Image();

            // Reallocates a zeroed buffer; the metadata stays. Throws before releasing
            // anything when channels * height * width * bytes per sample cannot be represented.
            void init(int depth, size_t width, size_t height, int channels);
            void clear();
            void copy_meta(const Image &img);

            int depth() const { return d_depth; }
            size_t typesize() const { return d_typesize; }
            size_t width() const { return d_width; }
            size_t height() const { return d_height; }
            int channels() const { return d_channels; }
            size_t size() const { return d_size; }
            int maxval() const { return d_maxv; }
            void *sample_buffer() { return d_data; }
            const void *sample_buffer() const { return d_data; }

            // Unchecked sample access: flat index, index inside a channel's plane, or (x, y).
            int get(size_t i) const { return d_typesize == 1 ? data8()[i] : data16()[i]; }
            void set(size_t i, int v)
            {
                if (d_typesize == 1)
                    data8()[i] = (uint8_t)v;
                else
                    data16()[i] = (uint16_t)v;
            }
            int get(int c, size_t i) const { return get(c * d_width * d_height + i); }
            void set(int c, size_t i, int v) { set(c * d_width * d_height + i, v); }
            int get(int c, size_t x, size_t y) const { return get(c * d_width * d_height + y * d_width + x); }
            void set(int c, size_t x, size_t y, int v) { set(c * d_width * d_height + y * d_width + x, v); }

            double getf(size_t i) const { return (double)get(i) / (double)d_maxv; }
            void setf(size_t i, double v) { set(i, (int)(v * d_maxv)); }
            double getf(int c, size_t i) const { return (double)get(c, i) / (double)d_maxv; }
            void setf(int c, size_t i, double v) { set(c, i, (int)(v * d_maxv)); }
            double getf(int c, size_t x, size_t y) const { return (double)get(c, x, y) / (double)d_maxv; }
            void setf(int c, size_t x, size_t y, double v) { set(c, x, y, (int)(v * d_maxv)); }

            int clamp(int v) const { return v > d_maxv ? d_maxv : (v < 0 ? 0 : v); }
            static double clampf(double v);

            void fill(int v);
            void fill_color(std::vector<double> color);
            std::vector<double> get_pixel_color(size_t x, size_t y) const;

            int get_pixel_bilinear(int channel, double x, double y) const;
            int get_pixel_bilinear_xy(int channel, size_t x0, double fx, size_t y0, double fy) const;
            void get_pixel_bilinear_row(int channel, size_t y0, double fy, int32_t *out, size_t count) const;

            Image to8bits() const;
            Image to16bits() const;
            Image to_depth(int depth) const;
            void to_rgb();
            void to_rgba();

            // Half-open rectangles, limited to the image; an empty one changes nothing.
            void crop(int x0, int y0, int x1, int y1);
            void crop(int x0, int x1);
            Image crop_to(int x0, int y0, int x1, int y1) const;
            Image crop_to(int x0, int x1) const;

            void resize(int width, int height);
            Image resize_to(int width, int height) const;
            void resize_bilinear(int width, int height, bool mask = false);
            void mirror(bool horizontal, bool vertical);

            // Drawing. Colours hold one entry per channel, 0 to 1; positions outside the
            // image are skipped, never errors.
            void draw_pixel(size_t x, size_t y, const std::vector<double> &color);
            void draw_line(int x0, int y0, int x1, int y1, std::vector<double> color);
            void draw_aa_line(float x0, float y0, float x1, float y1, std::vector<double> color);
            void draw_rectangle(int x0, int y0, int x1, int y1, std::vector<double> color, bool fill = true);
            void draw_circle(int cx, int cy, int radius, std::vector<double> color, bool fill = false);
            void draw_image(int channel, Image image, int x = 0, int y = 0);
            void draw_image_alpha(Image image, int x = 0, int y = 0);
        };

        // Copies count samples from img2 (starting at flat index pos2) into img1 at pos1.
        void imemcpy(Image &img1, size_t pos1, const Image &img2, size_t pos2, size_t count);
    } // namespace image
} // namespace corvane
