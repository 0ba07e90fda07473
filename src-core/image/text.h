#pragma once

// UTF-8 text drawn into images with a TrueType font, anti-aliased by glyph coverage. Each
// glyph is rasterised once per code point and pixel size and kept while the drawer lives.

#include "image/image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace image
    {
        class TextDrawer
        {
        public:
            struct char_el
            {
                int char_nb;
                int glyph_nb;
                uint8_t *bitmap; // width * height coverage values, owned by the entry
                int cx0, cx1, cy0, cy1; // glyph box, font units
                int advance, lsb;        // font units
                int w, h;                // bitmap size, pixels
                int ix0, ix1, iy0, iy1;  // bitmap box, pixels at this entry's scale
                int size;                // pixel height the bitmap was made for
            };

        private:
            struct FontInfo; // the TrueType library's font record, kept out of this header
            std::unique_ptr<FontInfo> font;
            int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // font bounding box, font units
            int asc = 0, desc = 0, lgap = 0;    // vertical metrics, font units
            std::vector<char_el> font_chars;
            bool has_font = false;
            std::vector<uint8_t> font_data; // the whole font file; the record points into it

            void release_cache();

        public:
            TextDrawer();
            ~TextDrawer();
            TextDrawer(const TextDrawer &) = delete;
            TextDrawer &operator=(const TextDrawer &) = delete;

            // Loading another font replaces the previous one and forgets its glyphs.
            void init_font(std::string path);
            void init_font();
            bool font_ready() const { return has_font; }

            // (x, y) is the top-left of the first line; size the pixel height. Returns the pen
            // position after the last character of the last line, relative to x.
            int draw_text(Image &img, int x, int y, std::vector<double> color, int size, std::string text);

            // Glyphs currently cached (one per code point).
            const std::vector<char_el> &cached_glyphs() const { return font_chars; }
        };
    } // namespace image
} // namespace corvane
