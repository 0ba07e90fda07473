#pragma once

// A parameter's text read as the kind its declaration names: the one reading behind every
// command line's typed flags, the legacy commands' free options (parse_common_flags) and the
// commands' own (cli/flag_values.h).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <typeindex>

namespace corvane
{
    namespace pipeline
    {
        // What one parameter declares: its description's "type" ("string", "path", "options",
        // "int", "float", "timestamp"...), else the kind of its "value", else the kind of the
        // entry itself (a module lists a bare default): typeid(std::string) for a text,
        // typeid(double) for a number, nothing when the declaration does not decide. A
        // true/false default decides nothing: such a parameter may take a text as well (a
        // demodulator's dump_intermediate).
        std::optional<std::type_index> declaredType(const nlohmann::json &description);

        // `text` as a decimal number when the whole text is one: an optional sign, digits with
        // at most one point, and an optional exponent, "e" or "E" with an optional sign ("6e6",
        // "1E+8", "-.5", "+5"). No hexadecimal, inf, nan or spaces; nor a number beyond the
        // range of a double.
        bool readDecimal(const std::string &text, double &value);

        // `text` given to the flag --`name` as `declared` says: true with `value` set, or false
        // when the declaration decides nothing (the caller reads the text its own way). A null
        // `text` is the flag given without a value. A declared text keeps the text (a quoted
        // JSON string gives its content), and one given no value throws corvane_exception_t
        // naming the flag. A declared number takes any decimal number (readDecimal: "007",
        // "+5", ".5", "6e6", "1E8"), whole ones written without a point as integers (6e6 is
        // 6000000); anything else is left to the caller, whose parameter reader refuses it
        // naming the parameter.
        bool readDeclaredValue(const std::string &name, const std::string *text, const std::optional<std::type_index> &declared, nlohmann::json &value);
    } // namespace pipeline
} // namespace corvane
