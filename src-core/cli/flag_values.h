#pragma once

// Parameter flags of the commands, read back as typed JSON: as the parameter's declaration
// says where it says (a text stays the text typed, "127.1", "007" or "true"; a number must be
// one), else as the text looks.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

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

        // Parameter name -> what its declaration says the value is: typeid(std::string) for a
        // text, typeid(double) for a number, nothing when the declaration does not decide (a
        // flag, a list, or no declaration). Any other type decides nothing either.
        using TypeHints = std::map<std::string, std::optional<std::type_index>>;

        // pipeline::declaredType() of every member of an object of parameter descriptions.
        TypeHints declaredTypes(const nlohmann::json &descriptions);

        // A pipeline's parameter descriptions as its flags offer them: the configuration's
        // default offline parameters with the pipeline's own laid over them field by field.
        nlohmann::json pipelineParameterDescriptions(const std::string &pipeline_id);
        // Every parameter a run of the pipeline may read, declared by the descriptions above,
        // by its steps' own parameters, by its modules' defaults and by those of
        // `added_modules`, which the run adds beside its steps (a live run's network server or
        // client). A name two of them declare differently decides nothing. Empty for an
        // unknown id.
        TypeHints pipelineTypeHints(const std::string &pipeline_id, const std::vector<std::string> &added_modules = {});

        // Adds "--<name>" to `subcommand`, bound to a new text: a value follows after "=" or
        // as the next argument, and the flag written bare means true (for a parameter not
        // declared a text or a number). `shown_default` is only shown in the help.
        void addParameterFlag(CLI::App *subcommand, FlagTexts &texts, const std::string &name, const std::string &help, const std::string *shown_default);

        // The parameters given on the command line, typed: as pipeline::readDeclaredValue()
        // reads them where `hints` declare a kind (the parser cannot tell a bare flag from an
        // empty value: both are none); otherwise a value that reads as JSON becomes that JSON
        // (whole numbers written with an exponent as integers: 6e6 is 6000000), a bare flag
        // true, anything else the text.
        void collectParameterFlags(CLI::App *subcommand, const FlagTexts &texts, const TypeHints &hints, nlohmann::json &parameters);

        // A parameter description's value as the help shows it: a string as it is, anything
        // else as compact JSON.
        std::string shownValue(const nlohmann::json &value);
    } // namespace cli
} // namespace corvane
