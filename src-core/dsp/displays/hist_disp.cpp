/*
 * Names the block for its base, which feeds the histogram widget.
 */
#include "dsp/displays/hist_disp.h"

namespace corvane::ndsp
{
    HistogramDisplayBlock::HistogramDisplayBlock() : WidgetDisplayBlock("hist_disp_c") {}

    HistogramDisplayBlock::~HistogramDisplayBlock() = default;
} // namespace corvane::ndsp
