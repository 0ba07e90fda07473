/*
 * Draws UTF-8 text into an image by blending glyph coverage masks over the existing pixels. A font
 * must be loaded first, which fills the font record, the file bytes it points into and the
 * font-wide metrics. Each draw then walks the text one code point at a time, takes the glyph from
 * the cache or rasterises it, blends it pixel by pixel and advances the pen. Loading another font
 * empties the cache, since its bitmaps belong to the old outlines.
 */
#include "image/text.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stb_truetype.h>
#include <utf8.h>

namespace corvane
{
    namespace image
    {
        struct TextDrawer::FontInfo
        {
            stbtt_fontinfo info;
        };

        TextDrawer::TextDrawer() = default;

        // Must stay in this file: destroying the unique_ptr needs the full FontInfo, which the
        // header only declares.
        TextDrawer::~TextDrawer() { release_cache(); }

        // Cache entries are plain structs without a destructor, so clearing the vector alone would
        // leak every bitmap. They come from calloc, hence free.
        void TextDrawer::release_cache()
        {
            for (auto &glyph : font_chars)
                std::free(glyph.bitmap);
            font_chars.clear();
        }

        void TextDrawer::init_font(std::string path)
        {
            std::ifstream file(path, std::ios::binary);
            // An unreadable or empty file returns before any member changes, so a font loaded
            // earlier stays usable. Only data the library rejects drops it.
            if (!file.is_open())
                return;
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (data.empty())
                return;

            auto record = std::make_unique<FontInfo>();
            int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
            if (offset < 0 || !stbtt_InitFont(&record->info, data.data(), offset))
            {
                // Not a font the library accepts: the drawer is no longer ready.
                release_cache();
                font.reset();
                font_data.clear();
                has_font = false;
                return;
            }

            release_cache();
            font_data = std::move(data); // the vector's heap block does not move, so the record stays valid
            font = std::move(record);
            stbtt_GetFontBoundingBox(&font->info, &x0, &y0, &x1, &y1);
            stbtt_GetFontVMetrics(&font->info, &asc, &desc, &lgap);
            has_font = true;
        }

        void TextDrawer::init_font() { init_font(resources::getResourcePath("fonts/font.ttf")); }

        int TextDrawer::draw_text(Image &img, int x, int y, std::vector<double> color, int size, std::string text)
        {
            if (!has_font)
            {
                logger->error("Tried to draw text without having a font initialized!");
                return 0;
            }
            // The blend below reads one colour entry per image channel.
            if (color.size() < (size_t)std::min(img.channels(), 4))
                throw TESSARY_ERROR("draw_text color needs to have at least as many colors as the image! C " +
                                              std::to_string(color.size()) + " I " + std::to_string(img.channels()));

            const float scale = stbtt_ScaleForPixelHeight(&font->info, (float)size);
            // Height of the font's tallest extent above the baseline, in pixels. It puts y at the
            // top of the line: with y1 = 1920, cy1 = 1280 and scale 1/64, the glyph's first row
            // lands 30 - 20 = 10 pixels below pen_y.
            const int top = (int)(y1 * scale);
            int pen_x = 0, pen_y = y;
            const size_t width = img.width(), height = img.height();

            const char *it = text.c_str();
            const char *end = it + text.size() + 1; // include the terminating zero: it ends the loop
            while (it < end)
            {
                uint32_t cp;
                try
                {
                    cp = utf8::next(it, end);
                }
                catch (const utf8::exception &)
                {
                    break; // malformed text: keep what was drawn so far
                }
                if (cp == 0)
                    break;
                if (cp == '\n')
                {
                    pen_x = 0;
                    // desc is normally negative, so subtracting it adds the depth below the
                    // baseline. With asc 1536, desc -512, lgap 64 and scale 1/64, the line step is
                    // 33 pixels and pen_y goes from 10 to 43.
                    pen_y = (int)((asc - desc + lgap) * scale + pen_y);
                    continue;
                }

                char_el *glyph = nullptr;
                for (size_t i = 0; i < font_chars.size(); i++)
                {
                    if (font_chars[i].char_nb != (int)cp)
                        continue;
                    if (font_chars[i].size == size)
                        glyph = &font_chars[i];
                    else
                    {
                        // The cache holds one size per code point, so a different size evicts the
                        // entry and the glyph is rasterised again below. Erasing inside the loop
                        // works because the break follows at once.
                        std::free(font_chars[i].bitmap);
                        font_chars.erase(font_chars.begin() + i);
                    }
                    break;
                }
                if (glyph == nullptr)
                {
                    char_el g{};
                    g.char_nb = cp;
                    // A code point the font lacks gives index 0, the font's missing-glyph shape,
                    // which is drawn and cached like any other.
                    g.glyph_nb = stbtt_FindGlyphIndex(&font->info, cp);
                    stbtt_GetGlyphBox(&font->info, g.glyph_nb, &g.cx0, &g.cy0, &g.cx1, &g.cy1);
                    stbtt_GetGlyphBitmapBox(&font->info, g.glyph_nb, scale, scale, &g.ix0, &g.iy0, &g.ix1, &g.iy1);
                    stbtt_GetGlyphHMetrics(&font->info, g.glyph_nb, &g.advance, &g.lsb);
                    g.w = std::abs(g.ix1 - g.ix0);
                    g.h = std::abs(g.iy1 - g.iy0);
                    // The extra byte keeps the request above zero for blank glyphs such as a
                    // space, so a null result can only mean failure.
                    g.bitmap = (uint8_t *)std::calloc((size_t)g.w * g.h + 1, 1);
                    if (g.bitmap == nullptr)
                        throw TESSARY_ERROR("Could not allocate memory for a glyph!");
                    stbtt_MakeGlyphBitmap(&font->info, g.bitmap, g.w, g.h, g.w, scale, scale, g.glyph_nb);
                    g.size = size;
                    font_chars.push_back(g);
                    glyph = &font_chars.back();
                }

                std::vector<double> blended(4);
                for (int r = 0; r < glyph->h; r++)
                    for (int k = 0; k < glyph->w; k++)
                    {
                        const int a = glyph->bitmap[r * glyph->w + k];
                        if (a == 0)
                            continue;
                        // x is added here and not to pen_x, which keeps the returned pen position
                        // relative to x.
                        const float fx = (float)x + (float)(pen_x + k) + glyph->lsb * scale;
                        const float fy = (float)(top + r) - glyph->cy1 * scale + (float)pen_y;
                        // Text past an edge is cut there; it never wraps onto the next row.
                        if (!(fx > -1.0f && fx < (float)width && fy > -1.0f && fy < (float)height))
                            continue;
                        const int px = (int)fx, py = (int)fy;
                        const double w = a / 255.0;
                        for (int i = 0; i < 4; i++)
                        {
                            if (i < img.channels())
                            {
                                double old = img.getf(i, (size_t)px, (size_t)py);
                                // Linear mix by coverage: a = 51 gives w = 0.2, so an old value of
                                // 0.5 under colour 1.0 becomes 0.6.
                                blended[i] = (color[i] - old) * w + old;
                            }
                            else
                                blended[i] = 1;
                        }
                        img.draw_pixel(px, py, blended);
                    }
                pen_x = (int)(glyph->advance * scale + pen_x);
            }
            return pen_x;
        }
    } // namespace image
} // namespace corvane
