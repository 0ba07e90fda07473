#pragma once

#include <nlohmann/json_fwd.hpp>

namespace corvane
{
    namespace pipeline
    {
        // A module's parameters (name: usual value) with a description for every name we
        // know: each becomes {"value": usual value, "description": text}, as the module
        // command shows them. Unknown names and entries already described stay as they are.
        nlohmann::json describeParameters(const nlohmann::json &params);
    } // namespace pipeline
} // namespace corvane
