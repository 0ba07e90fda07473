#include "dsp/displays/const_disp.h"

#include "dsp/displays/symbol_display.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    ConstellationDisplayBlock::ConstellationDisplayBlock() : Block("const_disp_c", {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    ConstellationDisplayBlock::~ConstellationDisplayBlock() = default;

    nlohmann::json ConstellationDisplayBlock::get_cfg(std::string key) { throw TESSARY_ERROR(key); }

    int ConstellationDisplayBlock::set_cfg(std::string key, nlohmann::json) { throw TESSARY_ERROR(key); }

    bool ConstellationDisplayBlock::work() { return pushBufferToWidget(*inputs[0].stream, widget); }
} // namespace corvane::ndsp
