#include "pipeline/module.h"
#include "core/exception.h"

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
            input_is_stream = type != MODULE_DATA_FILE;
            for (ModuleDataType offered : getInputTypes())
                if (offered == type)
                    return;
            throw TESSARY_ERROR("Module input type not supported! (" + getIDM() + ") : " + std::to_string((int)type));
        }

        void ProcessingModule::setOutputType(ModuleDataType type)
        {
            output_type = type;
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
            for (auto &entry : modules_registry)
                if (entry.params.is_object() && entry.params.contains(key))
                    return true;
            return false;
        }

        std::shared_ptr<ProcessingModule> getModuleInstance(std::string id, std::string input_file, std::string output_file_hint, nlohmann::json parameters)
        {
            for (auto &entry : modules_registry)
                if (entry.id == id)
                {
                    try
                    {
                        return entry.getInstance(input_file, output_file_hint, parameters);
                    }
                    catch (nlohmann::json::exception &e)
                    {
                        // The JSON library's text names neither the module nor the parameter.
                        throw TESSARY_ERROR("Module " + id + " : a parameter is missing or not of the kind it needs (" + e.what() + ")");
                    }
                }
            throw TESSARY_ERROR("Could not find module " + id);
        }
    } // namespace pipeline
} // namespace corvane
