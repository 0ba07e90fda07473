#pragma once

// Apart from the parameter readers, so that a header can take the choice without bringing the
// readers' namespace into every file that includes it.

namespace corvane
{
    namespace pipeline
    {
        // What a JSON boolean given for a whole number means. Modules whose counts were always
        // read as the JSON library converts numbers take true as 1 and false as 0, and
        // parameter files written for them may say so; the others refuse it.
        enum class ParameterBooleans
        {
            Refused,
            AsZeroOrOne,
        };
    } // namespace pipeline
} // namespace corvane
