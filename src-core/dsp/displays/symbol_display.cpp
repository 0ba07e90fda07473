/*
 * Gives sample displays one complex input and no outputs, making them pure consumers.
 */
#include "dsp/displays/symbol_display.h"

namespace corvane::ndsp
{
    SymbolDisplayBlock::SymbolDisplayBlock(std::string id) : Block(id, {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    SymbolDisplayBlock::~SymbolDisplayBlock() = default;
} // namespace corvane::ndsp
