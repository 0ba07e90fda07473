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
            throw corvane_exception_t("Could not find module " + id, __FILE__, __LINE__);
        }
    } // namespace pipeline
} // namespace corvane
