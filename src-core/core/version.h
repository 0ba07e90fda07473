#pragma once

#include <string>

namespace corvane
{
    // "2.0.0-alpha-" and the abbreviated source revision of the build.
    extern std::string CORVANE_VERSION;
    // Build tag; may be empty.
    extern std::string CORVANE_VERSION_TAG;

    // "Tessary v<version>", with " (<tag>)" when there is a tag.
    std::string getCorvaneVersionName();
} // namespace corvane
