#include "dsp/bench/plot_results.h"

#include "core/exception.h"
#include "image/io/image_io.h"
#include "image/text.h"
#include "utils/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace corvane
{
    namespace ndsp
    {
        namespace
        {
            constexpr int SIZE = 1024;
            // Plot frame inside the picture; the left margin holds the rate ticks.
            constexpr int LEFT = 80, RIGHT = 1006, TOP = 40, BOTTOM = 990;
            constexpr int FONT_SIZE = 14, LINE = 17;

            // One colour per series, cycling: the plot library's default ("Deep") palette.
            const double PALETTE[][3] = {
                {0.298, 0.447, 0.690}, {0.867, 0.518, 0.322}, {0.333, 0.659, 0.408}, {0.769, 0.306, 0.322}, {0.506, 0.446, 0.702},
                {0.576, 0.471, 0.376}, {0.855, 0.545, 0.765}, {0.549, 0.549, 0.549}, {0.800, 0.725, 0.455}, {0.392, 0.710, 0.804},
            };
            const std::vector<double> FRAME = {0.43, 0.43, 0.50, 1.0};
            const std::vector<double> GRID = {0.2, 0.2, 0.2, 1.0};
            const std::vector<double> TEXT = {1.0, 1.0, 1.0, 1.0};
            const std::vector<double> LEGEND_BACKDROP = {0.08, 0.08, 0.08, 1.0};

            std::vector<double> seriesColour(size_t k) { return {PALETTE[k % 10][0], PALETTE[k % 10][1], PALETTE[k % 10][2], 1.0}; }

            // A round step giving about `count` intervals over [0, top].
            double niceStep(double top, int count)
            {
                double raw = top / count;
                double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
                for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
                    if (raw <= m * magnitude)
                        return m * magnitude;
                return 10 * magnitude;
            }
        } // namespace

        image::Image renderResults(std::vector<DSPBenchResult> results)
        {
            image::Image img(8, SIZE, SIZE, 4);
            img.fill(0);

            const size_t n = results.size();
            double top = 0;
            for (const auto &r : results)
                if (std::isfinite(r.rate))
                    top = std::max(top, r.rate);
            top = top > 0 ? top * 1.1 : 1.0;

            const double x_min = 0, x_max = (double)n + 1;
            auto px = [&](double x) { return (int)std::lround(LEFT + (x - x_min) / (x_max - x_min) * (RIGHT - LEFT)); };
            auto py = [&](double y) { return (int)std::lround(BOTTOM - y / top * (BOTTOM - TOP)); };

            image::TextDrawer text;
            text.init_font(); // without the font the chart keeps its bars and loses its words

            // Grid and rate ticks
            double step = niceStep(top, 10);
            for (double y = 0; y <= top; y += step)
            {
                int row = py(y);
                img.draw_line(LEFT, row, RIGHT, row, GRID);
                if (text.font_ready())
                    text.draw_text(img, 4, row - FONT_SIZE / 2, TEXT, FONT_SIZE - 2, y == 0 ? "0 S/s" : format_notated<double>(y, "S/s", -1, true));
            }
            for (size_t k = 0; k <= n + 1; k++)
            {
                int col = px((double)k);
                img.draw_line(col, TOP, col, BOTTOM, GRID);
                if (text.font_ready())
                    text.draw_text(img, col - 4, BOTTOM + 6, TEXT, FONT_SIZE - 2, std::to_string(k));
            }

            // Bars, 0.67 wide, centred on their index
            for (size_t k = 0; k < n; k++)
            {
                double rate = results[k].rate;
                if (!(rate > 0))
                    continue;
                double x = (double)(k + 1);
                img.draw_rectangle(px(x - 0.335), py(std::min(rate, top)), px(x + 0.335), py(0), seriesColour(k), true);
            }

            img.draw_rectangle(LEFT, TOP, RIGHT, BOTTOM, FRAME, false);

            if (text.font_ready())
            {
                int title_width = 7 * 8;
                text.draw_text(img, (LEFT + RIGHT) / 2 - title_width / 2, 12, TEXT, FONT_SIZE + 2, "Results");
                // Legend in the top-left corner of the plot, one entry per bar, on its own
                // backdrop so tall bars do not run through the words
                size_t longest = 0;
                for (const auto &r : results)
                    longest = std::max(longest, r.label.size());
                if (n > 0)
                {
                    int rows = std::min<int>((int)n, (BOTTOM - TOP - 16) / LINE);
                    int width = std::min<int>(RIGHT - LEFT - 8, 30 + (int)longest * 8);
                    img.draw_rectangle(LEFT + 4, TOP + 4, LEFT + 4 + width, TOP + 12 + rows * LINE, LEGEND_BACKDROP, true);
                    img.draw_rectangle(LEFT + 4, TOP + 4, LEFT + 4 + width, TOP + 12 + rows * LINE, FRAME, false);
                }
                int y = TOP + 8;
                for (size_t k = 0; k < n && y + LINE < BOTTOM; k++, y += LINE)
                {
                    img.draw_rectangle(LEFT + 8, y + 3, LEFT + 8 + 10, y + 3 + 10, seriesColour(k), true);
                    text.draw_text(img, LEFT + 24, y, TEXT, FONT_SIZE, results[k].label);
                }
            }

            // Fully opaque whatever the drawing left in the alpha plane.
            for (size_t i = 0; i < (size_t)SIZE * SIZE; i++)
                img.set(3, i, 255);
            return img;
        }

        void saveBenchmarkChart(image::Image &img, const std::string &path)
        {
            if (img.depth() != 8 || (img.channels() != 3 && img.channels() != 4))
                throw TESSARY_ERROR("Chart image must be 8-bit RGB or RGBA to be saved as " + path);

            // The chart is all a benchmark run leaves behind: a file that was not written must
            // fail the run.
            image::SaveResult saved = image::save_img(img, path, true);
            if (!saved)
                throw TESSARY_ERROR("Could not write " + path + ": " + saved.error + " (see the log above)");
        }
    } // namespace ndsp
} // namespace corvane
