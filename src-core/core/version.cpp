/*
 * Builds the version strings from two macros the build may define, with fallbacks for when it does
 * not.
 */
#include "core/version.h"

#ifndef TESSARY_GIT_REVISION
#define TESSARY_GIT_REVISION "0000000"
#endif
#ifndef TESSARY_VERSION_TAG
#define TESSARY_VERSION_TAG ""
#endif

namespace corvane
{
    std::string CORVANE_VERSION = std::string("2.0.0-alpha-") + TESSARY_GIT_REVISION;
    std::string CORVANE_VERSION_TAG = TESSARY_VERSION_TAG;

    std::string getCorvaneVersionName()
    {
        // With both fallbacks the result is "Tessary v2.0.0-alpha-0000000", without brackets.
        std::string name = "Tessary v" + CORVANE_VERSION;
        if (!CORVANE_VERSION_TAG.empty())
            name += " (" + CORVANE_VERSION_TAG + ")";
        return name;
    }
} // namespace corvane
