#include "dsp/displays/symbol_display.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    SymbolDisplayBlock::SymbolDisplayBlock(std::string id) : Block(id, {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    SymbolDisplayBlock::~SymbolDisplayBlock() = default;

    nlohmann::json SymbolDisplayBlock::get_cfg(std::string key) { throw TESSARY_ERROR(key); }

    int SymbolDisplayBlock::set_cfg(std::string key, nlohmann::json) { throw TESSARY_ERROR(key); }
} // namespace corvane::ndsp
