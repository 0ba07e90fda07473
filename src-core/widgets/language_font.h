#pragma once

#include <string>

namespace style
{
    // File name below the resources' "fonts/" of an extra font the current language needs
    // for its glyphs; empty when it needs none. Set by the language set-up.
    extern std::string i18n_extraFont;
} // namespace style
