#pragma once

#include "dsp/block.h"

#include <imgui.h>

namespace corvane::ndsp
{
    // The colour of a sample type on pins and links; red for a value outside the types.
    ImColor getColorFromDSPType(BlockIOType type);
} // namespace corvane::ndsp
