#include "dsp/displays/hist_disp.h"

#include "dsp/displays/symbol_display.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    HistogramDisplayBlock::HistogramDisplayBlock() : Block("hist_disp_c", {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    HistogramDisplayBlock::~HistogramDisplayBlock() = default;

    nlohmann::json HistogramDisplayBlock::get_cfg(std::string key) { throw TESSARY_ERROR(key); }

    int HistogramDisplayBlock::set_cfg(std::string key, nlohmann::json) { throw TESSARY_ERROR(key); }

    bool HistogramDisplayBlock::work() { return pushBufferToWidget(*inputs[0].stream, widget); }
} // namespace corvane::ndsp
