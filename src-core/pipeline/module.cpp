/*
 * Keeps the list of registered modules and turns a module id and parameters into a new instance.
 * Lookups scan the list in registration order and take the first match. When a factory fails on a
 * JSON error, the parameters are compared with the entry's declared ones, so that the message can
 * name the culprit. The type setters check a runner's choice against what the concrete module
 * offers.
 */
#include "pipeline/module.h"
#include "core/exception.h"
#include "pipeline/declared_values.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace pipeline
    {
        std::vector<ModuleEntry> modules_registry;

        ProcessingModule::ProcessingModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            : parameters(std::move(parameters)), input_file(std::move(input_file)), output_file_hint(std::move(output_file_hint))
        {
        }

        void ProcessingModule::setInputType(ModuleDataType type)
        {
            input_type = type;
            // Derived here and nowhere else in this class, so runners should choose the input
            // through this setter and not by writing `input_type`.
            input_is_stream = type != MODULE_DATA_FILE;
            for (ModuleDataType offered : getInputTypes())
                if (offered == type)
                    return;
            throw TESSARY_ERROR("Module input type not supported! (" + getIDM() + ") : " + std::to_string((int)type));
        }

        void ProcessingModule::setOutputType(ModuleDataType type)
        {
            output_type = type;
            // Gathers the offered types for the error message: a module offering file and byte
            // stream, asked for samples, reports "wants 2 has 0 1 ".
            std::string offered_list;
            for (ModuleDataType offered : getOutputTypes())
            {
                if (offered == type)
                    return;
                offered_list += std::to_string((int)offered) + " ";
            }
            throw TESSARY_ERROR("Module output type not supported! (" + getIDM() + " wants " + std::to_string((int)type) + " has " + offered_list + ")");
        }

        bool moduleExists(std::string id)
        {
            for (auto &entry : modules_registry)
                if (entry.id == id)
                    return true;
            return false;
        }

        bool someModuleReads(const std::string &key)
        {
            // Entries registered with null in place of descriptions count as reading nothing.
            for (auto &entry : modules_registry)
                if (entry.params.is_object() && entry.params.contains(key))
                    return true;
            return false;
        }

        namespace
        {
            // The given parameters whose kind is not the one the module declares for them
            // ("fsk_deviation must be a number, not \"5k\""), empty when none is: the JSON
            // library's own error names neither the parameter nor what it held.
            std::string ofTheWrongKind(const nlohmann::json &declared, const nlohmann::json &given)
            {
                std::string list;
                if (!declared.is_object() || !given.is_object())
                    return list;
                for (auto &[name, value] : given.items())
                {
                    // Undeclared names are passed over, since a step also receives keys of the run
                    // that are meant for other modules.
                    if (!declared.contains(name))
                        continue;
                    std::optional<std::type_index> kind = declaredType(declared[name]);
                    if (!kind)
                        continue; // a flag, or a parameter that takes more than one kind
                    const bool text = *kind == std::type_index(typeid(std::string));
                    // Any JSON number satisfies a numeric parameter, whole or fractional; the
                    // exact C++ type declared is not compared.
                    if (text ? value.is_string() : value.is_number())
                        continue;
                    // The `replace` handler matters: by default dump() throws on invalid UTF-8,
                    // which would lose the message being built.
                    std::string shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    // Caps the quoted value at 64 bytes: 61 of its own plus three dots.
                    if (shown.size() > 64)
                        shown = shown.substr(0, 61) + "...";
                    list += (list.empty() ? "" : "; ") + name + " must be " + (text ? "a text" : "a number") + ", not " + shown;
                }
                return list;
            }
        } // namespace

        std::shared_ptr<ProcessingModule> getModuleInstance(std::string id, std::string input_file, std::string output_file_hint, nlohmann::json parameters)
        {
            for (auto &entry : modules_registry)
                if (entry.id == id)
                {
                    try
                    {
                        // The arguments are passed as copies, so `parameters` is still intact for
                        // the check in the catch block. Errors other than the JSON library's go
                        // through unchanged.
                        return entry.getInstance(input_file, output_file_hint, parameters);
                    }
                    catch (nlohmann::json::exception &e)
                    {
                        // The JSON library's text names neither the module nor the parameter.
                        const std::string wrong = ofTheWrongKind(entry.params, parameters);
                        // Empty when no given value has the wrong kind, as when a parameter is
                        // simply missing. The library's own text is then the best available
                        // detail.
                        if (!wrong.empty())
                            throw TESSARY_ERROR("Module " + id + " : a parameter is missing or not of the kind it needs: " + wrong);
                        throw TESSARY_ERROR("Module " + id + " : a parameter is missing or not of the kind it needs (" + e.what() + ")");
                    }
                }
            throw TESSARY_ERROR("Could not find module " + id);
        }
    } // namespace pipeline
} // namespace corvane
