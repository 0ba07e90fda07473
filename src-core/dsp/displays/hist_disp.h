#pragma once

#include "dsp/displays/symbol_display.h"
#include "widgets/constellation.h"

namespace corvane::ndsp
{
    // Keeps the last 2048 complex samples of a branch for histograms of I and Q; the user
    // interface draws `widget` whenever it likes. No settings.
    class HistogramDisplayBlock : public WidgetDisplayBlock<widgets::HistoViewer>
    {
    public:
        HistogramDisplayBlock();
        ~HistogramDisplayBlock() override;
    };
} // namespace corvane::ndsp
