#pragma once

// What the pipeline and module commands share: parameter flags bound to texts, read back
// as typed JSON.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <string>

namespace CLI
{
    class App;
}

namespace corvane
{
    namespace cli
    {
        // Parameter name -> the text its flag is bound to.
        using FlagTexts = std::map<std::string, std::shared_ptr<std::string>>;

        // Adds "--<name>" to `subcommand`, bound to a new text: a value follows after "=" or
        // as the next argument, and the flag written bare means true. `shown_default` is only
        // shown in the help.
        void addParameterFlag(CLI::App *subcommand, FlagTexts &texts, const std::string &name, const std::string &help, const std::string *shown_default);

        // The parameters given on the command line, typed: a value that reads as JSON becomes
        // that JSON (whole numbers written with an exponent as integers: 6e6 is 6000000), a
        // bare flag true, anything else the text.
        void collectParameterFlags(CLI::App *subcommand, const FlagTexts &texts, nlohmann::json &parameters);

        // A parameter description's value as the help shows it: a string as it is, anything
        // else as compact JSON.
        std::string shownValue(const nlohmann::json &value);
    } // namespace cli
} // namespace corvane
