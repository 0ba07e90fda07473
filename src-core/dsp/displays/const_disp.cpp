/*
 * Supplies only the block id; the base template owns the widget and work().
 */
#include "dsp/displays/const_disp.h"

namespace corvane::ndsp
{
    ConstellationDisplayBlock::ConstellationDisplayBlock() : WidgetDisplayBlock("const_disp_c") {}

    ConstellationDisplayBlock::~ConstellationDisplayBlock() = default;
} // namespace corvane::ndsp
