#include "pipeline/module.h"
#include "core/exception.h"

namespace corvane
{
    namespace pipeline
    {
        std::vector<ModuleEntry> modules_registry;

        bool moduleExists(std::string id)
        {
            for (auto &entry : modules_registry)
                if (entry.id == id)
                    return true;
            return false;
        }

        std::shared_ptr<ProcessingModule> getModuleInstance(std::string id, std::string input_file, std::string output_file_hint, nlohmann::json parameters)
        {
            for (auto &entry : modules_registry)
                if (entry.id == id)
                    return entry.getInstance(input_file, output_file_hint, parameters);
            throw TESSARY_ERROR("Could not find module " + id);
        }
    } // namespace pipeline
} // namespace corvane
