#pragma once

#include "dsp/displays/symbol_display.h"
#include "widgets/constellation.h"

namespace corvane::ndsp
{
    // Keeps the last 2048 complex samples of a branch for a constellation view; the user
    // interface draws `widget` whenever it likes. No settings.
    class ConstellationDisplayBlock : public WidgetDisplayBlock<widgets::ConstellationViewer>
    {
    public:
        ConstellationDisplayBlock();
        ~ConstellationDisplayBlock() override;
    };
} // namespace corvane::ndsp
